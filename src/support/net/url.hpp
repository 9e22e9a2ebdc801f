// Address splitting and joining with the semantics of Python's urllib.parse (urlsplit,
// urlparse, urlunsplit, urljoin, unquote, parse_qs), so that addresses resolve exactly as Python
// resolves them; percent-encoding and decoding (quote, unquote) written once for the library.
#pragma once

#include <bitset>
#include <string>
#include <string_view>
#include <vector>

namespace qavo::support::url {

/// `urlsplit(url)`: scheme (lower case), network location, path, query, fragment.
struct SplitResult {
    std::string scheme;
    std::string netloc;
    std::string path;
    std::string query;
    std::string fragment;
};

/// Python's `urlsplit(url, scheme, allow_fragments)`. Leading C0 controls and blanks are
/// dropped, tabs and line breaks removed anywhere. ValueError "Invalid IPv6 URL" for an
/// unbalanced bracket in the network location, and Python's other network-location errors.
SplitResult urlsplit(std::string_view url, std::string_view scheme = "", bool allow_fragments = true);

/// `urlparse(url)`: the parts of `urlsplit`, with the parameters of the path's last segment
/// (after its ";") apart for the schemes that have them.
struct ParseResult {
    SplitResult split;
    std::string params;
};

/// Python's `urlparse(url, scheme, allow_fragments)`; the errors of `urlsplit`.
ParseResult urlparse(std::string_view url, std::string_view scheme = "", bool allow_fragments = true);

/// Python's `urlunsplit((scheme, netloc, path, query, fragment))`.
std::string urlunsplit(const SplitResult& parts);

/// Python's `urljoin(base, url, allow_fragments)`: RFC 3986 reference resolution for the
/// schemes Python resolves relatively; `url` unchanged otherwise.
std::string urljoin(std::string_view base, std::string_view url, bool allow_fragments = true);

/// The bytes a percent-encoding writes as "%XX": one flag for each of the 256.
using EscapedBytes = std::bitset<256>;

/// The bytes Python's `quote(s, safe)` escapes: all but the ASCII letters and digits, "_.-~"
/// and the ASCII bytes of `safe`.
EscapedBytes quoted_bytes(std::string_view safe);

/// `s` with each byte of `escaped` written as "%XX" (upper-case hex digits), the others as they
/// are. With `keep_escapes`, a "%" that begins an escape (two hex digits follow) is kept with
/// its escape, the digits upper-cased, whether or not "%" is among the escaped bytes.
std::string percent_encode(std::string_view s, const EscapedBytes& escaped, bool keep_escapes = false);

/// Python's `quote(s, safe)`, over the bytes of `s` as `quote_from_bytes` reads them.
std::string quote(std::string_view s, std::string_view safe = "/");

/// Python's `unquote_to_bytes(s)`: each "%XX" as its byte; a "%" without two hex digits after
/// it stays as it is.
std::string unquote_to_bytes(std::string_view s);

/// Python's `unquote(s)`: %XX sequences decoded as UTF-8, each maximal invalid sequence as
/// U+FFFD.
std::string unquote(std::string_view s);

/// The values of parameter `name` in Python's `parse_qs(query)` (blank values left out), in
/// order.
std::vector<std::string> parse_qs_values(std::string_view query, std::string_view name);

/// True for the scheme of an http or https address, as `urlsplit` answers it (lower case).
bool is_http_scheme(std::string_view scheme);

/// True for an http or https address: the scheme in any case ("HTTP://" as well, since schemes
/// are case-insensitive), then "://" and at least one more character.
bool is_http_url(std::string_view address);

}  // namespace qavo::support::url
