// Traces of a damaged text layer in a trial parse: garbled or glued headers, chapter gaps,
// scan-corrupted keywords and impossible characters in the title or subject line.
#pragma once

#include <optional>
#include <string>

#include "support/core/value.hpp"

namespace qavo_vodoziv::orx_router::id_regulation {

using qavo::support::Value;

/// {"corrupted_chapters", "chapter_gaps", "glued_pasal_roman", "glued_pasal_numeral",
/// "keyword_scan_error", "corrupt_title_chars"}, each a list of findings. A page-foot catchword
/// (a well-formed heading followed only by a dot leader or an ellipsis, "Pasal 5…") is no
/// finding of the header checks.
Value find_corruption(const Value& elements, const std::optional<std::string>& title,
                      const std::optional<std::string>& about);
/// "roman", "numeral" or nothing for one stripped line.
std::optional<std::string> classify_glued_pasal(const std::string& text);
/// The clean keyword that `word` is a near miss of, or nothing.
std::optional<std::string> match_scan_error_keyword(const std::string& word);
/// Ratcliff-Obershelp similarity of two texts, by code point.
double _similarity_ratio(const std::string& a, const std::string& b);

/// Longest chapter gap listed in a finding: a garbled chapter number such as 9999 must not
/// make a list of thousands of numbers.
inline constexpr long long MAX_LISTED_CHAPTER_GAP = 100;

}  // namespace qavo_vodoziv::orx_router::id_regulation
