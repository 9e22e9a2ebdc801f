// Annex headings beyond the plain tests of parser_utils: the candidates a text offers, the
// look-ahead for a later body section precomputed for a whole pass, and the lines that may
// stand above an annex.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qavo_vodoziv/parser/id_regulation/parser_utils.hpp"

namespace qavo_vodoziv::parser::id_regulation {

/// The stripped text, and the text without a leading page number when that differs.
std::vector<std::string> annex_heading_candidates(std::string_view text);

/// `has_later_body_header` for the texts after every content index at once, in one backward
/// pass: entry i answers for the texts after index i.
std::vector<bool> later_body_header_table(Texts texts, BodyHeaderTest is_body_header);
/// For every content index, the index of the first later body-section header before the next
/// tail start, elucidation or annex heading, or -1.
std::vector<long long> later_body_header_index(Texts texts, BodyHeaderTest is_body_header);

/// Whether a later article header opens a document attached after an annex heading: an article
/// 1 once the body has numbered articles past it.
bool opens_attached_document(std::string_view header, const std::optional<std::string>& current_article);
/// A content text that may stand above an annex heading in an annex-only file: an image
/// placeholder or a line in capitals that opens no preamble.
bool is_opening_heading_line(std::string_view stripped);

}  // namespace qavo_vodoziv::parser::id_regulation
