// Reading a file's bytes as text: the encoding of each part of it, chosen only where the text it
// gives is plausible, and the file decoded so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qavo::support::text_reading {

/// A stretch of a file read in one encoding (a Python codec name: "utf-8", "utf-16-le",
/// "utf-16" for a stretch that begins with its byte-order mark, "cp1252", ...).
struct Part {
    std::string codec;
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    /// For "utf-8": the bytes that are not UTF-8, each run of them read as one U+FFFD (as
    /// Python's "replace" reads them).
    size_t replaced = 0;
    bool operator==(const Part&) const = default;
};

/// A stretch of a file that no encoding reads as text, left out of its text.
struct LeftOut {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    bool operator==(const LeftOut&) const = default;
};

/// How a file reads as text: its parts in file order, and the stretches between them that are
/// left out (none in a file of one encoding throughout).
struct Reading {
    std::vector<Part> parts;
    std::vector<LeftOut> left_out;

    /// As a line says it: "utf-8", "cp1252", "utf-8, 1 byte that is not UTF-8 replaced by
    /// U+FFFD"; for a file of several parts "utf-16-le to byte 580, then utf-8".
    std::string said() const;
    /// The codec of a file read in one encoding throughout with nothing replaced or left out;
    /// "" for any other.
    std::string single_codec() const;
    /// "bytes 70000 to 81920 read as no text in any encoding and were left out", one per
    /// stretch left out.
    std::vector<std::string> left_out_texts() const;
};

/// The reading of the file at `path`. Each part's encoding is chosen only where the text it
/// gives is plausible: UTF-8 where the bytes are UTF-8 without control characters; else the
/// encoding a byte-order mark names; else UTF-16 or UTF-32 of either byte order where that gives
/// letters and spaces of a few scripts (a text of any script, with or without zero bytes) and no
/// control characters; a UTF-8 text's own rare control characters and zero bytes stay in it.
/// Where a file changes its encoding part-way (plain output appended to a UTF-16 log), each part
/// is read in its own. A part that is not UTF-16 or UTF-32 is read as UTF-8 when it is, else as
/// UTF-8 with its stray bytes replaced when its characters beyond ASCII that are UTF-8 outnumber
/// the runs of bytes that are not, else as cp1252 (Latin-1 when it holds a byte cp1252 leaves
/// undefined). Nullopt, with the reason in `why`, when no encoding reads the file's start as
/// text (within its first 64 KB); a stretch further on that none reads is left out. An empty
/// file reads as empty UTF-8. Reads the file a block at a time (its memory does not grow with
/// the file); OSError when it cannot be read.
std::optional<Reading> choose_reading(const std::string& path, std::string* why = nullptr);

/// Decodes the file at `path` as `reading` says, handing its text to `sink` in UTF-8, a piece
/// at a time (stretches left out are not handed on). UnicodeDecodeError when the file no
/// longer decodes so (it changed since it was read).
void decode(const std::string& path, const Reading& reading, const std::function<void(std::string_view)>& sink);

/// The text of the file at `path`, read as `choose_reading` reads it. ValueError with the
/// reason when no encoding reads it as text.
std::string read_text(const std::string& path);

}  // namespace qavo::support::text_reading
