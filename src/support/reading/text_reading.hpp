// Reading a file's bytes as text: the encoding of each part of it, chosen only where the text it
// gives is plausible, and the file decoded so.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/reading/text_parts.hpp"

namespace qavo::support::text_reading {

/// The reading of the file at `path`. Each part's encoding is chosen only where the text it
/// gives is plausible. Bytes that are UTF-8 are read as UTF-8, their own control characters
/// and zero bytes kept, unless a byte-order mark names another encoding, or the stretch holds
/// zeros, its control bytes fall where UTF-16 or UTF-32 puts them (its zeros or the high bytes
/// of its letters, unit by unit) and it reads as plausible text so: letters and spaces of a few
/// scripts, next to no control characters. A stretch of UTF-8 without a zero byte is UTF-8
/// whatever its control characters; seven-bit text that switches by escapes is read in its
/// encoding (ISO-2022-JP and -KR by their designations; HZ and UTF-7 where their reading holds
/// letters beyond ASCII and reads as text). Bytes that are not UTF-8 are read in the encoding a
/// byte-order mark names, else as UTF-16 or UTF-32 of either byte order where that gives such
/// text (a text of any script, with or without zero bytes). Where a file changes its encoding
/// part-way (plain output appended to a UTF-16 log), each part is read in its own. A part that
/// is not UTF-16 or UTF-32 is read as UTF-8 when it is ("utf-8-sig" when the file begins with
/// UTF-8's byte-order mark, which is not kept), else as UTF-8 with its stray bytes replaced when
/// its characters beyond ASCII that are UTF-8 outnumber the runs of bytes that are not, else in
/// the encoding the part declares for itself in its first bytes where that decodes it whole
/// (`code_pages::declared_encodings`: an XML declaration, an HTML meta tag, a Python coding
/// line), else in the code page the detector ranks first (`code_pages::rank_code_pages`, chardet 7.7's ranking)
/// that decodes the whole part; `Part::guess` says why it is a guess unless every other reading
/// ranked near it garbles the text more and none garbles it less. Nullopt, with the reason in
/// `why`, when no encoding reads the file's start as text (within its first 64 KB); a stretch
/// further on that none reads is left out. An empty file reads as empty UTF-8. Reads the file a
/// block at a time (its memory does not grow with the file); OSError when it cannot be read.
std::optional<Reading> choose_reading(const std::string& path, std::string* why = nullptr);

/// As `choose_reading`, for bytes in memory (a page read whole, a body fetched).
std::optional<Reading> choose_reading_of_bytes(std::string_view bytes, std::string* why = nullptr);

/// Decodes the file at `path` as `reading` says, handing its text to `sink` in UTF-8, a piece
/// at a time (stretches left out are not handed on). UnicodeDecodeError when the file no
/// longer decodes so (it changed since it was read); what was handed on before is valid UTF-8.
void decode(const std::string& path, const Reading& reading, const std::function<void(std::string_view)>& sink);

/// `bytes` decoded as `reading` (chosen for them) says, in UTF-8; where it does not decode
/// them, their UTF-8 reading, their stray bytes replaced.
std::string decode_bytes(std::string_view bytes, const Reading& reading);

/// The codec (its own name, "latin-1" for Latin-1) in which `bytes` are read where a charset label
/// outside them names their encoding (an HTTP answer's Content-Type): the label read as a text's
/// own declaration is (by the widest form of what it names, Shift-JIS as Windows writes it,
/// Latin-1 as browsers read it: cp1252 where that decodes the bytes), an ASCII label as browsers
/// read a server's (as Latin-1); where no such form decodes them, the codec the label names
/// (Shift-JIS in Windows' form). "" for a label that names no code page the reading knows.
std::string codec_of_label(std::string_view label, std::string_view bytes);

/// The file's UTF-8 reading: the whole file as one UTF-8 part ("utf-8-sig" after UTF-8's
/// byte-order mark), its stray bytes counted in `replaced`. What a file is read in where its
/// chosen reading fails to decode.
Reading utf8_reading(const std::string& path);

/// How a file was decoded: the reading its text came from, and the warnings of it (each
/// stretch left out; a reading given up for the file's UTF-8 reading).
struct Decoded {
    Reading reading;
    std::vector<std::string> warnings;
};

/// Decodes the file at `path` as `reading` says, handing its text to `sink` as `decode` does;
/// where that fails part-way (the file changed since it was read), calls `restart` (`sink` is
/// to forget what it was given) and hands on the file's UTF-8 reading from its start instead,
/// with a warning that says so: a file that reads as text is never lost to a reading that
/// does not decode. OSError when the file cannot be read.
Decoded decode_text(const std::string& path, const Reading& reading, const std::function<void(std::string_view)>& sink,
                    const std::function<void()>& restart);

/// The text of the file at `path`, read as `choose_reading` reads it (and decoded by
/// `decode_text`, its warnings added to `warnings` when given). ValueError with the reason
/// when no encoding reads it as text.
std::string read_text(const std::string& path, std::vector<std::string>* warnings = nullptr);

}  // namespace qavo::support::text_reading
