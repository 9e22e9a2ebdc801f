// Rewriting of pattern texts that are handed to other regular-expression engines.
#pragma once

#include <string>
#include <string_view>

namespace qavo::support::pyre {

/// The same pattern with every possessive quantifier written as an atomic group: `X*+` as
/// `(?>X*)`, `X++` as `(?>X+)`, `X?+` as `(?>X?)`, `X{m,n}+` as `(?>X{m,n})`. Both forms mean
/// the same to PCRE and to Python's `re`, but CPython 3.11 before 3.11.3 matches some possessive
/// repeats wrongly while it reads atomic groups right, so patterns offered to Python use this form.
/// Escapes and character classes are kept as they are.
std::string possessive_as_atomic(std::string_view pattern);

}  // namespace qavo::support::pyre
