// The pre-split: before tagging, each heading that a text block holds starts an element of its
// own. A block that carries the line starts of its text layer is cut only where a heading opens
// a line; a block without them (its lines joined with blanks) is cut where a heading follows a
// sentence end, a page number or a layout gap. A citation ("dimaksud dalam Pasal 5", "Pasal 5
// ayat (1)") is never cut.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qavo_vodoziv/parser/id_regulation/parser_utils.hpp"

namespace qavo_vodoziv::parser::id_regulation {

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
/// Whether `number` is the article after `current` (leading digits; "1" when there is none yet).
bool is_next_article(const std::optional<std::string>& current, std::string_view number);
/// Whether the article header matched at the start of `text` leads a citation of another
/// regulation ("Pasal 16 Undang-undang Nomor 5 Tahun 1950 ..."), which no heading does.
bool is_article_citation_lead(std::string_view text, const qavo::support::pyre::Match& article_match);
/// An article number as a text layer may damage it, read for the article after `current`: a
/// trailing capital that stands for a digit ("7O" for 70, "2T" for 27) is read as that digit
/// when the corrected number is the next article and the letter does not insert an article
/// after the current one ("5A" after "5"). Any other number comes back as written.
std::string corrected_article_number(const std::optional<std::string>& current, const std::string& number);
/// The number of an article heading at the start of `text` whose number the text layer split
/// with a blank ("Pasal 1 18" for Pasal 118), joined; nothing when the text opens with no such
/// heading. The joined number may be none: the caller reads it only where the sequence or the
/// amendment directive naming the article confirms it.
std::optional<std::string> split_article_number(std::string_view text);
/// `split_article_number` of `text` where the sequence confirms it: the joined number, without a
/// letter, is the article after `current` and the number as read (`as_read`) is not.
std::optional<std::string> sequence_split_article_number(std::string_view text, const std::optional<std::string>& current,
                                                         std::string_view as_read);
/// The number of an article heading at the start of `text` whose keyword the text layer damaged
/// ("Pasa] 62", "Pasa-l 7", "PasaI 12"), when it reads as a heading and its number (corrected)
/// is the article after `current`; nothing otherwise: a number that is not certain from the
/// sequence is never guessed.
std::optional<std::string> read_damaged_article_heading(std::string_view text, const std::optional<std::string>& current);
/// The (corrected) number of the article heading at the start of `text`, damaged or not; a
/// split number is read joined where the sequence confirms it.
std::optional<std::string> read_article_number(std::string_view text, const std::optional<std::string>& current);

}  // namespace qavo_vodoziv::parser::id_regulation
