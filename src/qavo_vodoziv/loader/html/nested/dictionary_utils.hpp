// Small in-place operations on node maps.
#pragma once

#include <string>

#include "support/core/value.hpp"

namespace qavo_vodoziv::loader::html::nested {

using qavo::support::Value;

struct DictionaryUtils {
    /// Sets `key` unless `value` is null (an empty string is set).
    static Value& add_or_skip_value(Value& dictionary, const std::string& key, const Value& value) {
        if (!value.is_null()) dictionary[key] = value;
        return dictionary;
    }
    /// Appends to the list under `key`, starting a list where the key is absent or null.
    static Value& append_value(Value& dictionary, const std::string& key, const Value& value) {
        auto it = dictionary.find(key);
        if (it == dictionary.end() || it->is_null()) {
            dictionary[key] = Value::array({value});
        } else {
            it->push_back(value);
        }
        return dictionary;
    }
    /// Moves `key`, when present, to the end of the map.
    static Value& put_key_to_bottom(Value& dictionary, const std::string& key) {
        auto it = dictionary.find(key);
        if (it == dictionary.end()) return dictionary;
        Value value = std::move(*it);
        dictionary.erase(key);
        dictionary[key] = std::move(value);
        return dictionary;
    }
};

}  // namespace qavo_vodoziv::loader::html::nested
