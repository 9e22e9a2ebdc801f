// Python patterns rewritten in PCRE2 syntax: escapes PCRE2 lacks or reads otherwise, Python's
// whitespace set, inline flags, {,n}, and i and I widened to the dotted and dotless i.
#include <unicode/uchar.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/regex/detail/pyre.hpp"

namespace qavo::support::pyre::detail {

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string hex_escape(unsigned long cp) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "\\x{%lx}", cp);
    return buf;
}

// Python's \s (str.isspace) written out: PCRE2's Unicode \s lacks U+001C..U+001F and U+0085, and a
// set of plain code points runs faster than one that also asks for a Unicode property.
constexpr const char* kSpaces =
    "\\t-\\r\\x{1c}-\\x{20}\\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}";

// Python's case-insensitive i and I also match U+0130 and U+0131.
constexpr const char* kDottedI = "\\x{130}\\x{131}";

// True when a character set (its text between the brackets) holds i or I, alone or in a range.
bool class_holds_i(std::string_view body) {
    auto holds = [](unsigned lo, unsigned hi) { return (lo <= 'i' && 'i' <= hi) || (lo <= 'I' && 'I' <= hi); };
    size_t k = 0;
    while (k < body.size()) {
        if (body[k] == '\\') {
            k += 2;
            continue;
        }
        unsigned lo = static_cast<unsigned char>(body[k]);
        size_t len = text::lead_length(static_cast<unsigned char>(body[k]));
        if (k + len + 1 < body.size() && body[k + len] == '-' && body[k + len + 1] != '\\') {
            unsigned hi = static_cast<unsigned char>(body[k + len + 1]);
            if (lo < 0x80 && holds(lo, hi)) return true;
            k += len + 1 + text::lead_length(static_cast<unsigned char>(body[k + len + 1]));
            continue;
        }
        if (lo == 'i' || lo == 'I') return true;
        k += len;
    }
    return false;
}

/// One pass over a Python pattern, writing its PCRE2 form. Each step reads the construct at a
/// position and answers the position after it.
class Translator {
public:
    Translator(std::string_view p, int flags, bool widen_i)
        : p_(p),
          widen_i_(widen_i),
          verbose_(flags & VERBOSE),
          ascii_(flags & ASCII),
          caseless_(widen_i && (flags & IGNORECASE) && !ascii_) {
        t_.pcre.reserve(p.size() + 16);
        t_.parents.push_back(0);
    }

    Translation run() {
        std::string& out = t_.pcre;
        size_t i = 0;
        while (i < p_.size()) {
            const char c = p_[i];
            if (verbose_ && c == '#') {
                i = verbose_comment(i);
            } else if (c == '\\') {
                i = escape(i, false, out);
            } else if (c == '[') {
                i = character_set(i);
            } else if (c == '(') {
                i = open_parenthesis(i);
            } else if (c == ')') {
                i = close_parenthesis(i);
            } else if (c == '{' && open_lower_bound(i)) {
                out += "{0,";
                i += 2;
            } else if (caseless_ && (c == 'i' || c == 'I')) {
                out.append("[iI").append(kDottedI).append("]");
                t_.widened_i = true;
                ++i;
            } else {
                out.push_back(c);
                ++i;
            }
        }
        return std::move(t_);
    }

private:
    [[noreturn]] void error(const std::string& what, size_t pos) const {
        throw PatternError(what + " at position " + std::to_string(text::length(p_.substr(0, pos))));
    }

    // ---- groups and the case-insensitivity in force at each ----

    int enclosing() const {
        for (auto it = stack_.rbegin(); it != stack_.rend(); ++it)
            if (*it) return *it;
        return 0;
    }
    void open_group() {
        ++group_;
        t_.parents.push_back(enclosing());
        stack_.push_back(group_);
        caseless_saved_.push_back(caseless_);
    }
    void open_other() {
        stack_.push_back(0);
        caseless_saved_.push_back(caseless_);
    }

    // ---- steps ----

    /// A comment of a verbose pattern, copied up to and with its line end.
    size_t verbose_comment(size_t i) {
        size_t nl = p_.find('\n', i);
        size_t stop = nl == kNpos ? p_.size() : nl + 1;
        t_.pcre.append(p_.substr(i, stop - i));
        return stop;
    }

    /// Copies or rewrites the escape at p[i] (a backslash) into `dst`.
    size_t escape(size_t i, bool in_class, std::string& dst) {
        if (i + 1 >= p_.size()) error("bad escape (end of pattern)", i);
        char c = p_[i + 1];
        if (c == 's' && !ascii_) {
            if (in_class) {
                dst += kSpaces;
            } else {
                dst.append("[").append(kSpaces).append("]");
            }
            return i + 2;
        }
        if (c == 'S' && !ascii_ && !in_class) {
            dst.append("[^").append(kSpaces).append("]");
            return i + 2;
        }
        if (c == 'Z' && !in_class) {
            dst += "\\z";
            return i + 2;
        }
        if (c == 'u' || c == 'U') return code_point_escape(i, dst);
        if (c == 'N') return named_character(i, dst);
        size_t len = 1 + text::lead_length(static_cast<unsigned char>(c));
        dst.append(p_.substr(i, len));
        return i + len;
    }

    /// \uXXXX or \UXXXXXXXX.
    size_t code_point_escape(size_t i, std::string& dst) {
        const char c = p_[i + 1];
        size_t digits = c == 'u' ? 4 : 8;
        if (i + 2 + digits > p_.size() || !std::all_of(p_.begin() + i + 2, p_.begin() + i + 2 + digits, is_hex))
            error(std::string("incomplete escape \\") + c, i);
        unsigned long cp = std::stoul(std::string(p_.substr(i + 2, digits)), nullptr, 16);
        if (cp > 0x10FFFF) error("bad escape \\" + std::string(p_.substr(i + 1, digits + 1)), i);
        dst += hex_escape(cp);
        return i + 2 + digits;
    }

    /// \N{NAME}: the character of that Unicode name or name alias.
    size_t named_character(size_t i, std::string& dst) {
        if (i + 2 >= p_.size() || p_[i + 2] != '{') error("missing {", i + 2);
        size_t close = p_.find('}', i + 3);
        if (close == kNpos) error("missing }, unterminated name", i + 3);
        std::string name(p_.substr(i + 3, close - i - 3));
        UErrorCode status = U_ZERO_ERROR;
        UChar32 cp = u_charFromName(U_UNICODE_CHAR_NAME, name.c_str(), &status);
        if (U_FAILURE(status) || name.empty()) {
            status = U_ZERO_ERROR;
            cp = u_charFromName(U_CHAR_NAME_ALIAS, name.c_str(), &status);
            if (U_FAILURE(status) || name.empty()) error("undefined character name '" + name + "'", i);
        }
        dst += hex_escape(static_cast<unsigned long>(cp));
        return close + 1;
    }

    /// A character set from its '['. Its escapes are rewritten, it takes the dotted and dotless
    /// i when it holds i or I under case-insensitivity, and a \S inside it (which PCRE2 cannot
    /// complement inside a set) is written as an alternative around it.
    size_t character_set(size_t i) {
        const size_t n = p_.size();
        ++i;
        bool negated = false, non_space = false;
        std::string body;
        if (i < n && p_[i] == '^') {
            negated = true;
            ++i;
        }
        size_t class_start = i;
        if (i < n && p_[i] == ']') body.push_back(p_[i++]);
        while (i < n && p_[i] != ']') {
            if (p_[i] == '\\' && i + 1 < n && p_[i + 1] == 'S' && !ascii_) {
                non_space = true;  // written below: PCRE2 has no class complement to put inside
                i += 2;
            } else if (p_[i] == '\\') {
                i = escape(i, true, body);
            } else {
                body.push_back(p_[i++]);
            }
        }
        if (i >= n) error("unterminated character set", i);
        if (caseless_ && !ascii_ && class_holds_i(p_.substr(class_start, i - class_start))) {
            body += kDottedI;
            t_.widened_i = true;
        }
        ++i;
        std::string& out = t_.pcre;
        if (!non_space) {
            out += negated ? "[^" : "[";
            out += body;
            out += "]";
            return i;
        }
        if (!body.empty() && body[0] == '^') body = "\\" + body;
        std::string spaces = kSpaces;
        if (negated) {
            // [^\SX]: a space that is not X.
            out += body.empty() ? "[" + spaces + "]" : "(?:(?![" + body + "])[" + spaces + "])";
        } else {
            // [\SX]: anything but a space, or X.
            out += body.empty() ? "[^" + spaces + "]" : "(?:[^" + spaces + "]|[" + body + "])";
        }
        return i;
    }

    /// A plain group, or the extension "(?..." at p[i].
    size_t open_parenthesis(size_t i) {
        if (i + 1 < p_.size() && p_[i + 1] == '?') return extension(i);
        open_group();
        t_.pcre.push_back('(');
        return i + 1;
    }

    /// Copies p[i] up to and with the next ')' (after `from`); `what` names it in the error.
    size_t copy_to_close(size_t i, size_t from, const char* what, size_t error_pos) {
        size_t close = p_.find(')', from);
        if (close == kNpos) error(what, error_pos);
        t_.pcre.append(p_.substr(i, close + 1 - i));
        return close + 1;
    }

    size_t extension(size_t i) {
        std::string_view rest = p_.substr(i + 2);
        if (rest.starts_with("#")) return copy_to_close(i, i, "missing ), unterminated comment", i);
        if (rest.starts_with("P=") || rest.starts_with("P>"))
            return copy_to_close(i, i, "missing ), unterminated name", i);
        if (rest.starts_with("P<") || rest.starts_with("'") ||
            (rest.starts_with("<") && !rest.starts_with("<=") && !rest.starts_with("<!")))
            return named_group(i, rest);
        if (rest.starts_with("(")) {
            // A conditional: its condition is copied, and the group it opens closes later.
            i = copy_to_close(i, i + 3, "missing ), unterminated name", i + 3);
            open_other();
            return i;
        }
        size_t j = 0;
        while (j < rest.size() && std::strchr("aiLmsux-", rest[j]) && rest[j] != '\0') ++j;
        if (j > 0 && j < rest.size() && (rest[j] == ':' || rest[j] == ')')) return inline_flags(i, rest, j);
        open_other();
        t_.pcre.append("(?");
        return i + 2;
    }

    /// (?P<name>...), (?<name>...) or (?'name'...): the name is copied as written (PCRE2
    /// reports one without its end).
    size_t named_group(size_t i, std::string_view rest) {
        open_group();
        size_t close = p_.find(rest.starts_with("'") ? '\'' : '>', i + 3);
        if (close == kNpos) {
            t_.pcre.append("(?");
            return i + 2;
        }
        t_.pcre.append(p_.substr(i, close + 1 - i));
        return close + 1;
    }

    /// The flag letters rest[0, j) of "(?flags)" (for the rest of the pattern) or "(?flags:"
    /// (for the group it opens). a and u are taken here and not handed on; L is refused.
    size_t inline_flags(size_t i, std::string_view rest, size_t j) {
        std::string kept;
        for (char f : rest.substr(0, j)) {
            if (f == 'L') error("bad inline flags: cannot use 'L' flag with a str pattern", i + 2);
            if (f == 'a' || f == 'u') {
                if (rest[j] == ')' && f == 'a') {
                    ascii_ = true;
                    t_.inline_flags |= ASCII;
                }
                continue;
            }
            kept.push_back(f);
        }
        if (rest[j] == ')') {
            global_flags(kept);
        } else {
            scoped_flags(kept);
        }
        return i + 2 + j + 1;
    }

    void global_flags(const std::string& kept) {
        for (char f : kept) {
            if (f == 'i') {
                t_.inline_flags |= IGNORECASE;
                caseless_ = widen_i_ && !ascii_;
            }
            if (f == 'm') t_.inline_flags |= MULTILINE;
            if (f == 's') t_.inline_flags |= DOTALL;
            if (f == 'x') {
                t_.inline_flags |= VERBOSE;
                verbose_ = true;
            }
        }
        if (!kept.empty()) t_.pcre += "(?" + kept + ")";
    }

    void scoped_flags(std::string kept) {
        if (kept.find('x') != std::string::npos && kept.find('x') < kept.find('-')) verbose_ = true;
        if (kept == "-") kept.clear();
        t_.pcre += "(?" + kept + ":";
        open_other();
        size_t minus = kept.find('-'), flag_i = kept.find('i');
        if (flag_i != std::string::npos) caseless_ = widen_i_ && !ascii_ && (minus == std::string::npos || flag_i < minus);
    }

    size_t close_parenthesis(size_t i) {
        if (!stack_.empty()) stack_.pop_back();
        if (!caseless_saved_.empty()) {
            caseless_ = caseless_saved_.back();
            caseless_saved_.pop_back();
        }
        t_.pcre.push_back(')');
        return i + 1;
    }

    /// True at "{,n}", a repeat without lower bound, which PCRE2 reads as literal text.
    bool open_lower_bound(size_t i) const {
        const size_t n = p_.size();
        if (i + 1 >= n || p_[i + 1] != ',') return false;
        size_t j = i + 2;
        while (j < n && p_[j] >= '0' && p_[j] <= '9') ++j;
        return j > i + 2 && j < n && p_[j] == '}';
    }

    std::string_view p_;
    bool widen_i_;
    bool verbose_;
    bool ascii_;
    // Case-insensitive matching in force, saved at each open parenthesis (Python lets i and I
    // match U+0130 and U+0131 too, which Unicode case folding does not give PCRE2).
    bool caseless_;
    Translation t_;
    std::vector<int> stack_;  // open parentheses: group number or 0
    std::vector<bool> caseless_saved_;
    int group_ = 0;
};

}  // namespace

Translation translate(std::string_view p, int flags, bool widen_i) { return Translator(p, flags, widen_i).run(); }

}  // namespace qavo::support::pyre::detail
