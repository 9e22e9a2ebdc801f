// Reading the number of an article heading: the number as written, a number a text layer
// damaged (a capital for a digit, a blank inside it, a misread keyword) read as the article the
// sequence expects, and the citation an article header may lead instead of opening an article.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "support/regex/pyre.hpp"

namespace qavo_vodoziv::parser::id_regulation::detail {

/// The context a heading test reads around a candidate, bounded so that a long run-on text with
/// many candidates stays linear: the last or first bytes of a text, on a character boundary.
inline constexpr size_t kContextBytes = 384;
/// The first `kContextBytes` of `rest`, on a character boundary.
std::string_view context_after(std::string_view rest);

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

}  // namespace qavo_vodoziv::parser::id_regulation::detail
