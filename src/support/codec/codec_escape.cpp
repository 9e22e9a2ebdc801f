// Python's "unicode_escape" and "raw_unicode_escape" decoding, "\\N{name}" escapes included.
#include <algorithm>
#include <optional>

#include <unicode/uchar.h>

#include "support/codec/detail/codec.hpp"

namespace qavo::support::codec_detail {
namespace {

// One entry of kNameAliases. The table must stay sorted by name in byte order, because
// character_by_name binary-searches it with std::lower_bound and asks ICU only when the name is
// not there.
struct NameAlias {
    const char* name;
    char32_t code;
};

#include "support/codec/codec_name_tables.inc"

/// The character a "\N{name}" escape names, as Python's Unicode 14 database answers: names
/// and aliases in any case, but the names made of a prefix and a number (CJK unified
/// ideographs, Hangul syllables) only in capitals, and neither the numbered Tangut ideographs,
/// which Python leaves out, nor names that came after Unicode 14.
bool character_by_name(std::string_view name, uint32_t& code) {
    // An empty name, one over 256 bytes, or one with any byte of 0x80 or above fails before any
    // lookup, so only ASCII names reach the tables.
    if (name.empty() || name.size() > 256) return false;
    std::string upper(name);
    for (char& c : upper) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    // The numbered names pass only if the input was already in capitals. Comparing the upper-cased
    // copy with the input rejects "hangul syllable ga", while "latin small letter a" still matches
    // in any case.
    const bool numbered = upper.starts_with("CJK UNIFIED IDEOGRAPH-") || upper.starts_with("HANGUL SYLLABLE ");
    if (numbered && upper != name) return false;
    if (upper.starts_with("TANGUT IDEOGRAPH-")) return false;
    // The comparator is true while an entry's name sorts before the key, so `alias` lands on the
    // first entry not below it, and the equality check below confirms a hit.
    auto alias = std::lower_bound(std::begin(kNameAliases), std::end(kNameAliases), upper,
                                  [](const NameAlias& a, const std::string& k) { return k.compare(a.name) > 0; });
    if (alias != std::end(kNameAliases) && upper == alias->name) {
        code = alias->code;
        return true;
    }
    UErrorCode status = U_ZERO_ERROR;
    // ICU matches only the standard character names here; aliases were handled by the table above.
    const UChar32 cp = u_charFromName(U_UNICODE_CHAR_NAME, upper.c_str(), &status);
    if (U_FAILURE(status) || cp < 0) return false;
    UVersionInfo age;
    u_charAge(cp, age);
    // Characters from a Unicode version above 14 are refused. An age of 0.0 is what ICU reports
    // for unassigned code points, so those are refused too.
    if (age[0] > 14 || (age[0] == 0 && age[1] == 0)) return false;
    code = static_cast<uint32_t>(cp);
    return true;
}

// Returns -1 for any byte that is not a hex digit; callers treat a negative result as a malformed
// escape.
int hex_digit(unsigned c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

/// The value of the `count` hex digits of an escape begun at `start`, read from `s` on;
/// nullopt when the piece ends first and more may follow.
std::optional<uint32_t> hex_escape_value(std::string_view buf, size_t& s, int count, bool final, size_t start,
                                         const char* codec, const char* message) {
    uint32_t ch = 0;
    // `s` moves past each digit read. A bad digit fails with the error span ending at that digit.
    // For example, "\x4g" fails on "g", while "\x41" builds 4 << 4 + 1 = 0x41.
    for (; count > 0; ++s, --count) {
        if (s >= buf.size()) {
            // When the piece ends partway through the digits, nullopt tells the caller to hand
            // back `start`, so the whole escape is read again with the next piece.
            if (!final) return std::nullopt;
            fail(codec, buf, start, s, message);
        }
        const int d = hex_digit(static_cast<unsigned char>(buf[s]));
        if (d < 0) fail(codec, buf, start, s, message);
        ch = (ch << 4) + static_cast<uint32_t>(d);
    }
    return ch;
}

}  // namespace

/// Python's "unicode_escape": bytes as Latin-1 and backslash escapes. An escape cut by the end
/// of a piece waits for the next one.
size_t decode_unicode_escape(std::string_view buf, bool final, std::string& out) {
    const char* codec = "unicodeescape";
    const size_t n = buf.size();
    size_t s = 0;
    while (s < n) {
        // Copies in one go the run that is ASCII and free of backslashes; only non-ASCII bytes and
        // escapes take the slower path below.
        const size_t run = ascii_prefix(buf.substr(s));
        const size_t plain = std::min(run, buf.find('\\', s) == std::string_view::npos ? n - s : buf.find('\\', s) - s);
        out.append(buf.substr(s, plain));
        s += plain;
        if (s == n) break;
        unsigned c = static_cast<unsigned char>(buf[s]);
        if (c != '\\') {
            // A non-ASCII byte is read as its Latin-1 code point, so 0xE9 becomes U+00E9, two
            // bytes of UTF-8.
            text::append_utf8(out, c);
            ++s;
            continue;
        }
        // `start` marks the backslash. Returning it tells the caller how many bytes were consumed,
        // so the caller keeps the cut escape for the next piece.
        const size_t start = s++;
        const char* message = "\\ at end of string";
        if (s >= n) {
            if (!final) return start;
            fail(codec, buf, start, s, message);
        }
        c = static_cast<unsigned char>(buf[s++]);
        int count = 0;
        switch (c) {
            // A backslash before a newline joins lines and writes nothing.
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
                // Takes up to three octal digits in all, for example "\101" gives 65, 'A'.
                for (int more = 0; more < 2 && s < n && buf[s] >= '0' && buf[s] <= '7'; ++more) ch = (ch << 3) + (buf[s++] - '0');
                text::append_utf8(out, ch);
                continue;
            }
            case 'x': count = 2; message = "truncated \\xXX escape"; break;
            case 'u': count = 4; message = "truncated \\uXXXX escape"; break;
            case 'U': count = 8; message = "truncated \\UXXXXXXXX escape"; break;
            case 'N': {
                message = "malformed \\N character escape";
                if (s >= n) {
                    if (!final) return start;
                    fail(codec, buf, start, s, message);
                }
                // For "\N{...}", a missing closing brace waits for more input unless the piece is
                // final. An empty "{}" moves `s` to the brace, so the error span ends there.
                if (buf[s] == '{') {
                    const size_t close = buf.find('}', s + 1);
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
                        // An unknown name fails with the span running through the closing brace.
                        fail(codec, buf, start, close + 1, message);
                    }
                    s = close;
                }
                fail(codec, buf, start, s, message);
            }
            default:
                // An unknown escape keeps both the backslash and the character, so "\q" stays
                // "\q".
                out.push_back('\\');
                text::append_utf8(out, c);
                continue;
        }
        const std::optional<uint32_t> ch = hex_escape_value(buf, s, count, final, start, codec, message);
        if (!ch) return start;
        // A value above 0x10FFFF, such as \U00110000, fails with the span ending after its eight
        // digits.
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
        // An odd run at the end of a non-final piece writes all but its last backslash and returns
        // that one's index. With three backslashes at the end, two are written and the third waits
        // for the next piece.
        if (odd && s >= n && !final) {
            out.append(s - bs - 1, '\\');
            return s - 1;
        }
        // An even run, or a run not followed by u or U, is copied through as literal backslashes.
        if (!odd || s >= n || (buf[s] != 'u' && buf[s] != 'U')) {
            out.append(s - bs, '\\');
            continue;
        }
        out.append(s - bs - 1, '\\');
        // The escape and its error positions start at the last backslash of the run.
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

}  // namespace qavo::support::codec_detail
