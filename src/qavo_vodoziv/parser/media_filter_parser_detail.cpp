// Address splitting and query decoding with the rules of Python's urllib.parse.
#include "qavo_vodoziv/parser/media_filter_parser_detail.hpp"

#include <algorithm>
#include <array>

#include "support/codec_replace.hpp"
#include "support/errors.hpp"
#include "support/text.hpp"

namespace qavo_vodoziv::parser::detail {
namespace {

bool is_scheme_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
}

// These are the schemes whose last path segment may carry ";params". The empty scheme is listed so
// that addresses without a scheme are split too.
bool uses_params(const std::string& scheme) {
    static const std::array<const char*, 15> kSchemes = {"",     "ftp",  "hdl",   "prospero", "http",
                                                         "imap", "https", "shttp", "rtsp",     "rtspu",
                                                         "sip",  "sips", "mms",   "sftp",     "tel"};
    return std::any_of(kSchemes.begin(), kSchemes.end(), [&](const char* s) { return scheme == s; });
}

// A result of -1 marks a non-hex digit, which leaves the "%" sequence undecoded.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

ParsedUrl urlparse(std::string_view input) {
    // Python drops leading C0 controls and blanks and every tab and line break.
    std::string url;
    size_t start = 0;
    while (start < input.size() && static_cast<unsigned char>(input[start]) <= 0x20) ++start;
    for (char c : input.substr(start))
        if (c != '\t' && c != '\r' && c != '\n') url.push_back(c);

    ParsedUrl p;
    std::string_view rest = url;
    auto colon = rest.find(':');
    if (colon != std::string_view::npos && colon > 0 &&
        ((rest[0] >= 'a' && rest[0] <= 'z') || (rest[0] >= 'A' && rest[0] <= 'Z')) &&
        std::all_of(rest.begin(), rest.begin() + static_cast<long>(colon), is_scheme_char)) {
        p.scheme = qavo::support::text::lower(rest.substr(0, colon));
        rest.remove_prefix(colon + 1);
    }
    if (rest.substr(0, 2) == "//") {
        // The host part runs to the first "/", "?" or "#". The bracket check only compares whether
        // "[" and "]" each appear.
        size_t end = rest.find_first_of("/?#", 2);
        p.netloc = std::string(rest.substr(2, end == std::string_view::npos ? std::string_view::npos : end - 2));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        bool open = p.netloc.find('[') != std::string::npos, close = p.netloc.find(']') != std::string::npos;
        if (open != close) throw qavo::support::ValueError("Invalid IPv6 URL");
    }
    // The fragment is cut off before the query, so "/p#a?b" has the fragment "a?b" and no query.
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        p.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (auto q = rest.find('?'); q != std::string_view::npos) {
        p.query = std::string(rest.substr(q + 1));
        rest = rest.substr(0, q);
    }
    if (uses_params(p.scheme) && rest.find(';') != std::string_view::npos) {
        size_t semi;
        // Params start at the first ";" after the last "/": "/a;x/b;y;z" gives the path "/a;x/b"
        // and the params "y;z".
        if (auto slash = rest.rfind('/'); slash != std::string_view::npos) semi = rest.find(';', slash);
        else semi = rest.find(';');
        if (semi != std::string_view::npos) {
            p.params = std::string(rest.substr(semi + 1));
            rest = rest.substr(0, semi);
        }
    }
    p.path = std::string(rest);
    return p;
}

std::string unquote(std::string_view s) {
    // Without a "%", the input is returned unchanged and never goes through UTF-8 decoding.
    if (s.find('%') == std::string_view::npos) return std::string(s);
    std::string bytes;
    bytes.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // A "%" needs two more characters after it. A short or non-hex sequence such as "%4" or
        // "%zz" is copied literally.
        if (s[i] == '%' && i + 2 < s.size()) {
            int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                bytes.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        bytes.push_back(s[i]);
    }
    static const qavo::support::Codec kUtf8 = qavo::support::lookup_codec("utf-8");
    return qavo::support::decode_replace(bytes, kUtf8);
}

std::vector<std::string> query_values(std::string_view query, std::string_view name) {
    std::vector<std::string> out;
    size_t pos = 0;
    // Pairs are split on "&" only. Setting pos past the end lets the last pair be read once and
    // then stops the loop.
    while (pos <= query.size()) {
        size_t amp = query.find('&', pos);
        std::string_view pair = query.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
        pos = amp == std::string_view::npos ? query.size() + 1 : amp + 1;
        auto eq = pair.find('=');
        // Empty pairs, pairs without "=" and blank values are skipped, matching
        // keep_blank_values=False.
        if (pair.empty() || eq == std::string_view::npos) continue;
        std::string_view value = pair.substr(eq + 1);
        if (value.empty()) continue;
        std::string key(pair.substr(0, eq)), val(value);
        // "+" becomes a space before unquoting, so "url=a%2Bb+c" yields "a+b c".
        std::replace(key.begin(), key.end(), '+', ' ');
        std::replace(val.begin(), val.end(), '+', ' ');
        if (unquote(key) == name) out.push_back(unquote(val));
    }
    return out;
}

}  // namespace qavo_vodoziv::parser::detail
