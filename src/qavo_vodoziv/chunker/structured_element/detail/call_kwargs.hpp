// The chunk operation's keyword arguments read as the chunker reads them (shared by the whole-list
// operation and the one over elements in parts).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/kwargs/kwargs.hpp"

namespace qavo_vodoziv::chunker::structured_element::detail {

/// An integer keyword (TypeError "<name> must be an integer" for another value); none when
/// absent or null.
std::optional<long long> optional_int(const qavo::support::Kwargs& kwargs, const char* name);
/// A keyword as text (Python's `str` of a value that is not a string); none when absent or null.
std::optional<std::string> optional_string(const qavo::support::Kwargs& kwargs, const char* name);
/// A list of strings (TypeError "<name> must be a list of strings" otherwise); none when absent or null.
std::optional<std::vector<std::string>> optional_strings(const qavo::support::Kwargs& kwargs, const char* name);

}  // namespace qavo_vodoziv::chunker::structured_element::detail
