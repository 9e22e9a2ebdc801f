// Text operations the regulation metadata steps share: white space folded or removed, the first
// characters of a text, the text between two character offsets, and a list of ids without
// repeats. Offsets count characters (code points), as the patterns report them.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "support/regex/pyre.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::parser::id_regulation::detail {

/// White space runs folded to single blanks.
std::string fold_whitespace(std::string_view text);
/// White space removed.
std::string remove_whitespace(std::string_view text);

/// The first `n` characters of `s`.
inline std::string_view head(std::string_view s, long long n) {
    return s.substr(0, qavo::support::text::byte_offset(s, static_cast<size_t>(std::max(0LL, n))));
}

/// `s` without the trailing bytes that are in `chars`.
inline std::string rstrip_chars(std::string_view s, std::string_view chars) {
    size_t end = s.size();
    while (end > 0 && chars.find(s[end - 1]) != std::string_view::npos) --end;
    return std::string(s.substr(0, end));
}

/// The text between two code-point offsets of a prepared text.
inline std::string_view between(const qavo::support::pyre::Text& t, long long from, long long to) {
    size_t a = t.byte_at(from), b = t.byte_at(to);
    return b > a ? t.view().substr(a, b - a) : std::string_view();
}

/// The ids in their first order, each once.
std::vector<std::string> unique_ids(std::vector<std::string> ids);

}  // namespace qavo_vodoziv::parser::id_regulation::detail
