// Python str semantics over UTF-8.
#include "support/text/text.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "support/core/errors.hpp"

namespace qavo::support::text {
namespace {

// The bounds of `s` stripped by code point (without decoding the whole text): [b, e).
template <class Pred>
std::pair<size_t, size_t> strip_bounds(std::string_view s, bool left, bool right, Pred pred) {
    // Both bounds are byte offsets that move only by whole code points as next_code_point and
    // prev_code_point read them, so the kept range never splits a sequence. Example: "  ab\t" with
    // is_space gives [2, 4).
    size_t b = 0, e = s.size();
    if (left) {
        while (b < e) {
            size_t next = b;
            // `next` is a scratch copy, so `b` advances only past a code point the predicate
            // accepts. A malformed byte reads as U+FFFD, which is_space rejects, so whitespace
            // stripping stops at it.
            if (!pred(next_code_point(s, next))) break;
            b = next;
        }
    }
    if (right) {
        // The right scan stops at `b`, so an all-matching text ends with b == e and an empty
        // result. Passing `b` as the lower limit keeps prev_code_point from reading bytes the left
        // scan already removed.
        while (e > b) {
            size_t start = e;
            if (!pred(prev_code_point(s, b, start))) break;
            e = start;
        }
    }
    return {b, e};
}

template <class Pred>
std::string strip_impl(std::string_view s, bool left, bool right, Pred pred) {
    const auto [b, e] = strip_bounds(s, left, right, pred);
    return std::string(s.substr(b, e - b));
}

// splitlines ends a line at these code points: LF, CR, VT, FF, the separators 0x1C..0x1E, U+0085,
// and U+2028/U+2029.
bool is_line_break(char32_t c) {
    switch (c) {
        case '\n': case '\r': case 0x0B: case 0x0C: case 0x1C: case 0x1D: case 0x1E:
        case 0x85: case 0x2028: case 0x2029: return true;
        default: return false;
    }
}

icu::UnicodeString to_icu(std::string_view s) { return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size()))); }
std::string from_icu(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}

template <class Pred>
bool all_of_nonempty(std::string_view s, Pred pred) {
    // An empty text answers false, as Python's isdigit and similar do on "".
    if (s.empty()) return false;
    size_t i = 0;
    while (i < s.size())
        if (!pred(next_code_point(s, i))) return false;
    return true;
}

}  // namespace

// Walks back over at most three continuation bytes without passing `begin`, then reads forward
// from there. Only when that read ends exactly at `end` is it one whole code point. Example:
// "a\x82" with end 2 backs up to 0 and reads 'a', which ends at 1, not 2. It falls back to the
// lone 0x82 as U+FFFD and sets end to 1.
char32_t prev_code_point(std::string_view s, size_t begin, size_t& end) {
    size_t start = end - 1;
    while (start > begin && is_continuation(static_cast<unsigned char>(s[start])) && end - start < 4) --start;
    size_t next = start;
    char32_t cp = next_code_point(s, next);
    if (next != end) {  // not one whole sequence: the last byte alone
        start = end - 1;
        next = start;
        cp = next_code_point(s, next);
    }
    end = start;
    return cp;
}

// Scans back at most three bytes for a lead byte. The first byte that is not a continuation byte
// gives the announced length, and the tail is cut only when fewer bytes follow it. Example:
// "x\xE2\x82" finds 0xE2 two bytes back, which needs 3, so it answers 2. An ASCII last byte needs
// 1 and answers 0.
size_t cut_tail_length(std::string_view s) {
    const size_t n = s.size();
    for (size_t back = 1; back <= std::min<size_t>(3, n); ++back) {
        const auto c = static_cast<unsigned char>(s[n - back]);
        if (is_continuation(c)) continue;
        const size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return need > back ? back : 0;
    }
    return 0;
}

// Each code point takes at least one byte, so the byte count bounds the output size.
std::u32string decode(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) out.push_back(next_code_point(s, i));
    return out;
}

std::string encode(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) append_utf8(out, c);
    return out;
}

namespace {

// The half-open byte range [start, end) of the bad sequence and its reason text, which check_utf8
// passes to UnicodeDecodeError.
struct Utf8Error {
    size_t start = 0, end = 0;
    const char* reason = nullptr;
};

// The first malformed sequence, ranged and named as CPython's UTF-8 decoder reports it.
std::optional<Utf8Error> find_utf8_error(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    size_t i = 0;
    // kHigh sets bit 7 of each of eight bytes, so a word ANDed with it is zero only when all its
    // bytes are ASCII. memcpy reads the words without any alignment demand.
    constexpr uint64_t kHigh = 0x8080808080808080ULL;
    while (i < n) {
        // ASCII runs 32 bytes at a time, then 8.
        while (i + 32 <= n) {
            uint64_t w[4];
            std::memcpy(w, p + i, 32);
            if (((w[0] | w[1] | w[2] | w[3]) & kHigh) != 0) break;
            i += 32;
        }
        if (i + 8 <= n) {
            uint64_t block;
            std::memcpy(&block, p + i, 8);
            if ((block & kHigh) == 0) {
                i += 8;
                continue;
            }
        }
        // The 32-byte loop can stop exactly at n, and the 8-byte check is skipped near the end, so
        // this guards the single-byte read below.
        if (i >= n) break;
        unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        const SequenceCheck sequence = check_sequence(s, i);
        // Length 0 covers 0x80..0xC1 and 0xF5..0xFF, each reported as one byte.
        if (sequence.length == 0) return Utf8Error{i, i + 1, "invalid start byte"};
        if (sequence.whole()) {
            i += sequence.length;
            continue;
        }
        // When the well-formed prefix runs into the end of the text, the sequence is reported up
        // to n. Otherwise the range covers only the maximal subpart. Example: "\xE2\x82" gives [0,
        // 2) "unexpected end of data"; "\xE2A" gives [0, 1) "invalid continuation byte".
        if (i + sequence.valid >= n) return Utf8Error{i, n, "unexpected end of data"};
        return Utf8Error{i, i + sequence.valid, "invalid continuation byte"};
    }
    return std::nullopt;
}

}  // namespace

bool is_valid_utf8(std::string_view s) { return !find_utf8_error(s); }

void check_utf8(std::string_view s) {
    auto e = find_utf8_error(s);
    if (!e) return;
    // The exception gets a copy of the whole text alongside the range.
    throw UnicodeDecodeError("utf-8", std::string(s), e->start, e->end, e->reason);
}

size_t length_of_valid(std::string_view s) {
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    size_t continuation = 0;
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        // Bit 7 of a byte set and its bit 6 clear (moved up to bit 7 by the shift): one per
        // continuation byte, summed across the word by the multiplication.
        const std::uint64_t ones = (w & ~(w << 1) & kHigh) >> 7;
        // Each byte of `ones` is 0 or 1, so the multiplication's top byte holds their sum, at most
        // 8, with no carry between bytes. The count does not depend on byte order, since every
        // byte is summed.
        continuation += static_cast<size_t>((ones * 0x0101010101010101ULL) >> 56);
    }
    for (; i < s.size(); ++i) continuation += is_continuation(static_cast<unsigned char>(s[i])) ? 1 : 0;
    // In well-formed UTF-8 each code point has exactly one byte that is not a continuation byte.
    // Example: "hé" is 68 C3 A9, so 3 bytes less 1 continuation byte gives 2.
    return s.size() - continuation;
}

bool is_ascii(std::string_view s) {
    // Bytes are ORed together and tested once at the end, and an empty text answers true. The tail
    // bytes land in the low byte, which the mask also tests.
    std::uint64_t any = 0;
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        any |= w;
    }
    for (; i < s.size(); ++i) any |= static_cast<unsigned char>(s[i]);
    return (any & 0x8080808080808080ULL) == 0;
}

size_t length(std::string_view s) {
    // Counted the way `decode` reads: a malformed byte is one code point (U+FFFD).
    size_t n = 0, i = 0;
    // Each step moves past one code point or one malformed byte, so the loop ends for any input.
    for (; i < s.size(); ++n) next_code_point(s, i);
    return n;
}

// Walks code points from the start. An index past the last code point answers s.size().
size_t byte_offset(std::string_view s, size_t cp_index) {
    size_t i = 0, n = 0;
    while (i < s.size() && n < cp_index) {
        next_code_point(s, i);
        ++n;
    }
    return i;
}

// Example: "héllo" (5 code points) with start -3 and stop 100. Start becomes 2 and stop is clamped
// to 5. b is byte 3, after 'h' and the two bytes of 'é', and the result is "llo". A start at or
// past stop answers an empty string.
std::string slice(std::string_view s, long long start, long long stop) {
    long long len = static_cast<long long>(length(s));
    if (start < 0) start = std::max(0LL, start + len);
    if (stop < 0) stop = std::max(0LL, stop + len);
    start = std::min(start, len);
    stop = std::min(stop, len);
    if (stop <= start) return {};
    size_t b = byte_offset(s, static_cast<size_t>(start));
    // The second walk starts at b, so the stop offset is counted from there instead of from the
    // text's start.
    size_t e = b + byte_offset(s.substr(b), static_cast<size_t>(stop - start));
    return std::string(s.substr(b, e - b));
}

bool is_space(char32_t c) {
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
    // Python: bidirectional class WS, B or S, or general category Zs.
    if (c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
        c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000)
        return true;
    return false;
}

// The left bound is the number of leading bytes stripped; trailing_space counts back from the
// right bound.
size_t leading_space(std::string_view s) { return strip_bounds(s, true, false, is_space).first; }
size_t trailing_space(std::string_view s) { return s.size() - strip_bounds(s, false, true, is_space).second; }

std::string strip(std::string_view s) { return strip_impl(s, true, true, is_space); }
std::string lstrip(std::string_view s) { return strip_impl(s, true, false, is_space); }
std::string rstrip(std::string_view s) { return strip_impl(s, false, true, is_space); }
std::string strip_chars(std::string_view s, std::u32string_view chars) {
    // Each code point is looked up linearly in `chars`, and an empty `chars` strips nothing. A
    // malformed byte, read as U+FFFD, is stripped only when `chars` holds U+FFFD.
    return strip_impl(s, true, true, [&](char32_t c) { return chars.find(c) != std::u32string_view::npos; });
}

std::vector<std::string> split_whitespace(std::string_view s) {
    std::vector<std::string> out;
    // `start` is npos between words and holds the word's first byte otherwise. `at` keeps the
    // offset from before the read, so a word ends before its space. Example: "  a b " gives ["a",
    // "b"]; an empty or all-space text gives none.
    size_t i = 0, start = std::string_view::npos;
    while (i < s.size()) {
        size_t at = i;
        char32_t c = next_code_point(s, i);
        if (is_space(c)) {
            if (start != std::string_view::npos) out.emplace_back(s.substr(start, at - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = at;
        }
    }
    if (start != std::string_view::npos) out.emplace_back(s.substr(start));
    return out;
}

std::vector<std::string> split(std::string_view s, std::string_view sep, long long maxsplit) {
    if (sep.empty()) throw ValueError("empty separator");
    std::vector<std::string> out;
    size_t pos = 0;
    // A negative maxsplit never reaches 0, so every separator splits, while 0 answers the whole
    // text as one part. Example: "a,b,c" with "," and 1 gives ["a", "b,c"]; an empty text gives
    // [""].
    while (maxsplit != 0) {
        size_t hit = s.find(sep, pos);
        if (hit == std::string_view::npos) break;
        out.emplace_back(s.substr(pos, hit - pos));
        pos = hit + sep.size();
        if (maxsplit > 0) --maxsplit;
    }
    out.emplace_back(s.substr(pos));
    return out;
}

std::vector<std::string> splitlines(std::string_view s, bool keepends) {
    std::vector<std::string> out;
    size_t i = 0, start = 0;
    while (i < s.size()) {
        size_t at = i;
        char32_t c = next_code_point(s, i);
        if (!is_line_break(c)) continue;
        // CR LF is one break, and with keepends both bytes stay with the line.
        if (c == '\r' && i < s.size() && s[i] == '\n') ++i;
        out.emplace_back(s.substr(start, (keepends ? i : at) - start));
        start = i;
    }
    // A text ending in a break adds no empty last line: "a\n" gives ["a"], and an empty text gives
    // no lines.
    if (start < s.size()) out.emplace_back(s.substr(start));
    return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
    std::string out;
    if (from.empty()) {
        // Python inserts `to` between every code point and at both ends.
        std::u32string u = decode(s);
        out += to;
        for (char32_t c : u) {
            append_utf8(out, c);
            out += to;
        }
        return out;
    }
    size_t pos = 0;
    // Matches are found left to right and do not overlap: "aaa" with "aa" replaced by "b" gives
    // "ba".
    while (true) {
        size_t hit = s.find(from, pos);
        if (hit == std::string_view::npos) break;
        out.append(s.substr(pos, hit - pos));
        out.append(to);
        pos = hit + from.size();
    }
    out.append(s.substr(pos));
    return out;
}

namespace {
/// ASCII `s` with the letters from `first` on moved to the other case.
std::string ascii_case(std::string_view s, char first) {
    // XOR with 0x20 swaps the case of an ASCII letter. Only the 26 letters from `first` change, so
    // 'A' lowers and 'a' raises, and every other byte stays as it is.
    std::string out(s);
    for (char& c : out)
        if (c >= first && c < first + 26) c = static_cast<char>(c ^ 0x20);
    return out;
}
}  // namespace

std::string ascii_lower(std::string_view s) { return ascii_case(s, 'A'); }

// ASCII text maps letter for letter, without the Unicode tables (whose loading, the first
// time, would make every other thread wait).
std::string upper(std::string_view s) {
    // The root locale keeps the mapping independent of the process's default locale.
    return is_ascii(s) ? ascii_case(s, 'a') : from_icu(to_icu(s).toUpper(icu::Locale::getRoot()));
}
std::string lower(std::string_view s) {
    return is_ascii(s) ? ascii_case(s, 'A') : from_icu(to_icu(s).toLower(icu::Locale::getRoot()));
}
// casefold has no ASCII path and always goes through ICU.
std::string casefold(std::string_view s) { return from_icu(to_icu(s).foldCase()); }

int decimal_value(char32_t cp) {
    if (cp >= '0' && cp <= '9') return static_cast<int>(cp - '0');
    // Other code points count only with general category Nd, with ICU giving the value: U+0663
    // answers 3.
    if (u_charType(static_cast<UChar32>(cp)) == U_DECIMAL_DIGIT_NUMBER) return u_charDigitValue(static_cast<UChar32>(cp));
    return -1;
}

bool is_decimal(std::string_view s) { return all_of_nonempty(s, [](char32_t c) { return decimal_value(c) >= 0; }); }
bool is_digit(std::string_view s) {
    return all_of_nonempty(s, [](char32_t c) {
        if (c >= '0' && c <= '9') return true;
        int32_t nt = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE);
        // Numeric type Decimal or Digit, so U+00B2, with type Digit, counts here but not in
        // is_decimal.
        return nt == U_NT_DECIMAL || nt == U_NT_DIGIT;
    });
}
bool is_alpha(std::string_view s) {
    return all_of_nonempty(s, [](char32_t c) {
        int8_t t = u_charType(static_cast<UChar32>(c));
        // The letter categories Lu, Ll, Lt, Lm and Lo.
        return t == U_UPPERCASE_LETTER || t == U_LOWERCASE_LETTER || t == U_TITLECASE_LETTER ||
               t == U_MODIFIER_LETTER || t == U_OTHER_LETTER;
    });
}
bool is_alnum(std::string_view s) {
    return all_of_nonempty(s, [](char32_t c) {
        std::string one;
        // is_alpha takes a string, so the code point is encoded again as a one-character string.
        append_utf8(one, c);
        if (is_alpha(one) || decimal_value(c) >= 0) return true;
        int32_t nt = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE);
        // Any numeric type, fractions and numerals included, also counts.
        return nt != U_NT_NONE;
    });
}

bool is_printable(char32_t c) {
    if (c == ' ') return true;
    // ASCII is settled directly: space prints, while the other controls and DEL do not.
    if (c < 0x20 || c == 0x7F) return false;
    if (c < 0x7F) return true;
    int8_t t = u_charType(static_cast<UChar32>(c));
    switch (t) {
        // Space separators other than ' ' count as unprintable, so U+00A0 is not printable.
        case U_CONTROL_CHAR: case U_FORMAT_CHAR: case U_SURROGATE: case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED: case U_LINE_SEPARATOR: case U_PARAGRAPH_SEPARATOR: case U_SPACE_SEPARATOR:
            return false;
        default:
            return true;
    }
}

// substr clamps to the text, so a prefix longer than `s` compares unequal.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace qavo::support::text
