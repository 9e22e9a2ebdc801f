// Typed reads of element metadata shared by the document parsers.
#pragma once

#include <optional>
#include <string>

#include "qavo_vodoziv/model/element.hpp"
#include "support/core/errors.hpp"

namespace qavo_vodoziv::parser::document::detail {

using qavo::support::Value;

/// The metadata value under `key`, or nullptr when absent or null.
inline const Value* metadata_value(const model::Element& element, const std::string& key) {
    if (!element.metadata) return nullptr;
    const Value* v = element.metadata->find(key);
    if (v == nullptr || v->is_null()) return nullptr;
    return v;
}

/// A number (booleans count as 0 and 1, as in Python), or nothing for any other value.
inline std::optional<double> as_number(const Value& v) {
    if (v.is_number()) return v.get<double>();
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    return std::nullopt;
}

}  // namespace qavo_vodoziv::parser::document::detail
