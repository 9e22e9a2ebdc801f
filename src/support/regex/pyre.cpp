// Python `re` semantics over PCRE2: searching with per-thread match contexts and roomy JIT
// stacks, Python's rules for empty matches, `pos`/`endpos`, split and sub, and the module's
// shorthands. Translation, compiling, templates and match groups have files of their own.
#include "support/regex/pyre.hpp"

#include <algorithm>
#include <cstdint>
#include <new>
#include <optional>

#include "support/system/memory.hpp"
#include "support/system/per_thread.hpp"
#include "support/regex/detail/pyre.hpp"

namespace qavo::support::pyre {

using detail::CpCounter;
using detail::kNpos;
using detail::MatchDataPtr;
using detail::Subject;

namespace {

// A repeated group such as (?:(?!STOP)[\s\S])+ takes about 32 bytes of JIT stack per character
// it covers, so a whole 300-page law (some 1.5 million characters) needs about 50 MB. The stack is
// reserved as address space and only the pages a match touches are used.
constexpr size_t kJitStackStart = 32 * 1024;
constexpr size_t kJitStackMax = 256 * 1024 * 1024;
// What a thread's stack falls back to when the roomy one cannot be had.
constexpr size_t kJitStackSmall = 4 * 1024 * 1024;

/// The JIT stack a thread reserves: under an address-space limit (ulimit -v) at most a quarter
/// of the room left, so that the reservation does not take what the rest of the work needs.
size_t jit_stack_max() {
    const std::optional<size_t> left = address_space_left();
    return left ? std::clamp(*left / 4, kJitStackSmall, kJitStackMax) : kJitStackMax;
}

// A match context with a roomy JIT stack, one per thread.
class ThreadMatchContext {
public:
    ThreadMatchContext() {
        context_ = pcre2_match_context_create(nullptr);
        if (!context_) throw std::bad_alloc();
        const size_t most = jit_stack_max();
        stack_ = pcre2_jit_stack_create(kJitStackStart, most, nullptr);
        if (!stack_ && most > kJitStackSmall) stack_ = pcre2_jit_stack_create(kJitStackStart, kJitStackSmall, nullptr);
        if (stack_) pcre2_jit_stack_assign(context_, nullptr, stack_);
    }
    ~ThreadMatchContext() {
        if (context_) pcre2_match_context_free(context_);
        if (stack_) pcre2_jit_stack_free(stack_);
    }
    pcre2_match_context* get() const { return context_; }

private:
    pcre2_match_context* context_ = nullptr;
    pcre2_jit_stack* stack_ = nullptr;
};

pcre2_match_context* match_context() {
    static PerThread<ThreadMatchContext> contexts;
    return contexts.get().get();
}

// Runs one match; answers false when there is none.
bool run_once(const pcre2_code* code, const Subject& s, size_t start, uint32_t options, pcre2_match_data* data) {
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(s.text.data()), s.endpos_byte, start,
                         options | PCRE2_NO_UTF_CHECK, data, match_context());
    if (rc >= 0) return true;
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    // A resource limit (match or depth limit, heap, JIT stack) is never read as "no match".
    if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
        rc == PCRE2_ERROR_JIT_STACKLIMIT || rc == PCRE2_ERROR_NOMEMORY)
        throw MatchLimitError("regular expression matching failed: " + detail::pcre2_message(rc));
    throw RuntimeError("regular expression matching failed: " + detail::pcre2_message(rc));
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
        m.bytes_.assign(2 * n, kNpos);
        m.cps_.assign(2 * n, -1);
        for (size_t g = 0; g < n && g < pairs; ++g) {
            if (ov[2 * g] == PCRE2_UNSET) continue;
            m.bytes_[2 * g] = ov[2 * g];
            m.bytes_[2 * g + 1] = ov[2 * g + 1];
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
            m.base_ = lo;
            m.covered_.assign(subject.text.substr(lo, hi - lo));
        }
        counter.to_cp(ov[1]);
        return m;
    }
};

std::optional<Match> Pattern::run(const Text& text, long long pos, long long endpos, Anchor anchor) const {
    Subject s(text, pos, endpos);
    if (s.pos > s.endpos) return std::nullopt;
    const pcre2_code* code = impl_->variant(anchor, s);
    MatchDataPtr data(pcre2_match_data_create_from_pattern(code, nullptr));
    if (!run_once(code, s, s.pos_byte, 0, data.get())) return std::nullopt;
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
    if (s.pos > s.endpos) return;
    const pcre2_code* code = impl_->variant(Anchor::kNone, s);
    MatchDataPtr data(pcre2_match_data_create_from_pattern(code, nullptr));
    CpCounter counter{s.text, s.pos_byte, s.pos};
    size_t at = s.pos_byte;
    bool must_advance = false;
    size_t found = 0;
    while (at <= s.endpos_byte && (limit == 0 || found < limit)) {
        if (!run_once(code, s, at, must_advance ? PCRE2_NOTEMPTY_ATSTART : 0, data.get())) break;
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
        Match m = MatchBuilder::make(*this, s, data.get(), counter);
        ++found;
        must_advance = ov[1] == ov[0];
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
    if (groups_ > 1) throw ValueError("findall: the pattern has " + std::to_string(groups_) + " groups; use findall_groups");
    std::vector<std::string> out;
    iterate(Subject(Text(text), pos, endpos), 0, [&](const Match& m, const Subject&) {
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
        out.emplace_back(std::string(s.text.substr(last, m.start_byte() - last)));
        for (size_t g = 1; g <= groups_; ++g) out.push_back(m.group_or_none(g));
        last = m.end_byte();
        return true;
    });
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
    if (n == 0) return {std::string(subject.text), 0};
    out.append(subject.text.substr(last));
    return {std::move(out), n};
}

std::pair<std::string, size_t> Pattern::subn(std::string_view repl, std::string_view text, size_t count) const {
    detail::Template t = detail::parse_template(repl, *this);
    std::string out;
    Text prepared(text);
    Subject subject(prepared, 0, kEnd);
    size_t last = 0, n = 0;
    iterate(subject, count, [&](const Match& m, const Subject& s) {
        out.append(s.text.substr(last, m.start_byte() - last));
        detail::expand_into(out, t, m);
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
    static constexpr std::string_view kSpecial = "()[]{}?*+-|^$\\.&~# \t\n\r\v\f";
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        if (kSpecial.find(c) != std::string_view::npos) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

}  // namespace qavo::support::pyre
