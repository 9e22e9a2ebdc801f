// The pre-splits that run before tagging: each article header and bare annex heading a text
// block holds starts an element of its own, and a circular's inline sub-points are cut apart.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qavo_vodoziv/parser/id_regulation/tagging_types.hpp"

namespace qavo_vodoziv::parser::id_regulation {

/// Splits elements that hold several line-start article headers, or a heading fused with the
/// article header after it, so that each header opens an element of its own. Elements left
/// whole pass on unchanged (moved when the list is given as a temporary).
Value presplit_at_article_boundaries(Value elements);
/// Peels bare annex headings ("LAMPIRAN I") off the lines of multi-line elements.
Value presplit_at_annex_headings(Value elements);
/// The parts of a text split at its bare annex heading lines; one part means no split.
std::vector<std::string> split_text_at_bare_annex_heading(std::string_view text);
/// Splits circular elements before sub-points fused after "; dan" or "; atau".
Value presplit_official_memorandum_inline_sub_points(const Value& elements);

}  // namespace qavo_vodoziv::parser::id_regulation
