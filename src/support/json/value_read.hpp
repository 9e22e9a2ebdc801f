// Reading the library's value type from JSON text, quickly for the plain texts a store holds.
#pragma once

#include <cstddef>
#include <string_view>

#include "support/core/errors.hpp"
#include "support/core/value.hpp"

namespace qavo::support {

/// Nesting bound of a value read from text another program wrote (a store's record): Python's
/// default recursion limit, past which Python itself reads no JSON and by which the Python
/// package bounds the values it converts. Copies, dumps and comparisons of a value recurse, on
/// whatever stack the calling thread has (a host's thread may have 256 KB): a value this deep
/// fits, and one deeper is refused before it is made.
inline constexpr size_t kMaxReadDepth = 1000;

/// The value of a JSON text, as `Value::parse` gives it: the same types (unsigned for a
/// non-negative integer, signed for a negative one), the same doubles, key order and duplicated
/// keys (the first place, the last value), and the same exceptions; but an integer past 64 bits
/// is kept whole (see `big_integer`), where nlohmann makes it the nearest float.
/// Objects, arrays, numbers, literals and strings (escapes and UTF-8 included) are read directly;
/// a text with anything else (an error, a float past a double's range, nesting past 64 levels)
/// is read by nlohmann's parser into a value made here. Either way an object of many
/// keys costs time linear in its size (nlohmann's own parse looks at every earlier key for each
/// new one), and nesting costs no stack.
Value read_value(std::string_view text);

/// As `read_value`, refusing with RecursionError a text that nests arrays and objects deeper than
/// `max_depth` (before the value is made any deeper).
Value read_value(std::string_view text, size_t max_depth);

}  // namespace qavo::support
