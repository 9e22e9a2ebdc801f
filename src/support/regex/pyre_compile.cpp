// Patterns compiled once per process: translated, compiled and JIT-compiled by PCRE2 (a second
// form without the dotted-i widening when it made a difference), their groups read, and cached.
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support/regex/detail/pyre.hpp"

namespace qavo::support::pyre {

namespace {

using detail::CodePtr;

constexpr size_t kCacheLimit = 512;

std::mutex g_cache_mutex;
std::unordered_map<std::string, PatternPtr>& cache() {
    static auto* c = new std::unordered_map<std::string, PatternPtr>();
    return *c;
}

PatternPtr cached(const std::string& key) {
    std::lock_guard lock(g_cache_mutex);
    auto it = cache().find(key);
    return it != cache().end() ? it->second : nullptr;
}

/// Keeps `p` under `key` (the cache starts afresh when full) and answers the pattern kept.
PatternPtr remember(std::string key, PatternPtr p) {
    std::lock_guard lock(g_cache_mutex);
    if (cache().size() >= kCacheLimit) cache().clear();
    auto [it, inserted] = cache().emplace(std::move(key), std::move(p));
    return it->second;
}

/// PCRE2's options for a pattern given `flags` whose flags, its inline ones included, are `all`.
uint32_t compile_options(int flags, int all) {
    uint32_t options = PCRE2_UTF | PCRE2_ALT_CIRCUMFLEX;
    if (!(all & ASCII)) options |= PCRE2_UCP;
    if (all & IGNORECASE) options |= PCRE2_CASELESS;
    if (all & MULTILINE) options |= PCRE2_MULTILINE;
    if (all & DOTALL) options |= PCRE2_DOTALL;
    if (flags & VERBOSE) options |= PCRE2_EXTENDED;
    return options;
}

struct CompileContextFree {
    void operator()(pcre2_compile_context* cc) const { pcre2_compile_context_free(cc); }
};

/// Compiles the searching forms of `impl` (its full source and options set): the full form, and
/// when `widened_i` the plain one, each JIT-compiled. PatternError when the full form does not
/// compile; a plain form that does not is left out.
void compile_forms(Pattern::Impl& impl, std::string_view pattern, int flags, bool widened_i) {
    int err = 0;
    PCRE2_SIZE offset = 0;
    std::unique_ptr<pcre2_compile_context, CompileContextFree> cc(pcre2_compile_context_create(nullptr));
    pcre2_set_newline(cc.get(), PCRE2_NEWLINE_LF);
    impl.code().reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(impl.full.pcre_source.data()),
                                    impl.full.pcre_source.size(), impl.options, &err, &offset, cc.get()));
    if (!impl.code()) throw PatternError(detail::pcre2_message(err) + " in pattern " + std::string(pattern));
    pcre2_jit_compile(impl.code().get(), PCRE2_JIT_COMPLETE);
    if (!widened_i) return;
    auto plain = std::make_unique<Pattern::Impl::Forms>();
    plain->pcre_source = detail::translate(pattern, flags, false).pcre;
    plain->code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(plain->pcre_source.data()), plain->pcre_source.size(),
                                    impl.options, &err, &offset, cc.get()));
    if (plain->code) {
        pcre2_jit_compile(plain->code.get(), PCRE2_JIT_COMPLETE);
        impl.plain = std::move(plain);
    }
}

/// The named groups of compiled `code` with their numbers, in the order they open.
std::vector<std::pair<std::string, size_t>> group_names(const pcre2_code* code) {
    std::vector<std::pair<std::string, size_t>> names;
    uint32_t name_count = 0, entry_size = 0;
    PCRE2_SPTR table = nullptr;
    pcre2_pattern_info(code, PCRE2_INFO_NAMECOUNT, &name_count);
    pcre2_pattern_info(code, PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
    pcre2_pattern_info(code, PCRE2_INFO_NAMETABLE, &table);
    for (uint32_t k = 0; k < name_count; ++k) {
        PCRE2_SPTR entry = table + k * entry_size;
        size_t index = (static_cast<size_t>(entry[0]) << 8) | entry[1];
        names.emplace_back(reinterpret_cast<const char*>(entry + 2), index);
    }
    std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    return names;
}

}  // namespace

std::string detail::pcre2_message(int code) {
    PCRE2_UCHAR buf[256];
    int n = pcre2_get_error_message(code, buf, sizeof buf);
    return n < 0 ? "unknown error " + std::to_string(code) : std::string(reinterpret_cast<char*>(buf), n);
}

Pattern::Pattern() : impl_(std::make_unique<Impl>()) {}
Pattern::~Pattern() = default;

PatternPtr Pattern::compile(std::string_view pattern, int flags) {
    std::string key = std::to_string(flags);
    key.push_back('\0');
    key.append(pattern);
    if (PatternPtr found = cached(key)) return found;
    if (flags & LOCALE) throw ValueError("cannot use LOCALE flag with a str pattern");
    if ((flags & ASCII) && (flags & UNICODE)) throw ValueError("ASCII and UNICODE flags are incompatible");

    detail::Translation tr = detail::translate(pattern, flags);
    const int all = flags | tr.inline_flags;
    std::shared_ptr<Pattern> p(new Pattern());
    p->pattern_ = std::string(pattern);
    p->flags_ = (all & ASCII) ? all : (all | UNICODE);
    p->parents_ = std::move(tr.parents);
    p->impl_->full.pcre_source = std::move(tr.pcre);
    p->impl_->options = compile_options(flags, all);
    compile_forms(*p->impl_, pattern, flags, tr.widened_i);

    uint32_t captures = 0;
    pcre2_pattern_info(p->impl_->code().get(), PCRE2_INFO_CAPTURECOUNT, &captures);
    p->groups_ = captures;
    if (p->parents_.size() < captures + 1) p->parents_.resize(captures + 1, 0);
    p->names_ = group_names(p->impl_->code().get());
    return remember(std::move(key), std::move(p));
}

size_t Pattern::group_number(std::string_view name) const {
    for (const auto& [n, index] : names_)
        if (n == name) return index;
    throw IndexError("no such group");
}

const PatternPtr& LazyPattern::compiled() const {
    if (ready_.load(std::memory_order_acquire)) return compiled_;
    std::lock_guard lock(mutex_);
    if (!compiled_) {
        compiled_ = Pattern::compile(pattern_, flags_);  // a failure leaves it to the next use
        ready_.store(true, std::memory_order_release);
    }
    return compiled_;
}

PatternPtr compile(std::string_view pattern, int flags) { return Pattern::compile(pattern, flags); }

void purge() {
    std::lock_guard lock(g_cache_mutex);
    cache().clear();
}

}  // namespace qavo::support::pyre
