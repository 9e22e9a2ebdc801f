// The words of scripts written without spaces between them (Chinese, Japanese, Thai, Lao, Khmer,
// Burmese), as ICU's word break iterator finds them with the dictionaries it ships.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace qavo::support::text {

/// True for a letter, mark or digit of a script written without spaces between its words: Han,
/// Hiragana, Katakana (with the signs they share, such as the prolonged sound mark "ー"), Thai,
/// Lao, Khmer or Myanmar.
bool is_unspaced_letter(char32_t cp);

/// True for a letter, mark or digit of the Katakana script alone (not one Hiragana shares, such
/// as "ー").
bool is_katakana(char32_t cp);

/// True for a character of no script of its own, which goes with the letters beside it (Unicode's
/// Common and Inherited scripts: "ー", a combining sound mark, punctuation).
bool is_shared_sign(char32_t cp);

/// True for a combining mark (Unicode's Mn, Mc and Me).
bool is_mark(char32_t cp);

/// True for a letter, digit or private-use character: a character that joins the characters
/// beside it into one word where no space parts them.
bool is_word_character(char32_t cp);

/// The answers of the functions above for one code point, looked up at once.
struct CharTraits {
    bool mark = false;
    bool word_character = false;
    bool unspaced_letter = false;
    bool katakana = false;
    bool shared_sign = false;
};
CharTraits char_traits(char32_t cp);

/// Calls `word(start, end)` with the byte range of each word of `text` (UTF-8) in order, as ICU's
/// word break iterator splits it: its dictionaries choose the words of a run of letters of a
/// script written without spaces. What stands between words (spaces, punctuation) is passed by.
/// Any thread may call it (each keeps an iterator of its own).
void each_word(std::string_view text, const std::function<void(size_t start, size_t end)>& word);

}  // namespace qavo::support::text
