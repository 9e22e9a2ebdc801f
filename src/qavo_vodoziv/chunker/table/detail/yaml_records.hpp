// Block-style YAML of a list of flat records, written the way PyYAML's `dump` writes it
// with `default_flow_style=False, allow_unicode=True, sort_keys=False`.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/core/value.hpp"

namespace qavo_vodoziv::chunker::table::detail {

using qavo::support::Value;

/// One record: keys (strings or integers) and scalar values (strings, integers, null) in
/// insertion order. Setting a key that is there replaces its value in place.
struct YamlRecord {
    std::vector<std::pair<Value, Value>> entries;
    void set(const Value& key, const Value& value);
};

/// "- key: value" entries (80-column folding, PyYAML's quoting), or "[]\n" for no record.
std::string dump_yaml_records(const std::vector<YamlRecord>& records);

}  // namespace qavo_vodoziv::chunker::table::detail
