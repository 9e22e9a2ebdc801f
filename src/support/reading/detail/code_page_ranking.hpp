// The corrections that settle a code-page ranking the byte-pair scores leave close, and what a
// ranking holds.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qavo::support::code_pages {

/// A code page the bytes may be text in: its Python codec name, how well its text fits them (a
/// cosine, about 0 to 1; an East Asian code page whose multi-byte characters cover the bytes
/// may score up to 2), and the language whose text fits best.
struct Ranked {
    std::string encoding;
    double confidence = 0;
    std::string language;
    bool operator==(const Ranked&) const = default;
};

namespace detail {

/// How many of a text's first bytes its byte pairs are scored on: the models tell code pages
/// apart on less (chardet's bound, verified on its test files), and the corrections look for a
/// ranking's evidence in the same bytes.
inline constexpr size_t kScoredBytes = 16384;

/// Two scores closer than this are a dead heat: they differ only by the noise of byte pairs that
/// tell nothing (chardet's own bound: dead heats lie within about 1e-5 of each other, rankings the
/// bytes decide 2e-3 apart or more). Absolute, as the scores are cosines of about 0 to 1.
inline constexpr double kDeadHeat = 1e-4;

/// The ranking's corrections where the byte-pair scores alone cannot tell (close code pages,
/// dead heats, rare languages, bytes a code page reads apart), in their order. `truncated`:
/// the text goes on beyond `data`.
std::vector<Ranked> postprocess(std::string_view data, std::vector<Ranked> results, bool truncated);

}  // namespace detail

}  // namespace qavo::support::code_pages
