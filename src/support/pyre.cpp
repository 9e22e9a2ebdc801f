// Python `re` semantics over PCRE2: pattern translation, cached JIT-compiled code, Python's
// rules for empty matches, code-point offsets and replacement templates.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "support/pyre.hpp"

#include <pcre2.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <mutex>
#include <unordered_map>

#include "support/memory.hpp"
#include "support/per_thread.hpp"
#include "support/text.hpp"

namespace qavo::support::pyre {

namespace {

// Sentinel for the "no such byte offset" state; MatchBuilder also marks unset groups with it in
// bytes_.
constexpr size_t kNpos = std::string_view::npos;
// When the cache reaches this many entries, compile empties it whole before adding the new
// pattern; entries are not evicted one by one.
constexpr size_t kCacheLimit = 512;

// Lets unique_ptr release compiled code with pcre2_code_free. CodePtr owns each compiled form
// below, including the anchored ones built later.
struct CodeDeleter {
    void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
using CodePtr = std::unique_ptr<pcre2_code, CodeDeleter>;

// Match data blocks are made once per call in run and iterate, and freed when their MatchDataPtr
// leaves scope.
struct MatchDataDeleter {
    void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};
using MatchDataPtr = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

// A repeated group such as (?:(?!STOP)[\s\S])+ takes about 32 bytes of JIT stack per character
// it covers, so a whole 300-page law (some 1.5 million characters) needs about 50 MB. The stack is
// reserved as address space and only the pages a match touches are used.
constexpr size_t kJitStackStart = 32 * 1024;
// Upper bound of the reservation when no address-space limit applies; jit_stack_max clamps its
// answer into [kJitStackSmall, kJitStackMax].
constexpr size_t kJitStackMax = 256 * 1024 * 1024;
// What a thread's stack falls back to when the roomy one cannot be had.
constexpr size_t kJitStackSmall = 4 * 1024 * 1024;

/// The JIT stack a thread reserves: under an address-space limit (ulimit -v) at most a quarter
/// of the room left, so that the reservation does not take what the rest of the work needs.
size_t jit_stack_max() {
    // Example: with 100 MB left, a quarter is 25 MB, which lies between 4 MB and 256 MB and is
    // used as is. With 8 MB left, the 2 MB quarter is raised to the 4 MB floor. With no value at
    // all, the full maximum applies.
    const std::optional<size_t> left = address_space_left();
    return left ? std::clamp(*left / 4, kJitStackSmall, kJitStackMax) : kJitStackMax;
}

// A match context with a roomy JIT stack, one per thread.
class ThreadMatchContext {
public:
    // The context is built first, then the stack. If the roomy reservation fails, one smaller
    // attempt at kJitStackSmall follows. If that fails too, no stack is assigned and the context
    // keeps PCRE2's default JIT stack.
    ThreadMatchContext() {
        context_ = pcre2_match_context_create(nullptr);
        // A missing context is reported as out of memory, as a failed allocation would be.
        if (!context_) throw std::bad_alloc();
        const size_t most = jit_stack_max();
        stack_ = pcre2_jit_stack_create(kJitStackStart, most, nullptr);
        if (!stack_ && most > kJitStackSmall) stack_ = pcre2_jit_stack_create(kJitStackStart, kJitStackSmall, nullptr);
        if (stack_) pcre2_jit_stack_assign(context_, nullptr, stack_);
    }
    // The context and the stack are created separately and freed separately; this object owns
    // both.
    ~ThreadMatchContext() {
        if (context_) pcre2_match_context_free(context_);
        if (stack_) pcre2_jit_stack_free(stack_);
    }
    pcre2_match_context* get() const { return context_; }

private:
    pcre2_match_context* context_ = nullptr;
    pcre2_jit_stack* stack_ = nullptr;
};

// run_once passes this context to every pcre2_match. The calling thread's matches therefore reuse
// its one JIT stack, since a PCRE2 JIT stack must not serve two matches at once.
pcre2_match_context* match_context() {
    static PerThread<ThreadMatchContext> contexts;
    return contexts.get().get();
}

std::string pcre2_message(int code) {
    PCRE2_UCHAR buf[256];
    int n = pcre2_get_error_message(code, buf, sizeof buf);
    // pcre2_get_error_message answers the message length, or a negative code for an unknown number
    // or a buffer that is too small. In the negative case the text falls back to the number.
    return n < 0 ? "unknown error " + std::to_string(code) : std::string(reinterpret_cast<char*>(buf), n);
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Writes a code point in PCRE2's \x{...} form with lower-case hex, e.g. 0x130 gives \x{130}.
// Twenty-four bytes hold any unsigned long written this way.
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
    // True when the range lo..hi covers i or I. For example, a-z covers i and A-Z covers I, while
    // 0-9 covers neither.
    auto holds = [](unsigned lo, unsigned hi) { return (lo <= 'i' && 'i' <= hi) || (lo <= 'I' && 'I' <= hi); };
    size_t k = 0;
    while (k < body.size()) {
        // An escaped character is skipped together with its backslash, so it is never read as i or
        // as the start of a range.
        if (body[k] == '\\') {
            k += 2;
            continue;
        }
        unsigned lo = static_cast<unsigned char>(body[k]);
        size_t len = text::lead_length(static_cast<unsigned char>(body[k]));
        // A range is a character, a '-', then an end that is not an escape; in "a-z", lo is 'a'
        // and hi is 'z'. The end is read by its first byte, and a range counts only when its start
        // is ASCII.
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

struct Translation {
    std::string pcre;
    // Holds ASCII, IGNORECASE, MULTILINE, DOTALL and VERBOSE when a global inline group such as
    // (?i) sets them; compile ORs these into the caller's flags.
    int inline_flags = 0;
    // parents[g] is the number of the nearest capturing group around group g, or 0 at top level;
    // lastindex climbs these links.
    std::vector<int> parents;  // index = group number
    bool widened_i = false;    // i or I was widened to U+0130 and U+0131 somewhere
};

// Rewrites a Python pattern into PCRE2 syntax with the same meaning.
// `widen_i` false leaves i and I as PCRE2 reads them: the same matches on any text without
// U+0130 and U+0131, and faster ones.
Translation translate(std::string_view p, int flags, bool widen_i = true) {
    Translation t;
    std::string& out = t.pcre;
    out.reserve(p.size() + 16);
    // Entry 0 stands for the whole match, so group numbers index parents directly.
    t.parents.push_back(0);
    bool verbose = flags & VERBOSE;
    bool ascii = flags & ASCII;
    std::vector<int> stack;  // open parentheses: group number or 0
    // Case-insensitive matching in force, saved at each open parenthesis (Python lets i and I
    // match U+0130 and U+0131 too, which Unicode case folding does not give PCRE2).
    bool caseless = widen_i && (flags & IGNORECASE) && !ascii;
    // Runs parallel to stack. Each ')' restores the caseless state saved at its '(', so a scoped
    // (?i:...) stops widening where its group ends.
    std::vector<bool> caseless_saved;
    int group = 0;
    // Finds the innermost open capturing group, skipping non-capturing entries (0). Example: in
    // (a(?:(b))), the stack holds [1, 0] when group 2 opens, so group 2's parent is 1.
    auto enclosing = [&] {
        for (auto it = stack.rbegin(); it != stack.rend(); ++it)
            if (*it) return *it;
        return 0;
    };
    auto open_group = [&] {
        ++group;
        t.parents.push_back(enclosing());
        stack.push_back(group);
        caseless_saved.push_back(caseless);
    };
    auto open_other = [&] {
        stack.push_back(0);
        caseless_saved.push_back(caseless);
    };
    // Positions in messages are measured with text::length over the pattern text before the error,
    // not counted in bytes.
    auto error = [&](const std::string& what, size_t pos) {
        throw PatternError(what + " at position " + std::to_string(text::length(p.substr(0, pos))));
    };
    // Copies or rewrites the escape at p[i] (a backslash); answers the index after it.
    auto escape = [&](size_t i, bool in_class, std::string& dst) -> size_t {
        // A backslash at the very end has nothing to escape and is an error.
        if (i + 1 >= p.size()) error("bad escape (end of pattern)", i);
        char c = p[i + 1];
        // Outside ASCII mode, \s becomes the written-out space set: bare inside a set, bracketed
        // outside. Under ASCII the escape is copied, and PCRE2's own \s applies.
        if (c == 's' && !ascii) {
            dst += in_class ? std::string(kSpaces) : std::string("[") + kSpaces + "]";
            return i + 2;
        }
        // Inside a set, \S is handled by the set code, because its complement has to be written
        // outside the brackets.
        if (c == 'S' && !ascii && !in_class) {
            dst += std::string("[^") + kSpaces + "]";
            return i + 2;
        }
        // Python's \Z matches only at the very end, which is PCRE2's \z; PCRE2's \Z would also
        // match before a final newline.
        if (c == 'Z' && !in_class) {
            dst += "\\z";
            return i + 2;
        }
        if (c == 'u' || c == 'U') {
            size_t digits = c == 'u' ? 4 : 8;
            if (i + 2 + digits > p.size() ||
                !std::all_of(p.begin() + i + 2, p.begin() + i + 2 + digits, is_hex))
                error(std::string("incomplete escape \\") + c, i);
            unsigned long cp = std::stoul(std::string(p.substr(i + 2, digits)), nullptr, 16);
            if (cp > 0x10FFFF) error("bad escape \\" + std::string(p.substr(i + 1, digits + 1)), i);
            dst += hex_escape(cp);
            return i + 2 + digits;
        }
        // \N{NAME} is looked up in ICU, first as a character name and then as an alias; for
        // example, \N{EM DASH} gives \x{2014}. An empty name is always an error.
        if (c == 'N') {
            if (i + 2 >= p.size() || p[i + 2] != '{') error("missing {", i + 2);
            size_t close = p.find('}', i + 3);
            if (close == kNpos) error("missing }, unterminated name", i + 3);
            std::string name(p.substr(i + 3, close - i - 3));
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
        // Any other escape is copied as written: the backslash plus one whole character, measured
        // by its lead byte, left for PCRE2 to read.
        size_t len = 1 + text::lead_length(static_cast<unsigned char>(c));
        dst.append(p.substr(i, len));
        return i + len;
    };

    size_t i = 0;
    const size_t n = p.size();
    while (i < n) {
        char c = p[i];
        // Under VERBOSE, a '#' comment is copied through its newline as it stands, so parentheses,
        // braces or i inside it are not rewritten.
        if (verbose && c == '#') {
            size_t nl = p.find('\n', i);
            size_t stop = nl == kNpos ? n : nl + 1;
            out.append(p.substr(i, stop - i));
            i = stop;
            continue;
        }
        if (c == '\\') {
            i = escape(i, false, out);
            continue;
        }
        // A set is gathered into body first, because its written form depends on a leading '^', on
        // any \S inside it, and on whether it holds i.
        if (c == '[') {
            ++i;
            bool negated = false, non_space = false;
            std::string body;
            if (i < n && p[i] == '^') {
                negated = true;
                ++i;
            }
            size_t class_start = i;
            // A ']' right after '[' or '[^' is a literal member, as in Python, and does not close
            // the set.
            if (i < n && p[i] == ']') body.push_back(p[i++]);
            while (i < n && p[i] != ']') {
                if (p[i] == '\\' && i + 1 < n && p[i + 1] == 'S' && !ascii) {
                    non_space = true;  // written below: PCRE2 has no class complement to put inside
                    i += 2;
                } else if (p[i] == '\\') {
                    i = escape(i, true, body);
                } else {
                    body.push_back(p[i++]);
                }
            }
            // The pattern ended inside the set.
            if (i >= n) error("unterminated character set", i);
            if (caseless && !ascii && class_holds_i(p.substr(class_start, i - class_start))) {
                body += kDottedI;
                t.widened_i = true;
            }
            ++i;
            if (!non_space) {
                out += negated ? "[^" : "[";
                out += body;
                out += "]";
                continue;
            }
            // body is about to follow a '[' in a new set, where a leading '^' would negate that
            // set, so the '^' is escaped.
            if (!body.empty() && body[0] == '^') body.insert(0, "\\");
            std::string spaces = kSpaces;
            if (negated) {
                // [^\SX]: a space that is not X.
                out += body.empty() ? "[" + spaces + "]" : "(?:(?![" + body + "])[" + spaces + "])";
            } else {
                // [\SX]: anything but a space, or X.
                out += body.empty() ? "[^" + spaces + "]" : "(?:[^" + spaces + "]|[" + body + "])";
            }
            continue;
        }
        if (c == '(') {
            if (i + 1 < n && p[i + 1] == '?') {
                std::string_view rest = p.substr(i + 2);
                // (?#...) comments are copied through their ')' and open no group.
                if (rest.starts_with("#")) {
                    size_t close = p.find(')', i);
                    if (close == kNpos) error("missing ), unterminated comment", i);
                    out.append(p.substr(i, close + 1 - i));
                    i = close + 1;
                    continue;
                }
                // (?P=name) and (?P>name) refer to a group without opening one, so they are copied
                // whole and nothing is pushed.
                if (rest.starts_with("P=") || rest.starts_with("P>")) {
                    size_t close = p.find(')', i);
                    if (close == kNpos) error("missing ), unterminated name", i);
                    out.append(p.substr(i, close + 1 - i));
                    i = close + 1;
                    continue;
                }
                // Named groups in all three spellings capture and take the next number. (?<= and
                // (?<! are lookbehinds, not names.
                if (rest.starts_with("P<") || rest.starts_with("'") ||
                    (rest.starts_with("<") && !rest.starts_with("<=") && !rest.starts_with("<!"))) {
                    open_group();
                    // The name is copied as written (PCRE2 reports one without its end).
                    size_t close = p.find(rest.starts_with("'") ? '\'' : '>', i + 3);
                    // Without a closing '>' or quote, only "(?" is copied, and the main loop
                    // copies the rest for PCRE2 to read. The group has already been counted.
                    if (close == kNpos) {
                        out.append("(?");
                        i += 2;
                        continue;
                    }
                    out.append(p.substr(i, close + 1 - i));
                    i = close + 1;
                    continue;
                }
                // In a conditional (?(cond)yes|no), the condition is copied whole. The
                // conditional's own parenthesis stays on the stack as a non-capturing entry until
                // its ')'.
                if (rest.starts_with("(")) {
                    size_t close = p.find(')', i + 3);
                    if (close == kNpos) error("missing ), unterminated name", i + 3);
                    out.append(p.substr(i, close + 1 - i));
                    open_other();
                    i = close + 1;
                    continue;
                }
                // Flag letters followed by ':' or ')' form an inline-flag group, such as (?i) or
                // (?s-i:...). The '\0' test is needed because strchr also finds the terminating
                // null of its string.
                size_t j = 0;
                while (j < rest.size() && std::strchr("aiLmsux-", rest[j]) && rest[j] != '\0') ++j;
                if (j > 0 && j < rest.size() && (rest[j] == ':' || rest[j] == ')')) {
                    std::string kept;
                    for (char f : rest.substr(0, j)) {
                        // L is refused, as Python refuses it for a str pattern.
                        if (f == 'L') error("bad inline flags: cannot use 'L' flag with a str pattern", i + 2);
                        // a and u are left out of the written flags. A global (?a) switches ASCII
                        // on for the rest of the translation and for compile.
                        if (f == 'a' || f == 'u') {
                            if (rest[j] == ')' && f == 'a') {
                                ascii = true;
                                t.inline_flags |= ASCII;
                            }
                            continue;
                        }
                        kept.push_back(f);
                    }
                    // A global group such as (?im) records its flags for the whole pattern, and
                    // its remaining letters are also written out for PCRE2.
                    if (rest[j] == ')') {
                        for (char f : kept) {
                            if (f == 'i') {
                                t.inline_flags |= IGNORECASE;
                                caseless = widen_i && !ascii;
                            }
                            if (f == 'm') t.inline_flags |= MULTILINE;
                            if (f == 's') t.inline_flags |= DOTALL;
                            if (f == 'x') {
                                t.inline_flags |= VERBOSE;
                                verbose = true;
                            }
                        }
                        if (!kept.empty()) out += "(?" + kept + ")";
                    } else {
                        // In a scoped group, an x before any '-' turns on comment handling for the
                        // text that follows.
                        if (kept.find('x') != std::string::npos && kept.find('x') < kept.find('-')) verbose = true;
                        // (?-:...) with no letters left is written as a plain (?:...).
                        if (kept == "-") kept.clear();
                        out += "(?" + kept + ":";
                        open_other();
                        size_t minus = kept.find('-'), flag_i = kept.find('i');
                        // An i before any '-' switches widening on, and one after it switches
                        // widening off, as in (?-i:...). The saved state comes back at the group's
                        // ')'.
                        if (flag_i != std::string::npos) caseless = widen_i && !ascii && (minus == std::string::npos || flag_i < minus);
                    }
                    i += 2 + j + 1;
                    continue;
                }
                // Other "(?" forms, such as lookarounds and "(?:", are copied as "(?" and push a
                // non-capturing entry; the main loop reads the rest.
                open_other();
                out.append("(?");
                i += 2;
                continue;
            }
            // A bare '(' is a numbered capturing group.
            open_group();
            out.push_back('(');
            ++i;
            continue;
        }
        if (c == ')') {
            // With nothing open, the ')' is still copied and left for PCRE2 to read.
            if (!stack.empty()) stack.pop_back();
            if (!caseless_saved.empty()) {
                caseless = caseless_saved.back();
                caseless_saved.pop_back();
            }
            out.push_back(')');
            ++i;
            continue;
        }
        // Python reads {,n} as {0,n}. Only "{0," is written here, and the main loop copies the
        // digits and the '}'; for example, a{,3} becomes a{0,3}. Without digits and a closing '}',
        // the text is copied as it stands.
        if (c == '{' && i + 1 < n && p[i + 1] == ',') {
            size_t j = i + 2;
            while (j < n && p[j] >= '0' && p[j] <= '9') ++j;
            if (j > i + 2 && j < n && p[j] == '}') {
                out += "{0,";
                i += 2;
                continue;
            }
        }
        if (caseless && (c == 'i' || c == 'I')) {
            out += std::string("[iI") + kDottedI + "]";
            t.widened_i = true;
            ++i;
            continue;
        }
        out.push_back(c);
        ++i;
    }
    return t;
}

// Bad bytes of a text that is not valid UTF-8 read as U+FFFD, one per byte.
std::string sanitize_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 16);
    size_t i = 0;
    while (i < s.size()) {
        char32_t cp;
        // well_formed_length answers the byte length of a valid character at i, or 0. Each bad
        // byte is replaced on its own, so two bad bytes in a row give two U+FFFD.
        if (const size_t len = text::well_formed_length(s, i, cp)) {
            out.append(s.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

// Code points in s[from, to).
size_t count_cps(std::string_view s, size_t from, size_t to) { return text::length_of_valid(s.substr(from, to - from)); }

// Converts byte offsets to code-point offsets from a moving anchor, so that a walk through
// the text in order costs one pass.
struct CpCounter {
    std::string_view s;
    size_t byte = 0;
    long long cp = 0;
    // Only the bytes between the anchor and b are counted. Example: s = "é a" with the anchor at
    // byte 0, cp 0; to_cp(3) counts 2 code points (é takes two bytes) and leaves the anchor at
    // byte 3.
    long long to_cp(size_t b) {
        if (b >= byte) {
            cp += static_cast<long long>(count_cps(s, byte, b));
        } else {
            cp -= static_cast<long long>(count_cps(s, b, byte));
        }
        byte = b;
        return cp;
    }
};

}  // namespace

// Valid UTF-8 is viewed without a copy, so the caller's buffer has to outlive this Text. Invalid
// input is replaced by a sanitized copy that the Text owns through owner_.
Text::Text(std::string_view text) {
    if (text::is_valid_utf8(text)) {
        text_ = text;
    } else {
        owner_ = std::make_shared<const std::string>(sanitize_utf8(text));
        text_ = *owner_;
    }
    size_t cps = count_cps(text_, 0, text_.size());
    // The text is ASCII exactly when its code points equal its bytes; byte_at then maps offsets
    // one to one.
    ascii_ = cps == text_.size();
    length_ = static_cast<long long>(cps);
    // U+0130 and U+0131 are C4 B0 and C4 B1 in UTF-8.
    for (size_t at = ascii_ ? text_.size() : text_.find('\xC4'); at != std::string_view::npos && at + 1 < text_.size();
         at = text_.find('\xC4', at + 1)) {
        if (text_[at + 1] == '\xB0' || text_[at + 1] == '\xB1') {
            dotted_i_ = true;
            break;
        }
    }
}

size_t Text::byte_at(long long cp) const {
    // Out-of-range offsets are clamped: -5 gives 0, and length_ + 3 gives length_.
    cp = std::clamp(cp, 0LL, length_);
    if (ascii_) return static_cast<size_t>(cp);
    if (cp == 0) return 0;
    if (cp == length_) return text_.size();
    // The anchor is shared by every caller of this Text, so the mutex guards both reading and
    // moving it.
    std::lock_guard lock(anchor_mutex_);
    // Walk from the nearest known position (the start, the last converted one or the end),
    // forwards or backwards, so that searching a long text again from its start costs nothing.
    size_t b = anchor_byte_;
    long long at = anchor_cp_;
    long long from_anchor = cp > at ? cp - at : at - cp;
    // Example: with length 1000, the anchor at 600 and cp 50, the distance 50 from the start beats
    // 550 from the anchor, so the walk begins at byte 0.
    if (cp < from_anchor) {
        b = 0;
        at = 0;
        from_anchor = cp;
    }
    if (length_ - cp < from_anchor) {
        b = text_.size();
        at = length_;
    }
    auto lead = [&](size_t i) { return !text::is_continuation(static_cast<unsigned char>(text_[i])); };
    // Each forward step moves one byte, then past continuation bytes to the next lead byte, so it
    // covers exactly one code point.
    while (at < cp) {
        ++b;
        while (b < text_.size() && !lead(b)) ++b;
        ++at;
    }
    // Each backward step moves back to the previous lead byte, stopping at 0.
    while (at > cp) {
        --b;
        while (b > 0 && !lead(b)) --b;
        --at;
    }
    // Storing the result makes the next lookup near this point short.
    anchor_byte_ = b;
    anchor_cp_ = at;
    return b;
}

// A search window over a prepared text, in code points and in bytes.
struct detail::Subject {
    std::shared_ptr<const std::string> owner;
    std::string_view text;
    long long pos = 0, endpos = 0;
    size_t pos_byte = 0, endpos_byte = 0;
    bool dotted_i = false;  // the text holds U+0130 or U+0131

    // The Subject holds the Text's owner, if there is one, so that a sanitized copy lives as long
    // as the Subject. Both ends are clamped, but pos may still exceed endpos; run and iterate
    // answer that case with no match.
    Subject(const Text& t, long long p, long long e) : owner(t.owner_), text(t.view()), dotted_i(t.dotted_i_) {
        pos = std::clamp(p, 0LL, t.length());
        endpos = std::clamp(e, 0LL, t.length());
        pos_byte = t.byte_at(pos);
        endpos_byte = t.byte_at(endpos);
    }
};

using detail::Subject;

namespace {

// One template of `sub`/`expand`: literal text and group references in order.
struct Template {
    // A piece is a literal run when group is -1, and otherwise a reference to that group number.
    struct Piece {
        std::string literal;
        long long group = -1;
    };
    std::vector<Piece> pieces;
};

}  // namespace

struct Pattern::Impl {
    // One translation of a pattern compiled for searching, and on demand anchored at the start or
    // at both ends.
    struct Forms {
        CodePtr code;
        std::string pcre_source;
        mutable std::once_flag anchored_once, full_once;
        mutable CodePtr anchored, full;

        // An anchored form is compiled from the same source on first need, once for each kind:
        // PCRE2_ANCHORED alone, or with PCRE2_ENDANCHORED as well. call_once makes concurrent
        // first callers wait for a single compilation.
        const pcre2_code* get(Anchor anchor, uint32_t options) const {
            if (anchor == Anchor::kNone) return code.get();
            std::once_flag& once = anchor == Anchor::kStart ? anchored_once : full_once;
            CodePtr& slot = anchor == Anchor::kStart ? anchored : full;
            std::call_once(once, [&] {
                uint32_t extra =
                    anchor == Anchor::kStart ? PCRE2_ANCHORED : (PCRE2_ANCHORED | PCRE2_ENDANCHORED);
                int err = 0;
                PCRE2_SIZE off = 0;
                pcre2_compile_context* cc = pcre2_compile_context_create(nullptr);
                pcre2_set_newline(cc, PCRE2_NEWLINE_LF);
                slot.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pcre_source.data()), pcre_source.size(),
                                         options | extra, &err, &off, cc));
                pcre2_compile_context_free(cc);
                // When JIT compilation does not succeed, PCRE2 runs the compiled code in its
                // interpreter.
                if (slot) pcre2_jit_compile(slot.get(), PCRE2_JIT_COMPLETE);
            });
            // If the anchored form could not be compiled, the unanchored code is answered.
            return slot ? slot.get() : code.get();
        }
    };

    // These compile options are shared by every form, so the anchored forms match with the same
    // options as the searching one.
    uint32_t options = 0;
    Forms full;                    // i and I widened to U+0130 and U+0131 where Python's case folding asks
    std::unique_ptr<Forms> plain;  // without that widening, when it made a difference

    CodePtr& code() { return full.code; }
    /// The compiled form for a search of `subject`: the plain one when the text holds no
    /// dotted or dotless i, so that it gives the same matches.
    const pcre2_code* variant(Anchor anchor, const detail::Subject& subject) const;
};

const pcre2_code* Pattern::Impl::variant(Anchor anchor, const Subject& subject) const {
    // The plain forms are used only when they exist and the text holds neither U+0130 nor U+0131;
    // otherwise the widened ones serve.
    const Forms& forms = plain && !subject.dotted_i ? *plain : full;
    return forms.get(anchor, options);
}

namespace {

// Reads a Python replacement template once into literal runs and group references. Each reference
// is checked against the pattern's group count and names, so errors surface before any matching.
Template parse_template(std::string_view repl, const Pattern& pattern) {
    Template t;
    auto literal = [&](std::string_view s) {
        // Adjacent literals are merged into one piece; a new piece starts only after a group
        // reference.
        if (t.pieces.empty() || t.pieces.back().group >= 0) t.pieces.push_back({});
        t.pieces.back().literal.append(s);
    };
    auto addgroup = [&](long long index, size_t pos) {
        // Only indices above groups() are refused; 0 stands for the whole match.
        if (index > static_cast<long long>(pattern.groups()))
            throw PatternError("invalid group reference " + std::to_string(index) + " at position " +
                               std::to_string(text::length(repl.substr(0, pos))));
        t.pieces.push_back({"", index});
    };
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    auto is_oct = [](char c) { return c >= '0' && c <= '7'; };
    size_t i = 0;
    while (i < repl.size()) {
        size_t bs = repl.find('\\', i);
        if (bs == kNpos) {
            literal(repl.substr(i));
            break;
        }
        if (bs > i) literal(repl.substr(i, bs - i));
        if (bs + 1 >= repl.size())
            throw PatternError("bad escape (end of pattern) at position " + std::to_string(text::length(repl.substr(0, bs))));
        char c = repl[bs + 1];
        i = bs + 2;
        if (c == 'g') {
            if (i >= repl.size() || repl[i] != '<')
                throw PatternError("missing < at position " + std::to_string(text::length(repl.substr(0, i))));
            size_t close = repl.find('>', i + 1);
            if (close == kNpos)
                throw PatternError("missing >, unterminated name at position " + std::to_string(text::length(repl.substr(0, i + 1))));
            std::string name(repl.substr(i + 1, close - i - 1));
            if (name.empty())
                throw PatternError("missing group name at position " + std::to_string(text::length(repl.substr(0, i + 1))));
            bool numeric = std::all_of(name.begin(), name.end(), is_digit);
            long long index;
            if (numeric) {
                // A number of more than nine digits gets an index no pattern reaches, so addgroup
                // reports it as an invalid reference without handing stoll a value too large for
                // it.
                index = name.size() > 9 ? (1LL << 40) : std::stoll(name);
            } else {
                auto it = std::find_if(pattern.groupindex().begin(), pattern.groupindex().end(),
                                       [&](const auto& e) { return e.first == name; });
                if (it == pattern.groupindex().end()) {
                    // An unknown name that is a valid identifier raises IndexError, as in Python;
                    // anything else is reported as a bad character.
                    bool identifier = !is_digit(name[0]) && std::all_of(name.begin(), name.end(), [](char ch) {
                        return ch == '_' || std::isalnum(static_cast<unsigned char>(ch)) || static_cast<unsigned char>(ch) >= 0x80;
                    });
                    if (identifier) throw IndexError("unknown group name '" + name + "'");
                    throw PatternError("bad character in group name '" + name + "' at position " +
                                       std::to_string(text::length(repl.substr(0, i + 1))));
                }
                index = static_cast<long long>(it->second);
            }
            addgroup(index, i + 1);
            i = close + 1;
        } else if (c == '0') {
            int value = 0;
            for (int k = 0; k < 2 && i < repl.size() && is_oct(repl[i]); ++k) value = value * 8 + (repl[i++] - '0');
            std::string ch;
            text::append_utf8(ch, static_cast<char32_t>(value & 0xFF));
            literal(ch);
        } else if (is_digit(c)) {
            size_t start = bs;
            if (i < repl.size() && is_digit(repl[i])) {
                char d2 = repl[i];
                // Three octal digits after the backslash form an octal escape; for example, \101
                // gives 'A', and values above 0377 are errors. Otherwise two digits form a group
                // number, so \12 refers to group 12.
                if (is_oct(c) && is_oct(d2) && i + 1 < repl.size() && is_oct(repl[i + 1])) {
                    int value = (c - '0') * 64 + (d2 - '0') * 8 + (repl[i + 1] - '0');
                    if (value > 0377)
                        throw PatternError("octal escape value \\" + std::string(repl.substr(bs + 1, 3)) +
                                           " outside of range 0-0o377 at position " + std::to_string(text::length(repl.substr(0, start))));
                    std::string ch;
                    text::append_utf8(ch, static_cast<char32_t>(value));
                    literal(ch);
                    i += 2;
                    continue;
                }
                addgroup((c - '0') * 10 + (d2 - '0'), start + 1);
                ++i;
            } else {
                addgroup(c - '0', start + 1);
            }
        } else {
            switch (c) {
                case 'a': literal("\a"); break;
                case 'b': literal("\b"); break;
                case 'f': literal("\f"); break;
                case 'n': literal("\n"); break;
                case 'r': literal("\r"); break;
                case 't': literal("\t"); break;
                case 'v': literal("\v"); break;
                case '\\': literal("\\"); break;
                default:
                    // An unknown escape of an ASCII letter is an error. Any other escaped
                    // character stays in the output together with its backslash.
                    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
                        throw PatternError(std::string("bad escape \\") + c + " at position " +
                                           std::to_string(text::length(repl.substr(0, bs))));
                    size_t len = text::lead_length(static_cast<unsigned char>(c));
                    literal(repl.substr(bs, 1 + len));
                    i = bs + 1 + len;
            }
        }
    }
    return t;
}

// An unmatched group contributes nothing, since group_view answers an empty view for it.
void expand_into(std::string& out, const Template& t, const Match& m) {
    for (const auto& piece : t.pieces) {
        if (piece.group < 0) {
            out += piece.literal;
        } else {
            out += m.group_view(static_cast<size_t>(piece.group));
        }
    }
}

}  // namespace

// Builds Match objects from PCRE2's output vector.
struct MatchBuilder {
    static Match make(const Pattern& pattern, const Subject& subject, pcre2_match_data* data, CpCounter& counter) {
        Match m;
        m.re_ = pattern.shared_from_this();
        m.owner_ = subject.owner;
        m.subject_ = subject.text;
        m.pos_ = subject.pos;
        m.endpos_ = subject.endpos;
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
        uint32_t pairs = pcre2_get_ovector_count(data);
        size_t n = pattern.groups() + 1;
        // Groups that PCRE2 left unset keep kNpos bytes and -1 code points; matched() and
        // group_view test for these values.
        m.bytes_.assign(2 * n, kNpos);
        m.cps_.assign(2 * n, -1);
        for (size_t g = 0; g < n && g < pairs; ++g) {
            if (ov[2 * g] == PCRE2_UNSET) continue;
            m.bytes_[2 * g] = ov[2 * g];
            m.bytes_[2 * g + 1] = ov[2 * g + 1];
            // Offsets are converted in the order PCRE2 lists them, so the shared counter may move
            // back and forth; each move costs only the bytes between the old and new positions.
            m.cps_[2 * g] = counter.to_cp(ov[2 * g]);
            m.cps_[2 * g + 1] = counter.to_cp(ov[2 * g + 1]);
        }
        // The match keeps its own copy of the text its groups cover, so it stays usable after
        // the searched text is gone.
        size_t lo = kNpos, hi = 0;
        for (size_t k = 0; k < m.bytes_.size(); k += 2) {
            if (m.bytes_[k] == kNpos) continue;
            lo = std::min(lo, m.bytes_[k]);
            hi = std::max(hi, m.bytes_[k + 1]);
        }
        if (lo != kNpos) {
            // Group offsets stay relative to the full text, and base_ is subtracted when a group
            // is read.
            m.base_ = lo;
            m.covered_.assign(subject.text.substr(lo, hi - lo));
        }
        // Leaving the counter at the match end makes the next match's conversion start from there,
        // so a walk through matches in order stays a single pass.
        counter.to_cp(ov[1]);
        return m;
    }
};

// ---- Match ----

size_t Match::checked(size_t index) const {
    // Group numbers from 0 to groups() are valid; any other number throws IndexError.
    if (index >= bytes_.size() / 2) throw IndexError("no such group");
    return index;
}

bool Match::matched(size_t index) const { return bytes_[2 * checked(index)] != kNpos; }

std::string_view Match::group_view(size_t index) const {
    size_t g = checked(index);
    if (bytes_[2 * g] == kNpos) return {};
    // Example: covered_ was copied from byte 10, so a group at bytes 12..15 is read as covered_[2,
    // 5).
    return std::string_view(covered_).substr(bytes_[2 * g] - base_, bytes_[2 * g + 1] - bytes_[2 * g]);
}

std::string Match::group(size_t index) const { return std::string(group_view(index)); }
std::string Match::group(std::string_view name) const { return group(re_->group_number(name)); }

std::optional<std::string> Match::group_or_none(size_t index) const {
    if (!matched(index)) return std::nullopt;
    return group(index);
}

std::vector<std::optional<std::string>> Match::groups() const {
    std::vector<std::optional<std::string>> out;
    for (size_t g = 1; g < bytes_.size() / 2; ++g) out.push_back(group_or_none(g));
    return out;
}

Value Match::groupdict() const {
    Value out = Value::object();
    for (const auto& [name, index] : re_->groupindex()) {
        if (matched(index)) {
            out[name] = group(index);
        } else {
            out[name] = nullptr;
        }
    }
    return out;
}

long long Match::start(size_t index) const { return cps_[2 * checked(index)]; }
long long Match::end(size_t index) const { return cps_[2 * checked(index) + 1]; }
long long Match::start(std::string_view name) const { return start(re_->group_number(name)); }
long long Match::end(std::string_view name) const { return end(re_->group_number(name)); }
size_t Match::start_byte(size_t index) const { return bytes_[2 * checked(index)]; }
size_t Match::end_byte(size_t index) const { return bytes_[2 * checked(index) + 1]; }

std::optional<size_t> Match::lastindex() const {
    // The group closed last: the one ending furthest on; of groups ending together, an
    // enclosing group closes after the groups inside it, and a later group after an earlier one.
    std::optional<size_t> best;
    auto encloses = [&](size_t outer, size_t inner) {
        // Follows parent links up from inner; reaching 0 means outer does not enclose it.
        for (int p = re_->parents_[inner]; p; p = re_->parents_[p])
            if (static_cast<size_t>(p) == outer) return true;
        return false;
    };
    for (size_t g = 1; g < bytes_.size() / 2; ++g) {
        if (bytes_[2 * g] == kNpos) continue;
        // Example: in (a(b)) both groups end at the same byte. Group 1 encloses group 2, so group
        // 2 does not replace it, and group 1 is answered.
        if (!best || bytes_[2 * g + 1] > bytes_[2 * *best + 1] ||
            (bytes_[2 * g + 1] == bytes_[2 * *best + 1] && !encloses(*best, g))) {
            best = g;
        }
    }
    return best;
}

// Answers the name of the group that lastindex picks, or nothing when that group has no name.
std::optional<std::string> Match::lastgroup() const {
    auto index = lastindex();
    if (!index) return std::nullopt;
    for (const auto& [name, g] : re_->groupindex())
        if (g == *index) return name;
    return std::nullopt;
}

// The template is parsed again on every call.
std::string Match::expand(std::string_view templ) const {
    Template t = parse_template(templ, *re_);
    std::string out;
    expand_into(out, t, *this);
    return out;
}

// ---- Pattern ----

Pattern::Pattern() : impl_(std::make_unique<Impl>()) {}
Pattern::~Pattern() = default;

namespace {

std::mutex g_cache_mutex;
std::unordered_map<std::string, PatternPtr>& cache() {
    // The map is allocated and never freed, so it stays usable during static destruction.
    static auto* c = new std::unordered_map<std::string, PatternPtr>();
    return *c;
}

}  // namespace

PatternPtr Pattern::compile(std::string_view pattern, int flags) {
    // The key is the flags, a null byte, then the pattern. Flags 2 with "1a" and flags 21 with "a"
    // therefore give different keys.
    std::string key = std::to_string(flags);
    key.push_back('\0');
    key.append(pattern);
    {
        std::lock_guard lock(g_cache_mutex);
        auto it = cache().find(key);
        // A cached pattern is answered before the flag checks, which it already passed when it was
        // first compiled.
        if (it != cache().end()) return it->second;
    }
    if (flags & LOCALE) throw ValueError("cannot use LOCALE flag with a str pattern");
    if ((flags & ASCII) && (flags & UNICODE)) throw ValueError("ASCII and UNICODE flags are incompatible");

    Translation tr = translate(pattern, flags);
    int all = flags | tr.inline_flags;
    // PCRE2_ALT_CIRCUMFLEX lets ^ in multiline mode also match after a final newline, as Python's
    // ^ does.
    uint32_t options = PCRE2_UTF | PCRE2_ALT_CIRCUMFLEX;
    // Without ASCII, PCRE2_UCP makes \d, \w and \b follow Unicode properties.
    if (!(all & ASCII)) options |= PCRE2_UCP;
    if (all & IGNORECASE) options |= PCRE2_CASELESS;
    if (all & MULTILINE) options |= PCRE2_MULTILINE;
    if (all & DOTALL) options |= PCRE2_DOTALL;
    // Only the caller's VERBOSE sets PCRE2_EXTENDED. An inline (?x) is written into the source,
    // and PCRE2 reads it there.
    if (flags & VERBOSE) options |= PCRE2_EXTENDED;

    std::shared_ptr<Pattern> p(new Pattern());
    p->pattern_ = std::string(pattern);
    // Unless ASCII is in force, UNICODE is reported among the flags, as Python reports it for str
    // patterns.
    p->flags_ = (all & ASCII) ? all : (all | UNICODE);
    p->parents_ = std::move(tr.parents);
    p->impl_->full.pcre_source = std::move(tr.pcre);
    p->impl_->options = options;

    int err = 0;
    PCRE2_SIZE offset = 0;
    pcre2_compile_context* cc = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(cc, PCRE2_NEWLINE_LF);
    p->impl_->code().reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(p->impl_->full.pcre_source.data()),
                                         p->impl_->full.pcre_source.size(), options, &err, &offset, cc));
    if (!p->impl_->code()) {
        pcre2_compile_context_free(cc);
        throw PatternError(pcre2_message(err) + " in pattern " + std::string(pattern));
    }
    pcre2_jit_compile(p->impl_->code().get(), PCRE2_JIT_COMPLETE);
    // When translation widened i anywhere, a second source without the widening is compiled. If
    // that compilation fails, it is dropped and the widened form serves every text.
    if (tr.widened_i) {
        auto plain = std::make_unique<Impl::Forms>();
        plain->pcre_source = translate(pattern, flags, false).pcre;
        plain->code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(plain->pcre_source.data()),
                                        plain->pcre_source.size(), options, &err, &offset, cc));
        if (plain->code) {
            pcre2_jit_compile(plain->code.get(), PCRE2_JIT_COMPLETE);
            p->impl_->plain = std::move(plain);
        }
    }
    pcre2_compile_context_free(cc);

    uint32_t captures = 0;
    pcre2_pattern_info(p->impl_->code().get(), PCRE2_INFO_CAPTURECOUNT, &captures);
    p->groups_ = captures;
    // parents_ is padded to one entry per group in case PCRE2 counts more groups than the
    // translation opened.
    if (p->parents_.size() < captures + 1) p->parents_.resize(captures + 1, 0);
    uint32_t name_count = 0, entry_size = 0;
    PCRE2_SPTR table = nullptr;
    pcre2_pattern_info(p->impl_->code().get(), PCRE2_INFO_NAMECOUNT, &name_count);
    pcre2_pattern_info(p->impl_->code().get(), PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
    pcre2_pattern_info(p->impl_->code().get(), PCRE2_INFO_NAMETABLE, &table);
    for (uint32_t k = 0; k < name_count; ++k) {
        PCRE2_SPTR entry = table + k * entry_size;
        // Each name-table entry begins with the group number as two big-endian bytes, followed by
        // the null-terminated name.
        size_t index = (static_cast<size_t>(entry[0]) << 8) | entry[1];
        p->names_.emplace_back(reinterpret_cast<const char*>(entry + 2), index);
    }
    // groupindex lists names in group-number order.
    std::sort(p->names_.begin(), p->names_.end(), [](const auto& a, const auto& b) { return a.second < b.second; });

    std::lock_guard lock(g_cache_mutex);
    // A full cache is emptied whole. Patterns already handed out live on through their shared
    // pointers.
    if (cache().size() >= kCacheLimit) cache().clear();
    // If another thread cached the same key meanwhile, emplace keeps that entry, and it is
    // answered instead of p.
    auto [it, inserted] = cache().emplace(std::move(key), p);
    return it->second;
}

// Names are searched one by one; an unknown name throws IndexError.
size_t Pattern::group_number(std::string_view name) const {
    for (const auto& [n, index] : names_)
        if (n == name) return index;
    throw IndexError("no such group");
}

namespace {

// Runs one match; answers false when there is none.
bool run_once(const pcre2_code* code, const Subject& s, size_t start, uint32_t options, pcre2_match_data* data) {
    // The subject ends at endpos_byte, so nothing past endpos is seen, while the match starts at
    // start, so a lookbehind can still see text before it. PCRE2_NO_UTF_CHECK relies on Text
    // having made the text valid UTF-8.
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(s.text.data()), s.endpos_byte, start,
                         options | PCRE2_NO_UTF_CHECK, data, match_context());
    if (rc >= 0) return true;
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    // A resource limit (match or depth limit, heap, JIT stack) is never read as "no match".
    if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
        rc == PCRE2_ERROR_JIT_STACKLIMIT || rc == PCRE2_ERROR_NOMEMORY)
        throw MatchLimitError("regular expression matching failed: " + pcre2_message(rc));
    // Any other negative code is an unexpected failure and is reported as such.
    throw RuntimeError("regular expression matching failed: " + pcre2_message(rc));
}

}  // namespace

std::optional<Match> Pattern::run(const Text& text, long long pos, long long endpos, Anchor anchor) const {
    Subject s(text, pos, endpos);
    // When pos lies after endpos, nothing can match, as in Python.
    if (s.pos > s.endpos) return std::nullopt;
    const pcre2_code* code = impl_->variant(anchor, s);
    // The match data is sized from the chosen code's group count.
    MatchDataPtr data(pcre2_match_data_create_from_pattern(code, nullptr));
    if (!run_once(code, s, s.pos_byte, 0, data.get())) return std::nullopt;
    // The counter starts at pos, whose byte offset and code-point offset the Subject already
    // knows.
    CpCounter counter{s.text, s.pos_byte, s.pos};
    return MatchBuilder::make(*this, s, data.get(), counter);
}

std::optional<Match> Pattern::search(const Text& text, long long pos, long long endpos) const {
    return run(text, pos, endpos, Anchor::kNone);
}
std::optional<Match> Pattern::search(std::string_view text, long long pos, long long endpos) const {
    return run(Text(text), pos, endpos, Anchor::kNone);
}
std::optional<Match> Pattern::match(const Text& text, long long pos, long long endpos) const {
    return run(text, pos, endpos, Anchor::kStart);
}
std::optional<Match> Pattern::match(std::string_view text, long long pos, long long endpos) const {
    return run(Text(text), pos, endpos, Anchor::kStart);
}
std::optional<Match> Pattern::fullmatch(const Text& text, long long pos, long long endpos) const {
    return run(text, pos, endpos, Anchor::kBoth);
}
std::optional<Match> Pattern::fullmatch(std::string_view text, long long pos, long long endpos) const {
    return run(Text(text), pos, endpos, Anchor::kBoth);
}

// Walks the matches as Python does: after an empty match the next one may not be empty at the
// same place, but may begin there. `fn(match, subject)` answers false to stop.
template <class Fn>
void Pattern::iterate(const Subject& s, size_t limit, Fn&& fn) const {
    // A window with pos after endpos yields no matches.
    if (s.pos > s.endpos) return;
    const pcre2_code* code = impl_->variant(Anchor::kNone, s);
    MatchDataPtr data(pcre2_match_data_create_from_pattern(code, nullptr));
    CpCounter counter{s.text, s.pos_byte, s.pos};
    size_t at = s.pos_byte;
    bool must_advance = false;
    size_t found = 0;
    // at <= endpos_byte allows one more try at the very end, where an empty match can still be
    // found. A limit of 0 means no limit.
    while (at <= s.endpos_byte && (limit == 0 || found < limit)) {
        // After an empty match, PCRE2_NOTEMPTY_ATSTART forbids another empty match at the same
        // start but lets a longer one begin there. Example: a* over "ba" gives '' at 0, then 'a'
        // at 1..2, then '' at 2, and then stops.
        if (!run_once(code, s, at, must_advance ? PCRE2_NOTEMPTY_ATSTART : 0, data.get())) break;
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
        Match m = MatchBuilder::make(*this, s, data.get(), counter);
        ++found;
        must_advance = ov[1] == ov[0];
        // The next search starts at the end of this match; must_advance keeps an empty match from
        // repeating in place.
        at = ov[1];
        if (!fn(m, s)) break;
    }
}

void Pattern::for_each(std::string_view text, const std::function<bool(const Match&)>& fn, long long pos,
                       long long endpos) const {
    for_each(Text(text), fn, pos, endpos);
}

void Pattern::for_each(const Text& text, const std::function<bool(const Match&)>& fn, long long pos,
                       long long endpos) const {
    iterate(Subject(text, pos, endpos), 0, [&](const Match& m, const Subject&) { return fn(m); });
}

std::vector<Match> Pattern::finditer(std::string_view text, long long pos, long long endpos) const {
    return finditer(Text(text), pos, endpos);
}

std::vector<Match> Pattern::finditer(const Text& text, long long pos, long long endpos) const {
    std::vector<Match> out;
    iterate(Subject(text, pos, endpos), 0, [&](const Match& m, const Subject&) {
        out.push_back(m);
        return true;
    });
    return out;
}

std::vector<std::string> Pattern::findall(std::string_view text, long long pos, long long endpos) const {
    // With two or more groups Python answers tuples. This form refuses such patterns, and
    // findall_groups handles them.
    if (groups_ > 1) throw ValueError("findall: the pattern has " + std::to_string(groups_) + " groups; use findall_groups");
    std::vector<std::string> out;
    iterate(Subject(Text(text), pos, endpos), 0, [&](const Match& m, const Subject&) {
        // With one group, that group's text is taken; with none, the whole match. An unmatched
        // group gives an empty string.
        out.emplace_back(m.group_view(groups_ == 1 ? 1 : 0));
        return true;
    });
    return out;
}

std::vector<std::vector<std::string>> Pattern::findall_groups(std::string_view text, long long pos,
                                                              long long endpos) const {
    std::vector<std::vector<std::string>> out;
    iterate(Subject(Text(text), pos, endpos), 0, [&](const Match& m, const Subject&) {
        std::vector<std::string> row;
        // A pattern without groups still gives one-element rows that hold the whole match.
        if (groups_ == 0) row.emplace_back(m.group_view(0));
        for (size_t g = 1; g <= groups_; ++g) row.emplace_back(m.group_view(g));
        out.push_back(std::move(row));
        return true;
    });
    return out;
}

std::vector<std::optional<std::string>> Pattern::split(std::string_view text, size_t maxsplit) const {
    std::vector<std::optional<std::string>> out;
    Text prepared(text);
    Subject subject(prepared, 0, kEnd);
    size_t last = 0;
    iterate(subject, maxsplit, [&](const Match& m, const Subject& s) {
        // The text before each match comes first, then each group, with no value for a group that
        // did not take part, as Python's split does.
        out.emplace_back(std::string(s.text.substr(last, m.start_byte() - last)));
        for (size_t g = 1; g <= groups_; ++g) out.push_back(m.group_or_none(g));
        last = m.end_byte();
        return true;
    });
    // The rest after the last match always ends the list, so a text with no match gives one
    // element: the whole text.
    out.emplace_back(std::string(subject.text.substr(last)));
    return out;
}

std::pair<std::string, size_t> Pattern::subn(const std::function<std::string(const Match&)>& repl,
                                             std::string_view text, size_t count) const {
    std::string out;
    Text prepared(text);
    Subject subject(prepared, 0, kEnd);
    size_t last = 0, n = 0;
    iterate(subject, count, [&](const Match& m, const Subject& s) {
        out.append(s.text.substr(last, m.start_byte() - last));
        out += repl(m);
        last = m.end_byte();
        ++n;
        return true;
    });
    // With no match, the text is answered as Text prepared it, which is a sanitized copy when the
    // input was not valid UTF-8.
    if (n == 0) return {std::string(subject.text), 0};
    out.append(subject.text.substr(last));
    return {std::move(out), n};
}

std::pair<std::string, size_t> Pattern::subn(std::string_view repl, std::string_view text, size_t count) const {
    // The template is parsed before any matching, so a bad template throws even when nothing
    // matches.
    Template t = parse_template(repl, *this);
    std::string out;
    Text prepared(text);
    Subject subject(prepared, 0, kEnd);
    size_t last = 0, n = 0;
    iterate(subject, count, [&](const Match& m, const Subject& s) {
        out.append(s.text.substr(last, m.start_byte() - last));
        expand_into(out, t, m);
        last = m.end_byte();
        ++n;
        return true;
    });
    if (n == 0) return {std::string(subject.text), 0};
    out.append(subject.text.substr(last));
    return {std::move(out), n};
}

std::string Pattern::sub(std::string_view repl, std::string_view text, size_t count) const {
    return subn(repl, text, count).first;
}
std::string Pattern::sub(const std::function<std::string(const Match&)>& repl, std::string_view text,
                         size_t count) const {
    return subn(repl, text, count).first;
}

// ---- module level ----

PatternPtr compile(std::string_view pattern, int flags) { return Pattern::compile(pattern, flags); }

const PatternPtr& LazyPattern::compiled() const {
    // The acquire load pairs with the release store, so a thread that sees ready_ also sees
    // compiled_. The mutex lets only one thread compile.
    if (ready_.load(std::memory_order_acquire)) return compiled_;
    std::lock_guard lock(mutex_);
    if (!compiled_) {
        compiled_ = Pattern::compile(pattern_, flags_);  // a failure leaves it to the next use
        ready_.store(true, std::memory_order_release);
    }
    return compiled_;
}
std::optional<Match> search(std::string_view pattern, std::string_view text, int flags) {
    return compile(pattern, flags)->search(text);
}
std::optional<Match> match(std::string_view pattern, std::string_view text, int flags) {
    return compile(pattern, flags)->match(text);
}
std::optional<Match> fullmatch(std::string_view pattern, std::string_view text, int flags) {
    return compile(pattern, flags)->fullmatch(text);
}
std::vector<std::string> findall(std::string_view pattern, std::string_view text, int flags) {
    return compile(pattern, flags)->findall(text);
}
std::vector<std::optional<std::string>> split(std::string_view pattern, std::string_view text, size_t maxsplit,
                                              int flags) {
    return compile(pattern, flags)->split(text, maxsplit);
}
std::string sub(std::string_view pattern, std::string_view repl, std::string_view text, size_t count, int flags) {
    return compile(pattern, flags)->sub(repl, text, count);
}

std::string escape(std::string_view text) {
    // Every byte in this set is preceded by a backslash, and all other bytes, UTF-8 ones included,
    // pass unchanged. For example, "a.b" becomes "a\.b".
    static constexpr std::string_view kSpecial = "()[]{}?*+-|^$\\.&~# \t\n\r\v\f";
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        if (kSpecial.find(c) != std::string_view::npos) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// Empties the shared cache. Later compiles build fresh patterns, and patterns already held stay
// valid through their shared pointers.
void purge() {
    std::lock_guard lock(g_cache_mutex);
    cache().clear();
}

}  // namespace qavo::support::pyre
