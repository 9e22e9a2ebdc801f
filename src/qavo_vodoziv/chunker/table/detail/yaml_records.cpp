// PyYAML-compatible emission of flat records: scalar analysis, style choice and the plain,
// single-quoted and double-quoted writers with their folding at 80 columns.
#include "qavo_vodoziv/chunker/table/detail/yaml_records.hpp"

#include "support/json/pyfmt.hpp"
#include "support/regex/pyre.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::chunker::table::detail {
namespace {

namespace text = qavo::support::text;

// Column past which the writers fold a line at a single space.
constexpr size_t kBestWidth = 80;
// Indent step: 2 for mapping keys under a "- ", and 4 for a scalar's continuation lines.
constexpr size_t kBestIndent = 2;

// LF, NEL, LS and PS are line breaks; CR is not, though `is_blank_or_end` treats it as blank.
bool is_break(char32_t ch) { return ch == U'\n' || ch == 0x85 || ch == 0x2028 || ch == 0x2029; }
// 0 stands for "past the end": the callers pass it when they look beyond the last character.
bool is_blank_or_end(char32_t ch) { return ch == 0 || ch == U' ' || ch == U'\t' || ch == U'\r' || is_break(ch); }

struct Analysis {
    bool empty = false;
    bool multiline = false;
    bool allow_block_plain = true;
    bool allow_single_quoted = true;
};

// Collects the flags that decide which of the plain, single-quoted and double-quoted styles can
// carry the text unchanged.
Analysis analyze_scalar(const std::u32string& s) {
    Analysis a;
    if (s.empty()) {
        a.empty = true;
        // An empty string may be plain here; `scalar` still refuses a plain empty simple key, and
        // `resolves_to_str` refuses a plain empty string.
        a.allow_block_plain = true;
        return a;
    }
    bool block_indicators = false, line_breaks = false, special_characters = false;
    bool leading_space = false, leading_break = false, trailing_space = false, trailing_break = false;
    bool break_space = false, space_break = false;
    if (s.rfind(U"---", 0) == 0 || s.rfind(U"...", 0) == 0) block_indicators = true;
    bool preceded_by_whitespace = true;
    // Looks one character ahead for index 0. Each iteration's update at the bottom then looks two
    // ahead, which is one past the next index.
    bool followed_by_whitespace = s.size() == 1 || is_blank_or_end(s[1]);
    bool previous_space = false, previous_break = false;
    const std::u32string first_indicators = U"#,[]{}&*!|>'\"%@`";
    for (size_t index = 0; index < s.size(); ++index) {
        char32_t ch = s[index];
        if (index == 0) {
            // A first character among these would start YAML syntax rather than text.
            if (first_indicators.find(ch) != std::u32string::npos) block_indicators = true;
            if ((ch == U'?' || ch == U':') && followed_by_whitespace) block_indicators = true;
            if (ch == U'-' && followed_by_whitespace) block_indicators = true;
        } else {
            // ": " or "#" after a blank would be read as a mapping or a comment in the middle of
            // the text.
            if (ch == U':' && followed_by_whitespace) block_indicators = true;
            if (ch == U'#' && preceded_by_whitespace) block_indicators = true;
        }
        if (is_break(ch)) line_breaks = true;
        // Tab, CR and other control characters fall outside both the printable ASCII and the
        // printable Unicode ranges, so they mark the text special.
        if (!(ch == U'\n' || (ch >= 0x20 && ch <= 0x7E))) {
            bool printable_unicode = (ch == 0x85 || (ch >= 0xA0 && ch <= 0xD7FF) || (ch >= 0xE000 && ch <= 0xFFFD) ||
                                      (ch >= 0x10000 && ch < 0x10FFFF)) &&
                                     ch != 0xFEFF;
            if (!printable_unicode) special_characters = true;
        }
        if (ch == U' ') {
            if (index == 0) leading_space = true;
            if (index == s.size() - 1) trailing_space = true;
            // A space right after a break, or a break right after a space, cannot survive plain or
            // single-quoted folding; these cases are tracked here and below.
            if (previous_break) break_space = true;
            previous_space = true;
            previous_break = false;
        } else if (is_break(ch)) {
            if (index == 0) leading_break = true;
            if (index == s.size() - 1) trailing_break = true;
            if (previous_space) space_break = true;
            previous_space = false;
            previous_break = true;
        } else {
            previous_space = previous_break = false;
        }
        preceded_by_whitespace = is_blank_or_end(ch);
        followed_by_whitespace = index + 2 >= s.size() || is_blank_or_end(s[index + 2]);
    }
    a.multiline = line_breaks;
    // Example: "a " (trailing space) may be single-quoted but not plain, while "a \nb" (space
    // before break) can only be double-quoted.
    if (leading_space || leading_break || trailing_space || trailing_break) a.allow_block_plain = false;
    if (break_space) a.allow_block_plain = a.allow_single_quoted = false;
    if (space_break || special_characters) a.allow_block_plain = a.allow_single_quoted = false;
    if (line_breaks) a.allow_block_plain = false;
    if (block_indicators) a.allow_block_plain = false;
    return a;
}

/// True when a plain scalar with this text would read back as a string.
bool resolves_to_str(const std::string& value) {
    // PCRE2 with JIT: a recursive matcher (std::regex) runs out of stack on a long cell.
    static const qavo::support::pyre::PatternPtr patterns = qavo::support::pyre::compile(
        "(?:"
        "yes|Yes|YES|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF"
        "|[-+]?(?:[0-9][0-9_]*)\\.[0-9_]*(?:[eE][-+][0-9]+)?|\\.[0-9][0-9_]*(?:[eE][-+][0-9]+)?"
        "|[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\\.[0-9_]*|[-+]?\\.(?:inf|Inf|INF)|\\.(?:nan|NaN|NAN)"
        "|[-+]?0b[0-1_]+|[-+]?0[0-7_]+|[-+]?(?:0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+"
        "|[-+]?[1-9][0-9_]*(?::[0-5]?[0-9])+"
        "|<<|~|null|Null|NULL|="
        "|[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]"
        "|[0-9][0-9][0-9][0-9]-[0-9][0-9]?-[0-9][0-9]?(?:[Tt]|[ \\t]+)[0-9][0-9]?:[0-9][0-9]:[0-9][0-9]"
        "(?:\\.[0-9]*)?(?:[ \\t]*(?:Z|[-+][0-9][0-9]?(?::[0-9][0-9])?))?"
        ")");
    // An empty string read plain is not a string, so it must be quoted and comes out as ''.
    if (value.empty()) return false;
    // Every implicit form starts with one of these characters.
    static const std::string_view first_chars = "-+0123456789.yYnNtTfFoO<~=";
    // A value whose first character cannot start any implicit form always reads back as a string,
    // so the regex is skipped.
    if (first_chars.find(value[0]) == std::string_view::npos) return true;
    // A full match means plain text would read back as another type. Example: "yes" or "12" is
    // quoted as 'yes' or '12'.
    return !patterns->fullmatch(value).has_value();
}

class Emitter {
public:
    // The emitted YAML, appended to as each writer runs.
    std::string out;

    void write_indent() {
        size_t indent = indent_;
        // A new line is started unless the cursor is still on an indentation-only line at or
        // before the indent. Landing exactly on the indent right after non-whitespace also forces
        // one. The line is then padded with spaces up to the indent.
        if (!indention_ || column_ > indent || (column_ == indent && !whitespace_)) write_line_break();
        if (column_ < indent) {
            whitespace_ = true;
            out.append(indent - column_, ' ');
            column_ = indent;
        }
    }
    void write_line_break() {
        whitespace_ = true;
        indention_ = true;
        column_ = 0;
        out += '\n';
    }
    void write_indicator(const std::string& indicator, bool need_whitespace, bool whitespace = false,
                         bool indention = false) {
        // A space is put before the indicator only when one is needed and the last thing written
        // was not whitespace.
        std::string data = (whitespace_ || !need_whitespace) ? indicator : " " + indicator;
        whitespace_ = whitespace;
        // Indentation state survives only when both the current state and the indicator allow it.
        // That is how "- " keeps the first key on its line.
        indention_ = indention_ && indention;
        // Columns count code points, not bytes.
        column_ += text::length(data);
        out += data;
    }
    void write(const std::u32string& s, size_t start, size_t end) {
        // `s` is in code points, so the column advances by one per character.
        column_ += end - start;
        out += text::encode(std::u32string_view(s).substr(start, end - start));
    }
    void write_ascii(const std::string& s) {
        column_ += s.size();
        out += s;
    }

    void set_indent(size_t indent) { indent_ = indent; }
    size_t indent() const { return indent_; }

    /// A scalar; `simple_key` is true for a key written in the "key: value" form.
    void scalar(const Value& value, bool simple_key) {
        std::string plain_text;
        bool implicit_plain;
        if (value.is_string()) {
            plain_text = value.get<std::string>();
            // A string may be plain only when plain text would read it back as a string.
            implicit_plain = resolves_to_str(plain_text);
        } else if (value.is_null()) {
            plain_text = "null";
            implicit_plain = true;
        } else if (value.is_boolean()) {
            plain_text = value.get<bool>() ? "true" : "false";
            implicit_plain = true;
        } else {
            plain_text = qavo::support::pyfmt::str(value);
            implicit_plain = true;
        }
        std::u32string s = text::decode(plain_text);
        Analysis a = analyze_scalar(s);
        // Keys are never folded across lines.
        bool split = !simple_key;
        // Plain is tried first, then single-quoted, then double-quoted. Example: "a: b" has ": "
        // as an indicator, so it is written as 'a: b'.
        if (implicit_plain && !(simple_key && (a.empty || a.multiline)) && a.allow_block_plain) {
            write_plain(s, split);
        } else if (a.allow_single_quoted && !(simple_key && a.multiline)) {
            write_single_quoted(s, split);
        } else {
            write_double_quoted(s, split);
        }
    }

    static bool is_simple_key(const Value& key) {
        // Non-string keys are always written in the "key: value" form.
        if (!key.is_string()) return true;
        std::u32string s = text::decode(key.get<std::string>());
        Analysis a = analyze_scalar(s);
        // The length test counts the key's "!!str" tag as PyYAML does.
        return s.size() + 5 < 128 && !a.empty && !a.multiline;
    }

private:
    void write_plain(const std::u32string& s, bool split) {
        if (s.empty()) return;
        // Separates the scalar from a preceding indicator such as ":".
        if (!whitespace_) write_ascii(" ");
        whitespace_ = false;
        indention_ = false;
        bool spaces = false;
        size_t start = 0;
        // Runs one step past the end with `ch` 0, so the last chunk is flushed.
        for (size_t end = 0; end <= s.size(); ++end) {
            char32_t ch = end < s.size() ? s[end] : 0;
            bool at_end = end == s.size();
            if (spaces) {
                if (at_end || ch != U' ') {
                    // Past column 80 a lone space is replaced by a line break and the indent, so
                    // the space itself is dropped (folding). Runs of two or more spaces are
                    // written as they are.
                    if (start + 1 == end && column_ > kBestWidth && split) {
                        write_indent();
                        whitespace_ = false;
                        indention_ = false;
                    } else {
                        write(s, start, end);
                    }
                    start = end;
                }
            } else if (at_end || ch == U' ' || is_break(ch)) {
                write(s, start, end);
                start = end;
            }
            if (!at_end) spaces = ch == U' ';
        }
    }

    void write_single_quoted(const std::u32string& s, bool split) {
        write_indicator("'", true);
        bool spaces = false, breaks = false;
        size_t start = 0;
        for (size_t end = 0; end <= s.size(); ++end) {
            bool at_end = end == s.size();
            char32_t ch = at_end ? 0 : s[end];
            if (spaces) {
                if (at_end || ch != U' ') {
                    // Unlike plain text, a space at the very start or end is never folded, since
                    // it would be lost.
                    if (start + 1 == end && column_ > kBestWidth && split && start != 0 && end != s.size()) {
                        write_indent();
                    } else {
                        write(s, start, end);
                    }
                    start = end;
                }
            } else if (breaks) {
                if (at_end || !is_break(ch)) {
                    // A run of breaks that starts with LF gets one extra line break, because a
                    // single one would be folded into a space when read back.
                    if (s[start] == U'\n') write_line_break();
                    for (size_t i = start; i < end; ++i) {
                        if (s[i] == U'\n') {
                            write_line_break();
                        } else {
                            // A NEL, LS or PS is written raw and ends the line by itself, so only
                            // the column state is reset.
                            whitespace_ = true;
                            indention_ = true;
                            column_ = 0;
                            out += text::encode(std::u32string(1, s[i]));
                        }
                    }
                    write_indent();
                    start = end;
                }
            } else if (at_end || ch == U' ' || is_break(ch) || ch == U'\'') {
                if (start < end) {
                    write(s, start, end);
                    start = end;
                }
            }
            // A single quote is written doubled, and `start` skips past it in the source.
            if (ch == U'\'' && !at_end) {
                write_ascii("''");
                start = end + 1;
            }
            if (!at_end) {
                spaces = ch == U' ';
                breaks = is_break(ch);
            }
        }
        write_indicator("'", false);
    }

    void write_double_quoted(const std::u32string& s, bool split) {
        write_indicator("\"", true);
        size_t start = 0;
        for (size_t end = 0; end <= s.size(); ++end) {
            bool at_end = end == s.size();
            char32_t ch = at_end ? 0 : s[end];
            // Escaped: the quote and backslash, the non-LF breaks, the BOM, and anything outside
            // the printable ranges, including every code point above 0xFFFF. `at_end` only
            // flushes.
            bool escape = at_end || ch == U'"' || ch == U'\\' || ch == 0x85 || ch == 0x2028 || ch == 0x2029 ||
                          ch == 0xFEFF ||
                          !((ch >= 0x20 && ch <= 0x7E) || (ch >= 0xA0 && ch <= 0xD7FF) || (ch >= 0xE000 && ch <= 0xFFFD));
            if (escape) {
                if (start < end) {
                    write(s, start, end);
                    start = end;
                }
                if (!at_end) {
                    write_ascii(escape_of(ch));
                    start = end + 1;
                }
            }
            // The line folds at a space or right after an escape when the pending text would pass
            // column 80. A fold never happens at the first or last character.
            if (0 < end && end + 1 < s.size() && (ch == U' ' || start >= end) && column_ + (end - start) > kBestWidth &&
                split) {
                std::u32string piece = s.substr(start, end > start ? end - start : 0);
                if (start < end) start = end;
                // The pending chunk and a trailing backslash are written directly; the backslash
                // joins the lines without adding a space.
                column_ += piece.size() + 1;
                out += text::encode(piece) + "\\";
                write_indent();
                whitespace_ = false;
                indention_ = false;
                // A leading space on the new line is escaped so it is not taken as indentation.
                if (s[start] == U' ') write_ascii("\\");
            }
        }
        write_indicator("\"", false);
    }

    static std::string escape_of(char32_t ch) {
        switch (ch) {
            case 0: return "\\0";
            case 0x07: return "\\a";
            case 0x08: return "\\b";
            case 0x09: return "\\t";
            case 0x0A: return "\\n";
            case 0x0B: return "\\v";
            case 0x0C: return "\\f";
            case 0x0D: return "\\r";
            case 0x1B: return "\\e";
            case U'"': return "\\\"";
            case U'\\': return "\\\\";
            case 0x85: return "\\N";
            case 0xA0: return "\\_";
            case 0x2028: return "\\L";
            case 0x2029: return "\\P";
            default: break;
        }
        // Large enough for the longest form, "\U" plus 8 hex digits and the terminator.
        char buf[16];
        if (ch <= 0xFF)
            snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(ch));
        else if (ch <= 0xFFFF)
            snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(ch));
        else
            snprintf(buf, sizeof buf, "\\U%08X", static_cast<unsigned>(ch));
        return buf;
    }

    size_t column_ = 0;
    size_t indent_ = 0;
    bool whitespace_ = true;
    bool indention_ = true;
};

}  // namespace

void YamlRecord::set(const Value& key, const Value& value) {
    // Setting an existing key replaces its value in place, so keys keep their first position and
    // stay unique.
    for (auto& entry : entries)
        if (entry.first == key) {
            entry.second = value;
            return;
        }
    entries.emplace_back(key, value);
}

std::string dump_yaml_records(const std::vector<YamlRecord>& records) {
    // With no records the output is an empty flow sequence.
    if (records.empty()) return "[]\n";
    Emitter e;
    for (const YamlRecord& record : records) {
        e.set_indent(0);
        e.write_indent();
        // Example: "-" ends at column 1 with indention kept, so `write_indent` at indent 2 pads
        // one space and the first key follows on the same line as "- key". The second key finds
        // column > 2 and starts a new line.
        e.write_indicator("-", true, false, true);
        if (record.entries.empty()) {
            // A record with no entries is written as "- {}".
            e.write_indicator("{", true, true);
            e.write_indicator("}", false);
            continue;
        }
        const size_t mapping_indent = kBestIndent;
        for (const auto& [key, value] : record.entries) {
            e.set_indent(mapping_indent);
            e.write_indent();
            if (Emitter::is_simple_key(key)) {
                e.set_indent(mapping_indent + kBestIndent);
                e.scalar(key, true);
                e.write_indicator(":", false);
            } else {
                // A key that cannot be simple is written as "? key", with ": value" on the next
                // line at the mapping indent.
                e.write_indicator("?", true, false, true);
                e.set_indent(mapping_indent + kBestIndent);
                e.scalar(key, false);
                e.set_indent(mapping_indent);
                e.write_indent();
                e.write_indicator(":", true, false, true);
            }
            // Continuation lines of a folded value are indented 4, deeper than the keys.
            e.set_indent(mapping_indent + kBestIndent);
            e.scalar(value, false);
        }
    }
    // The output ends with a line break after the last scalar.
    e.out += '\n';
    return e.out;
}

}  // namespace qavo_vodoziv::chunker::table::detail
