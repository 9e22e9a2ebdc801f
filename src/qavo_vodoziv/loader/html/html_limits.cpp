// Bounds on one HTML page (see html_limits.hpp).
#include "qavo_vodoziv/loader/html/html_limits.hpp"

#include <algorithm>

namespace qavo_vodoziv::loader::html {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

/// Position after the next "</name" (any case) from `i`, or the end.
size_t skip_raw_text(std::string_view s, size_t i, std::string_view name) {
    while ((i = s.find("</", i)) != std::string_view::npos) {
        if (iequals(s.substr(i + 2, name.size()), name)) return i + 2 + name.size();
        i += 2;
    }
    return s.size();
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
    return out;
}

size_t max_attributes_per_tag(std::string_view s) {
    size_t most = 0;
    size_t i = 0;
    const size_t n = s.size();
    while ((i = s.find('<', i)) != std::string_view::npos) {
        ++i;
        if (i >= n) break;
        if (s.compare(i, 3, "!--") == 0) {
            size_t end = s.find("-->", i + 3);
            i = end == std::string_view::npos ? n : end + 3;
            continue;
        }
        if (!is_letter(s[i])) {
            // End tags, declarations and stray '<': nothing that holds attributes.
            continue;
        }
        const size_t name_start = i;
        while (i < n && !is_blank(s[i]) && s[i] != '/' && s[i] != '>') ++i;
        const std::string_view name = s.substr(name_start, i - name_start);
        size_t count = 0;
        while (i < n) {
            while (i < n && (is_blank(s[i]) || s[i] == '/')) ++i;
            if (i >= n || s[i] == '>') break;
            ++count;
            ++i;  // the first character of a name may be anything, '=' included
            while (i < n && !is_blank(s[i]) && s[i] != '/' && s[i] != '>' && s[i] != '=') ++i;
            while (i < n && is_blank(s[i])) ++i;
            if (i < n && s[i] == '=') {
                ++i;
                while (i < n && is_blank(s[i])) ++i;
                if (i < n && (s[i] == '"' || s[i] == '\'')) {
                    size_t close = s.find(s[i], i + 1);
                    i = close == std::string_view::npos ? n : close + 1;
                } else {
                    while (i < n && !is_blank(s[i]) && s[i] != '>') ++i;
                }
            }
        }
        most = std::max(most, count);
        if (iequals(name, "script") || iequals(name, "style")) i = skip_raw_text(s, i, name);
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
