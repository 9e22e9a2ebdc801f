// UTF-8 text with Python str semantics: code-point lengths and slices, Python's whitespace,
// strip/split/splitlines, full case mapping.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qavo::support::text {

/// Decodes UTF-8 into code points (invalid bytes become U+FFFD).
std::u32string decode(std::string_view s);
/// Encodes code points as UTF-8 (lone surrogates are written as their 3-byte form).
std::string encode(std::u32string_view s);
void append_utf8(std::string& out, char32_t cp);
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
