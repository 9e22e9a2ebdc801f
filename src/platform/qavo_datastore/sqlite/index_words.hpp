// The words of a text as a store's full-text index holds them, read with the index's own
// tokenizer, so that what is looked up is exactly what was indexed, in any script.
#pragma once

#include <sqlite3.h>

#include <array>
#include <functional>
#include <memory>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/qavo_datastore/sqlite/index_text.hpp"
#include "support/core/cpu_features.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qavo::platform::qavo_datastore::sqlite_detail {

/// The most bytes of a word that the full-text index keeps: FTS5 cuts a longer word there (also
/// in the middle of a character), when it indexes a text and when it reads a query alike.
inline constexpr size_t kIndexedWordBytes = 32768;

/// The full-text engine (FTS5) of the connection `db`. StoreError when SQLite has none.
fts5_api* fts5_of(sqlite3* db);

/// A text of ASCII is read with SSE2 where the build has it (every x86-64 does) and the choice
/// of kernel is not `Kernel::Portable`, else in plain C++.
using support::cpus::Kernel;

/// Each ASCII byte as the index's tokenizer folds it into a word (upper-case letters to lower
/// case, letters and digits as they are), or a space where it parts words. (Bytes beyond ASCII
/// are spaces here: a text that holds one is read by the tokenizer.)
inline constexpr std::array<char, 256> kAsciiWordBytes = [] {
    std::array<char, 256> t{};
    t.fill(' ');
    for (int ch = '0'; ch <= '9'; ++ch) t[ch] = static_cast<char>(ch);
    for (int ch = 'a'; ch <= 'z'; ++ch) t[ch] = static_cast<char>(ch);
    for (int ch = 'A'; ch <= 'Z'; ++ch) t[ch] = static_cast<char>(ch - 'A' + 'a');
    return t;
}();

/// A text of ASCII alone as the index's tokenizer reads it, into `folded`: letters in lower
/// case, digits as they are, every other byte a space, so that its words are the runs of bytes
/// other than spaces, where they stood; `words`, when given, is told how many words it holds.
/// False for a text holding a byte beyond ASCII.
bool fold_ascii(std::string_view text, std::string& folded, size_t* words = nullptr, Kernel kernel = Kernel::Best);

#if defined(__SSE2__)
/// The bits set in the sixteen bits of `v`, counted in place (a processor without a count
/// instruction of its own would otherwise call out for each).
inline size_t bits_set16(unsigned v) {
    v = v - ((v >> 1) & 0x5555u);
    v = (v & 0x3333u) + ((v >> 2) & 0x3333u);
    v = (v + (v >> 4)) & 0x0f0fu;
    return (v + (v >> 8)) & 0x1fu;
}

/// Each of sixteen bytes `c` all ones where it is part of a word as `kAsciiWordBytes` says,
/// else zero; `lower` is told the bytes with the case bit set (a letter in lower case, a digit
/// as it is). A letter is a byte that is one in lower case; a byte beyond ASCII is negative,
/// and neither a letter nor a digit.
inline __m128i ascii_word_lanes(__m128i c, __m128i& lower) {
    lower = _mm_or_si128(c, _mm_set1_epi8(0x20));
    const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(c, _mm_set1_epi8('9' + 1)));
    const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)), _mm_cmplt_epi8(lower, _mm_set1_epi8('z' + 1)));
    return _mm_or_si128(digit, letter);
}

/// The bytes of sixteen that are part of a word (bit i for byte i); `beyond` gathers the
/// bytes, so that one beyond ASCII shows.
inline unsigned ascii_word_bytes16(const char* sixteen, __m128i& beyond) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sixteen));
    beyond = _mm_or_si128(beyond, c);
    __m128i lower;
    return static_cast<unsigned>(_mm_movemask_epi8(ascii_word_lanes(c, lower)));
}

/// Calls `start(at)` at each byte of `text` where a word begins, as the index's tokenizer
/// reads a text of ASCII, without a folded copy; `words` is told how many. False (some calls
/// made) when the text holds a byte beyond ASCII, which only the tokenizer reads.
template <class Start>
bool ascii_word_starts(std::string_view text, Start&& start, size_t& words) {
    const char* t = text.data();
    const size_t n = text.size();
    size_t i = 0, count = 0;
    unsigned in_word = 0;  // the byte before `i` is part of a word
    __m128i beyond = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const unsigned word = ascii_word_bytes16(t + i, beyond);
        unsigned starts = word & ~((word << 1) | in_word) & 0xffffu;
        count += bits_set16(starts);
        for (; starts != 0; starts &= starts - 1) start(i + static_cast<size_t>(__builtin_ctz(starts)));
        in_word = word >> 15;
    }
    unsigned char bytes = 0;
    for (; i < n; ++i) {
        const auto c = static_cast<unsigned char>(t[i]);
        bytes |= c;
        const unsigned word = kAsciiWordBytes[c] != ' ';
        if (word && !in_word) {
            ++count;
            start(i);
        }
        in_word = word;
    }
    words = count;
    return _mm_movemask_epi8(beyond) == 0 && bytes < 0x80;
}
#endif

/// Calls `word(word, start, end)` for each word of a text `fold_ascii` folded (the runs of bytes
/// other than spaces), in order, until it answers false.
template <class Word>
void each_folded_word(std::string_view folded, Word&& word) {
    for (size_t at = 0, n = folded.size(); at < n;) {
        if (folded[at] == ' ') {
            ++at;
            continue;
        }
        const size_t start = at;
        while (at < n && folded[at] != ' ') ++at;
        if (!word(folded.substr(start, at - start), start, at)) return;
    }
}

/// The tokenizer of a store's full-text index on one connection (FTS5's unicode61 with
/// diacritics removed, the marks of Thai, Lao, Khmer and Myanmar kept in words or not as `marks`
/// says: see schema.hpp's `tokenizer`): each word folded as the index holds it. Used by one
/// thread at a time, as its connection is.
class IndexWords {
public:
    explicit IndexWords(sqlite3* db, WordMarks marks = WordMarks::Kept);
    ~IndexWords();
    IndexWords(const IndexWords&) = delete;
    IndexWords& operator=(const IndexWords&) = delete;

    /// Calls `word` for each word of `text`, in order (repeats included), with the byte range of
    /// `text` it was read from, until it answers false. A word is given whole: the index keeps
    /// its first `kIndexedWordBytes` bytes.
    void each(std::string_view text, const std::function<bool(std::string_view word, size_t start, size_t end)>& word) const;

    /// `each` read by the tokenizer itself, for a text known to hold a byte beyond ASCII (`each`
    /// reads a text of ASCII alone apart from it, and first looks for one).
    void tokenize(std::string_view text, const std::function<bool(std::string_view word, size_t start, size_t end)>& word) const;

private:
    struct Tokenizer;
    std::unique_ptr<Tokenizer> tokenizer_;
};

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
