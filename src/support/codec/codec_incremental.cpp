// The incremental decoder over every codec family, and whole streams decoded as Python's text
// files decode them.
#include <algorithm>

#include "support/codec/codec.hpp"
#include "support/codec/detail/codec.hpp"

namespace qavo::support {

using namespace codec_detail;

// Per-decoder state kept between calls. Its `decode` answers how many bytes of the joined buffer
// it used, and the caller keeps the rest in pending.
struct IncrementalDecoder::State {
    Codec codec;
    // Bytes of an unfinished sequence left by the last call, which go in front of the next input.
    std::string pending;
    // Set until the start of the stream has been judged for a byte order mark (UTF-8-sig, UTF-16
    // and UTF-32).
    bool first = true;
    // The byte order chosen by a UTF-16 or UTF-32 mark, used for the rest of the stream.
    bool big_endian = false;
    bool gb_mode = false;  // HZ: between "~{" and "~}"
    bool lone_surrogate = false;  // escapes and UTF-7 can spell surrogates that UTF-8 cannot hold
    Iso2022State iso2022;

    size_t decode(std::string_view buf, bool final, std::string& out);
};

IncrementalDecoder::IncrementalDecoder(Codec codec) : state_(std::make_unique<State>()) {
    state_->codec = std::move(codec);
}

IncrementalDecoder::~IncrementalDecoder() = default;

size_t IncrementalDecoder::pending() const { return state_->pending.size(); }

// Pending bytes are copied in front of the input only when there are some; otherwise the input is
// decoded where it lies.
void IncrementalDecoder::decode(std::string_view input, bool final, std::string& out) {
    State& s = *state_;
    std::string joined;
    std::string_view buf = input;
    if (!s.pending.empty()) {
        joined = s.pending;
        joined.append(input);
        buf = joined;
    }
    const size_t before = out.size();
    const size_t consumed = s.decode(buf, final, out);
    s.pending.assign(buf.substr(consumed));
    const CodecKind kind = s.codec.kind;
    // Python's East Asian decoders keep at most 8 bytes between pieces (an escape sequence
    // may be 16 bytes long before it is judged).
    if (kind == CodecKind::Iso2022 && !final && s.pending.size() > 8) throw UnicodeError("pending buffer overflow");
    // In UTF-8, a lead byte 0xED followed by 0xA0 or more spells a code point from U+D800 to
    // U+DFFF, so the new output is scanned for that pair. The flag sticks once set, and the error
    // is raised only on the final call.
    if (kind == CodecKind::Utf7 || kind == CodecKind::UnicodeEscape || kind == CodecKind::RawUnicodeEscape) {
        for (size_t i = out.find('\xED', before); !s.lone_surrogate && i != std::string::npos && i + 1 < out.size();
             i = out.find('\xED', i + 1))
            s.lone_surrogate = static_cast<unsigned char>(out[i + 1]) >= 0xA0;
        if (final && s.lone_surrogate)
            throw UnicodeError("the '" + s.codec.name + "' text holds a lone surrogate, which UTF-8 text cannot hold");
    }
}

// Decodes as much of buf as forms whole characters and answers the number of bytes used. An answer
// below buf.size() means the tail waits for more input.
size_t IncrementalDecoder::State::decode(std::string_view buf, bool final, std::string& out) {
    const size_t n = buf.size();
    switch (codec.kind) {
        case CodecKind::Utf8:
            return decode_utf8(buf, final, out);
        case CodecKind::Utf8Sig:
            if (first) {
                constexpr std::string_view bom = "\xEF\xBB\xBF";
                if (n < 3 && bom.substr(0, n) == buf) return 0;  // too short to tell, as Python waits
                first = false;
                // A full mark is skipped and counted in the answer. Without a mark the bytes
                // decode as plain UTF-8; either way first is cleared.
                if (buf.substr(0, 3) == bom) return 3 + decode_utf8(buf.substr(3), final, out);
            }
            return decode_utf8(buf, final, out);
        case CodecKind::Utf16:
        case CodecKind::Utf32: {
            const bool wide = codec.kind == CodecKind::Utf32;
            if (!first) return wide ? decode_utf32(buf, 0, big_endian, final, out) : decode_utf16(buf, 0, big_endian, final, out);
            const size_t unit = wide ? 4 : 2;
            // Fewer bytes than one unit cannot show a mark, so they wait unless this is the final
            // call.
            if (n < unit && !final) return 0;
            size_t start = 0;
            // The mark is FF FE for little-endian and FE FF for big-endian; UTF-32 adds two zero
            // bytes after or before it.
            if (wide && buf.substr(0, 4) == std::string_view("\xFF\xFE\0\0", 4)) {
                start = 4;
            } else if (wide && buf.substr(0, 4) == std::string_view("\0\0\xFE\xFF", 4)) {
                start = 4;
                big_endian = true;
            } else if (!wide && buf.substr(0, 2) == "\xFF\xFE") {
                start = 2;
            } else if (!wide && buf.substr(0, 2) == "\xFE\xFF") {
                start = 2;
                big_endian = true;
            }
            if (start == 0) {
                // Python decodes in the machine's order first, then refuses a stream without a mark.
                std::string ignored;
                // The scratch decode in little-endian order raises any decoding error before the
                // missing-mark error. If it used less than one unit, the bytes wait instead.
                const size_t used = wide ? decode_utf32(buf, 0, false, final, ignored) : decode_utf16(buf, 0, false, final, ignored);
                if (used < unit) return 0;
                throw UnicodeError(wide ? "UTF-32 stream does not start with BOM" : "UTF-16 stream does not start with BOM");
            }
            first = false;
            return wide ? decode_utf32(buf, start, big_endian, final, out) : decode_utf16(buf, start, big_endian, final, out);
        }
        case CodecKind::Utf16Le:
        case CodecKind::Utf16Be:
            return decode_utf16(buf, 0, codec.kind == CodecKind::Utf16Be, final, out);
        case CodecKind::Utf32Le:
        case CodecKind::Utf32Be:
            return decode_utf32(buf, 0, codec.kind == CodecKind::Utf32Be, final, out);
        case CodecKind::Ascii: {
            const size_t run = ascii_prefix(buf);
            // Any non-ASCII byte fails the whole piece, and the error points at the first one.
            if (run < n) fail("ascii", buf, run, run + 1, "ordinal not in range(128)");
            out.append(buf);
            return n;
        }
        case CodecKind::Latin1: {
            // Each Latin-1 byte is the code point of its value. ASCII runs are copied, and each
            // other byte takes at most two UTF-8 bytes, hence 2 * n.
            Utf8Writer w(out, 2 * n);
            for (size_t i = 0; i < n;) {
                const size_t run = ascii_prefix(buf.substr(i));
                w.copy(buf.substr(i, run));
                i += run;
                if (i < n) w.put(static_cast<unsigned char>(buf[i++]));
            }
            return n;
        }
        case CodecKind::SingleByte: {
            Utf8Writer w(out, 3 * n);
            for (size_t i = 0; i < n;) {
                // When the table agrees with ASCII below 0x80, ASCII runs are copied without
                // lookups.
                if (codec.ascii_same) {
                    const size_t run = ascii_prefix(buf.substr(i));
                    w.copy(buf.substr(i, run));
                    if ((i += run) == n) break;
                }
                // A table value of 0xFFFF marks a byte that has no character.
                const char16_t cp = codec.table[static_cast<unsigned char>(buf[i])];
                if (cp == 0xFFFF) fail("charmap", buf, i, i + 1, "character maps to <undefined>");
                w.put(cp);
                ++i;
            }
            return n;
        }
        case CodecKind::DoubleByte: {
            // span is the number of trail values, the length of one lead byte's row in pairs.
            const unsigned span = codec.trail_hi - codec.trail_lo + 1;
            Utf8Writer w(out, 3 * n);
            size_t i = 0;
            while (i < n) {
                if (codec.ascii_same) {
                    const size_t run = ascii_prefix(buf.substr(i));
                    w.copy(buf.substr(i, run));
                    if ((i += run) == n) break;
                }
                const unsigned b = static_cast<unsigned char>(buf[i]);
                // The single-byte table says whether a byte is a character on its own, illegal
                // (kNone) or a lead byte (kLead).
                const char16_t single = codec.table[b];
                if (single == kNone) fail(codec.name.c_str(), buf, i, i + 1, "illegal multibyte sequence");
                if (single != kLead) {
                    w.put(single);
                    ++i;
                    continue;
                }
                // 0x8F starts a three-byte sequence when the codec has triples, and a digit as
                // second byte starts a four-byte one when it has quads. Anything else is a pair.
                const bool three = codec.triples != nullptr && b == 0x8F;
                const bool four = codec.quads != nullptr && n - i >= 2 && buf[i + 1] >= '0' && buf[i + 1] <= '9';
                const size_t need = four ? 4 : three ? 3 : 2;
                // A sequence cut off by the end of the piece waits, consuming only the bytes
                // before it. At the final call it fails over the bytes that are there.
                if (n - i < need) {
                    if (final) fail(codec.name.c_str(), buf, i, n, "incomplete multibyte sequence");
                    return i;
                }
                const unsigned t = static_cast<unsigned char>(buf[i + 1]);
                uint32_t cp = kNone;
                if (four) {
                    // Four bytes: a table for the BMP, then U+10000 onwards in order. U+FFFF is
                    // one of the characters here, so success is not told by the value.
                    const unsigned b3 = static_cast<unsigned char>(buf[i + 2]), b4 = static_cast<unsigned char>(buf[i + 3]);
                    bool ok = false;
                    if (b3 >= 0x81 && b3 <= 0xFE && b4 >= 0x30 && b4 <= 0x39) {
                        // place numbers the 12600 combinations of second byte (10 digits), third
                        // byte (126 values) and fourth byte (10 digits). 0x81 0x30 0x81 0x30 is
                        // quads entry 0, and 0x90 0x30 0x81 0x30 is U+10000.
                        const uint32_t place = ((t - 0x30) * 126 + (b3 - 0x81)) * 10 + (b4 - 0x30);
                        if (b >= 0x81 && b < 0x90) {
                            const uint32_t index = (b - 0x81) * 12600 + place;
                            if ((ok = index < codec.quad_count)) cp = codec.quads[index];
                        } else if (b >= 0x90 && b <= 0xFE) {
                            cp = 0x10000 + (b - 0x90) * 12600 + place;
                            ok = cp <= 0x10FFFF;
                        }
                    }
                    if (!ok) fail(codec.name.c_str(), buf, i, i + 1, "illegal multibyte sequence");
                    w.put(cp);
                    i += need;
                    continue;
                } else if (three) {
                    const unsigned t2 = static_cast<unsigned char>(buf[i + 2]);
                    // Both trail bytes index one of 94 values counted from 0xA1; a trail out of
                    // range leaves kNone.
                    if (t >= 0xA1 && t <= 0xFE && t2 >= 0xA1 && t2 <= 0xFE) cp = codec.triples[(t - 0xA1) * 94 + (t2 - 0xA1)];
                } else if (b >= 0x80 && t >= codec.trail_lo && t <= codec.trail_hi) {
                    // Pairs are indexed by (lead - 0x80) * span plus the trail's offset from
                    // trail_lo; a trail outside the range leaves kNone.
                    cp = codec.pairs[(b - 0x80) * span + (t - codec.trail_lo)];
                }
                if (cp == kNone) fail(codec.name.c_str(), buf, i, i + 1, "illegal multibyte sequence");
                if (cp >= 0xD800 && cp < 0xE000) {
                    // Beyond the BMP, two characters, or an illegal sequence longer than a byte.
                    const char32_t* extra = codec.extras[cp - 0xD800];
                    // A zero extra[0] marks an illegal sequence, with its length in extra[1].
                    // Otherwise extra holds one character, or two when extra[1] is nonzero.
                    if (extra[0] == 0) fail(codec.name.c_str(), buf, i, i + extra[1], "illegal multibyte sequence");
                    w.put(extra[0]);
                    if (extra[1] != 0) w.put(extra[1]);
                } else {
                    w.put(cp);
                }
                i += need;
            }
            return n;
        }
        case CodecKind::Hz: {
            const char* name = "hz";
            // Outside "~{" ... "~}" the bytes are ASCII. Inside, each pair of 7-bit bytes is
            // looked up in pairs with the high bit set on both.
            const unsigned span = codec.trail_hi - codec.trail_lo + 1;
            Utf8Writer w(out, 3 * n);
            size_t i = 0;
            while (i < n) {
                const unsigned c = static_cast<unsigned char>(buf[i]);
                if (c == '~') {
                    if (n - i < 2) {
                        if (final) fail(name, buf, i, n, "incomplete multibyte sequence");
                        return i;
                    }
                    const char c2 = buf[i + 1];
                    // "~~" is a literal tilde and "~\n" a line continuation outside GB mode, while
                    // "~{" and "~}" switch modes. Any other pair, or a switch to the mode already
                    // in effect, is illegal. gb_mode is kept in the state, so the mode carries
                    // across pieces.
                    if (c2 == '~' && !gb_mode) w.put('~');
                    else if (c2 == '{' && !gb_mode) gb_mode = true;
                    else if (c2 == '}' && gb_mode) gb_mode = false;
                    else if (!(c2 == '\n' && !gb_mode)) fail(name, buf, i, i + 1, "illegal multibyte sequence");
                    i += 2;
                    continue;
                }
                // Bytes with the high bit set are illegal anywhere in HZ.
                if (c >= 0x80) fail(name, buf, i, i + 1, "illegal multibyte sequence");
                if (!gb_mode) {
                    w.put(c);
                    ++i;
                    continue;
                }
                if (n - i < 2) {
                    if (final) fail(name, buf, i, n, "incomplete multibyte sequence");
                    return i;
                }
                const unsigned lead = c | 0x80, trail = static_cast<unsigned char>(buf[i + 1]) | 0x80;
                char16_t cp = kNone;
                // The trail must itself be a 7-bit byte, since setting its high bit would
                // otherwise hide an 8-bit one.
                if (static_cast<unsigned char>(buf[i + 1]) < 0x80 && trail >= codec.trail_lo && trail <= codec.trail_hi)
                    cp = codec.pairs[(lead - 0x80) * span + (trail - codec.trail_lo)];
                if (cp == kNone) fail(name, buf, i, i + 1, "illegal multibyte sequence");
                w.put(cp);
                i += 2;
            }
            return n;
        }
        case CodecKind::Undefined:
            throw UnicodeError("undefined encoding");
        case CodecKind::Utf7:
            return decode_utf7(buf, final, out);
        case CodecKind::UnicodeEscape:
            return decode_unicode_escape(buf, final, out);
        case CodecKind::RawUnicodeEscape:
            return decode_raw_unicode_escape(buf, final, out);
        case CodecKind::Punycode:
            out += text::encode(punycode_decode(buf));
            return n;
        case CodecKind::Idna:
            return decode_idna(buf, final, out);
        case CodecKind::Iso2022:
            return decode_iso2022(buf, final, out, codec, iso2022);
    }
    return n;
}

// Valid UTF-8 input for the UTF-8 codec, or ASCII input with no byte above 0x7F, is copied as it
// is. Everything else goes through an incremental decoder in chunks of kTextReadChunk, and one
// empty final call then flushes the pending bytes or raises their error.
std::string decode_stream(std::string_view bytes, const Codec& codec) {
    std::string out;
    if ((codec.kind == CodecKind::Utf8 || codec.kind == CodecKind::Ascii) && support::text::is_valid_utf8(bytes) &&
        (codec.kind == CodecKind::Utf8 ||
         std::none_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))) {
        out.assign(bytes);
        return out;
    }
    out.reserve(bytes.size() + bytes.size() / 8);
    IncrementalDecoder decoder(codec);
    for (size_t pos = 0; pos < bytes.size(); pos += kTextReadChunk)
        decoder.decode(bytes.substr(pos, kTextReadChunk), false, out);
    decoder.decode({}, true, out);
    return out;
}

}  // namespace qavo::support
