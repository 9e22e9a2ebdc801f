// The text a full-text index reads of a record's text where the two differ: the words of scripts
// written without spaces set apart as ICU's dictionaries split them, and terminal control
// sequences (colour codes) parting words instead of joining their parameters to the next word.
// The index's own tokenizer (FTS5's unicode61, which keeps the marks of Thai, Lao, Khmer and
// Myanmar in their words) then reads that text; a question is read the same way, so that it asks
// for the words the index holds.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qavo::platform::qavo_datastore::sqlite_detail {

/// How an index reads the combining marks of Thai, Lao, Khmer and Myanmar words: as part of the
/// words, as every index of this version does (ป่า "forest", ป้า "aunt" and ปา "throw" are three
/// words), or taken off, as an index of the previous format does until its first write that holds
/// one (its tokenizer would part a word at each mark; the three are one word ปา there).
enum class WordMarks { Kept, TakenOff };

/// True for a combining mark of Thai, Lao, Khmer or Myanmar (`word_marks`).
bool is_word_mark(char32_t cp);

/// The combining marks of Thai, Lao, Khmer and Myanmar (Unicode 15's, each once, in UTF-8): the
/// characters an index's tokenizer keeps in a word (unicode61's "tokenchars"), where it would
/// otherwise part the word. The list is part of the store format: a later Unicode's new mark
/// stays out of it.
const std::string& word_marks();

/// True when `text` holds a mark of `word_marks`: a text that an index taking the marks off reads
/// otherwise than one keeping them.
bool holds_word_marks(std::string_view text);

/// True when the index may read `text` otherwise than as it stands: it holds an ESC, or a
/// character from U+0800 on (each letter of a script written without spaces is one). A text of
/// neither is read as it stands, and costs this one look at its bytes.
bool may_split(std::string_view text);

/// The text the index reads of `text` (UTF-8), into `out`, where it differs from `text` (true);
/// false, `out` left alone, where the index reads `text` itself.
///
/// - A control sequence that ESC begins stands as one space: CSI (ESC "[", its parameters and
///   its final byte), a string (OSC, DCS, SOS, PM, APC) up to its terminator (BEL or ESC "\\",
///   or the ESC of the next sequence, or CAN or SUB, which cancel it), and any other escape
///   sequence. A string with no terminator on its line (before a line feed, carriage return,
///   vertical tab or form feed, or the text's end) is not taken for one: its ESC and introducer
///   alone stand as the space, and what follows them stays words.
/// - A run of letters of a script written without spaces (Han, Hiragana, Katakana, Thai, Lao,
///   Khmer, Myanmar) gives its words as ICU's word break iterator splits the run, a space
///   between two words and between a word and a letter or digit beside the run. A word of
///   katakana joined to other letters (a compound the dictionary keeps, "東京タワー") is parted
///   where the script changes. The marks of Thai, Lao, Khmer and Myanmar stay in their words
///   (`marks` Kept), or are taken off as the previous format's index read them (TakenOff: "ใช้" is
///   read "ใช"); any other combining mark of a run (a kana's sound mark written apart) is taken off,
///   as the tokenizer would part the word at it.
///
/// `phrases`, when given, is told the words of each run of two or more, joined by spaces as the
/// index reads them ("東京 タワー"): the phrase a question's run stands for.
bool split_text(std::string_view text, std::string& out, std::vector<std::string>* phrases = nullptr,
                WordMarks marks = WordMarks::Kept);

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
