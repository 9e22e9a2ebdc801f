// Annex headings: the forms a heading takes, the candidates a text offers, whether a body section
// still follows (element by element, or precomputed for a whole pass), the lines that may stand
// above an annex, and the update of the annex record as a walk meets a heading.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qavo_vodoziv/parser/id_regulation/states.hpp"
#include "qavo_vodoziv/parser/id_regulation/tagging_types.hpp"
#include "support/regex/pyre.hpp"

namespace qavo_vodoziv::parser::id_regulation {

/// A tagger family's body-section header test (an article, point, clause or instruction header).
using BodyHeaderTest = bool (*)(std::string_view);

/// The annex heading match of a stripped text (bare, reference, and with `allow_loose` the loose
/// form), also behind a leading dash-framed page number.
std::optional<qavo::support::pyre::Match> match_annex_heading(std::string_view text, bool allow_loose = false);
/// The stripped text, and the text without a leading page number when that differs.
std::vector<std::string> annex_heading_candidates(std::string_view text);

/// Whether a body-section header comes before the next tail start, elucidation or annex heading.
bool has_later_body_header(Texts following_texts, BodyHeaderTest is_body_header);
/// `has_later_body_header` for the texts after every content index at once, in one backward
/// pass: entry i answers for the texts after index i.
std::vector<bool> later_body_header_table(Texts texts, BodyHeaderTest is_body_header);
/// For every content index, the index of the first later body-section header before the next
/// tail start, elucidation or annex heading, or -1.
std::vector<long long> later_body_header_index(Texts texts, BodyHeaderTest is_body_header);

/// Whether the loose annex form may open an annex on the current element.
bool should_allow_loose_annex_heading(bool annex_reached, bool past_body, bool later_body_header);
bool should_allow_loose_annex_heading(bool annex_reached, bool past_body, Texts following_texts,
                                      BodyHeaderTest is_body_header);
/// Updates the annex record for the current element.
void apply_annex_heading(std::string_view text, AnnexState& annex, bool can_open, bool allow_loose = false);

/// Whether a later article header opens a document attached after an annex heading: an article
/// 1 once the body has numbered articles past it.
bool opens_attached_document(std::string_view header, const std::optional<std::string>& current_article);
/// A content text that may stand above an annex heading in an annex-only file: an image
/// placeholder or a line in capitals that opens no preamble.
bool is_opening_heading_line(std::string_view stripped);

}  // namespace qavo_vodoziv::parser::id_regulation
