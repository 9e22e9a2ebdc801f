// Reading the library's value type from JSON text, quickly for the plain texts a store holds.
#pragma once

#include <string_view>

#include "support/value.hpp"

namespace qavo::support {

/// The value of a JSON text, exactly as `Value::parse` gives it: the same types (unsigned for a
/// non-negative integer, signed for a negative one, a float past 64 bits), the same doubles, key
/// order and duplicated keys (the first place, the last value), and the same exceptions.
/// Objects, arrays, numbers, literals and strings of printable ASCII without escapes are read
/// directly; a text with anything else is handed whole to `Value::parse`.
Value read_value(std::string_view text);

}  // namespace qavo::support
