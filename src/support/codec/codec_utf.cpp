// UTF-8, UTF-16, UTF-32 and UTF-7 decoding as Python's codecs decode.
#include <algorithm>

#include "support/core/byte_order.hpp"
#include "support/codec/detail/codec.hpp"
#include "support/codec/codec_utf8_check.hpp"

namespace qavo::support::codec_detail {
namespace {

// Reads the 16-bit code unit at byte offset `i` in the byte order `big` names. The caller must
// leave at least two bytes from `i` on.
uint32_t unit16(std::string_view b, size_t i, bool big) {
    return big ? load_be16(b.data() + i) : load_le16(b.data() + i);
}

bool is_base64(unsigned c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}
// Gives the six-bit value of a character that is_base64 accepts. Other characters fall through to
// 63 or a wrong value, so it is called only after that check.
unsigned from_base64(unsigned c) {
    return c >= 'a' ? c - 'a' + 26 : c >= 'A' ? c - 'A' : c >= '0' && c <= '9' ? c - '0' + 52 : c == '+' ? 62 : 63;
}

}  // namespace

size_t decode_utf8(std::string_view buf, bool final, std::string& out) {
    // The whole buffer is checked before anything is appended, so a bad byte anywhere throws with
    // `out` untouched. When not `final`, a sequence cut at the end is not a failure.
    if (auto failure = find_utf8_failure(buf, 0, final)) raise_decode_error(*failure, std::string(buf));
    // Unless `final`, a sequence cut at the end of `buf` stays unconsumed and waits for the next
    // piece.
    const size_t consumed = final ? buf.size() : buf.size() - text::cut_tail_length(buf);
    out.append(buf.substr(0, consumed));
    return consumed;
}


/// UTF-16 from `start`; answers the bytes consumed.
size_t decode_utf16(std::string_view buf, size_t start, bool big, bool final, std::string& out) {
    const char* codec = big ? "utf-16-be" : "utf-16-le";
    const size_t n = buf.size();
    size_t i = start;
    // Each two-byte unit yields at most three UTF-8 bytes, and a four-byte surrogate pair yields
    // four, so this bounds the output. The writer gives back what is unused.
    Utf8Writer w(out, (n - std::min(n, start)) / 2 * 3 + 4);
    while (i + 1 < n) {
        const uint32_t u = unit16(buf, i, big);
        if (u < 0xD800 || u > 0xDFFF) {
            w.put(u);
            i += 2;
        } else if (u >= 0xDC00) {
            fail(codec, buf, i, i + 2, "illegal encoding");
        } else if (i + 3 >= n) {
            if (final) fail(codec, buf, i, n, "unexpected end of data");
            return i;
        } else {
            const uint32_t u2 = unit16(buf, i + 2, big);
            if (u2 < 0xDC00 || u2 > 0xDFFF) fail(codec, buf, i, i + 2, "illegal UTF-16 surrogate");
            // Example: D83D then DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            w.put(0x10000 + ((u - 0xD800) << 10) + (u2 - 0xDC00));
            i += 4;
        }
    }
    // One odd byte left after the last whole unit.
    if (i < n && final) fail(codec, buf, i, n, "truncated data");
    return i;
}

size_t decode_utf32(std::string_view buf, size_t start, bool big, bool final, std::string& out) {
    const char* codec = big ? "utf-32-be" : "utf-32-le";
    const size_t n = buf.size();
    size_t i = start;
    // Four input bytes never need more than four UTF-8 bytes.
    Utf8Writer w(out, n - std::min(n, start) + 4);
    for (; i + 3 < n; i += 4) {
        const uint32_t cp = big ? load_be32(buf.data() + i) : load_le32(buf.data() + i);
        if (cp > 0x10FFFF) fail(codec, buf, i, i + 4, "code point not in range(0x110000)");
        if (cp >= 0xD800 && cp < 0xE000)
            fail(codec, buf, i, i + 4, "code point in surrogate code point range(0xd800, 0xe000)");
        w.put(cp);
    }
    if (i < n && final) fail(codec, buf, i, n, "truncated data");
    return i;
}


/// UTF-7 as Python decodes it. A shift sequence still open at the end of a piece is decoded
/// again with the next one, so the bytes from its "+" on stay pending.
size_t decode_utf7(std::string_view buf, bool final, std::string& out) {
    const size_t n = buf.size();
    // `shift_out` records the size of `out` when the current shift sequence began, so an
    // unfinished shift's output can be cut back off. `start` is the offset of its '+'.
    size_t s = 0, start = 0, shift_out = out.size();
    bool in_shift = false;
    unsigned bits = 0;
    uint32_t buffer = 0, surrogate = 0;
    while (s < n) {
        const unsigned ch = static_cast<unsigned char>(buf[s]);
        if (in_shift) {
            if (is_base64(ch)) {
                buffer = (buffer << 6) | from_base64(ch);
                bits += 6;
                ++s;
                // Every 16 bits gathered make one UTF-16 unit. The leftover low bits stay in
                // `buffer`, masked so that only `bits` of them remain.
                if (bits >= 16) {
                    const uint32_t unit = (buffer >> (bits - 16)) & 0xFFFF;
                    bits -= 16;
                    buffer &= (1u << bits) - 1;
                    // A pending high surrogate followed by a low one combines into one code point.
                    // Otherwise the lone high surrogate is written as it is and the new unit is
                    // handled alone.
                    if (surrogate != 0) {
                        if (unit >= 0xDC00 && unit <= 0xDFFF) {
                            text::append_utf8(out, 0x10000 + ((surrogate - 0xD800) << 10) + (unit - 0xDC00));
                            surrogate = 0;
                            continue;
                        }
                        text::append_utf8(out, surrogate);
                        surrogate = 0;
                    }
                    if (unit >= 0xD800 && unit <= 0xDBFF)
                        surrogate = unit;
                    else
                        text::append_utf8(out, unit);
                }
            } else {
                in_shift = false;
                // Six or more leftover bits mean a unit was cut short. Fewer bits must all be zero
                // padding.
                if (bits >= 6) fail("utf7", buf, start, s + 1, "partial character in shift sequence");
                if (bits > 0 && buffer != 0) fail("utf7", buf, start, s + 1, "non-zero padding bits in shift sequence");
                // A high surrogate still pending when the shift ends is written alone, except when
                // the ending byte is '+' or not ASCII.
                if (surrogate != 0 && ch <= 0x7F && ch != '+') text::append_utf8(out, surrogate);
                surrogate = 0;
                // A '-' closes the shift and is consumed. Any other byte is left at `s` and read
                // again as direct text.
                if (ch == '-') ++s;
            }
        } else if (ch == '+') {
            start = s++;
            // "+-" stands for a literal '+'.
            if (s < n && buf[s] == '-') {
                ++s;
                out.push_back('+');
            } else if (s < n && !is_base64(static_cast<unsigned char>(buf[s]))) {
                fail("utf7", buf, start, s + 1, "ill-formed sequence");
            } else {
                in_shift = true;
                surrogate = 0;
                shift_out = out.size();
                bits = 0;
                buffer = 0;
            }
        } else if (ch <= 0x7F) {
            out.push_back(static_cast<char>(ch));
            ++s;
        } else {
            fail("utf7", buf, s, s + 1, "unexpected special character");
        }
    }
    if (in_shift) {
        if (!final) {
            // The open shift's output is dropped and its bytes from the '+' are reported
            // unconsumed, so the next call decodes the whole shift again.
            out.resize(shift_out);
            return start;
        }
        // At the end of the data, a shift left open is accepted when nothing remains but zero
        // padding.
        if (surrogate != 0 || bits >= 6 || (bits > 0 && buffer != 0))
            fail("utf7", buf, start, n, "unterminated shift sequence");
    }
    return n;
}

}  // namespace qavo::support::codec_detail
