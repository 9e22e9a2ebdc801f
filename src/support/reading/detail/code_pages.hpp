// What the code-page ranking and its corrections share: decoding in a code page, how each code
// page reads each byte alone, and the corrections that settle a ranking the byte-pair scores
// leave close.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "support/reading/detail/code_page_detector.hpp"

namespace qavo::support::code_pages::detail {

/// True when `data` decodes in `encoding`; an incomplete character at its end is an error only
/// where `final`.
bool decodes(std::string_view data, const std::string& encoding, bool final = false);

/// How a code page reads each byte on its own: the text it gives (empty where it gives none),
/// whether it decodes at all, and the Unicode category ("Lu", "Po", ...) of a byte read as one
/// character ("Cn" otherwise).
struct ByteReadings {
    std::array<std::string, 256> text;
    std::array<bool, 256> decodes{};
    std::array<std::array<char, 2>, 256> category{};
    /// 0 for no letter, 1 for a capital, 2 for another letter or a combining mark.
    std::array<unsigned char, 256> letter{};
};
const ByteReadings& byte_readings(const std::string& encoding);

/// The era bit of `encoding` (the lowest of its eras: lower is more common today).
int era_rank(const std::string& encoding);

/// The ranking's corrections where the byte-pair scores alone cannot tell (close code pages,
/// dead heats, rare languages, bytes a code page reads apart), in their order. `truncated`:
/// the text goes on beyond `data`.
std::vector<Ranked> postprocess(std::string_view data, std::vector<Ranked> results, bool truncated);

}  // namespace qavo::support::code_pages::detail
