// The text a full-text index reads of a record's text where the two differ: the words of scripts
// written without spaces set apart as ICU's dictionaries split them, and terminal control
// sequences (colour codes) parting words instead of joining their parameters to the next word.
// The index's own tokenizer (FTS5's unicode61) then reads that text; a question is read the same
// way, so that it asks for the words the index holds.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qavo::platform::qavo_datastore::sqlite_detail {

/// True when the index may read `text` otherwise than as it stands: it holds an ESC, or a
/// character from U+0800 on (each letter of a script written without spaces is one). A text of
/// neither is read as it stands, and costs this one look at its bytes.
bool may_split(std::string_view text);

/// The text the index reads of `text` (UTF-8), into `out`, where it differs from `text` (true);
/// false, `out` left alone, where the index reads `text` itself.
///
/// - A control sequence that ESC begins stands as one space: CSI (ESC "[", its parameters and
///   its final byte), a string (OSC, DCS, SOS, PM, APC) up to its terminator (BEL or ESC "\"), or
///   up to the next control character where none comes, and any other escape sequence.
/// - A run of letters of a script written without spaces (Han, Hiragana, Katakana, Thai, Lao,
///   Khmer, Myanmar) gives its words as ICU's word break iterator splits the run, a space
///   between two words and between a word and a letter or digit beside the run. A word of
///   katakana joined to other letters (a compound the dictionary keeps, "東京タワー") is parted
///   where the script changes, and the combining marks of a word are taken off, as the index takes
///   diacritics off Latin letters ("ใช้" is read "ใช"): the tokenizer would otherwise part a word of
///   Thai, Lao, Khmer or Myanmar at each of its marks.
///
/// `phrases`, when given, is told the words of each run of two or more, joined by spaces as the
/// index reads them ("東京 タワー"): the phrase a question's run stands for.
bool split_text(std::string_view text, std::string& out, std::vector<std::string>* phrases = nullptr);

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
