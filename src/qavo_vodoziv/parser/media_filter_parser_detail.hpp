// Address splitting and query decoding with the rules of Python's urllib.parse.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qavo_vodoziv::parser::detail {

/// The six parts of `urlparse`: scheme, netloc, path, params, query, fragment.
struct ParsedUrl {
    std::string scheme, netloc, path, params, query, fragment;
};

/// `urlparse(url)`: ValueError "Invalid IPv6 URL" for a host part with an unbalanced "[" or "]".
ParsedUrl urlparse(std::string_view url);
/// `unquote(s)`: %XX sequences decoded as UTF-8 (invalid sequences become U+FFFD).
std::string unquote(std::string_view s);
/// The values of parameter `name` in `parse_qs(query, keep_blank_values=False)`, in order.
std::vector<std::string> query_values(std::string_view query, std::string_view name);

}  // namespace qavo_vodoziv::parser::detail
