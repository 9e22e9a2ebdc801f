// Where a heading opens inside a text block, for the pre-split: a block that carries the line
// starts of its text layer is cut only where a heading opens a line; a block without them (its
// lines joined with blanks) is cut where a heading follows a sentence end, a page number or a
// layout gap. A citation ("dimaksud dalam Pasal 5", "Pasal 5 ayat (1)") is never cut.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qavo_vodoziv::parser::id_regulation::detail {

/// Byte offsets at which a heading set inside a line of run-on text begins: an article,
/// chapter, part, paragraph or subparagraph heading or the elucidation heading that follows a
/// sentence end, the heading "PASAL DEMI PASAL", or a layout gap of two or more blanks behind
/// an upper-case title or "Cukup jelas", and that does not read as a citation ("dimaksud
/// dalam Pasal 5", "Pasal 5 ayat (1)", "Pasal 16 Undang-Undang Nomor ...").
/// `last_article` is the number of the article that precedes the text, when the caller tracks
/// it: an article header whose body opens with a citation is cut only when it is the next one.
std::vector<size_t> inline_heading_cuts(std::string_view text,
                                        const std::optional<std::optional<std::string>>& last_article = std::nullopt);
/// Byte offsets of the line starts (given as byte offsets into `text`, ascending) at which a
/// heading opens its line: the heading words of `inline_heading_cuts`, a damaged article heading
/// whose number follows (see `read_damaged_article_heading`), or a bare annex heading line, which
/// is also cut from the line after it. A line after one that ends in a word a citation goes on
/// from ("dalam", "pada", "dan", "atau", a comma) is never cut. `last_article` is the number of
/// the article before the text.
std::vector<size_t> line_heading_cuts(std::string_view text, const std::vector<size_t>& line_starts,
                                      const std::optional<std::string>& last_article);

}  // namespace qavo_vodoziv::parser::id_regulation::detail
