// Element maps for the data generator tests.
#pragma once

#include <string>

#include "support/core/value.hpp"

namespace qavo::testing {

// Every element gets the same source fields; keys in extra_meta overwrite or add to these, which
// lets tests set file_id, page_number or links.
inline support::Value element_map(const std::string& text, support::Value extra_meta = support::Value::object()) {
    support::Value meta = {{"source", "doc.pdf"}, {"source_type", "pdf"}, {"loaded_datetime", "2026-01-01 00:00:00"}};
    for (auto& [k, v] : extra_meta.items()) meta[k] = v;
    return {{"text", text}, {"structure", "paragraph"}, {"metadata", meta}};
}

}  // namespace qavo::testing
