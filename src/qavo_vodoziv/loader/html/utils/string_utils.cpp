// Cleaning of page text and two small string operations.
#include "qavo_vodoziv/loader/html/utils/string_utils.hpp"

#include <cstring>

#include "support/text.hpp"

namespace qavo_vodoziv::loader::html::utils {

namespace {

/// Length of the UTF-8 sequence at `s[i]` and its code point (a stray byte counts as itself).
size_t next_cp(std::string_view s, size_t i, char32_t& cp) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (i + len > s.size() || len == 1) {
        cp = 0xFFFD;
        return 1;
    }
    cp = len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return len;
}

}  // namespace

std::string StringUtils::clean_text(const std::optional<std::string_view>& text) {
    if (!text) return {};
    const std::string_view s = *text;
    auto ascii_space = [](unsigned char b) {
        // Python's ASCII white space: tab to carriage return, the separators U+001C..U+001F
        // and the blank.
        return (b >= 0x09 && b <= 0x0D) || (b >= 0x1C && b <= 0x20);
    };
    // Leading ASCII white space never shows; text of nothing else (as between tags) is empty.
    size_t start = 0;
    while (start < s.size() && ascii_space(static_cast<unsigned char>(s[start]))) ++start;
    if (start == s.size()) return {};
    // A run of white space becomes one blank, so the text never grows: it is written in place
    // into room for the whole input, runs of other characters copied at once.
    std::string out(s.size() - start, '\0');
    char* const begin = out.data();
    char* o = begin;
    bool pending_space = false;
    const size_t n = s.size();
    for (size_t i = start; i < n;) {
        const auto b = static_cast<unsigned char>(s[i]);
        size_t len;
        if (b < 0x80) {
            if (ascii_space(b)) {
                pending_space = true;
                ++i;
                continue;
            }
            len = 1;
            while (i + len < n && static_cast<unsigned char>(s[i + len]) < 0x80 &&
                   !ascii_space(static_cast<unsigned char>(s[i + len])))
                ++len;
        } else {
            char32_t cp;
            len = next_cp(s, i, cp);
            if (qavo::support::text::is_space(cp)) {
                pending_space = true;
                i += len;
                continue;
            }
        }
        if (pending_space && o != begin) *o++ = ' ';
        pending_space = false;
        std::memcpy(o, s.data() + i, len);
        o += len;
        i += len;
    }
    out.resize(static_cast<size_t>(o - begin));
    return out;
}

std::string StringUtils::remove_extension(const std::string& file_name) {
    auto dot = file_name.rfind('.');
    return dot == std::string::npos ? file_name : file_name.substr(0, dot);
}

std::string StringUtils::append_character(const std::string& text, const std::string& new_char) {
    if (!text.empty() && text.back() == '\n') return text.substr(0, text.size() - 1) + " " + new_char + "\n";
    return text + " " + new_char;
}

}  // namespace qavo_vodoziv::loader::html::utils
