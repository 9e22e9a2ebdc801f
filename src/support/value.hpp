// The one JSON-like value type of the library: ordered maps, int/float/bool/null kept apart.
#pragma once

#include <nlohmann/json.hpp>

namespace qavo::support {

/// Element maps, metadata, keyword arguments and answers are all held as this type.
/// Object keys keep their insertion order, as Python dicts do.
using Value = nlohmann::ordered_json;

/// Python's truth value: null, false, zero, the empty text and empty lists and maps are false.
inline bool truthy(const Value& v) {
    switch (v.type()) {
        case Value::value_t::null: return false;
        case Value::value_t::boolean: return v.get<bool>();
        case Value::value_t::number_integer: return v.get<long long>() != 0;
        case Value::value_t::number_unsigned: return v.get<unsigned long long>() != 0;
        case Value::value_t::number_float: return v.get<double>() != 0.0;
        case Value::value_t::string: return !v.get_ref<const std::string&>().empty();
        case Value::value_t::array:
        case Value::value_t::object: return !v.empty();
        default: return true;
    }
}

}  // namespace qavo::support
