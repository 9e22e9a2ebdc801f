// Writing the library's value type as the compact JSON text the stores keep, and patching the
// members of an object's stored text without touching the others.
#pragma once

#include <string>
#include <string_view>

#include "support/core/value.hpp"

namespace qavo::support {

/// The compact JSON text of `v` as nlohmann's `dump()` writes it (nothing escaped past ASCII,
/// NaN and infinities as null, and with `handler` for bytes that are not UTF-8: its type_error
/// when strict), except that an integer past 64 bits (`big_integer`) is written as its digits.
std::string write_value(const Value& v, Value::error_handler_t handler = Value::error_handler_t::strict);

/// The text of the JSON object `stored` with the members of `patch` set, as Python's
/// `dict.update` sets them on `json.loads(stored)`: a key it holds keeps its first place (a
/// later copy of it goes) and takes the new value, and a new key comes at the end. Every byte of
/// the members `patch` does not name stays as it was. `stored` must read as a JSON object (as
/// `read_value` reads it); the values are written by `write_value`.
std::string patched_object_text(std::string_view stored, const Value& patch);

}  // namespace qavo::support
