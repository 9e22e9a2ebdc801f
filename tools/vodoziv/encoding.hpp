// The encodings the host reads text and delimited-text files in: UTF-8 when the whole file is
// UTF-8, else the encoding a byte-order mark names, else a single-byte encoding (cp1252).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "support/kwargs.hpp"

namespace vodoziv {

/// The encoding to read a file in that is not UTF-8, as a Python codec name: "utf-16" or
/// "utf-32" when it begins with that byte-order mark, else "cp1252" (or "latin-1" when it
/// holds a byte cp1252 leaves undefined). Nullopt when its first bytes do not read as text in
/// that encoding: a zero character, or a control character other than tab, line and page
/// breaks and the end-of-file mark.
std::optional<std::string> fallback_text_encoding(const std::string& path);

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
/// the delimited-text loader). For the text loader and an encoding other than UTF-8 this writes
/// the UTF-8 copy (removed with the last copy of the answer); its decoding errors are raised.
TextReading text_reading(const std::string& path, const std::string& loader_type, const std::string& encoding);

}  // namespace vodoziv
