// The texts a loader's cache identifier is made of: its settings written the same in every
// process, and the test for a text that shows a memory address (which differs between them).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/core/value.hpp"

namespace qavo_vodoziv::loader {

using qavo::support::Value;

/// The text of one setting value as the cache key writes it: strings bare, None, True/False,
/// numbers as Python's str, lists "[a,b]", maps "{k:v,...}" with keys in ascending order.
std::string stable_value_identifier(const Value& value);

/// "{'a': 'x', 'b': 'y'}": the entries sorted by name, names and texts in Python's quoted form.
std::string identifier_map_text(std::vector<std::pair<std::string, std::string>> entries);

/// True when `text` shows a memory address or a default object form: "0x" and a hex digit, or
/// an angle-bracketed run (at most 100 characters each side) holding "object" or "at".
bool shows_memory_address(std::string_view text);

}  // namespace qavo_vodoziv::loader
