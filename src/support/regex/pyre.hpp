// Regular expressions with the behaviour of Python's `re` module, run by PCRE2 (JIT).
//
// Python's syntax is translated where the engines differ (\Z, \uXXXX, \N{...}, {,n}, Python's
// whitespace set for \s and \S, the a/u inline flags), and matching follows Python's rules for
// empty matches, `pos`/`endpos`, ^ after a final line feed and replacement templates. Known
// differences: the ASCII flag applies to the whole pattern only (a scoped (?a:...) reads as
// Unicode), error texts are PCRE2's, and PCRE2 accepts some patterns Python refuses
// (variable-length look-behind alternatives, (?<name>...)).
#pragma once

#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/core/errors.hpp"
#include "support/core/value.hpp"

namespace qavo::support::pyre {

/// The flag values of Python's `re` module (they combine with `|`).
enum Flag : int {
    NOFLAG = 0,
    IGNORECASE = 2,
    LOCALE = 4,
    MULTILINE = 8,
    DOTALL = 16,
    UNICODE = 32,
    VERBOSE = 64,
    ASCII = 256,
};

/// A pattern that does not compile, or a replacement template that is not valid
/// (Python's `re.error`).
QAVO_DEFINE_ERROR(PatternError, Error, PatternError);
/// Matching ran out of a resource (match or depth limit, heap, JIT stack): the text may hold a
/// match that was not found, so this is raised rather than read as "no match".
QAVO_DEFINE_ERROR(MatchLimitError, RuntimeError, RuntimeError);

/// "Up to the end of the text" for `endpos`.
inline constexpr long long kEnd = std::numeric_limits<long long>::max();

class Pattern;
namespace detail {
struct Subject;
}
using PatternPtr = std::shared_ptr<const Pattern>;

/// A text prepared for many searches: checked once as UTF-8 (a copy in which each bad byte
/// reads as U+FFFD when it is not valid), with its length in code points and a memory of the
/// last position converted to bytes. Pass it instead of a plain string when searching the
/// same long text again and again (a tokenizer calling `match` at each position), so each
/// call costs only the matching. It views the given text, which must outlive it.
class Text {
public:
    explicit Text(std::string_view text);
    std::string_view view() const { return text_; }
    long long length() const { return length_; }
    /// Byte offset of a code-point position (clamped to the text).
    size_t byte_at(long long cp) const;

private:
    friend struct detail::Subject;
    std::shared_ptr<const std::string> owner_;
    std::string_view text_;
    long long length_ = 0;
    bool ascii_ = true;
    bool dotted_i_ = false;  // holds U+0130 or U+0131, which case-insensitive i matches in Python
    mutable std::mutex anchor_mutex_;
    mutable size_t anchor_byte_ = 0;
    mutable long long anchor_cp_ = 0;
};

/// One match. Offsets are counted in code points as Python counts them (the `_byte` forms
/// answer UTF-8 byte offsets, in the searched text). It holds its own copy of the text its
/// groups cover, so groups stay readable after the searched text is gone; `string()` views
/// the searched text itself (a copy in which each bad byte reads as U+FFFD when it was not
/// valid UTF-8) and is valid only while that text lives.
class Match {
public:
    /// The group's text; "" when the group took no part in the match.
    std::string group(size_t index = 0) const;
    std::string group(std::string_view name) const;
    std::string_view group_view(size_t index = 0) const;
    /// The group's text, or nothing when it took no part (Python's None).
    std::optional<std::string> group_or_none(size_t index) const;
    bool matched(size_t index) const;
    /// Python's `groups()`: groups 1..n, None for those that took no part.
    std::vector<std::optional<std::string>> groups() const;
    /// Python's `groupdict()`: named groups in their pattern order, null when unmatched.
    Value groupdict() const;

    /// Code-point offsets; -1 when the group took no part.
    long long start(size_t index = 0) const;
    long long end(size_t index = 0) const;
    std::pair<long long, long long> span(size_t index = 0) const { return {start(index), end(index)}; }
    long long start(std::string_view name) const;
    long long end(std::string_view name) const;
    /// Byte offsets in the searched text; std::string_view::npos when unmatched.
    size_t start_byte(size_t index = 0) const;
    size_t end_byte(size_t index = 0) const;

    long long pos() const { return pos_; }
    long long endpos() const { return endpos_; }
    /// The group closed last (Python's `lastindex`/`lastgroup`).
    std::optional<size_t> lastindex() const;
    std::optional<std::string> lastgroup() const;
    /// Python's `expand(template)`: \1, \g<name>, \g<0> and the escapes of `sub`.
    std::string expand(std::string_view templ) const;

    /// The searched text.
    std::string_view string() const { return subject_; }
    const Pattern& re() const { return *re_; }

private:
    friend class Pattern;
    friend struct MatchBuilder;
    Match() = default;
    size_t checked(size_t index) const;

    PatternPtr re_;
    std::shared_ptr<const std::string> owner_;
    std::string_view subject_;
    std::string covered_;  // the text from the first group start to the last group end
    size_t base_ = 0;      // byte offset of covered_ in the searched text
    std::vector<size_t> bytes_;
    std::vector<long long> cps_;
    long long pos_ = 0;
    long long endpos_ = 0;
};

/// A compiled pattern, shared read-only between threads.
class Pattern : public std::enable_shared_from_this<Pattern> {
public:
    /// Compiles (or takes from the process-wide cache) `pattern` with Python's `flags`.
    /// PatternError when it does not compile.
    static PatternPtr compile(std::string_view pattern, int flags = 0);
    ~Pattern();
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;

    const std::string& pattern() const { return pattern_; }
    /// The flags as Python reports them (UNICODE added unless ASCII).
    int flags() const { return flags_; }
    /// Number of capturing groups.
    size_t groups() const { return groups_; }
    /// Named groups in the order they open in the pattern.
    const std::vector<std::pair<std::string, size_t>>& groupindex() const { return names_; }
    /// The number of a named group; IndexError "no such group" when unknown.
    size_t group_number(std::string_view name) const;

    /// `pos` and `endpos` are code-point positions clamped as Python clamps them.
    std::optional<Match> search(std::string_view text, long long pos = 0, long long endpos = kEnd) const;
    std::optional<Match> search(const Text& text, long long pos = 0, long long endpos = kEnd) const;
    std::optional<Match> match(std::string_view text, long long pos = 0, long long endpos = kEnd) const;
    std::optional<Match> match(const Text& text, long long pos = 0, long long endpos = kEnd) const;
    std::optional<Match> fullmatch(std::string_view text, long long pos = 0, long long endpos = kEnd) const;
    std::optional<Match> fullmatch(const Text& text, long long pos = 0, long long endpos = kEnd) const;
    std::vector<Match> finditer(std::string_view text, long long pos = 0, long long endpos = kEnd) const;
    std::vector<Match> finditer(const Text& text, long long pos = 0, long long endpos = kEnd) const;
    /// Calls `fn` for each match in turn until it answers false.
    void for_each(std::string_view text, const std::function<bool(const Match&)>& fn, long long pos = 0,
                  long long endpos = kEnd) const;
    void for_each(const Text& text, const std::function<bool(const Match&)>& fn, long long pos = 0,
                  long long endpos = kEnd) const;
    /// Python's `findall` for patterns with at most one group (whole matches, or group 1 with ""
    /// where it took no part). ValueError for more groups: use `findall_groups`.
    std::vector<std::string> findall(std::string_view text, long long pos = 0, long long endpos = kEnd) const;
    /// `findall` as tuples: groups 1..n of each match ("" where unmatched), or the whole match
    /// alone when the pattern has no group.
    std::vector<std::vector<std::string>> findall_groups(std::string_view text, long long pos = 0,
                                                         long long endpos = kEnd) const;
    /// Python's `split`: the pieces, with the groups of each separator between them (nothing
    /// for a group that took no part). `maxsplit` 0 splits everywhere.
    std::vector<std::optional<std::string>> split(std::string_view text, size_t maxsplit = 0) const;
    /// Python's `sub` with a replacement template (\1, \g<name>, \n ...); `count` 0 replaces all.
    std::string sub(std::string_view repl, std::string_view text, size_t count = 0) const;
    std::string sub(const std::function<std::string(const Match&)>& repl, std::string_view text,
                    size_t count = 0) const;
    std::pair<std::string, size_t> subn(std::string_view repl, std::string_view text, size_t count = 0) const;
    std::pair<std::string, size_t> subn(const std::function<std::string(const Match&)>& repl,
                                        std::string_view text, size_t count = 0) const;

    struct Impl;

private:
    Pattern();
    enum class Anchor { kNone, kStart, kBoth };
    std::optional<Match> run(const Text& text, long long pos, long long endpos, Anchor anchor) const;
    template <class Fn>
    void iterate(const detail::Subject& subject, size_t limit, Fn&& fn) const;

    std::string pattern_;
    int flags_ = 0;
    size_t groups_ = 0;
    std::vector<std::pair<std::string, size_t>> names_;
    std::vector<int> parents_;  // enclosing capturing group of each group (0 = none)
    std::unique_ptr<Impl> impl_;
    friend class Match;
};

/// A pattern compiled the first time it is used, for the patterns a program keeps at namespace
/// scope: starting the program compiles none of them, and a compile that fails (for want of
/// memory) fails the call that uses the pattern, not the start, and is tried again on the next
/// use. Shared read-only between threads.
class LazyPattern {
public:
    explicit LazyPattern(std::string pattern, int flags = 0) : pattern_(std::move(pattern)), flags_(flags) {}
    LazyPattern(const LazyPattern&) = delete;
    LazyPattern& operator=(const LazyPattern&) = delete;

    /// The pattern as written, without compiling it.
    const std::string& pattern() const { return pattern_; }
    int flags() const { return flags_; }
    /// The compiled pattern (compiled on the first call).
    const PatternPtr& compiled() const;
    operator const PatternPtr&() const { return compiled(); }
    const Pattern* operator->() const { return compiled().get(); }
    const Pattern& operator*() const { return *compiled(); }

private:
    std::string pattern_;
    int flags_;
    mutable std::mutex mutex_;
    mutable std::atomic<bool> ready_{false};
    mutable PatternPtr compiled_;
};

/// Module-level shorthands, as in Python (`re.search(pattern, text, flags)` ...).
PatternPtr compile(std::string_view pattern, int flags = 0);
std::optional<Match> search(std::string_view pattern, std::string_view text, int flags = 0);
std::optional<Match> match(std::string_view pattern, std::string_view text, int flags = 0);
std::optional<Match> fullmatch(std::string_view pattern, std::string_view text, int flags = 0);
std::vector<std::string> findall(std::string_view pattern, std::string_view text, int flags = 0);
std::vector<std::optional<std::string>> split(std::string_view pattern, std::string_view text, size_t maxsplit = 0,
                                              int flags = 0);
std::string sub(std::string_view pattern, std::string_view repl, std::string_view text, size_t count = 0,
                int flags = 0);

/// Python's `re.escape`: a backslash before each character special in a pattern.
std::string escape(std::string_view text);
/// Empties the compiled-pattern cache (Python's `re.purge`).
void purge();

}  // namespace qavo::support::pyre
