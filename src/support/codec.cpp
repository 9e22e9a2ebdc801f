// Text decoding by Python codec names, the way Python's text files decode.
#include "support/codec.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include "support/codec_utf8_check.hpp"
#include "support/text.hpp"

namespace qavo::support {

/// A character set an ISO-2022 codec designates: `code` is its final escape byte (| 0x80 for
/// two-byte sets); `width` 3 marks the sets single-shifted from G2 by ESC N.
struct Iso2022Charset {
    // Matched by iso2022_charset against the value decode_iso2022 builds from a designation
    // escape. For example, ESC $ ( D yields 'D' | 0x80, so a one-byte set and a two-byte set with
    // the same final byte stay apart.
    unsigned code;
    // For sets designated to G0 or G1, decode_iso2022 reads this many bytes per character and
    // compares what is left of the piece against it. A width of 3 is only found through the G2
    // search, where the three bytes of ESC N plus one byte are consumed.
    unsigned width;
    // The index is c - 0x20 for one-byte sets (96 cells), and (lead - 0x21) * 94 + (trail - 0x21)
    // for two-byte sets (8836 cells). For G2 sets the index is the raw byte after ESC N (256
    // cells).
    const char16_t* cells;  // one byte: 0x20-0x7F; two: 0x21-0x7E squared; G2: every byte
    // A cell in 0xD800-0xDFFF is not written as a character: put_cell looks up extras[cell -
    // 0xD800] instead.
    const char32_t (*extras)[2];
};
// One ISO-2022 codec. lookup_codec finds it by module name, and decode_iso2022 reads its flags and
// searches charsets[0 .. count) for every designated set.
struct Iso2022Codec {
    const char* module;
    // When this is false, 0x0E and 0x0F only switch Iso2022State::shifted and produce no output.
    bool no_shift;  // SO and SI are ordinary control characters
    // This also enables the ESC . X escape, which designates X to G2; without it that escape is
    // illegal.
    bool use_g2;    // ESC N single-shifts a character of the G2 set
    // With this set, the escape scan steps over "&@", so the six bytes ESC & @ ESC $ B designate
    // 'B' | 0x80 to G0.
    bool jisx0208_ext;  // ESC & @ may come before the JIS X 0208 escape
    const Iso2022Charset* charsets;
    unsigned count;
};

namespace {

// One row of kCodecTable. The rows must be sorted by module in std::string::compare order, because
// find_module binary-searches them.
struct CodecEntry {
    const char* module;
    // Becomes Codec::name, which error messages and exceptions quote.
    const char* name;
    // False makes lookup_codec raise LookupError even though the module was found.
    bool text;
    // An index into kSingleByteTables, or negative when the codec is not single-byte. Only a value
    // of 0 or more selects CodecKind::SingleByte.
    int table;
};
// The tables of one multibyte codec. lookup_codec copies these pointers into a Codec, and the
// DoubleByte branch of State::decode reads them.
struct DoubleByteTable {
    const char* module;
    // The inclusive range of trail bytes that pairs covers. Each lead byte's row holds trail_hi -
    // trail_lo + 1 cells.
    unsigned trail_lo, trail_hi;
    const char16_t* single;  // per byte: its character, kLead, or kNone
    // The cell for lead b and trail t sits at (b - 0x80) * span + (t - trail_lo), where span is
    // the row width above.
    const char16_t* pairs;   // per lead byte 0x80-0xFF, per trail byte in [trail_lo, trail_hi]
    // Indexed by (t - 0xA1) * 94 + (t2 - 0xA1), where t and t2 are the two bytes after 0x8F.
    const char16_t* triples;  // euc_jp: after 0x8F, per two bytes 0xA1-0xFE
    // Indexed by (lead - 0x81) * 12600 + place, and only when the index is below quad_count. Leads
    // from 0x90 on are computed without this table.
    const char16_t* quads;    // gb18030: the BMP characters of four bytes, in byte order
    unsigned quad_count;
    const char32_t (*extras)[2];  // cells 0xD800 + k: {first, second or 0}, or {0, n} for n illegal bytes
};
// In the single and pairs tables, these two values are markers rather than characters. In quads,
// U+FFFF can be a real character, which is why the four-byte path tracks success with a separate
// flag.
constexpr char16_t kLead = 0xFFFE;
constexpr char16_t kNone = 0xFFFF;
// Inclusive bounds. in_ranges checks c only against the last range whose lo is at or below c, so
// the arrays must be sorted by lo and must not overlap.
struct CodeRange {
    char32_t lo, hi;
};
// kNameprepMap must be sorted by code, because nameprep finds entries with lower_bound.
struct NameprepMapping {
    char32_t code;
    char32_t to[4];  // ends early with 0
};
// kNameAliases must be sorted by name in upper case, because character_by_name searches it with
// the name already upper-cased.
struct NameAlias {
    const char* name;
    char32_t code;
};
// kAliasTable must be sorted by alias in std::string::compare order for find_alias. Each alias is
// a normalised name that leads to a module.
struct AliasEntry {
    const char* alias;
    const char* module;
};

#include "support/codec_tables.inc"

/// Python's codec-name normalisation: ASCII letters lower-cased, digits and "." kept, every
/// other run of characters one "_" (none at either end).
std::string normalize_encoding(std::string_view name) {
    // For example, "UTF-8" becomes "utf_8" and "  Latin 1 " becomes "latin_1". Bytes of 0x80 and
    // above count as punctuation.
    std::string out;
    bool punct = false;
    for (char ch : name) {
        const unsigned char c = static_cast<unsigned char>(ch);
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (alnum || c == '.') {
            // A run of punctuation becomes a single "_", and only when a kept character follows.
            // Leading runs (out is still empty) and trailing runs (no character follows) therefore
            // leave nothing.
            if (punct && !out.empty()) out.push_back('_');
            out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
            punct = false;
        } else {
            punct = true;
        }
    }
    return out;
}

const char* find_alias(const std::string& key) {
    // The comparator means "entry sorts before key". lower_bound stops at the first alias not
    // below the key, so the exact-match test on the next line decides whether the key was found.
    auto it = std::lower_bound(std::begin(kAliasTable), std::end(kAliasTable), key,
                               [](const AliasEntry& e, const std::string& k) { return k.compare(e.alias) > 0; });
    if (it != std::end(kAliasTable) && key == it->alias) return it->module;
    return nullptr;
}

const CodecEntry* find_module(const std::string& module) {
    // This is the same binary search as find_alias, over kCodecTable by module. A null result
    // means lookup_codec tries its next candidate.
    auto it = std::lower_bound(std::begin(kCodecTable), std::end(kCodecTable), module,
                               [](const CodecEntry& e, const std::string& k) { return k.compare(e.module) > 0; });
    if (it != std::end(kCodecTable) && module == it->module) return &*it;
    return nullptr;
}

// Python's UnicodeDecodeError: the codec, the bytes being decoded, the bad range, the reason.
[[noreturn]] void fail(const char* codec, std::string_view buf, size_t start, size_t end, const char* why) {
    // The whole buffer is copied into the exception, so start and end index it. In
    // IncrementalDecoder this buffer is the pending bytes joined with the new input, so positions
    // count from the first pending byte.
    throw support::UnicodeDecodeError(codec, std::string(buf), start, end, why);
}

/// Writes UTF-8 at the end of `out` through a pointer: room for `most` bytes is made first
/// and what was not used is given back when the writer goes.
class Utf8Writer {
public:
    // put and copy never check for room, so each caller must pass an upper bound on the bytes it
    // writes. For example, Latin-1 passes 2n, because each byte becomes at most two UTF-8 bytes.
    Utf8Writer(std::string& out, size_t most) : out_(out), base_(out.size()) {
        out_.resize(base_ + most);
        w_ = out_.data() + base_;
    }
    // This also runs when fail throws, so out keeps exactly the text written before the error,
    // with no padding left over.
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
size_t ascii_prefix(std::string_view s) {
    // This scans eight bytes per step and stops at the first word with a high bit set. The byte
    // loop below then resumes at the start of that word. For example, "abcdefgh\xC3\xA9" gives 8.
    size_t i = 0;
    for (uint64_t word; i + 8 <= s.size(); i += 8) {
        std::memcpy(&word, s.data() + i, 8);
        if ((word & 0x8080808080808080ULL) != 0) break;
    }
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    return i;
}

size_t decode_utf8(std::string_view buf, bool final, std::string& out) {
    // The whole piece is checked before anything is appended, so on an error out is left
    // unchanged.
    if (auto failure = find_utf8_failure(buf, 0, final)) raise_decode_error(*failure, std::string(buf));
    // A piece that is not final may end inside a sequence. Those cut_tail_length bytes are not
    // consumed, so IncrementalDecoder keeps them pending for the next piece.
    const size_t consumed = final ? buf.size() : buf.size() - text::cut_tail_length(buf);
    out.append(buf.substr(0, consumed));
    return consumed;
}

uint32_t unit16(std::string_view b, size_t i, bool big) {
    // For example, the bytes 0x3D 0xD8 read as little-endian give 0xD83D, and read as big-endian
    // give 0x3DD8.
    const auto lo = static_cast<unsigned char>(b[i]), hi = static_cast<unsigned char>(b[i + 1]);
    return big ? (uint32_t(lo) << 8 | hi) : (uint32_t(hi) << 8 | lo);
}

/// UTF-16 from `start`; answers the bytes consumed.
size_t decode_utf16(std::string_view buf, size_t start, bool big, bool final, std::string& out) {
    const char* codec = big ? "utf-16-be" : "utf-16-le";
    const size_t n = buf.size();
    size_t i = start;
    // Each two-byte unit yields at most three UTF-8 bytes, and a four-byte surrogate pair yields
    // four. So (n - start) / 2 * 3, plus four spare bytes, bounds the output. The std::min keeps
    // start > n from wrapping.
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
            // For example, 0xD83D followed by 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            w.put(0x10000 + ((u - 0xD800) << 10) + (u2 - 0xDC00));
            i += 4;
        }
    }
    // An odd byte left over is only an error at the end of the stream. Otherwise it stays pending.
    if (i < n && final) fail(codec, buf, i, n, "truncated data");
    return i;
}

size_t decode_utf32(std::string_view buf, size_t start, bool big, bool final, std::string& out) {
    const char* codec = big ? "utf-32-be" : "utf-32-le";
    const size_t n = buf.size();
    size_t i = start;
    // Each four-byte unit becomes at most four UTF-8 bytes, so the remaining input size plus four
    // spare bytes is enough room.
    Utf8Writer w(out, n - std::min(n, start) + 4);
    // The loop stops before a partial unit of one to three bytes. Those bytes are either reported
    // below or left pending.
    for (; i + 3 < n; i += 4) {
        const auto* p = reinterpret_cast<const unsigned char*>(buf.data() + i);
        const uint32_t cp = big ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
                                : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
        if (cp > 0x10FFFF) fail(codec, buf, i, i + 4, "code point not in range(0x110000)");
        if (cp >= 0xD800 && cp < 0xE000)
            fail(codec, buf, i, i + 4, "code point in surrogate code point range(0xd800, 0xe000)");
        w.put(cp);
    }
    if (i < n && final) fail(codec, buf, i, n, "truncated data");
    return i;
}

/// Whether a table reads the bytes 0x00-0x7F as ASCII.
bool ascii_same(const char16_t* table) {
    // lookup_codec stores this result in the Codec. When it is true, the SingleByte and DoubleByte
    // paths copy ASCII runs straight through without looking each byte up.
    for (unsigned b = 0; b < 0x80; ++b)
        if (table[b] != b) return false;
    return true;
}

bool is_base64(unsigned c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}
unsigned from_base64(unsigned c) {
    // The caller must already have checked is_base64, because '/' is only reached by elimination.
    // Lower case is tested first since 'a' is above 'A', which is above '0', in ASCII.
    return c >= 'a' ? c - 'a' + 26 : c >= 'A' ? c - 'A' : c >= '0' && c <= '9' ? c - '0' + 52 : c == '+' ? 62 : 63;
}

/// UTF-7 as Python decodes it. A shift sequence still open at the end of a piece is decoded
/// again with the next one, so the bytes from its "+" on stay pending.
size_t decode_utf7(std::string_view buf, bool final, std::string& out) {
    const size_t n = buf.size();
    // shift_out records the size of out when the open shift began, so an unfinished shift can be
    // rolled back.
    size_t s = 0, start = 0, shift_out = out.size();
    bool in_shift = false;
    unsigned bits = 0;
    uint32_t buffer = 0, surrogate = 0;
    while (s < n) {
        const unsigned ch = static_cast<unsigned char>(buf[s]);
        if (in_shift) {
            if (is_base64(ch)) {
                // Each base64 character adds six bits at the bottom of buffer, and bits counts
                // them.
                buffer = (buffer << 6) | from_base64(ch);
                bits += 6;
                ++s;
                // Once 16 bits are held, the top 16 form one UTF-16 unit and the rest stay in
                // buffer. For example, "+AGE-" gives 6 << 6 | 4 = 388 after 18 bits, so the unit
                // is 388 >> 2 = 97, which is 'a'. Two zero bits are left, and the '-' then accepts
                // them as padding.
                if (bits >= 16) {
                    const uint32_t unit = (buffer >> (bits - 16)) & 0xFFFF;
                    bits -= 16;
                    buffer &= (1u << bits) - 1;
                    // A high surrogate is held until the next unit arrives. A low surrogate
                    // completes the pair. Anything else means the held surrogate is written alone
                    // and the new unit is handled normally.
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
                // A byte that is not base64 ends the shift. Six or more leftover bits would be an
                // unused sextet, and fewer leftover bits must all be zero padding.
                in_shift = false;
                if (bits >= 6) fail("utf7", buf, start, s + 1, "partial character in shift sequence");
                if (bits > 0 && buffer != 0) fail("utf7", buf, start, s + 1, "non-zero padding bits in shift sequence");
                // A held high surrogate is written alone only when the terminator is an ASCII byte
                // other than '+'. Otherwise it is discarded.
                if (surrogate != 0 && ch <= 0x7F && ch != '+') text::append_utf8(out, surrogate);
                surrogate = 0;
                // A '-' terminator is absorbed. Any other terminator is not consumed, so the next
                // pass reads it in direct mode.
                if (ch == '-') ++s;
            }
        } else if (ch == '+') {
            start = s++;
            // "+-" stands for a literal '+'. A '+' at the very end of the piece opens a shift with
            // no bits read yet.
            if (s < n && buf[s] == '-') {
                ++s;
                out.push_back('+');
            } else if (s < n && !is_base64(static_cast<unsigned char>(buf[s]))) {
                // A '+' followed by a byte that is neither '-' nor base64 fails, and the error
                // covers both bytes.
                fail("utf7", buf, start, s + 1, "ill-formed sequence");
            } else {
                in_shift = true;
                surrogate = 0;
                // This records where the shift's output begins in out, for the rollback done at
                // the end of a piece that is not final.
                shift_out = out.size();
                bits = 0;
                buffer = 0;
            }
        } else if (ch <= 0x7F) {
            out.push_back(static_cast<char>(ch));
            ++s;
        } else {
            // Bytes of 0x80 and above are never allowed outside a shift.
            fail("utf7", buf, s, s + 1, "unexpected special character");
        }
    }
    if (in_shift) {
        // A shift still open at the end of a piece that is not final: out is cut back to
        // shift_out, and the return value leaves everything from the '+' pending. The next piece
        // then decodes the whole shift again.
        if (!final) {
            out.resize(shift_out);
            return start;
        }
        // At the end of the stream, an open shift is accepted only when it holds no half pair, no
        // unused sextet and no non-zero padding.
        if (surrogate != 0 || bits >= 6 || (bits > 0 && buffer != 0))
            fail("utf7", buf, start, n, "unterminated shift sequence");
    }
    return n;
}

/// The character a "\N{name}" escape names, as Python's Unicode 14 database answers: names
/// and aliases in any case, but the names made of a prefix and a number (CJK unified
/// ideographs, Hangul syllables) only in capitals, and neither the numbered Tangut ideographs,
/// which Python leaves out, nor names that came after Unicode 14.
bool character_by_name(std::string_view name, uint32_t& code) {
    // The length cap is checked before the name is copied, so an overlong name costs nothing.
    if (name.empty() || name.size() > 256) return false;
    std::string upper(name);
    for (char& c : upper) {
        // A name containing any byte of 0x80 or above is rejected outright.
        if (static_cast<unsigned char>(c) >= 0x80) return false;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    const bool numbered = upper.starts_with("CJK UNIFIED IDEOGRAPH-") || upper.starts_with("HANGUL SYLLABLE ");
    // upper != name means the name had a lowercase letter somewhere, including in its hex digits.
    // So "CJK UNIFIED IDEOGRAPH-4E00" passes, while "CJK UNIFIED IDEOGRAPH-4e00" does not.
    if (numbered && upper != name) return false;
    if (upper.starts_with("TANGUT IDEOGRAPH-")) return false;
    // The alias table is checked before ICU, so an alias is found even though u_charFromName is
    // only asked for standard names.
    auto alias = std::lower_bound(std::begin(kNameAliases), std::end(kNameAliases), upper,
                                  [](const NameAlias& a, const std::string& k) { return k.compare(a.name) > 0; });
    if (alias != std::end(kNameAliases) && upper == alias->name) {
        code = alias->code;
        return true;
    }
    UErrorCode status = U_ZERO_ERROR;
    const UChar32 cp = u_charFromName(U_UNICODE_CHAR_NAME, upper.c_str(), &status);
    if (U_FAILURE(status) || cp < 0) return false;
    UVersionInfo age;
    u_charAge(cp, age);
    // The character's Unicode version must be at most 14. An age of 0.0 marks a code point that
    // ICU lists as unassigned.
    if (age[0] > 14 || (age[0] == 0 && age[1] == 0)) return false;
    code = static_cast<uint32_t>(cp);
    return true;
}

int hex_digit(unsigned c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

/// Python's "unicode_escape": bytes as Latin-1 and backslash escapes. An escape cut by the end
/// of a piece waits for the next one.
/// The value of the `count` hex digits of an escape begun at `start`, read from `s` on;
/// nullopt when the piece ends first and more may follow.
std::optional<uint32_t> hex_escape_value(std::string_view buf, size_t& s, int count, bool final, size_t start,
                                         const char* codec, const char* message) {
    // On failure, s points just past the digits already read, so the error range start .. s covers
    // the backslash, the letter and those digits. For example, in "\x4g" the range ends at 'g'.
    uint32_t ch = 0;
    for (; count > 0; ++s, --count) {
        if (s >= buf.size()) {
            // The piece ended inside the digits. nullopt makes the caller return start, so the
            // whole escape waits for the next piece.
            if (!final) return std::nullopt;
            fail(codec, buf, start, s, message);
        }
        const int d = hex_digit(static_cast<unsigned char>(buf[s]));
        if (d < 0) fail(codec, buf, start, s, message);
        ch = (ch << 4) + static_cast<uint32_t>(d);
    }
    return ch;
}

size_t decode_unicode_escape(std::string_view buf, bool final, std::string& out) {
    const char* codec = "unicodeescape";
    const size_t n = buf.size();
    size_t s = 0;
    while (s < n) {
        // This takes the shorter of the ASCII run and the distance to the next backslash. That
        // span is copied in one append, and the byte after it is either non-ASCII or a backslash.
        const size_t run = ascii_prefix(buf.substr(s));
        const size_t plain = std::min(run, buf.find('\\', s) == std::string_view::npos ? n - s : buf.find('\\', s) - s);
        out.append(buf.substr(s, plain));
        s += plain;
        if (s == n) break;
        unsigned c = static_cast<unsigned char>(buf[s]);
        if (c != '\\') {
            // A non-ASCII byte is read as Latin-1. For example, 0xE9 becomes U+00E9, which is two
            // UTF-8 bytes.
            text::append_utf8(out, c);
            ++s;
            continue;
        }
        // start marks the backslash. It is where the error ranges begin, and the position returned
        // when an escape has to wait for the next piece.
        const size_t start = s++;
        const char* message = "\\ at end of string";
        // A backslash as the last byte of a piece that is not final waits. At the end of the
        // stream it is an error.
        if (s >= n) {
            if (!final) return start;
            fail(codec, buf, start, s, message);
        }
        c = static_cast<unsigned char>(buf[s++]);
        int count = 0;
        switch (c) {
            // A backslash followed by a newline produces nothing.
            case '\n': continue;
            case '\\': out.push_back('\\'); continue;
            case '\'': out.push_back('\''); continue;
            case '"': out.push_back('"'); continue;
            case 'b': out.push_back('\b'); continue;
            case 'f': out.push_back('\f'); continue;
            case 't': out.push_back('\t'); continue;
            case 'n': out.push_back('\n'); continue;
            case 'r': out.push_back('\r'); continue;
            case 'v': out.push_back('\v'); continue;
            case 'a': out.push_back('\a'); continue;
            case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
                uint32_t ch = c - '0';
                // An octal escape takes at most three digits and has no upper check. For example,
                // "\101" gives 'A', and "\777" gives U+01FF.
                for (int more = 0; more < 2 && s < n && buf[s] >= '0' && buf[s] <= '7'; ++more) ch = (ch << 3) + (buf[s++] - '0');
                text::append_utf8(out, ch);
                continue;
            }
            case 'x': count = 2; message = "truncated \\xXX escape"; break;
            case 'u': count = 4; message = "truncated \\uXXXX escape"; break;
            case 'U': count = 8; message = "truncated \\UXXXXXXXX escape"; break;
            case 'N': {
                message = "malformed \\N character escape";
                // An "\N" that ends the piece waits or fails, just as a lone backslash does.
                if (s >= n) {
                    if (!final) return start;
                    fail(codec, buf, start, s, message);
                }
                if (buf[s] == '{') {
                    const size_t close = buf.find('}', s + 1);
                    // With no closing brace yet, a piece that is not final waits. At the end of
                    // the stream the error runs to the end of the input.
                    if (close == std::string_view::npos) {
                        if (!final) return start;
                        fail(codec, buf, start, n, message);
                    }
                    if (close > s + 1) {
                        uint32_t named = 0;
                        if (character_by_name(buf.substr(s + 1, close - s - 1), named)) {
                            text::append_utf8(out, named);
                            s = close + 1;
                            continue;
                        }
                        message = "unknown Unicode character name";
                        fail(codec, buf, start, close + 1, message);
                    }
                    // For empty braces "\N{}", s moves to the closing brace, so the error covers
                    // "\N{" but not the brace itself.
                    s = close;
                }
                // This is reached for "\N" without a '{' and for empty braces. In both cases the
                // error ends at s.
                fail(codec, buf, start, s, message);
            }
            default:
                // An unknown escape keeps its backslash. For example, "\q" stays as the two
                // characters "\q".
                out.push_back('\\');
                text::append_utf8(out, c);
                continue;
        }
        const std::optional<uint32_t> ch = hex_escape_value(buf, s, count, final, start, codec, message);
        if (!ch) return start;
        // Only values above 0x10FFFF are refused here. Surrogates are written, and
        // IncrementalDecoder::decode detects them afterwards.
        if (*ch > 0x10FFFF) fail(codec, buf, start, s, "illegal Unicode character");
        text::append_utf8(out, *ch);
    }
    return n;
}

/// Python's "raw_unicode_escape": bytes as Latin-1, but \uXXXX and \UXXXXXXXX after an odd
/// number of backslashes.
size_t decode_raw_unicode_escape(std::string_view buf, bool final, std::string& out) {
    const char* codec = "rawunicodeescape";
    const size_t n = buf.size();
    size_t s = 0;
    while (s < n) {
        unsigned c = static_cast<unsigned char>(buf[s]);
        if (c != '\\') {
            text::append_utf8(out, c);
            ++s;
            continue;
        }
        const size_t bs = s;
        while (s < n && buf[s] == '\\') ++s;
        const bool odd = ((s - bs) & 1) != 0;
        // An odd run that reaches the end of a piece that is not final writes all but its last
        // backslash, and that last one stays pending. For example, three backslashes write two,
        // and the third waits to see whether a 'u' follows.
        if (odd && s >= n && !final) {
            out.append(s - bs - 1, '\\');
            return s - 1;
        }
        // An even run, or a run not followed by 'u' or 'U', is written out as literal backslashes.
        if (!odd || s >= n || (buf[s] != 'u' && buf[s] != 'U')) {
            out.append(s - bs, '\\');
            continue;
        }
        out.append(s - bs - 1, '\\');
        // start is the position of the escaping backslash, which is where errors begin and where
        // the decoder resumes if the hex digits are cut off.
        const size_t start = s - 1;
        int count = buf[s] == 'u' ? 4 : 8;
        const char* message = count == 4 ? "truncated \\uXXXX escape" : "truncated \\UXXXXXXXX escape";
        ++s;
        const std::optional<uint32_t> ch = hex_escape_value(buf, s, count, final, start, codec, message);
        if (!ch) return start;
        if (*ch > 0x10FFFF) fail(codec, buf, start, s, "\\Uxxxxxxxx out of range");
        text::append_utf8(out, *ch);
    }
    return n;
}

/// `str(bytes, "ascii")` on a part of a piece: Python's error counts positions in that part.
void check_ascii(std::string_view part) {
    const size_t run = ascii_prefix(part);
    // fail is given part rather than the whole buffer, so the error positions count from the start
    // of part. For example, in a label they count from the label's first byte.
    if (run < part.size()) fail("ascii", part, run, run + 1, "ordinal not in range(128)");
}

/// A natural number of any size, for punycode's arithmetic: Python's integers do not overflow,
/// and a long run of digits only shows in the error's code point.
class BigNat {
public:
    // The value is split into 32-bit limbs. Zero has no limbs at all, and trim keeps that form
    // after any operation.
    explicit BigNat(std::uint64_t v = 0) {
        for (; v != 0; v >>= 32) limbs_.push_back(static_cast<std::uint32_t>(v));
    }
    void add(const BigNat& o) {
        // The shorter operand is treated as having zero limbs at the top. A final carry adds one
        // more limb.
        if (o.limbs_.size() > limbs_.size()) limbs_.resize(o.limbs_.size(), 0);
        std::uint64_t carry = 0;
        for (size_t i = 0; i < limbs_.size(); ++i) {
            carry += static_cast<std::uint64_t>(limbs_[i]) + (i < o.limbs_.size() ? o.limbs_[i] : 0);
            limbs_[i] = static_cast<std::uint32_t>(carry);
            carry >>= 32;
        }
        if (carry != 0) limbs_.push_back(static_cast<std::uint32_t>(carry));
    }
    void multiply(std::uint32_t m) {
        std::uint64_t carry = 0;
        for (std::uint32_t& limb : limbs_) {
            carry += static_cast<std::uint64_t>(limb) * m;
            limb = static_cast<std::uint32_t>(carry);
            carry >>= 32;
        }
        if (carry != 0) limbs_.push_back(static_cast<std::uint32_t>(carry));
        // Multiplying by 0 leaves zero limbs, and trim removes them so the value is empty again.
        trim();
    }
    /// Divides in place and answers the remainder.
    std::uint32_t divide(std::uint32_t d) {
        std::uint64_t rem = 0;
        // The division works from the most significant limb down. rem is always below d, which is
        // below 2^32, so (rem << 32) | limb fits in 64 bits. d must not be 0; punycode_decode
        // passes base.size() + 1.
        for (size_t i = limbs_.size(); i-- > 0;) {
            const std::uint64_t cur = (rem << 32) | limbs_[i];
            limbs_[i] = static_cast<std::uint32_t>(cur / d);
            rem = cur % d;
        }
        trim();
        return static_cast<std::uint32_t>(rem);
    }
    // This relies on trim having dropped the zero limbs at the top, so any value with three or
    // more limbs really is at least 2^64.
    bool fits_u64() const { return limbs_.size() <= 2; }
    std::uint64_t to_u64() const {
        std::uint64_t v = 0;
        // Only the two lowest limbs are read, so callers check fits_u64 first.
        for (size_t i = std::min<size_t>(limbs_.size(), 2); i-- > 0;) v = (v << 32) | limbs_[i];
        return v;
    }
    std::string hex() const {
        if (limbs_.empty()) return "0";
        char buf[16];
        // The top limb is printed without padding and every lower limb as eight hex digits. For
        // example, limbs {0x1, 0x10} print as "1000000001".
        std::snprintf(buf, sizeof buf, "%x", limbs_.back());
        std::string out = buf;
        for (size_t i = limbs_.size() - 1; i-- > 0;) {
            std::snprintf(buf, sizeof buf, "%08x", limbs_[i]);
            out += buf;
        }
        return out;
    }

private:
    void trim() {
        while (!limbs_.empty() && limbs_.back() == 0) limbs_.pop_back();
    }
    std::vector<std::uint32_t> limbs_;  // least significant first
};

/// Python's punycode decoding of one piece (its incremental decoder keeps nothing between pieces).
std::u32string punycode_decode(std::string_view text) {
    // Everything before the last '-' is basic code points, copied as they are. With no '-', the
    // whole text is the extended part.
    const size_t dash = text.rfind('-');
    std::u32string base;
    std::string_view extended = text;
    if (dash != std::string_view::npos) {
        check_ascii(text.substr(0, dash));
        for (char c : text.substr(0, dash)) base.push_back(static_cast<unsigned char>(c));
        extended = text.substr(dash + 1);
    }
    check_ascii(extended);
    // ch is the current code point. It starts at 0x80 and only ever grows by each decoded step.
    std::uint64_t ch = 0x80;
    BigNat pos;
    bool pos_negative = true;  // pos starts at -1: the first delta adds one
    unsigned bias = 72;
    size_t extpos = 0;
    while (extpos < extended.size()) {
        // Each pass reads one variable-length integer: every digit adds digit * w to result, and w
        // grows by 36 - t after each digit.
        BigNat result, w(1);
        unsigned j = 0;
        const size_t first = extpos;
        while (true) {
            // Running out of digits inside an integer is an error, whether or not this is the last
            // piece.
            if (extpos >= extended.size()) throw UnicodeError("incomplete punicode string");
            unsigned c = static_cast<unsigned char>(extended[extpos++]);
            if (c >= 'a' && c <= 'z') c -= 32;
            unsigned digit;
            if (c >= 'A' && c <= 'Z')
                digit = c - 'A';
            else if (c >= '0' && c <= '9')
                digit = c - 22;
            else
                throw UnicodeError(std::string("Invalid extended code point '") + static_cast<char>(c) + "'");
            // The threshold t is 36 * (j + 1) - bias, clamped to between 1 and 26. With bias 72,
            // this gives 1, 1 and then 26 for j = 0, 1 and 2.
            const int t0 = 36 * static_cast<int>(j + 1) - static_cast<int>(bias);
            const unsigned t = t0 < 1 ? 1 : t0 > 26 ? 26 : static_cast<unsigned>(t0);
            BigNat term = w;
            term.multiply(digit);
            result.add(term);
            // A digit below t is the last digit of the integer.
            if (digit < t) break;
            w.multiply(36 - t);
            ++j;
        }
        const BigNat delta = result;
        // pos starts at -1 and each step adds delta + 1, so the first step simply leaves it at
        // delta.
        if (pos_negative) {
            pos = delta;
            pos_negative = false;
        } else {
            pos.add(delta);
            pos.add(BigNat(1));
        }
        BigNat steps = pos;
        // The quotient is how far ch advances, and the remainder is the insertion slot. For
        // example, with base "ab" and pos 7, 7 / 3 gives steps 2 and slot 1, so ch advances by two
        // and is inserted at index 1.
        const std::uint32_t slot = steps.divide(static_cast<std::uint32_t>(base.size() + 1));
        // A code point past 0x10FFFF is reported in hex as the full sum. BigNat lets this be
        // printed even when the sum is far too large for 64 bits.
        if (!steps.fits_u64() || steps.to_u64() > 0x10FFFF - ch) {
            steps.add(BigNat(ch));
            throw UnicodeError("Invalid character U+" + steps.hex());
        }
        ch += steps.to_u64();
        // The next delta counts from just after the character that was inserted.
        pos = BigNat(slot);
        base.insert(base.begin() + static_cast<std::ptrdiff_t>(slot), static_cast<char32_t>(ch));
        // Bias adaptation. The delta fits: a larger one would have made the character invalid.
        std::uint64_t d = first == 0 ? delta.to_u64() / 700 : delta.to_u64() / 2;
        // base.size() already includes the new character, so this divides by the count of code
        // points decoded so far. For a first delta of 700 with one character, d is 1 + 1 = 2 and
        // the bias becomes 72 / 40 = 1.
        d += d / base.size();
        unsigned divisions = 0;
        // Each division by 35 adds 36 to the bias. The remainder of the adjustment comes from the
        // formula on the next line.
        while (d > 455) {
            d /= 35;
            divisions += 36;
        }
        bias = divisions + static_cast<unsigned>(36 * d / (d + 38));
    }
    return base;
}

void put_u32(std::string& out, const std::u32string& text) {
    for (char32_t c : text) text::append_utf8(out, c);
}

template <size_t N>
bool in_ranges(const CodeRange (&ranges)[N], char32_t c) {
    // upper_bound finds the first range whose lo is above c. The range before it is the only one
    // that could contain c. For example, with {0x10-0x1F} and {0x30-0x3F}, c = 0x25 falls past
    // 0x1F and is not in either.
    auto it = std::upper_bound(std::begin(ranges), std::end(ranges), c,
                               [](char32_t v, const CodeRange& r) { return v < r.lo; });
    return it != std::begin(ranges) && c <= std::prev(it)->hi;
}

/// Python's repr() of a one-character string that nameprep refuses.
std::string char_repr(char32_t c) {
    std::string out = "'";
    char hex[16];
    if (in_ranges(kNameprepProhibitedPrintable, c)) {
        text::append_utf8(out, c);
    } else if (c == '\t' || c == '\n' || c == '\r') {
        out += c == '\t' ? "\\t" : c == '\n' ? "\\n" : "\\r";
    } else {
        std::snprintf(hex, sizeof hex, c < 0x100 ? "\\x%02x" : c < 0x10000 ? "\\u%04x" : "\\U%08x", static_cast<unsigned>(c));
        out += hex;
    }
    return out + "'";
}

/// NFKC on Unicode 3.2 as Python's unicodedata.ucd_3_2_0 does it: characters that came later
/// are neither decomposed nor composed, but marks are put in order by today's classes.
std::u32string nfkc_unicode32(const std::u32string& text) {
    struct Normalizers {
        const icu::Normalizer2* decompose;
        const icu::Normalizer2* compose;
    };
    // The normalizers are built once, on the first call, and kept for the rest of the process.
    // Restricting them to the [:age=3.2:] set makes characters added later pass through untouched.
    static const Normalizers normalizers = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
        const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
        auto* set = new icu::UnicodeSet(icu::UnicodeString(u"[:age=3.2:]"), status);
        set->freeze();
        if (U_FAILURE(status)) throw std::runtime_error("Unicode 3.2 normalisation is not available");
        return Normalizers{new icu::FilteredNormalizer2(*nfkd, *set), new icu::FilteredNormalizer2(*nfc, *set)};
    }();
    std::u32string out;
    // Lone surrogates cannot pass through UTF-16: normalise the runs between them.
    size_t from = 0;
    // Using <= lets an empty text, or a text ending in a surrogate, still run once for its last
    // run, which may be empty.
    while (from <= text.size()) {
        size_t to = from;
        while (to < text.size() && !(text[to] >= 0xD800 && text[to] < 0xE000)) ++to;
        icu::UnicodeString piece;
        for (size_t k = from; k < to; ++k) piece.append(static_cast<UChar32>(text[k]));
        UErrorCode status = U_ZERO_ERROR;
        const icu::UnicodeString decomposed = normalizers.decompose->normalize(piece, status);
        std::u32string chars;
        for (int32_t k = 0; k < decomposed.length();) {
            const UChar32 c = decomposed.char32At(k);
            chars.push_back(static_cast<char32_t>(c));
            k += U16_LENGTH(c);
        }
        // Each run of marks with a non-zero combining class is sorted by the current classes. The
        // sort is stable, so marks of the same class keep their order.
        for (size_t k = 0; k < chars.size();) {
            size_t end = k;
            while (end < chars.size() && u_getCombiningClass(static_cast<UChar32>(chars[end])) != 0) ++end;
            if (end > k + 1)
                std::stable_sort(chars.begin() + static_cast<std::ptrdiff_t>(k), chars.begin() + static_cast<std::ptrdiff_t>(end),
                                 [](char32_t a, char32_t b) {
                                     return u_getCombiningClass(static_cast<UChar32>(a)) < u_getCombiningClass(static_cast<UChar32>(b));
                                 });
            // When the character at k is not a mark, the run is empty and k advances by one.
            // Otherwise k skips over the whole run.
            k = end == k ? k + 1 : end;
        }
        icu::UnicodeString ordered;
        for (char32_t c : chars) ordered.append(static_cast<UChar32>(c));
        const icu::UnicodeString normal = normalizers.compose->normalize(ordered, status);
        if (U_FAILURE(status)) throw std::runtime_error("Unicode normalisation failed");
        for (int32_t k = 0; k < normal.length();) {
            const UChar32 c = normal.char32At(k);
            out.push_back(static_cast<char32_t>(c));
            k += U16_LENGTH(c);
        }
        // The surrogate that ended the run is copied through unchanged, between the runs around
        // it.
        if (to < text.size()) out.push_back(text[to]);
        from = to + 1;
    }
    return out;
}

/// IDNA's nameprep (stringprep tables B.1, B.2, C and D on Unicode 3.2) with Python's errors.
std::u32string nameprep(const std::u32string& label) {
    std::u32string mapped;
    for (char32_t c : label) {
        // Characters in the dropped table vanish. Those in the mapping table are replaced by up to
        // four characters, and all others are kept.
        if (in_ranges(kNameprepDropped, c)) continue;
        auto it = std::lower_bound(std::begin(kNameprepMap), std::end(kNameprepMap), c,
                                   [](const NameprepMapping& m, char32_t v) { return m.code < v; });
        if (it != std::end(kNameprepMap) && it->code == c) {
            for (char32_t t : it->to)
                if (t != 0) mapped.push_back(t);
        } else {
            mapped.push_back(c);
        }
    }
    const std::u32string text = nfkc_unicode32(mapped);
    // The prohibited check runs after NFKC, so it also catches characters that normalisation
    // produced.
    for (char32_t c : text)
        if (in_ranges(kNameprepProhibited, c)) throw UnicodeError("Invalid character " + char_repr(c));
    bool any_rtl = false, any_ltr = false;
    for (char32_t c : text) {
        any_rtl = any_rtl || in_ranges(kBidiRightToLeft, c);
        any_ltr = any_ltr || in_ranges(kBidiLeftToRight, c);
    }
    // Any right-to-left character rules out all left-to-right ones, and then the first and last
    // characters must be right-to-left. Here text cannot be empty, because any_rtl was found.
    if (any_rtl) {
        if (any_ltr) throw UnicodeError("Violation of BIDI requirement 2");
        if (!in_ranges(kBidiRightToLeft, text.front()) || !in_ranges(kBidiRightToLeft, text.back()))
            throw UnicodeError("Violation of BIDI requirement 3");
    }
    return text;
}

/// Punycode encoding as Python's encodings.punycode writes it.
std::string punycode_encode(const std::u32string& text) {
    std::string base;
    std::vector<char32_t> extended;
    // Basic characters keep their order in base. Each other character is later encoded by its
    // value and its position.
    for (char32_t c : text) {
        if (c < 0x80)
            base.push_back(static_cast<char>(c));
        else
            extended.push_back(c);
    }
    // Each distinct non-ASCII code point is handled once, in increasing order, matching the order
    // the decoder rebuilds them in.
    std::sort(extended.begin(), extended.end());
    extended.erase(std::unique(extended.begin(), extended.end()), extended.end());
    std::vector<uint64_t> deltas;
    uint64_t oldchar = 0x80;
    int64_t oldindex = -1;
    for (char32_t c : extended) {
        int64_t index = -1, pos = -1;
        uint64_t curlen = 0;
        // curlen counts the characters smaller than c. The step from oldchar to c has to pass that
        // many positions plus one for every code point in between.
        for (char32_t t : text) curlen += t < c ? 1 : 0;
        uint64_t delta = (curlen + 1) * (c - oldchar);
        while (true) {
            // The next place of c, counting the smaller characters on the way.
            bool found = false;
            // This walks to the next occurrence of c. index counts the characters below c on the
            // way, plus c itself.
            while (++pos < static_cast<int64_t>(text.size())) {
                const char32_t t = text[static_cast<size_t>(pos)];
                if (t == c) {
                    ++index;
                    found = true;
                    break;
                }
                if (t < c) ++index;
            }
            if (!found) break;
            delta += static_cast<uint64_t>(index - oldindex);
            // The decoder's pos starts at -1 and adds delta + 1. So oldindex starting at -1, and
            // the minus one here, keep the two in step.
            deltas.push_back(delta - 1);
            oldindex = index;
            // Further occurrences of the same c only add their distance in positions.
            delta = 0;
        }
        oldchar = c;
    }
    static const char* digits = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string out;
    unsigned bias = 72;
    for (size_t points = 0; points < deltas.size(); ++points) {
        uint64_t value = deltas[points];
        // Each value is written as variable-length digits. For example, with bias 72, the value 5
        // gives digit 1 + (5 - 1) % 35 = 5 ('f'), leaves (5 - 1) / 35 = 0, and ends with 'a', so
        // the output is "fa".
        for (unsigned j = 0;; ++j) {
            const int t0 = 36 * static_cast<int>(j + 1) - static_cast<int>(bias);
            const uint64_t t = t0 < 1 ? 1 : t0 > 26 ? 26 : static_cast<uint64_t>(t0);
            if (value < t) {
                out.push_back(digits[value]);
                break;
            }
            out.push_back(digits[t + (value - t) % (36 - t)]);
            value = (value - t) / (36 - t);
        }
        uint64_t d = points == 0 ? deltas[points] / 700 : deltas[points] / 2;
        // base.size() + points + 1 is the number of characters after this insertion, the same
        // count the decoder divides by.
        d += d / (base.size() + points + 1);
        unsigned divisions = 0;
        while (d > 455) {
            d /= 35;
            divisions += 36;
        }
        bias = divisions + static_cast<unsigned>(36 * d / (d + 38));
    }
    // The "-" separator is written only when there are basic characters.
    return base.empty() ? out : base + "-" + out;
}

/// Python's repr() of ASCII bytes.
std::string bytes_repr(std::string_view bytes) {
    // Double quotes are used only when the bytes contain a single quote and no double quote. For
    // example, "it's" is shown as b"it's".
    const bool double_quotes = bytes.find('\'') != std::string_view::npos && bytes.find('"') == std::string_view::npos;
    const char quote = double_quotes ? '"' : '\'';
    std::string out = "b";
    out.push_back(quote);
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (ch == quote || ch == '\\') {
            out.push_back('\\');
            out.push_back(ch);
        } else if (ch == '\t') {
            out += "\\t";
        } else if (ch == '\n') {
            out += "\\n";
        } else if (ch == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out.push_back(ch);
        }
    }
    out.push_back(quote);
    return out;
}

/// Python's IDNA decoding of a piece: dot-separated ASCII labels, "xn--" labels through
/// punycode. A label still open at the end of a piece waits for the next one.
size_t decode_idna(std::string_view buf, bool final, std::string& out) {
    if (buf.empty()) return 0;
    // Positions in any ASCII error count from the start of this piece, which may begin with
    // pending bytes.
    check_ascii(buf);
    std::vector<std::string_view> labels;
    // The piece is split at every dot. For example, "a.b." gives "a", "b" and "", where the empty
    // last label marks a trailing dot.
    for (size_t from = 0;;) {
        const size_t dot = buf.find('.', from);
        labels.push_back(buf.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from));
        if (dot == std::string_view::npos) break;
        from = dot + 1;
    }
    bool trailing_dot = false;
    if (labels.back().empty()) {
        trailing_dot = true;
        labels.pop_back();
    } else if (!final) {
        labels.pop_back();
        trailing_dot = !labels.empty();
    }
    // size counts the bytes consumed: every label written plus its dots. For example, a non-final
    // "ab.cd" consumes "ab." (3 bytes), and "cd" stays pending.
    size_t size = 0;
    for (size_t i = 0; i < labels.size(); ++i) {
        if (i > 0) out.push_back('.');
        const std::string_view label = labels[i];
        // The prefix test is case-sensitive, so a label starting "XN--" is copied as it stands.
        if (label.substr(0, 4) != "xn--") {
            out.append(label);
        } else {
            std::u32string text;
            try {
                // Punycode errors are wrapped, so the message names the inner codec and its
                // reason.
                text = punycode_decode(label.substr(4));
            } catch (const UnicodeError& e) {
                throw UnicodeError(std::string("decoding with 'punycode' codec failed (UnicodeError: ") + e.what() + ")");
            }
            // ToASCII of the result must spell the label again.
            const auto is_ascii = [](const std::u32string& t) {
                return std::all_of(t.begin(), t.end(), [](char32_t c) { return c < 0x80; });
            };
            std::string again;
            // The label is encoded again: text that is all ASCII as it stands, otherwise nameprep
            // and then punycode after "xn--".
            if (is_ascii(text)) {
                again.assign(text.begin(), text.end());
            } else {
                const std::u32string prepped = nameprep(text);
                if (is_ascii(prepped)) {
                    again.assign(prepped.begin(), prepped.end());
                } else {
                    if (prepped.starts_with(U"xn--")) throw UnicodeError("Label starts with ACE prefix");
                    again = "xn--" + punycode_encode(prepped);
                }
            }
            // An encoded label that is empty or 64 bytes or longer is refused.
            if (again.empty() || again.size() >= 64) throw UnicodeError("label empty or too long");
            // The comparison ignores the case of the label's ASCII letters. Any other difference
            // means the label does not round-trip.
            if (text::ascii_lower(label) != again)
                throw UnicodeError("('IDNA does not round-trip', " + bytes_repr(label) + ", " + bytes_repr(again) + ")");
            put_u32(out, text);
        }
        if (i > 0) ++size;
        size += label.size();
    }
    if (trailing_dot) {
        out.push_back('.');
        ++size;
    }
    return size;
}

struct Iso2022State {
    // This state lives in IncrementalDecoder::State, so designations and shifts carry over from
    // one piece to the next.
    unsigned g[3] = {'B', 'B', 'B'};  // the sets designated to G0, G1 and G2 ('B': ASCII)
    bool shifted = false;             // SO: G1 in use
    bool esc_through = false;         // after an ESC that starts no designation: bytes as they are
};

const Iso2022Charset* iso2022_charset(const Iso2022Codec& codec, unsigned code, bool g2) {
    // This is a linear search. g2 selects only width-3 sets, and otherwise only sets of width 1 or
    // 2.
    for (unsigned k = 0; k < codec.count; ++k)
        if (codec.charsets[k].code == code && (codec.charsets[k].width == 3) == g2) return &codec.charsets[k];
    return nullptr;
}

/// Writes a table cell, or fails with Python's error for the `width` bytes at `i`.
void put_cell(std::string& out, char16_t cell, const char32_t (*extras)[2], const char* name, std::string_view buf,
              size_t i, size_t width) {
    // kNone is illegal and fails over `width` bytes. A cell in 0xD800-0xDFFF defers to extras,
    // which fail over their own byte count when their first entry is 0.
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

// The final byte of an escape is 'A'-'Z' or '@'.
bool esc_end(unsigned c) { return (c >= 'A' && c <= 'Z') || c == '@'; }

/// ISO-2022 as Python's decoders read it; the state changes only with whole sequences, so a
/// piece cut short resumes from the pending bytes.
size_t decode_iso2022(std::string_view buf, bool final, std::string& out, const Codec& codec, Iso2022State& st) {
    const Iso2022Codec& iso = *codec.iso2022;
    const char* name = codec.name.c_str();
    const size_t n = buf.size();
    auto byte = [&buf](size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(buf[k])); };
    // The set found last is kept, so a long run in one set does not repeat the linear search.
    const Iso2022Charset* cached = nullptr;  // the set last used
    size_t i = 0;
    while (i < n) {
        const unsigned c = byte(i);
        // After an escape that does not designate anything, bytes are copied through as code
        // points until a final byte ends the escape.
        if (st.esc_through) {
            text::append_utf8(out, c);
            ++i;
            if (esc_end(c)) st.esc_through = false;
            continue;
        }
        if (c == 0x1B) {
            // An ESC at the end of a piece that is not final waits for the byte that follows it.
            if (n - i < 2) {
                if (!final) return i;
                fail(name, buf, i, n, "incomplete multibyte sequence");
            }
            const unsigned c2 = byte(i + 1);
            if (c2 == '(' || c2 == ')' || c2 == '$' || c2 == '.' || c2 == '&') {
                size_t esclen = 0;
                // The scan looks for a final byte within the first 15 bytes after ESC. esclen
                // includes ESC. For example, ESC $ B gives 3 and ESC $ ( D gives 4.
                for (size_t k = 1; k < 16; ++k) {
                    if (k >= n - i) {
                        if (!final) return i;
                        fail(name, buf, i, n, "incomplete multibyte sequence");
                    }
                    if (esc_end(byte(i + k))) {
                        esclen = k + 1;
                        break;
                    }
                    // Stepping over "&@" keeps the '@' from being taken as the end of the escape.
                    // In ESC & @ ESC $ B the scan then stops at 'B', which gives esclen 6.
                    if (iso.jisx0208_ext && k + 1 < n - i && buf[i + k] == '&' && buf[i + k + 1] == '@') k += 2;
                }
                unsigned charset = 0, designation = 0;
                bool ok = true;
                switch (esclen) {
                    case 0:
                        // No final byte was found within the limit. fail never returns, so control
                        // does not reach the next case.
                        fail(name, buf, i, i + 1, "illegal multibyte sequence");
                    case 3:
                        // ESC $ X designates a two-byte set to G0. ESC ( X, ESC ) X and ESC . X
                        // designate one-byte sets to G0, G1 and G2.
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
                        // ESC $ ( X and ESC $ ) X designate two-byte sets to G0 and G1.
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
                // Plain 'B' (ASCII) is always accepted. Any other code must match a set of width 1
                // or 2 in this codec.
                if (ok && charset != 'B') ok = iso2022_charset(iso, charset, false) != nullptr;
                if (!ok) fail(name, buf, i, i + esclen, "illegal multibyte sequence");
                // The designation only changes state after the whole escape is checked, so a piece
                // cut inside an escape leaves the state as it was.
                st.g[designation] = charset;
                i += esclen;
            } else if (iso.use_g2 && c2 == 'N') {
                // ESC N needs the one byte after it, which indexes the G2 cells directly. Together
                // the three bytes are consumed as one character.
                if (n - i < 3) {
                    if (!final) return i;
                    fail(name, buf, i, n, "incomplete multibyte sequence");
                }
                // Python fails internally when G2 holds another set; here it is an illegal sequence.
                const Iso2022Charset* g2 = iso2022_charset(iso, st.g[2], true);
                if (g2 == nullptr) fail(name, buf, i, i + 3, "illegal multibyte sequence");
                put_cell(out, g2->cells[byte(i + 2)], g2->extras, name, buf, i, 3);
                i += 3;
            } else {
                // An ESC that starts no sequence this codec knows is written out, and copying goes
                // through until the escape's final byte.
                out.push_back('\x1B');
                st.esc_through = true;
                ++i;
            }
            continue;
        }
        if ((c == 0x0E || c == 0x0F) && !iso.no_shift) {
            // SO switches to G1 and SI back to G0, and neither produces any output.
            st.shifted = c == 0x0E;
            ++i;
            continue;
        }
        // A newline switches back to G0 before it is written.
        if (c == '\n') st.shifted = false;
        if (c < 0x20) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        // Bytes of 0x80 and above are never valid in these seven-bit codecs.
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
        if (cached == nullptr || cached->code != code) cached = iso2022_charset(iso, code, false);
        const Iso2022Charset* set = cached;
        if (set->width == 2) {
            // A run of two-byte characters with no extras at once; whatever ends it is read
            // afresh from the top.
            const size_t run_start = i;
            // The run stops at a cell that is missing or in the extras range. The single-character
            // path below then reports or expands it.
            while (n - i >= 2) {
                const unsigned l = byte(i), t = byte(i + 1);
                if (l < 0x21 || l > 0x7E || t < 0x21 || t > 0x7E) break;
                const char16_t cell = set->cells[(l - 0x21) * 94 + (t - 0x21)];
                if (cell == kNone || (cell >= 0xD800 && cell < 0xE000)) break;
                text::append_utf8(out, cell);
                i += 2;
            }
            // When not even one pair could be decoded fast, the code falls through to the
            // single-character path at the same position.
            if (i != run_start) continue;
        }
        // A character cut off at the end of a piece that is not final waits. At the end of the
        // stream it is an error.
        if (n - i < set->width) {
            if (!final) return i;
            fail(name, buf, i, n, "incomplete multibyte sequence");
        }
        char16_t cell = kNone;
        if (set->width == 1) {
            cell = set->cells[c - 0x20];
        } else {
            const unsigned t = byte(i + 1);
            // A two-byte code outside 0x21-0x7E leaves cell as kNone, so put_cell fails over both
            // bytes.
            if (c >= 0x21 && c <= 0x7E && t >= 0x21 && t <= 0x7E) cell = set->cells[(c - 0x21) * 94 + (t - 0x21)];
        }
        put_cell(out, cell, set->extras, name, buf, i, set->width);
        i += set->width;
    }
    return n;
}

}  // namespace

Codec lookup_codec(std::string_view name) {
    const std::string norm = normalize_encoding(name);
    std::string dotted = norm;
    // The dotted form replaces dots with underscores. It is a second key for the alias table only.
    std::replace(dotted.begin(), dotted.end(), '.', '_');
    const char* aliased = find_alias(norm);
    if (aliased == nullptr) aliased = find_alias(dotted);
    const CodecEntry* entry = nullptr;
    // The alias's module is tried first, then the normalised name itself. A candidate containing a
    // dot is skipped, so a name that still has a dot can only be found through an alias.
    for (const std::string& candidate : {std::string(aliased != nullptr ? aliased : ""), norm}) {
        if (candidate.empty() || candidate.find('.') != std::string::npos) continue;
        if ((entry = find_module(candidate)) != nullptr) break;
    }
    if (entry == nullptr) throw LookupError("unknown encoding: " + std::string(name));
    // The module exists but is not for text, so it gets its own LookupError message.
    if (!entry->text)
        throw LookupError("'" + std::string(name) +
                          "' is not a text encoding; use codecs.open() to handle arbitrary codecs");
    Codec codec;
    codec.name = entry->name;
    const std::string_view module = entry->module;
    // These modules need no tables and are identified by name alone.
    static const std::pair<const char*, CodecKind> kinds[] = {
        {"utf_8", CodecKind::Utf8},         {"utf_8_sig", CodecKind::Utf8Sig}, {"utf_16", CodecKind::Utf16},
        {"utf_16_le", CodecKind::Utf16Le},  {"utf_16_be", CodecKind::Utf16Be}, {"utf_32", CodecKind::Utf32},
        {"utf_32_le", CodecKind::Utf32Le},  {"utf_32_be", CodecKind::Utf32Be}, {"ascii", CodecKind::Ascii},
        {"latin_1", CodecKind::Latin1},     {"charmap", CodecKind::Latin1},    {"undefined", CodecKind::Undefined},
    };
    for (const auto& [m, kind] : kinds) {
        if (module == m) {
            codec.kind = kind;
            return codec;
        }
    }
    // A non-negative table index makes the codec single-byte, and whether it can copy ASCII
    // straight through is computed now, once.
    if (entry->table >= 0) {
        codec.kind = CodecKind::SingleByte;
        codec.table = kSingleByteTables[entry->table];
        codec.ascii_same = ascii_same(codec.table);
        return codec;
    }
    for (const DoubleByteTable& t : kDoubleByteTables) {
        // HZ uses the pairs of the gb2312 table. The check comes before the module match in the
        // same loop, so an HZ codec never becomes DoubleByte.
        if (module == "hz" && std::string_view(t.module) == "gb2312") {
            // HZ: ASCII, and GB2312 in seven bits between "~{" and "~}".
            codec.kind = CodecKind::Hz;
            codec.pairs = t.pairs;
            codec.trail_lo = t.trail_lo;
            codec.trail_hi = t.trail_hi;
            return codec;
        }
        if (module == t.module) {
            codec.kind = CodecKind::DoubleByte;
            codec.table = t.single;
            codec.pairs = t.pairs;
            codec.trail_lo = t.trail_lo;
            codec.trail_hi = t.trail_hi;
            codec.triples = t.triples;
            codec.quads = t.quads;
            codec.quad_count = t.quad_count;
            codec.extras = t.extras;
            codec.ascii_same = ascii_same(codec.table);
            return codec;
        }
    }
    // A module matching none of the tables is looked up among the ISO-2022 codecs, and the Codec
    // keeps a pointer to that entry.
    for (const Iso2022Codec& iso : kIso2022Codecs) {
        if (module == iso.module) {
            codec.kind = CodecKind::Iso2022;
            codec.iso2022 = &iso;
            return codec;
        }
    }
    static const std::pair<const char*, CodecKind> text_kinds[] = {
        {"utf_7", CodecKind::Utf7},
        {"unicode_escape", CodecKind::UnicodeEscape},
        {"raw_unicode_escape", CodecKind::RawUnicodeEscape},
        {"punycode", CodecKind::Punycode},
        {"idna", CodecKind::Idna},
    };
    for (const auto& [m, kind] : text_kinds) {
        if (module == m) {
            codec.kind = kind;
            return codec;
        }
    }
    // The entry is a text codec but none of the branches above can decode it, so it is refused
    // here.
    throw support::ValueError("the '" + codec.name + "' codec cannot read delimited text");
}

struct IncrementalDecoder::State {
    Codec codec;
    // pending holds the bytes the last call did not consume. The next call puts them in front of
    // its input.
    std::string pending;
    // first is true until the opening bytes have been judged: the signature check for utf_8_sig,
    // and the byte-order mark for UTF-16 and UTF-32.
    bool first = true;
    bool big_endian = false;
    bool gb_mode = false;  // HZ: between "~{" and "~}"
    // This flag stays set once a surrogate has appeared in the output. The error is raised only at
    // the end of the stream.
    bool lone_surrogate = false;  // escapes and UTF-7 can spell surrogates that UTF-8 cannot hold
    Iso2022State iso2022;

    size_t decode(std::string_view buf, bool final, std::string& out);
};

IncrementalDecoder::IncrementalDecoder(Codec codec) : state_(std::make_unique<State>()) {
    state_->codec = std::move(codec);
}

IncrementalDecoder::~IncrementalDecoder() = default;

size_t IncrementalDecoder::pending() const { return state_->pending.size(); }

void IncrementalDecoder::decode(std::string_view input, bool final, std::string& out) {
    State& s = *state_;
    std::string joined;
    std::string_view buf = input;
    // The input is only copied when bytes are pending. Otherwise it is decoded in place.
    if (!s.pending.empty()) {
        joined = s.pending;
        joined.append(input);
        buf = joined;
    }
    const size_t before = out.size();
    const size_t consumed = s.decode(buf, final, out);
    // Whatever the codec did not consume is kept for the next call. Every case returns a count
    // within buf, so this never reads past its end.
    s.pending.assign(buf.substr(consumed));
    const CodecKind kind = s.codec.kind;
    // Python's East Asian decoders keep at most 8 bytes between pieces (an escape sequence
    // may be 16 bytes long before it is judged).
    if (kind == CodecKind::Iso2022 && !final && s.pending.size() > 8) throw UnicodeError("pending buffer overflow");
    if (kind == CodecKind::Utf7 || kind == CodecKind::UnicodeEscape || kind == CodecKind::RawUnicodeEscape) {
        // In UTF-8, a surrogate is 0xED followed by a byte of 0xA0 or above. Only the text added
        // by this call is scanned, starting at before.
        for (size_t i = out.find('\xED', before); !s.lone_surrogate && i != std::string::npos && i + 1 < out.size();
             i = out.find('\xED', i + 1))
            s.lone_surrogate = static_cast<unsigned char>(out[i + 1]) >= 0xA0;
        if (final && s.lone_surrogate)
            throw UnicodeError("the '" + s.codec.name + "' text holds a lone surrogate, which UTF-8 text cannot hold");
    }
}

size_t IncrementalDecoder::State::decode(std::string_view buf, bool final, std::string& out) {
    const size_t n = buf.size();
    switch (codec.kind) {
        case CodecKind::Utf8:
            return decode_utf8(buf, final, out);
        case CodecKind::Utf8Sig:
            if (first) {
                constexpr std::string_view bom = "\xEF\xBB\xBF";
                // A short piece that may still turn out to be the signature waits. This includes
                // an empty final piece, which produces nothing.
                if (n < 3 && bom.substr(0, n) == buf) return 0;  // too short to tell, as Python waits
                first = false;
                // The signature is dropped, and the three bytes are added to the count consumed
                // from the rest.
                if (buf.substr(0, 3) == bom) return 3 + decode_utf8(buf.substr(3), final, out);
            }
            return decode_utf8(buf, final, out);
        case CodecKind::Utf16:
        case CodecKind::Utf32: {
            const bool wide = codec.kind == CodecKind::Utf32;
            // Once the mark is known, later pieces are decoded in the order it chose.
            if (!first) return wide ? decode_utf32(buf, 0, big_endian, final, out) : decode_utf16(buf, 0, big_endian, final, out);
            const size_t unit = wide ? 4 : 2;
            // Fewer bytes than one unit cannot show a mark yet, so the decoder waits.
            if (n < unit && !final) return 0;
            size_t start = 0;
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
                const size_t used = wide ? decode_utf32(buf, 0, false, final, ignored) : decode_utf16(buf, 0, false, final, ignored);
                // used is below one unit only when nothing decodable was there, such as an empty
                // final stream, which then yields no text.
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
            if (run < n) fail("ascii", buf, run, run + 1, "ordinal not in range(128)");
            // The check above guarantees the whole piece is ASCII, so it is appended unchanged.
            out.append(buf);
            return n;
        }
        case CodecKind::Latin1: {
            // Each byte becomes at most two UTF-8 bytes, hence the room of 2n.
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
            // Each table cell is a BMP character, so each byte becomes at most three UTF-8 bytes.
            Utf8Writer w(out, 3 * n);
            for (size_t i = 0; i < n;) {
                if (codec.ascii_same) {
                    const size_t run = ascii_prefix(buf.substr(i));
                    w.copy(buf.substr(i, run));
                    if ((i += run) == n) break;
                }
                const char16_t cp = codec.table[static_cast<unsigned char>(buf[i])];
                // 0xFFFF in a single-byte table marks a byte with no character.
                if (cp == 0xFFFF) fail("charmap", buf, i, i + 1, "character maps to <undefined>");
                w.put(cp);
                ++i;
            }
            return n;
        }
        case CodecKind::DoubleByte: {
            // The width of one row of pairs, which is the number of trail bytes per lead byte.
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
                const char16_t single = codec.table[b];
                if (single == kNone) fail(codec.name.c_str(), buf, i, i + 1, "illegal multibyte sequence");
                // A byte that is a character on its own is written. kLead means a longer sequence
                // starts here.
                if (single != kLead) {
                    w.put(single);
                    ++i;
                    continue;
                }
                // A lead of 0x8F with a triples table takes three bytes. A second byte that is a
                // digit, with a quads table, takes four. Anything else takes two.
                const bool three = codec.triples != nullptr && b == 0x8F;
                const bool four = codec.quads != nullptr && n - i >= 2 && buf[i + 1] >= '0' && buf[i + 1] <= '9';
                const size_t need = four ? 4 : three ? 3 : 2;
                // A sequence cut off at the end of a piece that is not final waits from its lead
                // byte.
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
                        // place combines bytes two to four. For example, 0x81 0x30 0x81 0x30 gives
                        // place 0 and quads[0], while 0x90 0x30 0x81 0x30 gives U+10000.
                        const uint32_t place = ((t - 0x30) * 126 + (b3 - 0x81)) * 10 + (b4 - 0x30);
                        if (b >= 0x81 && b < 0x90) {
                            const uint32_t index = (b - 0x81) * 12600 + place;
                            if ((ok = index < codec.quad_count)) cp = codec.quads[index];
                        } else if (b >= 0x90 && b <= 0xFE) {
                            cp = 0x10000 + (b - 0x90) * 12600 + place;
                            ok = cp <= 0x10FFFF;
                        }
                    }
                    // A bad four-byte sequence is reported over its first byte only.
                    if (!ok) fail(codec.name.c_str(), buf, i, i + 1, "illegal multibyte sequence");
                    w.put(cp);
                    i += need;
                    continue;
                } else if (three) {
                    const unsigned t2 = static_cast<unsigned char>(buf[i + 2]);
                    if (t >= 0xA1 && t <= 0xFE && t2 >= 0xA1 && t2 <= 0xFE) cp = codec.triples[(t - 0xA1) * 94 + (t2 - 0xA1)];
                } else if (b >= 0x80 && t >= codec.trail_lo && t <= codec.trail_hi) {
                    cp = codec.pairs[(b - 0x80) * span + (t - codec.trail_lo)];
                }
                if (cp == kNone) fail(codec.name.c_str(), buf, i, i + 1, "illegal multibyte sequence");
                if (cp >= 0xD800 && cp < 0xE000) {
                    // Beyond the BMP, two characters, or an illegal sequence longer than a byte.
                    const char32_t* extra = codec.extras[cp - 0xD800];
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
            const unsigned span = codec.trail_hi - codec.trail_lo + 1;
            Utf8Writer w(out, 3 * n);
            size_t i = 0;
            while (i < n) {
                const unsigned c = static_cast<unsigned char>(buf[i]);
                // Outside GB mode, "~~" is '~' and "~{" enters GB mode, and "~" followed by a
                // newline produces nothing. Inside GB mode, only "~}" is allowed, and it leaves.
                if (c == '~') {
                    if (n - i < 2) {
                        if (final) fail(name, buf, i, n, "incomplete multibyte sequence");
                        return i;
                    }
                    const char c2 = buf[i + 1];
                    if (c2 == '~' && !gb_mode) w.put('~');
                    else if (c2 == '{' && !gb_mode) gb_mode = true;
                    else if (c2 == '}' && gb_mode) gb_mode = false;
                    else if (!(c2 == '\n' && !gb_mode)) fail(name, buf, i, i + 1, "illegal multibyte sequence");
                    i += 2;
                    continue;
                }
                if (c >= 0x80) fail(name, buf, i, i + 1, "illegal multibyte sequence");
                // Outside GB mode, each seven-bit byte is a character by itself.
                if (!gb_mode) {
                    w.put(c);
                    ++i;
                    continue;
                }
                if (n - i < 2) {
                    if (final) fail(name, buf, i, n, "incomplete multibyte sequence");
                    return i;
                }
                // Both GB bytes are seven-bit and get the high bit set before the table lookup.
                // For example, 0x30 0x21 reads as lead 0xB0 and trail 0xA1.
                const unsigned lead = c | 0x80, trail = static_cast<unsigned char>(buf[i + 1]) | 0x80;
                char16_t cp = kNone;
                // The second byte must be seven-bit too, and its high-bit form must fall within
                // the table's trail range.
                if (static_cast<unsigned char>(buf[i + 1]) < 0x80 && trail >= codec.trail_lo && trail <= codec.trail_hi)
                    cp = codec.pairs[(lead - 0x80) * span + (trail - codec.trail_lo)];
                if (cp == kNone) fail(name, buf, i, i + 1, "illegal multibyte sequence");
                w.put(cp);
                i += 2;
            }
            return n;
        }
        case CodecKind::Undefined:
            // This codec can decode no bytes at all, so any call fails.
            throw UnicodeError("undefined encoding");
        case CodecKind::Utf7:
            return decode_utf7(buf, final, out);
        case CodecKind::UnicodeEscape:
            return decode_unicode_escape(buf, final, out);
        case CodecKind::RawUnicodeEscape:
            return decode_raw_unicode_escape(buf, final, out);
        case CodecKind::Punycode:
            // Punycode always consumes the whole piece, so nothing is ever pending between pieces.
            put_u32(out, punycode_decode(buf));
            return n;
        case CodecKind::Idna:
            return decode_idna(buf, final, out);
        case CodecKind::Iso2022:
            return decode_iso2022(buf, final, out, codec, iso2022);
    }
    return n;
}

std::string decode_stream(std::string_view bytes, const Codec& codec) {
    std::string out;
    // Valid UTF-8 read as UTF-8, or pure ASCII read as ASCII, is returned unchanged without
    // running the decoder.
    if ((codec.kind == CodecKind::Utf8 || codec.kind == CodecKind::Ascii) && support::text::is_valid_utf8(bytes) &&
        (codec.kind == CodecKind::Utf8 ||
         std::none_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))) {
        out.assign(bytes);
        return out;
    }
    // The room reserved is the input size plus an eighth, so conversions that grow the text a
    // little do not reallocate right away.
    out.reserve(bytes.size() + bytes.size() / 8);
    IncrementalDecoder decoder(codec);
    // The stream is fed in chunks of kTextReadChunk, marked as not final, and then closed with an
    // empty final piece. Any bytes still pending are either decoded or reported at that point.
    for (size_t pos = 0; pos < bytes.size(); pos += kTextReadChunk)
        decoder.decode(bytes.substr(pos, kTextReadChunk), false, out);
    decoder.decode({}, true, out);
    return out;
}

}  // namespace qavo::support
