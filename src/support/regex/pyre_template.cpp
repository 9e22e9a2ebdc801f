// Replacement templates of `sub` and `expand` read as Python reads them: group references by
// number and name, octal escapes, the letter escapes, and Python's errors for the rest.
#include <algorithm>
#include <cctype>
#include <string>

#include "support/regex/detail/pyre.hpp"

namespace qavo::support::pyre::detail {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_oct(char c) { return c >= '0' && c <= '7'; }

/// One pass over a template. Each escape step reads the escape whose letter is at repl[i - 1]
/// (after its backslash at `bs`) and answers the position after it.
class TemplateParser {
public:
    TemplateParser(std::string_view repl, const Pattern& pattern) : repl_(repl), pattern_(pattern) {}

    Template run() {
        size_t i = 0;
        while (i < repl_.size()) {
            size_t bs = repl_.find('\\', i);
            if (bs == kNpos) {
                literal(repl_.substr(i));
                break;
            }
            if (bs > i) literal(repl_.substr(i, bs - i));
            if (bs + 1 >= repl_.size()) throw PatternError("bad escape (end of pattern) at position " + position(bs));
            char c = repl_[bs + 1];
            i = bs + 2;
            if (c == 'g') {
                i = group_by_name(i);
            } else if (c == '0') {
                i = octal_after_zero(i);
            } else if (is_digit(c)) {
                i = digits(bs, c, i);
            } else {
                i = letter_escape(bs, c, i);
            }
        }
        return std::move(t_);
    }

private:
    /// The position of repl[at] as Python counts it (in code points).
    std::string position(size_t at) const { return std::to_string(text::length(repl_.substr(0, at))); }

    void literal(std::string_view s) {
        if (t_.pieces.empty() || t_.pieces.back().group >= 0) t_.pieces.push_back({});
        t_.pieces.back().literal.append(s);
    }

    void add_group(long long index, size_t pos) {
        if (index > static_cast<long long>(pattern_.groups()))
            throw PatternError("invalid group reference " + std::to_string(index) + " at position " + position(pos));
        t_.pieces.push_back({"", index});
    }

    /// \g<name> or \g<number>.
    size_t group_by_name(size_t i) {
        if (i >= repl_.size() || repl_[i] != '<') throw PatternError("missing < at position " + position(i));
        size_t close = repl_.find('>', i + 1);
        if (close == kNpos) throw PatternError("missing >, unterminated name at position " + position(i + 1));
        std::string name(repl_.substr(i + 1, close - i - 1));
        if (name.empty()) throw PatternError("missing group name at position " + position(i + 1));
        add_group(group_index(name, i), i + 1);
        return close + 1;
    }

    long long group_index(const std::string& name, size_t i) const {
        if (std::all_of(name.begin(), name.end(), is_digit)) return name.size() > 9 ? (1LL << 40) : std::stoll(name);
        auto it = std::find_if(pattern_.groupindex().begin(), pattern_.groupindex().end(),
                               [&](const auto& e) { return e.first == name; });
        if (it != pattern_.groupindex().end()) return static_cast<long long>(it->second);
        bool identifier = !is_digit(name[0]) && std::all_of(name.begin(), name.end(), [](char ch) {
            return ch == '_' || std::isalnum(static_cast<unsigned char>(ch)) || static_cast<unsigned char>(ch) >= 0x80;
        });
        if (identifier) throw IndexError("unknown group name '" + name + "'");
        throw PatternError("bad character in group name '" + name + "' at position " + position(i + 1));
    }

    /// \0 followed by up to two octal digits: that character.
    size_t octal_after_zero(size_t i) {
        int value = 0;
        for (int k = 0; k < 2 && i < repl_.size() && is_oct(repl_[i]); ++k) value = value * 8 + (repl_[i++] - '0');
        std::string ch;
        text::append_utf8(ch, static_cast<char32_t>(value & 0xFF));
        literal(ch);
        return i;
    }

    /// \N or \NN: a group reference; three octal digits: that character.
    size_t digits(size_t bs, char c, size_t i) {
        if (i >= repl_.size() || !is_digit(repl_[i])) {
            add_group(c - '0', bs + 1);
            return i;
        }
        char d2 = repl_[i];
        if (is_oct(c) && is_oct(d2) && i + 1 < repl_.size() && is_oct(repl_[i + 1])) {
            int value = (c - '0') * 64 + (d2 - '0') * 8 + (repl_[i + 1] - '0');
            if (value > 0377)
                throw PatternError("octal escape value \\" + std::string(repl_.substr(bs + 1, 3)) +
                                   " outside of range 0-0o377 at position " + position(bs));
            std::string ch;
            text::append_utf8(ch, static_cast<char32_t>(value));
            literal(ch);
            return i + 2;
        }
        add_group((c - '0') * 10 + (d2 - '0'), bs + 1);
        return i + 1;
    }

    /// \a \b \f \n \r \t \v and \\; another ASCII letter is refused, anything else kept with
    /// its backslash.
    size_t letter_escape(size_t bs, char c, size_t i) {
        switch (c) {
            case 'a': literal("\a"); return i;
            case 'b': literal("\b"); return i;
            case 'f': literal("\f"); return i;
            case 'n': literal("\n"); return i;
            case 'r': literal("\r"); return i;
            case 't': literal("\t"); return i;
            case 'v': literal("\v"); return i;
            case '\\': literal("\\"); return i;
            default: break;
        }
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            throw PatternError(std::string("bad escape \\") + c + " at position " + position(bs));
        size_t len = text::lead_length(static_cast<unsigned char>(c));
        literal(repl_.substr(bs, 1 + len));
        return bs + 1 + len;
    }

    std::string_view repl_;
    const Pattern& pattern_;
    Template t_;
};

}  // namespace

Template parse_template(std::string_view repl, const Pattern& pattern) { return TemplateParser(repl, pattern).run(); }

}  // namespace qavo::support::pyre::detail
