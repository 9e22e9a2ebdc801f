// Bounds on one HTML page (see html_limits.hpp).
#include "qavo_vodoziv/loader/html/html_limits.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace qavo_vodoziv::loader::html {

namespace {

/// What the attribute scan stops at, by byte.
enum ByteClass : unsigned char { kBlank = 1, kSlash = 2, kClose = 4, kEquals = 8 };

constexpr std::array<unsigned char, 256> kByteClass = [] {
    std::array<unsigned char, 256> t{};
    for (unsigned char c : {' ', '\t', '\n', '\r', '\f'}) t[c] = kBlank;
    t['/'] = kSlash;
    t['>'] = kClose;
    t['='] = kEquals;
    return t;
}();

/// The first position from `p` (before `end`) of a byte in one of the `stop` classes, or `end`.
inline const char* skip_until(const char* p, const char* end, unsigned stop) {
    while (p < end && !(kByteClass[static_cast<unsigned char>(*p)] & stop)) ++p;
    return p;
}

/// The first position from `p` (before `end`) of a byte in none of the `skip` classes, or `end`.
inline const char* skip_while(const char* p, const char* end, unsigned skip) {
    while (p < end && (kByteClass[static_cast<unsigned char>(*p)] & skip)) ++p;
    return p;
}

bool is_letter(char c) { return static_cast<unsigned char>((c | 0x20) - 'a') < 26; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

/// Whether `name` is `lower_name` (lower-case ASCII) in any case.
bool iequals(std::string_view name, std::string_view lower_name) {
    if (name.size() != lower_name.size()) return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (lower(name[i]) != lower_name[i]) return false;
    return true;
}

/// Position after the next "</name" (any case; `lower_name` in lower case) from `p`, or `end`.
const char* skip_raw_text(const char* p, const char* end, std::string_view lower_name) {
    const std::string_view rest(p, static_cast<size_t>(end - p));
    for (size_t i = 0; (i = rest.find("</", i)) != std::string_view::npos; i += 2)
        if (iequals(rest.substr(i + 2, lower_name.size()), lower_name)) return p + i + 2 + lower_name.size();
    return end;
}

}  // namespace

HtmlLimits HtmlLimits::from_kwargs(const qavo::support::Kwargs& kwargs) {
    using qavo::support::limits::read_limit;
    HtmlLimits out;
    read_limit(kwargs, "max_depth", out.max_depth);
    if (out.max_depth > kDeepestPage)
        throw qavo::support::ValueError("max_depth must be at most " + std::to_string(kDeepestPage) + ", got " +
                                        std::to_string(out.max_depth));
    read_limit(kwargs, "max_elements", out.max_elements);
    read_limit(kwargs, "max_output_bytes", out.max_output_bytes);
    read_limit(kwargs, "max_table_cells", out.max_table_cells);
    read_limit(kwargs, "max_attributes", out.max_attributes);
    read_limit(kwargs, "max_svg_pixels", out.max_svg_pixels);
    read_limit(kwargs, "max_svg_elements", out.max_svg_elements);
    read_limit(kwargs, "max_svg_filter_primitives", out.max_svg_filter_primitives);
    read_limit(kwargs, "max_svg_work", out.max_svg_work);
    return out;
}

size_t max_attributes_per_tag(std::string_view s) {
    // Text between tags and quoted values are passed over by memchr; only names and unquoted
    // values are read byte by byte, against a table.
    size_t most = 0;
    const char* p = s.data();
    const char* const end = p + s.size();
    while (p < end) {
        const void* open = std::memchr(p, '<', static_cast<size_t>(end - p));
        if (!open) break;
        p = static_cast<const char*>(open) + 1;
        if (p >= end) break;
        if (end - p >= 3 && p[0] == '!' && p[1] == '-' && p[2] == '-') {
            const size_t close = std::string_view(p + 3, static_cast<size_t>(end - p - 3)).find("-->");
            p = close == std::string_view::npos ? end : p + 3 + close + 3;
            continue;
        }
        // End tags, declarations and stray '<' hold no attributes.
        if (!is_letter(*p)) continue;
        const char* const name_start = p;
        p = skip_until(p, end, kBlank | kSlash | kClose);
        const std::string_view name(name_start, static_cast<size_t>(p - name_start));
        size_t count = 0;
        while (p < end) {
            p = skip_while(p, end, kBlank | kSlash);
            if (p >= end || *p == '>') break;
            ++count;
            // The first byte of a name may be anything, '=' included.
            p = skip_until(p + 1, end, kBlank | kSlash | kClose | kEquals);
            p = skip_while(p, end, kBlank);
            if (p < end && *p == '=') {
                p = skip_while(p + 1, end, kBlank);
                if (p < end && (*p == '"' || *p == '\'')) {
                    const void* close = std::memchr(p + 1, *p, static_cast<size_t>(end - p - 1));
                    p = close ? static_cast<const char*>(close) + 1 : end;
                } else {
                    p = skip_until(p, end, kBlank | kClose);
                }
            }
        }
        most = std::max(most, count);
        for (const std::string_view raw : {"script", "style"}) {
            if (iequals(name, raw)) {
                p = skip_raw_text(p, end, raw);
                break;
            }
        }
    }
    return most;
}

void check_attributes(std::string_view html, const std::string& page, const HtmlLimits& limits) {
    const size_t most = max_attributes_per_tag(html);
    if (most > static_cast<size_t>(limits.max_attributes))
        throw_limit(page, "an element has " + std::to_string(most) + " attributes", "max_attributes",
                    limits.max_attributes);
}

}  // namespace qavo_vodoziv::loader::html
