// UTF-8 text with Python str semantics: code-point lengths and slices, Python's whitespace,
// strip/split/splitlines, full case mapping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qavo::support::text {

// ---- UTF-8 sequences ----
//
// Two readings of a byte sequence. The everyday one (`next_code_point` and the functions below
// that decode) checks the shape only: a lead byte and as many continuation bytes as it
// announces make one code point, whatever value they spell (an overlong form, a surrogate,
// beyond U+10FFFF); any other byte is one U+FFFD. The strict one (`check_sequence`,
// `well_formed_length`) is Unicode's table of well-formed UTF-8, as Python's decoder reads it.

/// True for a continuation byte (10xxxxxx), which starts no character.
constexpr bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

/// The bytes a lead byte announces by its shape: 2 for 110xxxxx, 3 for 1110xxxx, 4 for
/// 11110xxx; 1 for ASCII and for a byte that starts no sequence.
constexpr size_t lead_length(unsigned char lead) {
    return (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 1;
}

/// Reads the code point at `s[i]` (`i < s.size()`) and moves `i` past it. A byte that starts
/// no whole sequence (a continuation byte, 0xF8..0xFF, a lead byte whose continuation bytes
/// are missing or cut by the end) reads as U+FFFD and moves `i` by one.
inline char32_t next_code_point(std::string_view s, size_t& i) {
    const auto lead = static_cast<unsigned char>(s[i]);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    const size_t len = lead_length(lead);
    if (len == 1 || len > s.size() - i) {
        ++i;
        return 0xFFFD;
    }
    char32_t cp = lead & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if (!is_continuation(c)) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    i += len;
    return cp;
}

/// The code point at `s[i]` (`i < s.size()`) as `next_code_point` reads it.
inline char32_t code_point_at(std::string_view s, size_t i = 0) { return next_code_point(s, i); }

/// Reads the code point that ends at `end` (`begin < end <= s.size()`), looking back no
/// further than `begin`, and moves `end` to its start: the sequence of up to four bytes that
/// ends there when `next_code_point` reads it whole, else the last byte alone.
char32_t prev_code_point(std::string_view s, size_t begin, size_t& end);

/// The start of the character that holds byte `i`: `i` moved back over continuation bytes,
/// not past 0. `s.size()` and beyond answer `s.size()`.
inline size_t floor_char_boundary(std::string_view s, size_t i) {
    if (i >= s.size()) return s.size();
    while (i > 0 && is_continuation(static_cast<unsigned char>(s[i]))) --i;
    return i;
}

/// The first character start at or after `i`: `i` moved on over continuation bytes, up to
/// `s.size()` (an `i` beyond it is answered as it is).
inline size_t ceil_char_boundary(std::string_view s, size_t i) {
    while (i < s.size() && is_continuation(static_cast<unsigned char>(s[i]))) ++i;
    return i;
}

/// Bytes at the end of `s` that begin a sequence its lead byte says is longer: a character
/// cut by the end of a buffer, whose rest is still to come. 0 when none is cut.
size_t cut_tail_length(std::string_view s);

/// The sequence at `s[i]` (`i < s.size()`) as strict UTF-8 reads it.
struct SequenceCheck {
    unsigned char length;  ///< the bytes its lead byte announces; 0 for a byte that starts none
    unsigned char valid;   ///< the bytes of it that are well-formed (Unicode's maximal subpart)
    bool whole() const { return length != 0 && valid == length; }
};
inline SequenceCheck check_sequence(std::string_view s, size_t i) {
    const auto lead = static_cast<unsigned char>(s[i]);
    if (lead < 0x80) return {1, 1};
    unsigned char length = 0, lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) lo = 0xA0;  // no overlong form
        if (lead == 0xED) hi = 0x9F;  // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) lo = 0x90;  // no overlong form
        if (lead == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
    } else {
        return {0, 0};
    }
    unsigned char valid = 1;
    for (; valid < length && i + valid < s.size(); ++valid) {
        const auto c = static_cast<unsigned char>(s[i + valid]);
        if (c < lo || c > hi) break;
        lo = 0x80;
        hi = 0xBF;
    }
    return {length, valid};
}

/// Bytes of the well-formed sequence at `s[i]` (`i < s.size()`), its code point in `cp`; 0
/// when none starts there.
inline size_t well_formed_length(std::string_view s, size_t i, char32_t& cp) {
    const SequenceCheck sequence = check_sequence(s, i);
    if (!sequence.whole()) return 0;
    cp = code_point_at(s, i);
    return sequence.length;
}

/// Decodes UTF-8 into code points (invalid bytes become U+FFFD).
std::u32string decode(std::string_view s);
/// Writes `cp` as UTF-8 at `out`, which has room for four bytes, and answers the bytes
/// written. Python strings may hold lone surrogates, which UTF-8 cannot: they take the 3-byte
/// form UTF-8 gives other code points (0xED 0xA0-0xBF ...).
inline size_t write_utf8(char* out, char32_t cp) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}
/// Appends `cp` to `out` as `write_utf8` writes it.
inline void append_utf8(std::string& out, char32_t cp) {
    char bytes[4];
    out.append(bytes, write_utf8(bytes, cp));
}
/// Encodes code points as UTF-8 (lone surrogates are written as their 3-byte form).
std::string encode(std::u32string_view s);
/// True when `s` is well-formed UTF-8.
bool is_valid_utf8(std::string_view s);
/// Throws UnicodeDecodeError with Python's text ("'utf-8' codec can't decode byte 0xff in
/// position 3: invalid start byte") when `s` is not well-formed UTF-8.
void check_utf8(std::string_view s);

/// `len(s)` in code points.
size_t length(std::string_view s);
/// Code points of well-formed UTF-8 (its bytes less its continuation bytes), counted a word
/// at a time: for long texts known to be valid, such as Python's own.
size_t length_of_valid(std::string_view s);
/// True when every byte of `s` is ASCII.
bool is_ascii(std::string_view s);
/// `s[start:stop]` in code points, with Python's clamping and negative indices.
std::string slice(std::string_view s, long long start, long long stop);
/// Byte offset of code point index `cp_index` (clamped to the end).
size_t byte_offset(std::string_view s, size_t cp_index);

/// Python's `str.isspace` for one code point (includes U+001C..U+001F, U+0085, U+00A0...).
bool is_space(char32_t cp);
/// `s.strip()`, `s.lstrip()`, `s.rstrip()` with Python's whitespace; or with the given characters.
std::string strip(std::string_view s);
std::string lstrip(std::string_view s);
std::string rstrip(std::string_view s);
std::string strip_chars(std::string_view s, std::u32string_view chars);
/// Bytes of Python's white space at the start / end of `s`, each character read on its own (a
/// malformed sequence is no white space).
size_t leading_space(std::string_view s);
size_t trailing_space(std::string_view s);
/// `s.split()` (runs of whitespace, no empty parts).
std::vector<std::string> split_whitespace(std::string_view s);
/// `s.split(sep)` with a non-empty separator (maxsplit -1 for all).
std::vector<std::string> split(std::string_view s, std::string_view sep, long long maxsplit = -1);
/// `s.splitlines(keepends)` with Python's line boundaries.
std::vector<std::string> splitlines(std::string_view s, bool keepends = false);
/// `sep.join(parts)`.
std::string join(const std::vector<std::string>& parts, std::string_view sep);
/// `s.replace(old, new)`.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);

/// `s` with the ASCII letters A-Z lower-cased and every other byte as it is: for names that
/// compare without regard to ASCII case (schemes, hosts, header names, extensions, keys).
std::string ascii_lower(std::string_view s);

/// Full Unicode case mapping (`str.upper()`, `str.lower()`, `str.title()`, `str.casefold()`).
std::string upper(std::string_view s);
std::string lower(std::string_view s);
std::string casefold(std::string_view s);

/// `str.isdecimal()`, `str.isdigit()`, `str.isalpha()`, `str.isalnum()` of a whole string
/// (false for the empty string, as in Python).
bool is_decimal(std::string_view s);
bool is_digit(std::string_view s);
bool is_alpha(std::string_view s);
bool is_alnum(std::string_view s);
/// Python's `str.isprintable()` for one code point.
bool is_printable(char32_t cp);
/// Decimal digit value of a code point, or -1.
int decimal_value(char32_t cp);

bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);

}  // namespace qavo::support::text
