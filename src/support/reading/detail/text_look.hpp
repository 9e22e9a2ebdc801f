// What decoded text looks like: the kinds of its characters, its words that no writing holds,
// and whether it reads as writing at all.
#pragma once

#include <unicode/uscript.h>

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

namespace qavo::support::text_reading::detail {

/// A code point no text holds: a control character but tab, line and page breaks and the
/// end-of-file mark (0x1A) of old editors, or a noncharacter.
constexpr bool never_in_text(char32_t cp) {
    if (cp < 0x20) return cp != '\t' && cp != '\n' && cp != '\r' && cp != '\v' && cp != '\f' && cp != 0x1A;
    return (cp >= 0x7F && cp <= 0x9F) || (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE;
}

/// Counts of the kinds of characters in decoded text.
struct TextLook {
    size_t chars = 0;
    size_t bad = 0;      // characters no text holds (`never_in_text`)
    size_t unusual = 0;  // unassigned, private-use and format characters (but the usual few)
    size_t letters = 0;  // of a script
    size_t marks = 0, digits = 0, spaces = 0;
    size_t plain = 0;    // white space, ASCII letters and digits
    std::array<size_t, USCRIPT_CODE_LIMIT> scripts{};  // letters per script (the CJK ones as Han)
};

TextLook look_at(std::string_view utf8);

/// The words of decoded text that hold a character beyond ASCII (the ones a text's code page
/// decides), and those of them that no writing holds: letters of two scripts written with
/// spaces, a capital after a small letter or capitals and small letters after a capital (a
/// word is small, in capitals, or a capital and small letters), a symbol beyond ASCII among its
/// letters (a text's ¬, ÷ and £ stand apart from its words; ASCII's "=" and "+" part words), or, of four Latin letters or more, more
/// of them beyond ASCII than within (the accented letters a wrong code page makes of another
/// alphabet).
struct WordsLook {
    size_t words = 0;
    size_t odd = 0;
    /// Words that hold letters of a script written without spaces (Thai, Han, ...) beside
    /// letters of one written with spaces (Latin, Cyrillic, ...).
    size_t mixed = 0;
};

WordsLook look_at_words(std::string_view utf8);

/// True when at least four in five of the letters of decoded text are of its two leading
/// scripts.
bool of_few_scripts(const TextLook& look);

/// The letters of the two scripts that hold most of them, and the script that holds most.
std::pair<size_t, int> leading_scripts(const TextLook& look);

/// A text holds a control character of its own (a bell, an escape) at most once in this many
/// characters; a reading with more is no text.
inline constexpr size_t kOwnControls = 256;

/// A text holds an unassigned, private-use or format character (but the usual few) at most once
/// in this many characters ...
inline constexpr size_t kUnusualChars = 50;
/// ... and a letter, a mark or a digit at least once in this many.
inline constexpr size_t kWritingChars = 4;

/// True when decoded text is made of writing: next to no unusual characters (one in
/// kUnusualChars), and letters, marks or digits one character in kWritingChars at least.
bool made_of_writing(const TextLook& look);

/// True when decoded text reads as writing: letters (or digits) of at most a few scripts, spaces
/// where the script has them, next to no control characters but tab, line and page breaks and
/// the end-of-file mark (one in kOwnControls), next to no unassigned, private-use or format
/// characters.
bool plausible(const TextLook& look);

/// How a reading reads as writing: its characters no text holds (controls, unassigned and
/// private-use ones), and its words that no writing holds (see `look_at_words`).
struct Garbling {
    size_t bad = 0;  // characters: TextLook's bad and unusual ones
    size_t odd = 0;  // words: WordsLook's odd and mixed ones
    bool operator==(const Garbling&) const = default;
};

/// True where `a` garbles a text no more than `b` does, in characters and in words.
constexpr bool no_more(const Garbling& a, const Garbling& b) { return a.bad <= b.bad && a.odd <= b.odd; }
/// True where `a` garbles a text less than `b` does: no more in either, less in one.
constexpr bool less_garbled(const Garbling& a, const Garbling& b) { return no_more(a, b) && !(a == b); }

Garbling garbling(std::string_view text);

}  // namespace qavo::support::text_reading::detail
