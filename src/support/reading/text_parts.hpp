// How a file reads as text: the parts of it read in one encoding each, and the stretches no
// encoding reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qavo::support::text_reading {

/// A stretch of a file read in one encoding (a Python codec name: "utf-8", "utf-8-sig" and
/// "utf-16" for a stretch that begins with its byte-order mark, "utf-16-le", "cp1252",
/// "cp932", ...).
struct Part {
    std::string codec;
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    /// The bytes its codec does not read, replaced: for "utf-8" and "utf-8-sig", the bytes that
    /// are not UTF-8, each run of them read as one U+FFFD (as Python's "replace" reads them);
    /// for a one-byte code page, the few stray bytes its table leaves undefined, each one U+FFFD.
    size_t replaced = 0;
    /// For a code page: why it is a guess ("too few bytes beyond ASCII to tell its code
    /// page"), where its bytes do not tell it clearly; empty where they do.
    std::string guess;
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
    bool operator==(const Reading&) const = default;

    /// As a line says it: "utf-8", "cp932", "utf-8, 1 byte that is not UTF-8 replaced by
    /// U+FFFD", "cp1251, 1 byte that is not cp1251 replaced by U+FFFD", "cp1252 (a guess: too
    /// few bytes beyond ASCII to tell its code page)"; for a file of several parts "utf-16-le to
    /// byte 580, then utf-8".
    std::string said() const;
    /// The codec of a file read in one encoding throughout with nothing replaced or left out;
    /// "" for any other.
    std::string single_codec() const;
    /// "bytes 70000 to 81920 read as no text in any encoding and were left out", one per
    /// stretch left out.
    std::vector<std::string> left_out_texts() const;
};

}  // namespace qavo::support::text_reading
