// Cleaning of page text and two small string operations.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qavo_vodoziv::loader::html::utils {

struct StringUtils {
    /// Runs of line feeds, carriage returns and tabs become one blank, then every run of
    /// white space (Python's set) one blank; both ends trimmed. No text gives "".
    static std::string clean_text(const std::optional<std::string_view>& text);
    /// The text before the last full stop; unchanged without one.
    static std::string remove_extension(const std::string& file_name);
    /// `text` + " " + `new_char`, placed before one final line feed when `text` ends with one.
    static std::string append_character(const std::string& text, const std::string& new_char);
};

}  // namespace qavo_vodoziv::loader::html::utils
