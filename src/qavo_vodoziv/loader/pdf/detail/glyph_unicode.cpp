// Characters of glyph names for MuPDF's font loading. MuPDF finds the character a glyph name
// stands for by a binary search of string comparisons over its list of some 4,500 names, and
// asks for every name of every simple font's encoding (and again while matching names in the
// font program), the same few hundred names in font after font. The link redirects both
// lookups here: each thread remembers the answers it was given, keyed by the name.

#ifdef QAVO_WRAP_GLYPH_UNICODE

#include <string>
#include <string_view>
#include <unordered_map>

#include "support/system/per_thread.hpp"

#include "qavo_vodoziv/loader/pdf/detail/redirected.hpp"

namespace {

// Names remembered per thread and lookup; past this the memory starts afresh (a hostile
// font can name glyphs without end).
constexpr size_t kMostNames = 16384;
// Longer names are not remembered (no standard name is near this long).
constexpr size_t kLongestName = 64;

struct Memo {
    std::unordered_map<std::string, int> answers;
    std::string probe;  // the name looked up, in room kept from call to call
};

/// The answer of `Lookup` for `name`, remembered in this thread's memo of `memos`.
template <int (*Lookup)(const char*)>
int remembered(qavo::support::PerThread<Memo>& memos, const char* name) {
    if (name == nullptr) return Lookup(name);
    const std::string_view key(name);
    if (key.size() > kLongestName) return Lookup(name);
    try {
        Memo& memo = memos.get();
        std::string& probe = memo.probe;
        probe.assign(key);
        auto it = memo.answers.find(probe);
        if (it != memo.answers.end()) return it->second;
        const int answer = Lookup(name);
        if (memo.answers.size() >= kMostNames) memo.answers.clear();
        memo.answers.emplace(probe, answer);
        return answer;
    } catch (...) {
        return Lookup(name);  // out of memory: no C++ exception may reach MuPDF
    }
}

}  // namespace

extern "C" int __wrap_fz_unicode_from_glyph_name(const char* name) {
    static qavo::support::PerThread<Memo> memos;
    return remembered<&__real_fz_unicode_from_glyph_name>(memos, name);
}

extern "C" int __wrap_fz_unicode_from_glyph_name_strict(const char* name) {
    static qavo::support::PerThread<Memo> memos;
    return remembered<&__real_fz_unicode_from_glyph_name_strict>(memos, name);
}

#endif  // QAVO_WRAP_GLYPH_UNICODE
