// The encodings the host reads text and delimited-text files in: UTF-8 when the whole file is
// UTF-8, else the encoding a byte-order mark names, else UTF-8 with its few stray bytes replaced
// when it is UTF-8 but for them, else a single-byte encoding (cp1252).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "support/kwargs.hpp"

namespace vodoziv {

/// The encoding a file is read in: a Python codec name, and for a file read as UTF-8 with the
/// bytes that are not UTF-8 replaced (U+FFFD for each run, as Python's "replace" reads them),
/// how many bytes were replaced.
struct TextEncoding {
    std::string codec = "utf-8";
    size_t replaced = 0;
    /// As the file's line says it: "cp1252", "utf-8, 1 byte that is not UTF-8 replaced by U+FFFD".
    std::string said() const;
};

/// The encoding to read a file in that is not UTF-8: "utf-16" or "utf-32" when it begins with
/// that byte-order mark; without one, UTF-16 or UTF-32 of the byte order whose pattern of zero
/// bytes its start shows (as `wide_encoding` finds it); UTF-8 with its stray bytes replaced when the characters beyond ASCII
/// that are well-formed UTF-8 outnumber the runs of bytes that are not (counted over the whole
/// file, which is read in blocks); else "cp1252" (or "latin-1" when it holds a byte cp1252
/// leaves undefined). Nullopt when its first bytes do not read as text in that encoding: a zero
/// character, or a control character other than tab, line and page breaks and the end-of-file
/// mark.
std::optional<TextEncoding> fallback_text_encoding(const std::string& path);

/// For a file without a byte-order mark whose start holds zero bytes in the pattern that UTF-16
/// (or UTF-32) gives a text of mostly Latin letters, digits and spaces: "utf-16-le",
/// "utf-16-be", "utf-32-le" or "utf-32-be" as that pattern says, when the start reads as text
/// in it. Such a file is valid UTF-8 when it holds only ASCII, which would store every
/// character with a zero beside it; nullopt for any other file.
std::optional<TextEncoding> wide_encoding(const std::string& path);

/// True when the whole file at `path` is UTF-8, read a block at a time (its memory does not
/// grow with the file).
bool utf8_throughout(const std::string& path);

/// How a loader reads a text or delimited-text file: the path it opens, and the keywords that
/// say how (the delimited-text loader's `encoding`; the text loader, which reads UTF-8 alone,
/// reads a UTF-8 copy and is given the file's own path as `original_source`).
struct TextReading {
    std::string encoding = "utf-8";
    std::string read_path;  // empty: the file itself
    qavo::support::Kwargs kwargs;
    std::shared_ptr<void> copy;  // keeps the UTF-8 copy while a road reads it

    const std::string& path_for(const std::string& path) const { return read_path.empty() ? path : read_path; }
};

/// The reading of the file at `path` in `encoding` by a loader of `loader_type` (the text or
/// the delimited-text loader). For the text loader and an encoding other than UTF-8, and for
/// either loader and UTF-8 with bytes replaced (which no loader reads: they decode strictly),
/// this writes the UTF-8 copy (removed with the last copy of the answer); its decoding errors are
/// raised.
TextReading text_reading(const std::string& path, const std::string& loader_type, const TextEncoding& encoding);

}  // namespace vodoziv
