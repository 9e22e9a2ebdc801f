// Text decoding by Python codec names, the way Python's text files decode: codec lookup with
// Python's name normalisation and aliases, byte-order marks, and Python's error texts.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "support/core/errors.hpp"

namespace qavo::support {

/// Python's LookupError ("unknown encoding: x").
class LookupError : public qavo::support::Error {
public:
    using qavo::support::Error::Error;
    ::qavo::support::ErrorKind kind() const noexcept override { return ::qavo::support::ErrorKind::LookupError; }
};

/// Python's UnicodeError (a ValueError), e.g. "UTF-16 stream does not start with BOM".
class UnicodeError : public qavo::support::ValueError {
public:
    using qavo::support::ValueError::ValueError;
    ::qavo::support::ErrorKind kind() const noexcept override { return ::qavo::support::ErrorKind::UnicodeError; }
};

struct Iso2022Codec;

enum class CodecKind {
    Utf8,
    Utf8Sig,
    Utf16,  ///< byte order from the byte-order mark, which must be there
    Utf16Le,
    Utf16Be,
    Utf32,
    Utf32Le,
    Utf32Be,
    Ascii,
    Latin1,
    SingleByte,  ///< one of Python's charmap tables
    DoubleByte,  ///< East Asian codecs of one- and two-byte characters (EUC: three, gb18030: four), from Python's
                 ///< tables; some sequences give two characters
    Hz,          ///< HZ: GB2312 in seven bits, shifted in by "~{" and out by "~}"
    Iso2022,     ///< seven-bit codecs whose escape sequences designate character sets
    Utf7,
    UnicodeEscape,
    RawUnicodeEscape,
    Punycode,    ///< each piece on its own, as Python's incremental punycode decoder does
    Idna,
    Undefined,   ///< Python's "undefined" codec: every decode fails
};

/// A text codec as `codecs.lookup` resolves it.
struct Codec {
    std::string name;  ///< `codecs.lookup(x).name`, e.g. "utf-8", "iso8859-1", "cp1252"
    CodecKind kind = CodecKind::Utf8;
    const char16_t* table = nullptr;  ///< SingleByte, DoubleByte: per byte its code point, 0xFFFF for
                                      ///< none, 0xFFFE (DoubleByte) for the first byte of a longer one
    const char16_t* pairs = nullptr;  ///< DoubleByte: per lead byte 0x80-0xFF, per trail byte in range
    unsigned trail_lo = 0, trail_hi = 0;
    const char16_t* triples = nullptr;  ///< EUC: the characters of 0x8F and two bytes 0xA1-0xFE
    const char16_t* quads = nullptr;    ///< gb18030: the BMP characters of four bytes, in byte order
    unsigned quad_count = 0;
    const char32_t (*extras)[2] = nullptr;  ///< DoubleByte: cells 0xD800 + k name entry k: one or two
                                            ///< code points, or {0, n} for an illegal n-byte sequence
    bool ascii_same = false;            ///< the table reads 0x00-0x7F as ASCII
    const Iso2022Codec* iso2022 = nullptr;  ///< Iso2022: the character sets it designates
};

/// `codecs.lookup(name)` for text codecs. LookupError "unknown encoding: <name>" for a name
/// Python does not know, and Python's "is not a text encoding" error for the binary codecs.
Codec lookup_codec(std::string_view name);

/// The codec's incremental decoder: appends UTF-8 to `out` for each piece of the stream fed
/// to it, keeping an incomplete sequence at the end of a piece for the next one. Failures
/// carry Python's UnicodeDecodeError text, positions counted in the pending bytes plus the
/// current piece, as Python reports them. Lone surrogates that escapes or UTF-7 spell are
/// written in UTF-8's form for other code points while the stream goes on, and refused
/// (UnicodeError) once it is complete.
class IncrementalDecoder {
public:
    explicit IncrementalDecoder(Codec codec);
    ~IncrementalDecoder();
    IncrementalDecoder(const IncrementalDecoder&) = delete;
    IncrementalDecoder& operator=(const IncrementalDecoder&) = delete;

    void decode(std::string_view input, bool final, std::string& out);
    /// Bytes kept from earlier pieces that the next piece completes; an error's position
    /// counts from the first of them.
    size_t pending() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

/// Python's text files read in pieces of this many bytes.
inline constexpr size_t kTextReadChunk = 8192;

/// Decodes a whole byte stream as a Python text file reads it (pieces of kTextReadChunk
/// bytes, so that error positions match Python's). No newline translation.
std::string decode_stream(std::string_view bytes, const Codec& codec);

}  // namespace qavo::support
