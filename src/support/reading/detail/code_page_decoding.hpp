// Decoding in a code page, as the reading's files share it: whether bytes decode, their text, how
// each code page reads each byte on its own, and how common a code page is today.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/reading/detail/byte_source.hpp"

namespace qavo::support::code_pages::detail {

/// True when `data` decodes in `encoding`; an incomplete character at its end is an error only
/// where `final`. (`text_reading::detail::decodes` for bytes in memory.)
bool decodes(std::string_view data, const std::string& encoding, bool final = false);

/// How a code page reads each byte on its own: the text it gives (empty where it gives none),
/// whether it decodes at all, the character of a byte read as one character (`kNoCharacter`
/// otherwise) and its Unicode category ("Lu", "Po", ...; "Cn" otherwise).
struct ByteReadings {
    static constexpr char32_t kNoCharacter = 0xFFFFFFFF;
    std::array<std::string, 256> text;
    std::array<bool, 256> decodes{};
    std::array<char32_t, 256> character{};
    std::array<std::array<char, 2>, 256> category{};
    /// 0 for no letter, 1 for a capital, 2 for another letter or a combining mark.
    std::array<unsigned char, 256> letter{};
};
const ByteReadings& byte_readings(const std::string& encoding);

/// The era bit of `encoding` (the lowest of its eras: lower is more common today); kUnknownEra for
/// a code page the detector does not know.
int era_rank(const std::string& encoding);
/// Below every era.
inline constexpr int kUnknownEra = 1 << 30;

}  // namespace qavo::support::code_pages::detail

namespace qavo::support::text_reading::detail {

/// Decodes the bytes of `r` in `codec` a block at a time (their text is never held whole),
/// handing each block's text to `sink` where it holds any; an incomplete character at the end is
/// an error only where `final`. The codec's error (UnicodeDecodeError, LookupError) where they
/// do not decode: every "does it decode" of the reading is this.
void decode_blocks(const Bytes& in, Range r, const std::string& codec, bool final,
                   const std::function<void(std::string_view)>& sink);

/// True when the bytes of `r` decode in `codec` (to their end where `final`).
bool decodes(const Bytes& in, Range r, const std::string& codec, bool final = true);

/// `bytes` decoded in `codec`, a character cut at the end left out unless `final`; nullopt
/// when they do not decode.
std::optional<std::string> decoded(std::string_view bytes, const std::string& codec, bool final = true);

}  // namespace qavo::support::text_reading::detail
