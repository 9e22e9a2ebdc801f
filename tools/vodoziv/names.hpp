// File names as the host shows and stores them: every name is text, on one line.
#pragma once

#include <string>
#include <string_view>

namespace vodoziv {

/// A file name as text that loses nothing: bytes that are not UTF-8 become "\xff", control
/// characters "\n", "\t", "\r", "\x1b" or "\u0085", and a backslash "\\"; any other name is
/// returned as it is. The host shows and stores every name in this form, so the progress line,
/// the store and search results agree.
std::string escape_name(std::string_view name);

/// `text` on one line for a terminal: control characters and bytes that are not UTF-8 escaped
/// as by `escape_name`, backslashes left as they are (so an escaped name is not escaped twice).
std::string printable(std::string_view text);

}  // namespace vodoziv
