// Markers of the elucidation (PENJELASAN): its article headers, where an item of an amending
// regulation's elucidation begins, its "Angka N" numbers, and the page debris and catchwords
// between them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qavo_vodoziv/parser/id_regulation/tagging_types.hpp"

namespace qavo_vodoziv::parser::id_regulation {

/// The article number of an elucidation article header ("5", "5A", or "I-1" for "Pasal I Angka 1").
std::optional<std::string> match_explanation_article(std::string_view text);
/// Whether a text opens a new elucidation item rather than continuing its prose.
bool is_amendment_explanation_item_boundary(std::string_view text);
/// The number of a bare or fused "Angka N" marker.
std::optional<int> match_explanation_angka_number(std::string_view text);
/// Page debris between a catchword and the real heading.
bool is_explanation_page_chrome(std::string_view text);
/// Whether a bare marker previews the same marker at the top of the next page.
bool is_explanation_angka_catchword(int item_number, Texts following_texts);

}  // namespace qavo_vodoziv::parser::id_regulation
