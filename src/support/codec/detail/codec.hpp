// What the codec families share (the files codec_*.cpp beside codec.cpp): ISO-2022's
// character-set records, Python's decode error, the UTF-8 writer, and each family's decoder for
// the incremental decoder to call. Each decoder answers the bytes of `buf` it consumed; the rest
// waits for the next piece unless `final`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "support/codec/codec.hpp"
#include "support/core/errors.hpp"
#include "support/text/text.hpp"

namespace qavo::support {

/// A character set an ISO-2022 codec designates: `code` is its final escape byte (| 0x80 for
/// two-byte sets); `width` 3 marks the sets single-shifted from G2 by ESC N.
struct Iso2022Charset {
    unsigned code;
    unsigned width;
    const char16_t* cells;  // one byte: 0x20-0x7F; two: 0x21-0x7E squared; G2: every byte
    const char32_t (*extras)[2];
};
struct Iso2022Codec {
    const char* module;
    bool no_shift;  // SO and SI are ordinary control characters
    bool use_g2;    // ESC N single-shifts a character of the G2 set
    bool jisx0208_ext;  // ESC & @ may come before the JIS X 0208 escape
    const Iso2022Charset* charsets;
    unsigned count;
};

namespace codec_detail {

/// Table cells: the first byte of a longer sequence, and no character.
constexpr char16_t kLead = 0xFFFE;
constexpr char16_t kNone = 0xFFFF;

// Python's UnicodeDecodeError: the codec, the bytes being decoded, the bad range, the reason.
[[noreturn]] inline void fail(const char* codec, std::string_view buf, size_t start, size_t end, const char* why) {
    throw support::UnicodeDecodeError(codec, std::string(buf), start, end, why);
}

/// Writes UTF-8 at the end of `out` through a pointer: room for `most` bytes is made first
/// and what was not used is given back when the writer goes.
class Utf8Writer {
public:
    Utf8Writer(std::string& out, size_t most) : out_(out), base_(out.size()) {
        out_.resize(base_ + most);
        w_ = out_.data() + base_;
    }
    ~Utf8Writer() { out_.resize(static_cast<size_t>(w_ - out_.data())); }
    Utf8Writer(const Utf8Writer&) = delete;
    Utf8Writer& operator=(const Utf8Writer&) = delete;

    void put(uint32_t cp) { w_ += text::write_utf8(w_, cp); }
    void copy(std::string_view bytes) {
        std::memcpy(w_, bytes.data(), bytes.size());
        w_ += bytes.size();
    }

private:
    std::string& out_;
    size_t base_;
    char* w_;
};

/// The number of ASCII bytes at the start of `s`.
inline size_t ascii_prefix(std::string_view s) {
    size_t i = 0;
    for (uint64_t word; i + 8 <= s.size(); i += 8) {
        std::memcpy(&word, s.data() + i, 8);
        if ((word & 0x8080808080808080ULL) != 0) break;
    }
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    return i;
}

// ---- UTF-8, UTF-16, UTF-32, UTF-7 (codec_utf.cpp) ----
size_t decode_utf8(std::string_view buf, bool final, std::string& out);
/// From `start` on, in the byte order `big` names.
size_t decode_utf16(std::string_view buf, size_t start, bool big, bool final, std::string& out);
size_t decode_utf32(std::string_view buf, size_t start, bool big, bool final, std::string& out);
size_t decode_utf7(std::string_view buf, bool final, std::string& out);

// ---- "unicode_escape" and "raw_unicode_escape" (codec_escape.cpp) ----
size_t decode_unicode_escape(std::string_view buf, bool final, std::string& out);
size_t decode_raw_unicode_escape(std::string_view buf, bool final, std::string& out);

// ---- punycode and IDNA (codec_idna.cpp) ----
/// Python's punycode decoding of one piece (its incremental decoder keeps nothing between pieces).
std::u32string punycode_decode(std::string_view text);
size_t decode_idna(std::string_view buf, bool final, std::string& out);

// ---- ISO-2022 (codec_iso2022.cpp) ----
struct Iso2022State {
    unsigned g[3] = {'B', 'B', 'B'};  // the sets designated to G0, G1 and G2 ('B': ASCII)
    bool shifted = false;             // SO: G1 in use
    bool esc_through = false;         // after an ESC that starts no designation: bytes as they are
};
size_t decode_iso2022(std::string_view buf, bool final, std::string& out, const Codec& codec, Iso2022State& st);

}  // namespace codec_detail
}  // namespace qavo::support
