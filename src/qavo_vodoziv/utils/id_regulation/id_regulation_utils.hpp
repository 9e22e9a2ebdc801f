// Small readers of regulation headings: structure tags that mark content, headings fused with the
// next article header, ordinal-word headers, Indonesian ordinals, roman numerals, inline titles.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/core/value.hpp"
#include "support/regex/pyre.hpp"

namespace qavo_vodoziv::utils::id_regulation {

/// False only for the page-furniture tag "unknown" (exact, case-sensitive); any other value,
/// null and "" included, is a known structure.
bool is_known_regulation_structure(const qavo::support::Value& regulation_structure);

/// The match of ARTICLE_STRUCTURAL_TRAILING_RE at the start of `text`, unless its title body
/// reads as prose (fewer than half of its letter-initial words capitalised).
std::optional<qavo::support::pyre::Match> match_article_structural_trailing_re(std::string_view text);

/// The match of an ordinal-header pattern at the start of `text`, refused when a colon is glued
/// to the ordinal group with text after it while the ordinal is not all capitals.
std::optional<qavo::support::pyre::Match> match_ordinal_header_re(const qavo::support::pyre::Pattern& pattern,
                                                                  std::string_view group_name,
                                                                  std::string_view text);

/// Value of an Indonesian ordinal phrase ("Kedua Puluh Satu" gives 21), or nothing for 0.
/// OverflowError when the phrase multiplies past a 64-bit integer.
std::optional<long long> parse_indonesian_part_number(std::string_view text);

/// Value of a canonical roman numeral (stripped, upper-cased, 1 to 3999), or nothing.
std::optional<int> parse_roman_numeral(std::string_view text);

/// True when the text holds at least one letter or numeric character.
bool is_meaningful_title(std::string_view text);

/// The stripped inline title, or nothing when it is absent, empty or holds no letter or digit.
std::optional<std::string> resolve_inline_title(const std::optional<std::string>& inline_title);

/// Python's `int()` of a captured run of decimal digits (any Unicode decimal digit counts).
/// ValueError for text that is not all decimal digits; OverflowError beyond a 64-bit integer.
long long parse_decimal(std::string_view digits);
/// The number a captured run of decimal digits gives an item, point or clause marker; nothing
/// where it does not fit an int (a long run of digits in damaged text numbers nothing).
std::optional<int> parse_item_number(std::string_view digits);

/// The Ratcliff-Obershelp similarity of two texts (difflib's `SequenceMatcher(None, a, b).ratio()`
/// without junk heuristics): twice the characters of the matching blocks over both lengths.
double similarity_ratio(std::string_view a, std::string_view b);

/// Python's `str.isupper()`: at least one cased character and no lower- or title-case one.
bool is_all_upper(std::string_view text);

}  // namespace qavo_vodoziv::utils::id_regulation
