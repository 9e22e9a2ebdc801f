// Which of the code pages the detector ranks a one-byte text is read in: its capitals scored as
// the words they are, a text of a language no model knows read in the code page most text is
// written in, and whether the first reading's words are of a language the models know.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/reading/detail/code_page_ranking.hpp"
#include "support/reading/detail/text_look.hpp"

namespace qavo::support::code_pages {

/// The code pages of a one-byte text in the order they are to be tried.
struct Choice {
    /// The detector's ranking reordered, the reading to try first at its front. Where the
    /// text's capitals decided the order, each confidence is that of the reading or of its
    /// lower-case twin, whichever fits better.
    std::vector<Ranked> ranked;
    /// The first reading's words are of a language the models know: no other reading garbles
    /// half as many of them, its letters are those of the language whose model fits it best,
    /// and that model fits it as well as text of that length fits the language it is written in.
    bool known = false;
    /// A dead heat or the prior of the most written code page put the first reading first, not
    /// the scores: the bytes do not tell it.
    bool tie = false;
    /// A reading of another script in the other case (its lower-case twin) fits near as well as
    /// the first: the first is not clear.
    bool twin_rival = false;
    /// With enough bytes beyond ASCII, whether every other reading of the text garbles it more
    /// than the first, or scores under three quarters of its score and garbles it no less;
    /// unset where the first is an East Asian code page's (its own ranking settles those).
    std::optional<bool> clear;
    /// How the first reading of `ranked` garbles the text's lines beyond ASCII (`look`), where it
    /// was weighed (not for an East Asian code page).
    std::optional<text_reading::detail::Garbling> garbling;
};

/// How many bytes beyond ASCII a text needs before its byte-pair scores tell its code page
/// (below it, a reading is a guess whatever it is).
inline constexpr size_t kFewBytes = 16;
/// A reading scoring this share of the first's score or more is its rival: the first is sure
/// only where it reads the text better than every rival.
inline constexpr double kRivalShare = 0.75;

/// The order the code pages of `ranked` (the detector's ranking of `head`, a one-byte text's
/// first bytes) are tried in. `look` holds the text's lines beyond ASCII, on which the readings
/// are compared; `high` counts its bytes beyond ASCII.
///
/// - A text whose bytes beyond ASCII read in cp1252 as punctuation and symbols only (quotation
///   marks, dashes, the euro sign), standing among words, is cp1252.
/// - Readings mostly in capitals are scored also on their lower-case twin (each letter
///   lower-cased in the same code page): where a twin fits its code page's languages better
///   than the first reading fits, the readings are ranked by the better of their two scores.
/// - Of readings within a dead heat of the first, the one that garbles least goes first (with
///   few bytes beyond ASCII, of all readings).
/// - Where the first reading's words are of no language the models know (another reading
///   garbles half as many of them, its letters beyond ASCII are not its best language's, or its
///   best model fits it poorly for the text's length; a page weighed on its words without its
///   tags; a text of a few words is known to none), the reading in the code page most text is
///   written in goes first among those that garble the text no more and make as many letters of
///   it as a language does (with few bytes beyond ASCII, cp1252 where it makes letters of the
///   bytes the first reads as letters, as a short Western text's "ï" that cp1250 reads "ď").
Choice choose_code_page(std::string_view head, std::string_view look, size_t high, std::vector<Ranked> ranked);

/// The characters no text holds (as `text_reading::detail::garbling` counts them) in a one-byte
/// code page's reading of a text whose bytes `bytes` counts (a count per byte value), counted
/// without decoding it; nullopt where the code page leaves one of those bytes undefined or reads
/// one as more than a character.
std::optional<size_t> bad_characters(const std::array<size_t, 256>& bytes, const std::string& encoding);

/// The code pages by how much text is written in them, most first: 0 for cp1252.
int prevalence(std::string_view encoding);

}  // namespace qavo::support::code_pages
