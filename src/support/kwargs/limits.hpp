// Bounds on what one document may expand to (elements, cells, decoded bytes, nesting), read
// from a load's keyword arguments, and the errors that report going past them.
#pragma once

#include <string>

#include "support/core/errors.hpp"
#include "support/kwargs/kwargs.hpp"

namespace qavo::support::limits {

/// A document that would go past one of its limits (raised to Python as ValueError). The text
/// names the document, what it asked for, the limit and the keyword that raises it.
QAVO_DEFINE_ERROR(LimitError, ValueError, ValueError);

/// Replaces `into` by the keyword argument `name` when it is given and not None: a positive
/// integer (TypeError for another type, ValueError for zero or less).
void read_limit(const Kwargs& kwargs, const char* name, long long& into);

/// Raises LimitError: "Cannot load '<subject>': <what> (limit <keyword>=<limit>; pass a larger
/// <keyword> to allow it)".
[[noreturn]] void throw_limit(const std::string& subject, const std::string& what, const std::string& keyword,
                              long long limit);

/// About the bytes `value` takes written as JSON: the bytes of its texts and keys, 8 for any
/// other scalar, 2 for each list or map. Walks without recursion.
size_t approximate_bytes(const Value& value);
/// The same for a map held outside a value.
size_t approximate_bytes(const Value::object_t& map);

}  // namespace qavo::support::limits
