// Python's text forms of values: repr and str of JSON-like values, %-formatting, rounding.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/core/value.hpp"

namespace qavo::support::pyfmt {

/// `repr(s)` of a str: single quotes unless the text has a single quote and no double quote;
/// non-printable code points escaped as \xNN, \uNNNN or \UNNNNNNNN.
std::string repr_str(std::string_view s);

/// `repr(x)` of a float, the same text as `str(x)`.
std::string repr_float(double x);

/// `repr(v)` of the Python value a JSON value stands for: dict {'a': 1}, list [1, 'x'],
/// True/False/None, floats by repr.
std::string repr(const Value& v);

/// `str(v)`: like `repr` except that a top-level string is written bare.
std::string str(const Value& v);

/// The name of the Python type of a value's Python form ("NoneType", "bool", "int", "float",
/// "str", "list", "dict"), as Python's own error texts name it.
std::string type_name(const Value& v);

/// Printf-style formatting as Python's `%` operator does it for %s, %d, %i, %r, %f, %%
/// (width, precision and the flags - 0 + and blank are honoured).
std::string format(std::string_view fmt, const std::vector<Value>& args);

/// Python's round(x) with halves to the even neighbour. ValueError for NaN, OverflowError for
/// infinities and results beyond 64 bits.
long long round_half_even(double x);
/// Python's round(x, ndigits) (correctly rounded as CPython does; ndigits may be negative).
double round_to(double x, int ndigits);

}  // namespace qavo::support::pyfmt
