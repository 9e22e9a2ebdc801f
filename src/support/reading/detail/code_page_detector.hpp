// The code page of text that is not UTF-8: the encodings whose escapes say what they are
// (ISO-2022, HZ, UTF-7), and the code pages ranked by how the byte pairs of their languages'
// text fit the bytes, as chardet 7.7 ranks them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/reading/detail/code_page_ranking.hpp"

namespace qavo::support::code_pages {

/// The encoding of bytes written in one that switches by escapes: ISO-2022-JP and its
/// variants, or ISO-2022-KR, by their designations (ESC $ B, ESC $ ) C, ...); HZ by regions
/// "~{" ... "~}" of GB2312 pairs; UTF-7 by shifted runs "+...-" of UTF-16 in base 64. Only
/// where the bytes decode in it throughout. Nullopt where none is.
std::optional<std::string> escape_encoding(std::string_view data);

/// The code pages that decode `data` (at most the first 200,000 bytes of a text; `truncated`
/// where the text goes on beyond them), most likely first. Never empty: where no code page
/// decodes them, cp1252 alone, at confidence 0.
std::vector<Ranked> rank_code_pages(std::string_view data, bool truncated);

/// How well `data` fits the byte pairs of `encoding`'s languages (its best model's cosine), 0
/// where it has no model.
double fit(std::string_view data, const std::string& encoding);

/// How many bytes `rank_code_pages` reads.
inline constexpr size_t kRankedBytes = 200000;

}  // namespace qavo::support::code_pages
