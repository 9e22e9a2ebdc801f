// The text a full-text index reads: control sequences blanked, the words of scripts written
// without spaces set apart.
#include "platform/qavo_datastore/sqlite/index_text.hpp"

#include <iterator>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "support/text/text.hpp"
#include "support/text/word_breaks.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

namespace {

namespace text = support::text;

constexpr unsigned char kEsc = 0x1B;

bool in_range(unsigned char b, unsigned char low, unsigned char high) { return b >= low && b <= high; }

/// The combining marks of Thai, Lao, Khmer and Myanmar, as Unicode 15 gives them (every mark of
/// those scripts, all in the blocks of their own), in ranges of code points.
constexpr std::pair<char32_t, char32_t> kWordMarks[] = {
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E},                                       // Thai
    {0x0EB1, 0x0EB1}, {0x0EB4, 0x0EBC}, {0x0EC8, 0x0ECE},                                       // Lao
    {0x102B, 0x103E}, {0x1056, 0x1059}, {0x105E, 0x1060}, {0x1062, 0x1064}, {0x1067, 0x106D},  // Myanmar
    {0x1071, 0x1074}, {0x1082, 0x108D}, {0x108F, 0x108F}, {0x109A, 0x109D},
    {0x17B4, 0x17D3}, {0x17DD, 0x17DD},                                                         // Khmer
    {0xA9E5, 0xA9E5}, {0xAA7B, 0xAA7D},                                                         // Myanmar
};

/// The end of the control sequence that the ESC at `at` begins.
size_t escape_end(std::string_view t, size_t at) {
    const size_t n = t.size();
    size_t i = at + 1;
    if (i >= n) return n;
    const auto introducer = static_cast<unsigned char>(t[i]);
    auto byte = [&](size_t k) { return static_cast<unsigned char>(t[k]); };
    if (introducer == '[') {
        for (++i; i < n && in_range(byte(i), 0x30, 0x3F);) ++i;  // parameters
        while (i < n && in_range(byte(i), 0x20, 0x2F)) ++i;       // intermediate bytes
        return i < n && in_range(byte(i), 0x40, 0x7E) ? i + 1 : i;
    }
    if (introducer == ']' || introducer == 'P' || introducer == 'X' || introducer == '^' || introducer == '_') {
        for (++i; i < n; ++i) {
            const unsigned char b = byte(i);
            if (b >= 0x20) continue;
            if (b == 0x07) return i + 1;
            if (b == kEsc) return i + 1 < n && t[i + 1] == '\\' ? i + 2 : i;
            if (b == 0x18 || b == 0x1A) return i;  // CAN, SUB: the string is cancelled
            if (b >= '\n' && b <= '\r') break;   // LF, VT, FF, CR: the line ends
        }
        // No terminator on its line: no string, and what follows the introducer is read as it
        // stands, as a terminal shows it.
        return at + 2;
    }
    while (i < n && in_range(byte(i), 0x20, 0x2F)) ++i;
    return i < n && in_range(byte(i), 0x30, 0x7E) ? i + 1 : i;
}

/// True when the index reads the character of traits `c` (the code point `cp`) as a mark to take
/// off a word: a mark the tokenizer parts words at.
bool mark_taken_off(const text::CharTraits& c, char32_t cp, WordMarks marks) {
    return c.mark && (marks == WordMarks::TakenOff || !is_word_mark(cp));
}

/// Appends to `read` the words of a run of letters of scripts written without spaces, as the
/// index reads them, a space between two: ICU's words, each parted where katakana meets other
/// letters, the marks the index parts words at taken off. Answers their number. `plain`: the run
/// holds no katakana and no such mark, so that each word is read as it stands.
size_t append_run_words(std::string_view run, bool plain, WordMarks marks, std::string& read) {
    size_t words = 0;
    if (plain) {
        text::each_word(run, [&](size_t start, size_t end) {
            if (words++) read.push_back(' ');
            read.append(run.substr(start, end - start));
        });
        return words;
    }
    text::each_word(run, [&](size_t start, size_t end) {
        const std::string_view word = run.substr(start, end - start);
        bool open = false;  // a piece of this word is in `read`
        int kind = -1;      // of that piece: 1 katakana, 0 other letters, -1 none yet
        size_t from = 0;    // the word's bytes from here on are not in `read` yet
        for (size_t i = 0; i < word.size();) {
            const size_t at = i;
            const char32_t cp = text::next_code_point(word, i);
            const text::CharTraits c = text::char_traits(cp);
            if (mark_taken_off(c, cp, marks)) {
                read.append(word.substr(from, at - from));
                from = i;
                continue;
            }
            // A sign both kana scripts share ("ー") goes with the letters before it, as a mark the
            // word keeps does.
            const int k = c.katakana ? 1 : c.shared_sign || c.mark ? kind : 0;
            if (!open || (kind >= 0 && k >= 0 && k != kind)) {
                read.append(word.substr(from, at - from));
                from = at;
                if (words++) read.push_back(' ');
                open = true;
            }
            if (k >= 0) kind = k;
        }
        read.append(word.substr(from));
    });
    return words;
}

}  // namespace

bool is_word_mark(char32_t cp) {
    if (cp < kWordMarks[0].first || cp > std::end(kWordMarks)[-1].second) return false;
    for (const auto& [low, high] : kWordMarks)
        if (cp <= high) return cp >= low;
    return false;
}

const std::string& word_marks() {
    static const std::string marks = [] {
        std::string out;
        for (const auto& [low, high] : kWordMarks)
            for (char32_t cp = low; cp <= high; ++cp) text::append_utf8(out, cp);
        return out;
    }();
    return marks;
}

bool holds_word_marks(std::string_view t) {
    // Every such mark lies in U+0E00..U+0EFF, U+1000..U+17FF or U+A9E0..U+AA7F: lead bytes 0xE0,
    // 0xE1 and 0xEA.
    for (size_t i = 0, n = t.size(); i < n;) {
        const auto b = static_cast<unsigned char>(t[i]);
        if (b != 0xE0 && b != 0xE1 && b != 0xEA) {
            ++i;
            continue;
        }
        if (is_word_mark(text::next_code_point(t, i))) return true;
    }
    return false;
}

bool may_split(std::string_view t) {
    const auto* p = reinterpret_cast<const unsigned char*>(t.data());
    const size_t n = t.size();
    size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time: an ESC, or a byte from 0xE0 on (the unsigned maximum of the byte
    // and 0xE0 is the byte itself).
    const __m128i esc = _mm_set1_epi8(static_cast<char>(kEsc)), high = _mm_set1_epi8(static_cast<char>(0xE0));
    for (; i + 16 <= n; i += 16) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(c, esc), _mm_cmpeq_epi8(_mm_max_epu8(c, high), c))) != 0) return true;
    }
#endif
    for (; i < n; ++i)
        if (p[i] == kEsc || p[i] >= 0xE0) return true;
    return false;
}

bool split_text(std::string_view t, std::string& out, std::vector<std::string>* phrases, WordMarks marks) {
    if (!may_split(t)) return false;
    const size_t n = t.size();
    std::string built;
    std::string read;   // the words of the run at hand
    size_t copied = 0;  // the bytes of `t` up to here stand in `built`, or are replaced there
    bool changed = false;
    auto take_up_to = [&](size_t at) {
        if (!changed) built.reserve(n + n / 4);
        changed = true;
        built.append(t.substr(copied, at - copied));
    };
    // Whether the character before `at` joins a word that begins at `at`, as the text reads so far.
    auto word_before = [&](size_t at) {
        const std::string_view s = changed && at == copied ? std::string_view(built) : t.substr(0, at);
        if (s.empty()) return false;
        size_t end = s.size();
        return text::is_word_character(text::prev_code_point(s, 0, end));
    };
    for (size_t i = 0; i < n;) {
        const auto b = static_cast<unsigned char>(t[i]);
        if (b == kEsc) {
            const size_t end = escape_end(t, i);
            take_up_to(i);
            built.push_back(' ');
            copied = i = end;
            continue;
        }
        // Every letter of these scripts lies past U+0800, a lead byte from 0xE0 on.
        if (b < 0xE0) {
            ++i;
            continue;
        }
        size_t end = i;
        char32_t cp = text::next_code_point(t, end);
        text::CharTraits c = text::char_traits(cp);
        if (!c.unspaced_letter) {
            i = end;
            continue;
        }
        bool plain = !c.katakana && !mark_taken_off(c, cp, marks);
        for (size_t k = end; k < n && static_cast<unsigned char>(t[k]) >= 0x80;) {
            cp = text::next_code_point(t, k);
            c = text::char_traits(cp);
            if (!c.unspaced_letter) break;
            plain = plain && !c.katakana && !mark_taken_off(c, cp, marks);
            end = k;
        }
        const std::string_view run = t.substr(i, end - i);
        read.clear();
        if (append_run_words(run, plain, marks, read) > 1 && phrases) phrases->push_back(read);
        size_t next = end;
        const bool before = !read.empty() && word_before(i);
        const bool after = end < n && text::is_word_character(text::next_code_point(t, next));
        if (before || after || read != run) {
            take_up_to(i);
            if (before) built.push_back(' ');
            // A run of marks alone still parts what stands beside it, as the tokenizer would.
            built.append(read.empty() ? " " : read);
            if (after && !read.empty()) built.push_back(' ');
            copied = end;
        }
        i = end;
    }
    if (!changed) return false;
    built.append(t.substr(copied));
    out = std::move(built);
    return true;
}

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
