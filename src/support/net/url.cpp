// Address splitting and joining with the semantics of Python's urllib.parse.
#include "support/net/url.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "support/codec/codec.hpp"
#include "support/codec/codec_replace.hpp"
#include "support/core/errors.hpp"
#include "support/json/pyfmt.hpp"
#include "support/text/text.hpp"

namespace qavo::support::url {

namespace {

// These are the scheme lists of Python's urllib.parse. Each includes the empty string, so an
// address with no scheme is treated like the listed schemes.
constexpr std::array<std::string_view, 19> kUsesRelative = {
    "", "ftp", "http", "gopher", "nntp", "imap", "wais", "file", "https", "shttp",
    "mms", "prospero", "rtsp", "rtspu", "sftp", "svn", "svn+ssh", "ws", "wss"};
constexpr std::array<std::string_view, 25> kUsesNetloc = {
    "", "ftp", "http", "gopher", "nntp", "telnet", "imap", "wais", "file", "mms", "https", "shttp", "snews",
    "prospero", "rtsp", "rtspu", "rsync", "svn", "svn+ssh", "sftp", "nfs", "git", "git+ssh", "ws", "wss"};
constexpr std::array<std::string_view, 15> kUsesParams = {
    "", "ftp", "hdl", "prospero", "http", "imap", "https", "shttp", "rtsp", "rtspu", "sip", "sips", "mms", "sftp", "tel"};

template <size_t N>
bool in(const std::array<std::string_view, N>& list, std::string_view s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

// Control bytes and space; these are stripped from the start of the address and both ends of the
// default scheme.
bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

bool is_scheme_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string remove_unsafe(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        if (c != '\t' && c != '\r' && c != '\n') out += c;
    return out;
}

/// Python's `ipaddress.IPv4Address` acceptance: four decimal octets, no leading zeros.
bool valid_ipv4(std::string_view s) {
    int parts = 0;
    size_t i = 0;
    while (true) {
        size_t start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        size_t len = i - start;
        // More than three digits is rejected before stoi, so the conversion never overflows. "01"
        // is rejected as a leading zero.
        if (len == 0 || len > 3) return false;
        if (len > 1 && s[start] == '0') return false;
        if (std::stoi(std::string(s.substr(start, len))) > 255) return false;
        ++parts;
        if (i == s.size()) break;
        if (s[i] != '.' || parts == 4) return false;
        ++i;
    }
    return parts == 4;
}

/// Python's `ipaddress.IPv6Address` acceptance, scope id included.
bool valid_ipv6(std::string_view s) {
    // A scope must be non-empty and hold no second '%'; it is not validated further.
    if (auto pct = s.find('%'); pct != std::string_view::npos) {
        std::string_view scope = s.substr(pct + 1);
        if (scope.empty() || scope.find('%') != std::string_view::npos) return false;
        s = s.substr(0, pct);
    }
    if (s.size() < 2) return false;
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t colon = s.find(':', start);
        // Splitting on every colon turns "::" into an empty part, so "::1" gives "", "", "1".
        parts.push_back(s.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    size_t max_parts = 8;
    // A dotted IPv4 tail stands for two groups, so it is validated and then replaced by two "0"
    // parts.
    if (parts.back().find('.') != std::string_view::npos) {
        if (!valid_ipv4(parts.back())) return false;
        parts.back() = "0";
        parts.push_back("0");
    }
    // Nine parts happen only with "::" at one end, as in "1:2:3:4:5:6:7::".
    if (parts.size() < 3 || parts.size() > max_parts + 1) return false;
    int skip = -1;
    // Empty parts away from both ends mark "::"; a second one means two "::" and fails.
    for (size_t i = 1; i + 1 < parts.size(); ++i) {
        if (parts[i].empty()) {
            if (skip >= 0) return false;
            skip = static_cast<int>(i);
        }
    }
    size_t lo, hi;
    if (skip >= 0) {
        lo = skip;
        hi = parts.size() - skip - 1;
        // lo and hi count the groups before and after "::". An empty first or last part is allowed
        // only as half of "::" at that end, so the count must drop to 0. For "::1", lo becomes 0
        // and hi is 1.
        if (parts.front().empty() && --lo != 0) return false;
        if (parts.back().empty() && --hi != 0) return false;
        if (lo + hi >= max_parts) return false;
    } else {
        // Without "::" there must be exactly eight groups and neither end may be empty.
        if (parts.size() != max_parts) return false;
        if (parts.front().empty() || parts.back().empty()) return false;
        lo = parts.size();
        hi = 0;
    }
    for (const auto& p : parts) {
        if (p.empty()) continue;
        // Each group is one to four hex digits, so "12345" fails.
        if (p.size() > 4) return false;
        for (char c : p)
            if (!is_hex(c)) return false;
    }
    return true;
}

void check_bracketed_host(std::string_view host) {
    // A host starting with 'v' is read as IPvFuture: "v", hex digits, a dot, then at least one
    // character and no newline. "v1.x" passes; "v.x" and "v1." fail.
    if (!host.empty() && host[0] == 'v') {
        // \Av[a-fA-F0-9]+\..+\Z
        size_t i = 1;
        while (i < host.size() && is_hex(host[i])) ++i;
        bool ok = i > 1 && i < host.size() && host[i] == '.' && i + 1 < host.size() &&
                  host.find('\n', i + 1) == std::string_view::npos;
        if (!ok) throw ValueError("IPvFuture address is invalid");
        return;
    }
    if (valid_ipv4(host)) throw ValueError("An IPv4 address cannot be in brackets");
    if (!valid_ipv6(host))
        throw ValueError(pyfmt::repr_str(host) + " does not appear to be an IPv4 or IPv6 address");
}

void check_bracketed_netloc(std::string_view netloc) {
    auto at = netloc.rfind('@');
    // The host part starts after the last '@', so a bracket in the user part is not taken as the
    // host.
    std::string_view host_port = at == std::string_view::npos ? netloc : netloc.substr(at + 1);
    auto open = host_port.find('[');
    std::string_view hostname;
    if (open != std::string_view::npos) {
        // '[' must open the host part, and anything after ']' must be a port starting with ':'. So
        // "a[::1]" and "[::1]x" fail.
        if (open > 0) throw ValueError("Invalid IPv6 URL");
        std::string_view bracketed = host_port.substr(open + 1);
        auto close = bracketed.find(']');
        hostname = bracketed.substr(0, close);
        std::string_view port = close == std::string_view::npos ? std::string_view() : bracketed.substr(close + 1);
        if (!port.empty() && port[0] != ':') throw ValueError("Invalid IPv6 URL");
    } else {
        hostname = host_port.substr(0, host_port.find(':'));
    }
    check_bracketed_host(hostname);
}

void check_netloc(std::string_view netloc) {
    bool ascii = std::all_of(netloc.begin(), netloc.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // ASCII text is unchanged by NFKC, so only non-ASCII netlocs are normalized.
    if (netloc.empty() || ascii) return;
    std::string n;
    for (char c : netloc)
        if (c != '@' && c != ':' && c != '#' && c != '?') n += c;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
    // If ICU cannot provide the normalizer, the check is skipped rather than raising.
    if (U_FAILURE(status)) return;
    icu::UnicodeString in = icu::UnicodeString::fromUTF8(n);
    icu::UnicodeString normal = nfkc->normalize(in, status);
    if (U_FAILURE(status) || normal == in) return;
    std::string n2;
    normal.toUTF8String(n2);
    // A fullwidth solidus, for example, normalizes to '/', which would move where the host ends.
    if (n2.find_first_of("/?#@:") != std::string::npos)
        throw ValueError("netloc '" + std::string(netloc) + "' contains invalid characters under NFKC normalization");
}

std::string urlunparse(const ParseResult& r) {
    SplitResult s = r.split;
    // params are rejoined after the path with ';', undoing urlparse's split.
    if (!r.params.empty()) s.path += ";" + r.params;
    return urlunsplit(s);
}

// Always returns at least one element: "" gives one empty string, and "a/b/" gives "a", "b", "".
std::vector<std::string> split_slash(std::string_view s) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        size_t p = s.find('/', start);
        if (p == std::string_view::npos) {
            out.emplace_back(s.substr(start));
            return out;
        }
        out.emplace_back(s.substr(start, p - start));
        start = p + 1;
    }
}

}  // namespace

SplitResult urlsplit(std::string_view url_in, std::string_view scheme_in, bool allow_fragments) {
    while (!url_in.empty() && is_c0_or_space(url_in.front())) url_in.remove_prefix(1);
    while (!scheme_in.empty() && is_c0_or_space(scheme_in.front())) scheme_in.remove_prefix(1);
    while (!scheme_in.empty() && is_c0_or_space(scheme_in.back())) scheme_in.remove_suffix(1);
    std::string url = remove_unsafe(url_in);
    SplitResult r;
    r.scheme = remove_unsafe(scheme_in);
    size_t i = url.find(':');
    if (i != std::string::npos && i > 0 && ((url[0] >= 'a' && url[0] <= 'z') || (url[0] >= 'A' && url[0] <= 'Z')) &&
        std::all_of(url.begin(), url.begin() + static_cast<long>(i), is_scheme_char)) {
        r.scheme = url.substr(0, i);
        for (char& c : r.scheme)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        url.erase(0, i + 1);
    }
    // The netloc runs from "//" to the first '/', '?' or '#', so "//user@h:80?q" gives netloc
    // "user@h:80".
    if (url.compare(0, 2, "//") == 0) {
        size_t delim = url.find_first_of("/?#", 2);
        if (delim == std::string::npos) delim = url.size();
        r.netloc = url.substr(2, delim - 2);
        url.erase(0, delim);
        bool open = r.netloc.find('[') != std::string::npos, close = r.netloc.find(']') != std::string::npos;
        // One bracket without the other is rejected before any bracketed host is validated.
        if (open != close) throw ValueError("Invalid IPv6 URL");
        if (open && close) check_bracketed_netloc(r.netloc);
    }
    if (allow_fragments) {
        // The fragment is cut first, so a '?' after '#' belongs to it: "/p#f?x" has fragment "f?x"
        // and no query.
        if (auto hash = url.find('#'); hash != std::string::npos) {
            r.fragment = url.substr(hash + 1);
            url.resize(hash);
        }
    }
    if (auto q = url.find('?'); q != std::string::npos) {
        r.query = url.substr(q + 1);
        url.resize(q);
    }
    check_netloc(r.netloc);
    r.path = std::move(url);
    return r;
}

ParseResult urlparse(std::string_view url, std::string_view scheme, bool allow_fragments) {
    ParseResult r{urlsplit(url, scheme, allow_fragments), {}};
    std::string& path = r.split.path;
    // Params are split only for schemes in kUsesParams, and only from the last path segment:
    // "/a;x/b;y" gives path "/a;x/b" and params "y".
    if (in(kUsesParams, r.split.scheme) && path.find(';') != std::string::npos) {
        size_t i;
        if (auto slash = path.rfind('/'); slash != std::string::npos) {
            i = path.find(';', slash);
        } else {
            i = path.find(';');
        }
        if (i != std::string::npos) {
            r.params = path.substr(i + 1);
            path.resize(i);
        }
    }
    return r;
}

std::string urlunsplit(const SplitResult& parts) {
    std::string url = parts.path;
    if (!parts.netloc.empty() || (!parts.scheme.empty() && in(kUsesNetloc, parts.scheme) && url.compare(0, 2, "//") != 0)) {
        if (!url.empty() && url[0] != '/') url = "/" + url;
        url = "//" + parts.netloc + url;
    }
    if (!parts.scheme.empty()) url = parts.scheme + ":" + url;
    if (!parts.query.empty()) url += "?" + parts.query;
    if (!parts.fragment.empty()) url += "#" + parts.fragment;
    return url;
}

std::string urljoin(std::string_view base, std::string_view url, bool allow_fragments) {
    // An empty base returns url unchanged, and an empty url returns base.
    if (base.empty()) return std::string(url);
    if (url.empty()) return std::string(base);
    ParseResult b = urlparse(base, "", allow_fragments);
    // The base's scheme is the default for url, so a reference with no scheme inherits it.
    ParseResult u = urlparse(url, b.split.scheme, allow_fragments);
    // A different scheme, or one outside kUsesRelative, returns url exactly as given.
    if (u.split.scheme != b.split.scheme || !in(kUsesRelative, u.split.scheme)) return std::string(url);
    if (in(kUsesNetloc, u.split.scheme)) {
        // A reference with its own netloc replaces everything of the base and is only
        // re-serialized.
        if (!u.split.netloc.empty()) return urlunparse(u);
        u.split.netloc = b.split.netloc;
    }
    if (u.split.path.empty() && u.params.empty()) {
        u.split.path = b.split.path;
        u.params = b.params;
        if (u.split.query.empty()) u.split.query = b.split.query;
        return urlunparse(u);
    }
    std::vector<std::string> base_parts = split_slash(b.split.path);
    // The last base segment is a file name and is dropped. A base ending in '/' ends in an empty
    // segment, which stays, so the reference lands in that directory.
    if (!base_parts.back().empty()) base_parts.pop_back();
    std::vector<std::string> segments;
    if (u.split.path[0] == '/') {
        segments = split_slash(u.split.path);
    } else {
        segments = std::move(base_parts);
        for (auto& s : split_slash(u.split.path)) segments.push_back(std::move(s));
        // Interior empty segments are dropped, keeping the first (the root) and the last (a
        // trailing slash).
        if (segments.size() > 2) {
            std::vector<std::string> kept;
            kept.push_back(std::move(segments.front()));
            for (size_t k = 1; k + 1 < segments.size(); ++k)
                if (!segments[k].empty()) kept.push_back(std::move(segments[k]));
            kept.push_back(std::move(segments.back()));
            segments = std::move(kept);
        }
    }
    std::vector<std::string> resolved;
    for (const auto& seg : segments) {
        // ".." removes the previous segment, if any, and "." is skipped. Base "/a/b" with "c/../d"
        // gives "", "a", "c", "..", "d", which resolves to "/a/d".
        if (seg == "..") {
            if (!resolved.empty()) resolved.pop_back();
        } else if (seg != ".") {
            resolved.push_back(seg);
        }
    }
    // A reference ending in "." or ".." names a directory, so an added empty segment makes the
    // result end in '/'.
    if (segments.back() == "." || segments.back() == "..") resolved.emplace_back();
    std::string path;
    for (size_t k = 0; k < resolved.size(); ++k) {
        if (k) path += '/';
        path += resolved[k];
    }
    // A path that resolves to nothing becomes "/".
    u.split.path = path.empty() ? "/" : path;
    return urlunparse(u);
}

EscapedBytes quoted_bytes(std::string_view safe) {
    EscapedBytes escaped;
    // Every byte starts escaped; only ASCII unreserved characters and ASCII bytes from `safe` are
    // cleared. Bytes of 0x80 and above therefore stay escaped even when listed in `safe`.
    escaped.set();
    for (int c = 0; c < 0x80; ++c)
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '.' ||
            c == '-' || c == '~')
            escaped.reset(static_cast<size_t>(c));
    for (unsigned char c : safe)
        if (c < 0x80) escaped.reset(c);
    return escaped;
}

std::string percent_encode(std::string_view s, const EscapedBytes& escaped, bool keep_escapes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    auto upper = [](char c) { return c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c; };
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        // With keep_escapes, an existing %XX is kept with its hex uppercased, so "%2f" becomes
        // "%2F" rather than "%252f".
        if (keep_escapes && c == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
            out += {'%', upper(s[i + 1]), upper(s[i + 2])};
            i += 2;
        } else if (escaped[c]) {
            // Escaped bytes use uppercase hex: a space becomes "%20", and the byte 0xC3 becomes
            // "%C3".
            out += {'%', kHex[c >> 4], kHex[c & 15]};
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string quote(std::string_view s, std::string_view safe) { return percent_encode(s, quoted_bytes(safe)); }

std::string unquote_to_bytes(std::string_view s) {
    if (s.find('%') == std::string_view::npos) return std::string(s);
    std::string bytes;
    bytes.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // Only '%' followed by two hex digits is decoded; "%zz" and a '%' in the last two
        // positions stay literal.
        if (s[i] == '%' && i + 2 < s.size()) {
            const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                bytes.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        bytes.push_back(s[i]);
    }
    return bytes;
}

std::string unquote(std::string_view s) {
    if (s.find('%') == std::string_view::npos) return std::string(s);
    // The UTF-8 codec is looked up once, on the first call whose text holds a '%'.
    static const Codec kUtf8 = lookup_codec("utf-8");
    return decode_replace(unquote_to_bytes(s), kUtf8);
}

std::vector<std::string> parse_qs_values(std::string_view query, std::string_view name) {
    std::vector<std::string> out;
    size_t pos = 0;
    // After the last pair, pos becomes size + 1 to end the loop. Text without '&' is one pair, and
    // a trailing '&' yields an empty pair that is skipped.
    while (pos <= query.size()) {
        const size_t amp = query.find('&', pos);
        const std::string_view pair = query.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
        pos = amp == std::string_view::npos ? query.size() + 1 : amp + 1;
        const size_t eq = pair.find('=');
        // Pairs without '=' or with an empty value are skipped, so in "a=1&b=&c&a=x+y" only a=1
        // and a=x+y are read.
        if (pair.empty() || eq == std::string_view::npos || eq + 1 == pair.size()) continue;
        std::string key(pair.substr(0, eq)), value(pair.substr(eq + 1));
        // '+' becomes a space before percent-decoding, so "x+y" gives "x y" while "%2B" gives '+'.
        std::replace(key.begin(), key.end(), '+', ' ');
        std::replace(value.begin(), value.end(), '+', ' ');
        // The name is compared after decoding, so the key "n%61me" matches "name".
        if (unquote(key) == name) out.push_back(unquote(value));
    }
    return out;
}

// Exact lowercase comparison; urlsplit has already lowercased the schemes it returns.
bool is_http_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

bool is_http_url(std::string_view address) {
    const size_t colon = address.find(':');
    if (colon == std::string_view::npos || address.size() <= colon + 3 || address.substr(colon, 3) != "://") return false;
    return is_http_scheme(text::ascii_lower(address.substr(0, colon)));
}

}  // namespace qavo::support::url
