// Small readers shared by the graph generator's sources: Python-style truth, lookups, id text.
#pragma once

#include <string>
#include <string_view>

#include "support/core/errors.hpp"
#include "support/core/value.hpp"
#include "support/json/pyfmt.hpp"

namespace qavo_vodoziv::data_generator::regulation::detail {

using qavo::support::Value;

using qavo::support::truthy;

/// `map.get(key, fallback)`.
inline Value get(const Value& map, const char* key, const Value& fallback = Value()) {
    if (!map.is_object()) return fallback;
    auto it = map.find(key);
    return it == map.end() ? fallback : *it;
}

/// `map[key]`: KeyError when the key is absent.
inline const Value& req(const Value& map, const char* key) {
    if (!map.is_object()) throw qavo::support::TypeError(std::string("expected a map holding '") + key + "'");
    auto it = map.find(key);
    if (it == map.end()) throw qavo::support::KeyError(key);
    return *it;
}

/// A value as an id component: a text as is, null as "None", anything else as Python's str.
inline std::string id_text(const Value& v) {
    return qavo::support::pyfmt::str(v);
}

/// Present and not null, and not an empty text, list or map.
inline bool non_empty(const Value& v) { return truthy(v) || (v.is_boolean() || v.is_number()); }

}  // namespace qavo_vodoziv::data_generator::regulation::detail
