// Possessive quantifiers rewritten as atomic groups.
#include "support/regex/pyre_text.hpp"

#include <vector>

namespace qavo::support::pyre {

namespace {

/// Length of the quantifier starting at `p[i]` ("*", "+", "?" or "{m}", "{m,}", "{m,n}",
/// "{,n}"), 0 when there is none.
size_t quantifier_length(std::string_view p, size_t i) {
    if (i >= p.size()) return 0;
    if (p[i] == '*' || p[i] == '+' || p[i] == '?') return 1;
    if (p[i] != '{') return 0;
    size_t j = i + 1;
    bool digits = false, comma = false;
    for (; j < p.size() && p[j] != '}'; ++j) {
        if (p[j] >= '0' && p[j] <= '9') {
            digits = true;
        } else if (p[j] == ',' && !comma) {
            comma = true;
        } else {
            return 0;  // a literal brace
        }
    }
    return j < p.size() && digits ? j - i + 1 : 0;
}

/// Index just past the character class opening at `p[i]` ('[').
size_t class_end(std::string_view p, size_t i) {
    size_t j = i + 1;
    if (j < p.size() && p[j] == '^') ++j;
    if (j < p.size() && p[j] == ']') ++j;  // a leading ']' is a member
    for (; j < p.size(); ++j) {
        if (p[j] == '\\') {
            ++j;
        } else if (p[j] == ']') {
            return j + 1;
        }
    }
    return p.size();
}

}  // namespace

std::string possessive_as_atomic(std::string_view p) {
    std::string out;
    out.reserve(p.size() + 16);
    std::vector<size_t> open;  // where each open group starts in `out`
    constexpr size_t kNone = static_cast<size_t>(-1);
    size_t atom = kNone;       // where the last quantifiable atom starts in `out`
    size_t i = 0;
    while (i < p.size()) {
        const char c = p[i];
        if (c == '\\') {
            atom = out.size();
            out.append(p.substr(i, 2));
            i += 2;
        } else if (c == '[') {
            const size_t end = class_end(p, i);
            atom = out.size();
            out.append(p.substr(i, end - i));
            i = end;
        } else if (c == '(') {
            open.push_back(out.size());
            out.push_back(c);
            ++i;
            atom = kNone;
        } else if (c == ')') {
            atom = open.empty() ? kNone : open.back();
            if (!open.empty()) open.pop_back();
            out.push_back(c);
            ++i;
        } else if (const size_t q = quantifier_length(p, i); q > 0 && atom != kNone) {
            const std::string_view quantifier = p.substr(i, q);
            i += q;
            if (i < p.size() && p[i] == '+') {
                out.insert(atom, "(?>");
                out.append(quantifier);
                out.push_back(')');
                ++i;
            } else {
                out.append(quantifier);
                if (i < p.size() && p[i] == '?') out.push_back(p[i++]);  // lazy
            }
            // The repeat as a whole is the atom now (a further quantifier would be an error).
        } else {
            atom = (c == '|' || c == '^' || c == '$') ? kNone : out.size();
            out.push_back(c);
            ++i;
        }
    }
    return out;
}

}  // namespace qavo::support::pyre
