// ISO-2022 decoding as Python's East Asian codecs decode it.
#include "support/codec/detail/codec.hpp"

namespace qavo::support::codec_detail {
namespace {

// Finds a set by its code. Three-wide sets serve only G2, so g2 true looks only at those and false
// skips them. Answers nullptr when none matches.
const Iso2022Charset* iso2022_charset(const Iso2022Codec& codec, unsigned code, bool g2) {
    for (unsigned k = 0; k < codec.count; ++k)
        if (codec.charsets[k].code == code && (codec.charsets[k].width == 3) == g2) return &codec.charsets[k];
    return nullptr;
}

/// Writes a table cell, or fails with Python's error for the `width` bytes at `i`.
void put_cell(std::string& out, char16_t cell, const char32_t (*extras)[2], const char* name, std::string_view buf,
              size_t i, size_t width) {
    // kNone is illegal over the whole width. Cells from 0xD800 to 0xDFFF index extras, which hold
    // one or two characters, or, with a zero first entry, the length of an illegal sequence.
    if (cell == kNone) fail(name, buf, i, i + width, "illegal multibyte sequence");
    if (cell >= 0xD800 && cell < 0xE000) {
        const char32_t* extra = extras[cell - 0xD800];
        if (extra[0] == 0) fail(name, buf, i, i + extra[1], "illegal multibyte sequence");
        text::append_utf8(out, extra[0]);
        if (extra[1] != 0) text::append_utf8(out, extra[1]);
        return;
    }
    text::append_utf8(out, cell);
}

// An escape sequence ends at an uppercase letter or '@'.
bool esc_end(unsigned c) { return (c >= 'A' && c <= 'Z') || c == '@'; }

}  // namespace

/// ISO-2022 as Python's decoders read it; the state changes only with whole sequences, so a
/// piece cut short resumes from the pending bytes.
size_t decode_iso2022(std::string_view buf, bool final, std::string& out, const Codec& codec, Iso2022State& st) {
    // Designations in st.g persist between calls, and a cut-off escape or character returns i, so
    // it starts the next call.
    const Iso2022Codec& iso = *codec.iso2022;
    const char* name = codec.name.c_str();
    const size_t n = buf.size();
    auto byte = [&buf](size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(buf[k])); };
    const Iso2022Charset* cached = nullptr;  // the set last used
    size_t i = 0;
    while (i < n) {
        const unsigned c = byte(i);
        // After an escape of an unknown kind, each byte is written as the code point of its value,
        // up to and including the escape's final byte.
        if (st.esc_through) {
            text::append_utf8(out, c);
            ++i;
            if (esc_end(c)) st.esc_through = false;
            continue;
        }
        if (c == 0x1B) {
            if (n - i < 2) {
                if (!final) return i;
                fail(name, buf, i, n, "incomplete multibyte sequence");
            }
            const unsigned c2 = byte(i + 1);
            if (c2 == '(' || c2 == ')' || c2 == '$' || c2 == '.' || c2 == '&') {
                size_t esclen = 0;
                // Up to 15 bytes are scanned for the final byte. With jisx0208_ext, an "&@" inside
                // is stepped over, as in ESC & @ ESC $ B.
                for (size_t k = 1; k < 16; ++k) {
                    if (k >= n - i) {
                        if (!final) return i;
                        fail(name, buf, i, n, "incomplete multibyte sequence");
                    }
                    if (esc_end(byte(i + k))) {
                        esclen = k + 1;
                        break;
                    }
                    if (iso.jisx0208_ext && k + 1 < n - i && buf[i + k] == '&' && buf[i + k + 1] == '@') k += 2;
                }
                unsigned charset = 0, designation = 0;
                bool ok = true;
                // Three bytes are ESC $ X (a two-byte set into G0), ESC ( X (G0), ESC ) X (G1) or
                // ESC . X (G2). Four are ESC $ ( X or ESC $ ) X, and six only ESC & @ ESC $ B.
                // Multibyte set codes carry 0x80, so a plain 'B' stays ASCII.
                switch (esclen) {
                    case 0:
                        fail(name, buf, i, i + 1, "illegal multibyte sequence");
                    case 3:
                        if (c2 == '$') {
                            charset = byte(i + 2) | 0x80;
                        } else {
                            charset = byte(i + 2);
                            if (c2 == ')')
                                designation = 1;
                            else if (c2 == '.' && iso.use_g2)
                                designation = 2;
                            else
                                ok = c2 == '(';
                        }
                        break;
                    case 4:
                        charset = byte(i + 3) | 0x80;
                        ok = c2 == '$' && (buf[i + 2] == '(' || buf[i + 2] == ')');
                        designation = buf[i + 2] == ')' ? 1 : 0;
                        break;
                    case 6:
                        ok = iso.jisx0208_ext && buf[i + 3] == '\x1B' && buf[i + 4] == '$' && buf[i + 5] == 'B';
                        charset = 'B' | 0x80;
                        break;
                    default:
                        ok = false;
                }
                // ASCII ('B') needs no table; any other code must name one of the codec's sets.
                if (ok && charset != 'B') ok = iso2022_charset(iso, charset, false) != nullptr;
                if (!ok) fail(name, buf, i, i + esclen, "illegal multibyte sequence");
                st.g[designation] = charset;
                i += esclen;
            } else if (iso.use_g2 && c2 == 'N') {
                if (n - i < 3) {
                    if (!final) return i;
                    fail(name, buf, i, n, "incomplete multibyte sequence");
                }
                // Python fails internally when G2 holds another set; here it is an illegal sequence.
                const Iso2022Charset* g2 = iso2022_charset(iso, st.g[2], true);
                if (g2 == nullptr) fail(name, buf, i, i + 3, "illegal multibyte sequence");
                // ESC N X gives one G2 character, indexed by the byte X, and uses three bytes.
                put_cell(out, g2->cells[byte(i + 2)], g2->extras, name, buf, i, 3);
                i += 3;
            } else {
                // Any other escape is copied through verbatim.
                out.push_back('\x1B');
                st.esc_through = true;
                ++i;
            }
            continue;
        }
        // SO selects G1 and SI selects G0, unless the codec has no shifts; a newline returns to
        // G0.
        if ((c == 0x0E || c == 0x0F) && !iso.no_shift) {
            st.shifted = c == 0x0E;
            ++i;
            continue;
        }
        if (c == '\n') st.shifted = false;
        // Control bytes are copied unchanged, whichever set is in use.
        if (c < 0x20) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        if (c >= 0x80) fail(name, buf, i, i + 1, "illegal multibyte sequence");
        const unsigned code = st.shifted ? st.g[1] : st.g[0];
        if (code == 'B') {
            // ASCII: the run up to the next control or escape byte at once.
            size_t end = i + 1;
            while (end < n && byte(end) >= 0x20 && byte(end) < 0x80) ++end;
            out.append(buf.substr(i, end - i));
            i = end;
            continue;
        }
        // The lookup is cached so that a run of characters in one set searches the sets only once.
        if (cached == nullptr || cached->code != code) cached = iso2022_charset(iso, code, false);
        const Iso2022Charset* set = cached;
        if (set->width == 2) {
            // A run of two-byte characters with no extras at once; whatever ends it is read
            // afresh from the top.
            const size_t run_start = i;
            // The fast path stops at a byte outside 0x21..0x7E, a missing cell or a cell that
            // needs extras. The slow path below then reports the error or writes the extras.
            while (n - i >= 2) {
                const unsigned l = byte(i), t = byte(i + 1);
                if (l < 0x21 || l > 0x7E || t < 0x21 || t > 0x7E) break;
                const char16_t cell = set->cells[(l - 0x21) * 94 + (t - 0x21)];
                if (cell == kNone || (cell >= 0xD800 && cell < 0xE000)) break;
                text::append_utf8(out, cell);
                i += 2;
            }
            if (i != run_start) continue;
        }
        // A character cut off by the end of the piece waits for more input, or fails at the final
        // call.
        if (n - i < set->width) {
            if (!final) return i;
            fail(name, buf, i, n, "incomplete multibyte sequence");
        }
        char16_t cell = kNone;
        if (set->width == 1) {
            // One-byte sets are indexed from 0x20, and two-byte sets by row and column of 94 from
            // 0x21. Out-of-range bytes leave kNone and fail over the set's width.
            cell = set->cells[c - 0x20];
        } else {
            const unsigned t = byte(i + 1);
            if (c >= 0x21 && c <= 0x7E && t >= 0x21 && t <= 0x7E) cell = set->cells[(c - 0x21) * 94 + (t - 0x21)];
        }
        put_cell(out, cell, set->extras, name, buf, i, set->width);
        i += set->width;
    }
    return n;
}

}  // namespace qavo::support::codec_detail
