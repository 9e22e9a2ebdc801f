// Text decoding by Python codec names, the way Python's text files decode.
#include "qavo_vodoziv/loader/csv/python_codec.hpp"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "qavo_vodoziv/loader/txt/utf8_check.hpp"
#include "support/text.hpp"

namespace qavo_vodoziv::loader::csv {

namespace support = qavo::support;

namespace {

struct CodecEntry {
    const char* module;
    const char* name;
    bool text;
    int table;
};
struct DoubleByteTable {
    const char* module;
    unsigned trail_lo, trail_hi;
    const char16_t* single;  // per byte: its character, kLead, or kNone
    const char16_t* pairs;   // per lead byte 0x80-0xFF, per trail byte in [trail_lo, trail_hi]
    const char16_t* triples;  // euc_jp: after 0x8F, per two bytes 0xA1-0xFE
    const char16_t* quads;    // gb18030: the BMP characters of four bytes, in byte order
    unsigned quad_count;
};
constexpr char16_t kLead = 0xFFFE;
constexpr char16_t kNone = 0xFFFF;
struct AliasEntry {
    const char* alias;
    const char* module;
};

#include "qavo_vodoziv/loader/csv/python_codec_tables.inc"

/// Python's codec-name normalisation: ASCII letters lower-cased, digits and "." kept, every
/// other run of characters one "_" (none at either end).
std::string normalize_encoding(std::string_view name) {
    // Example: "UTF-8" gives "utf_8", and " Latin 1 " gives "latin_1". A separator is written only
    // when another kept character follows it, so punctuation at either end leaves no "_".
    std::string out;
    bool punct = false;
    for (char ch : name) {
        const unsigned char c = static_cast<unsigned char>(ch);
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (alnum || c == '.') {
            // The `!out.empty()` test drops a separator that would otherwise come before the first
            // kept character.
            if (punct && !out.empty()) out.push_back('_');
            out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
            punct = false;
        } else {
            punct = true;
        }
    }
    return out;
}

// This is a binary search, so kAliasTable must be sorted ascending by std::string comparison. The
// comparator is true while an entry's alias is below the key, so lower_bound stops at the first
// alias not below it, and only an exact match counts as a hit.
const char* find_alias(const std::string& key) {
    auto it = std::lower_bound(std::begin(kAliasTable), std::end(kAliasTable), key,
                               [](const AliasEntry& e, const std::string& k) { return k.compare(e.alias) > 0; });
    if (it != std::end(kAliasTable) && key == it->alias) return it->module;
    return nullptr;
}

// This is the same binary search over kCodecTable, keyed by module name. The pointer it answers
// points into the static table.
const CodecEntry* find_module(const std::string& module) {
    auto it = std::lower_bound(std::begin(kCodecTable), std::end(kCodecTable), module,
                               [](const CodecEntry& e, const std::string& k) { return k.compare(e.module) > 0; });
    if (it != std::end(kCodecTable) && module == it->module) return &*it;
    return nullptr;
}

/// iconv names of Python's East Asian codecs (and UTF-7).
const char* iconv_name_of(std::string_view module) {
    // The list is scanned in order. A module missing from it reaches the ValueError at the end of
    // lookup_codec.
    static const std::pair<const char*, const char*> names[] = {
        {"big5hkscs", "BIG5-HKSCS"},
        {"euc_jis_2004", "EUC-JISX0213"},
        {"euc_jisx0213", "EUC-JISX0213"},
        {"iso2022_jp", "ISO-2022-JP"},
        {"iso2022_jp_1", "ISO-2022-JP"},
        {"iso2022_jp_2", "ISO-2022-JP-2"},
        {"iso2022_jp_2004", "ISO-2022-JP-3"},
        {"iso2022_jp_3", "ISO-2022-JP-3"},
        {"iso2022_jp_ext", "ISO-2022-JP"},
        {"iso2022_kr", "ISO-2022-KR"},
        {"shift_jis_2004", "SHIFT_JISX0213"},
        {"shift_jisx0213", "SHIFT_JISX0213"},
        {"utf_7", "UTF-7"},
    };
    for (const auto& [m, n] : names)
        if (module == m) return n;
    return nullptr;
}

// The message uses Python's UnicodeDecodeError wording. Positions are byte offsets into `buf`,
// which can begin with bytes carried over from an earlier chunk. A range of one byte names the
// byte: start 5 and end 6 give "byte 0x.. in position 5". A wider range names both ends: start 4
// and end 8 give "position 4-7". snprintf cuts the text to 255 characters.
[[noreturn]] void fail(const char* codec, std::string_view buf, size_t start, size_t end, const char* why) {
    char text[256];
    if (end <= start + 1)
        std::snprintf(text, sizeof text, "'%s' codec can't decode byte 0x%02x in position %zu: %s", codec,
                      static_cast<unsigned char>(buf[start]), start, why);
    else
        std::snprintf(text, sizeof text, "'%s' codec can't decode bytes in position %zu-%zu: %s", codec, start,
                      end - 1, why);
    throw support::UnicodeDecodeError(text);
}

/// Writes UTF-8 at the end of `out` through a pointer: room for `most` bytes is made first
/// and what was not used is given back when the writer goes.
class Utf8Writer {
public:
    // `out` grows by `most` bytes at once, and put and copy then write with no bounds checks. Each
    // caller must therefore pass an upper bound on its output. Nothing else may touch `out` while
    // the writer lives, because w_ points into its buffer.
    Utf8Writer(std::string& out, size_t most) : out_(out), base_(out.size()) {
        out_.resize(base_ + most);
        w_ = out_.data() + base_;
    }
    // This also runs when fail() throws. In that case `out` keeps the characters decoded before
    // the bad byte and drops the unused room.
    ~Utf8Writer() { out_.resize(static_cast<size_t>(w_ - out_.data())); }
    // Copies are deleted because two writers on one string would each resize it when they go.
    Utf8Writer(const Utf8Writer&) = delete;
    Utf8Writer& operator=(const Utf8Writer&) = delete;

    // The code point is encoded as 1 to 4 UTF-8 bytes, chosen by its range. Example: U+00E9 is
    // below 0x800, so it becomes 0xC0|(0xE9>>6)=0xC3 followed by 0x80|(0xE9&0x3F)=0xA9. Callers
    // keep `cp` at or below 0x10FFFF.
    void put(uint32_t cp) {
        if (cp < 0x80) {
            *w_++ = static_cast<char>(cp);
        } else if (cp < 0x800) {
            *w_++ = static_cast<char>(0xC0 | (cp >> 6));
            *w_++ = static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            *w_++ = static_cast<char>(0xE0 | (cp >> 12));
            *w_++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *w_++ = static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            *w_++ = static_cast<char>(0xF0 | (cp >> 18));
            *w_++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            *w_++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *w_++ = static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    // Raw bytes are appended unchanged. Callers use this for ASCII runs, which are already UTF-8.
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
    size_t i = 0;
    // Eight bytes at a time are tested for a set high bit; memcpy into a word avoids unaligned
    // reads. The byte loop that follows finds the exact stop. Example: for "abcdefgh\xC3", the
    // word loop passes the first 8 bytes and the byte loop stops at index 8.
    for (uint64_t word; i + 8 <= s.size(); i += 8) {
        std::memcpy(&word, s.data() + i, 8);
        if ((word & 0x8080808080808080ULL) != 0) break;
    }
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    return i;
}

/// Length of a sequence at the end of `buf` that is cut short (valid so far), else 0.
size_t cut_utf8_tail(std::string_view buf) {
    const size_t n = buf.size();
    // The code looks back at most 3 bytes for a lead byte, skipping continuation bytes. Example: a
    // buffer ending in E2 82 has 82 at back 1 and E2 at back 2. E2 needs 3 bytes but only 2 are
    // there, so the answer is 2. A complete E2 82 AC gives 0, and so does a final ASCII byte.
    for (size_t back = 1; back <= std::min<size_t>(3, n); ++back) {
        const unsigned char c = static_cast<unsigned char>(buf[n - back]);
        if ((c & 0xC0) == 0x80) continue;
        const size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return need > back ? back : 0;
    }
    return 0;
}

size_t decode_utf8(std::string_view buf, bool final, std::string& out) {
    // The buffer is checked before anything is appended, so a failing call adds nothing to `out`.
    if (auto failure = txt::check_utf8(buf, 0, final)) throw support::UnicodeDecodeError(failure->text);
    // When the decode is not final, a cut-short sequence at the end stays unconsumed.
    // IncrementalDecoder keeps it in `pending` and puts it in front of the next chunk.
    const size_t consumed = final ? buf.size() : buf.size() - cut_utf8_tail(buf);
    out.append(buf.substr(0, consumed));
    return consumed;
}

// Bytes i and i+1 are read as one 16-bit unit in the given order. The caller makes sure i+1 is
// inside `b`.
uint32_t unit16(std::string_view b, size_t i, bool big) {
    const auto lo = static_cast<unsigned char>(b[i]), hi = static_cast<unsigned char>(b[i + 1]);
    return big ? (uint32_t(lo) << 8 | hi) : (uint32_t(hi) << 8 | lo);
}

/// UTF-16 from `start`; answers the bytes consumed.
size_t decode_utf16(std::string_view buf, size_t start, bool big, bool final, std::string& out) {
    const char* codec = big ? "utf-16-be" : "utf-16-le";
    const size_t n = buf.size();
    size_t i = start;
    // Each 2-byte unit yields at most 3 UTF-8 bytes. A surrogate pair spends 4 input bytes on 4
    // output bytes, which stays within that bound. Example: 10 bytes from start 0 reserve 5*3+4 =
    // 19.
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
            // Only the first unit's position is reported when the partner is not a low surrogate.
            if (u2 < 0xDC00 || u2 > 0xDFFF) fail(codec, buf, i, i + 2, "illegal UTF-16 surrogate");
            // Example: D83D DE00 gives 0x10000 + (0x3D<<10) + 0x200 = 0x10000 + 0xF400 + 0x200 =
            // U+1F600.
            w.put(0x10000 + ((u - 0xD800) << 10) + (u2 - 0xDC00));
            i += 4;
        }
    }
    // An odd trailing byte is an error only on the final call. Otherwise it is left for the next
    // chunk.
    if (i < n && final) fail(codec, buf, i, n, "truncated data");
    return i;
}

size_t decode_utf32(std::string_view buf, size_t start, bool big, bool final, std::string& out) {
    const char* codec = big ? "utf-32-be" : "utf-32-le";
    const size_t n = buf.size();
    size_t i = start;
    // Each 4-byte unit yields at most 4 UTF-8 bytes.
    Utf8Writer w(out, n - std::min(n, start) + 4);
    for (; i + 3 < n; i += 4) {
        const auto* p = reinterpret_cast<const unsigned char*>(buf.data() + i);
        const uint32_t cp = big ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
                                : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
        // Values past Unicode and surrogate code points are refused here. put() would otherwise
        // encode them without complaint.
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
    for (unsigned b = 0; b < 0x80; ++b)
        if (table[b] != b) return false;
    return true;
}

// This is the deleter that lets a unique_ptr<void> own the iconv descriptor; the descriptor is
// closed when the State goes.
struct IconvClose {
    void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};

}  // namespace

// The name is normalised, then looked up as an alias, first as is and then with "." turned into
// "_". The alias's module is tried first, then the normalised name itself. A candidate that still
// contains "." is never looked up as a module. After the text check, the module chooses a
// CodecKind and, where needed, its tables or iconv name.
Codec lookup_codec(std::string_view name) {
    const std::string norm = normalize_encoding(name);
    std::string dotted = norm;
    std::replace(dotted.begin(), dotted.end(), '.', '_');
    const char* aliased = find_alias(norm);
    if (aliased == nullptr) aliased = find_alias(dotted);
    const CodecEntry* entry = nullptr;
    // When there is no alias, the first candidate is the empty string, which the loop skips.
    for (const std::string& candidate : {std::string(aliased != nullptr ? aliased : ""), norm}) {
        if (candidate.empty() || candidate.find('.') != std::string::npos) continue;
        if ((entry = find_module(candidate)) != nullptr) break;
    }
    // Errors quote the name as the caller gave it, not the normalised form.
    if (entry == nullptr) throw LookupError("unknown encoding: " + std::string(name));
    if (!entry->text)
        throw LookupError("'" + std::string(name) +
                          "' is not a text encoding; use codecs.open() to handle arbitrary codecs");
    Codec codec;
    codec.name = entry->name;
    const std::string_view module = entry->module;
    // These modules have built-in decoders. "charmap" is read as Latin-1, which maps each byte to
    // the code point of the same value.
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
    // A table index of 0 or more selects a row of kSingleByteTables.
    if (entry->table >= 0) {
        codec.kind = CodecKind::SingleByte;
        codec.table = kSingleByteTables[entry->table];
        codec.ascii_same = ascii_same(codec.table);
        return codec;
    }
    // HZ has no table of its own. It borrows the gb2312 row's pairs, and it takes them as soon as
    // the scan reaches that row.
    for (const DoubleByteTable& t : kDoubleByteTables) {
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
            codec.ascii_same = ascii_same(codec.table);
            return codec;
        }
    }
    // The remaining East Asian codecs and UTF-7 are decoded through iconv. The descriptor is
    // opened by the IncrementalDecoder constructor.
    if (const char* iconv_name = iconv_name_of(module)) {
        codec.kind = CodecKind::Multibyte;
        codec.iconv_name = iconv_name;
        return codec;
    }
    // idna, punycode and the escape codecs do not describe files of text.
    throw support::ValueError("the '" + codec.name + "' codec cannot read delimited text");
}

// `pending` holds bytes that an earlier call could not finish. `first` is true until the mark
// check for utf_8_sig, utf_16 or utf_32 has been done. `big_endian` records the order that the
// mark chose. `gb_mode` carries the HZ shift across calls, and `cd` owns iconv's state for
// Multibyte codecs.
struct IncrementalDecoder::State {
    Codec codec;
    std::string pending;
    bool first = true;
    bool big_endian = false;
    bool gb_mode = false;  // HZ: between "~{" and "~}"
    std::unique_ptr<void, IconvClose> cd;

    size_t decode(std::string_view buf, bool final, std::string& out);
};

// The converter is opened once, here, so a missing converter fails at construction. Its shift
// state then runs across every decode call.
IncrementalDecoder::IncrementalDecoder(Codec codec) : state_(std::make_unique<State>()) {
    state_->codec = std::move(codec);
    if (state_->codec.kind == CodecKind::Multibyte) {
        iconv_t cd = iconv_open("UTF-8", state_->codec.iconv_name.c_str());
        // iconv_open answers (iconv_t)-1 when it cannot convert from this encoding.
        if (cd == reinterpret_cast<iconv_t>(-1))
            throw LookupError("the '" + state_->codec.name + "' codec is not available on this system");
        state_->cd.reset(cd);
    }
}

IncrementalDecoder::~IncrementalDecoder() = default;

// Example: a UTF-8 chunk that ends with the first 2 bytes of a 3-byte character consumes n-2
// bytes. Those 2 bytes go to `pending` and lead the next call's buffer. A joined copy is made only
// when something is pending.
void IncrementalDecoder::decode(std::string_view input, bool final, std::string& out) {
    State& s = *state_;
    std::string joined;
    std::string_view buf = input;
    if (!s.pending.empty()) {
        joined = s.pending;
        joined.append(input);
        buf = joined;
    }
    const size_t consumed = s.decode(buf, final, out);
    // This runs only after a successful decode, so a throw leaves `pending` as it was.
    s.pending.assign(buf.substr(consumed));
}

size_t IncrementalDecoder::State::decode(std::string_view buf, bool final, std::string& out) {
    const size_t n = buf.size();
    switch (codec.kind) {
        case CodecKind::Utf8:
            return decode_utf8(buf, final, out);
        case CodecKind::Utf8Sig:
            if (first) {
                constexpr std::string_view bom = "\xEF\xBB\xBF";
                // The check compares only as many bytes as there are. For example, "\xEF\xBB"
                // could still become the mark, so nothing is consumed and the bytes wait in
                // `pending`.
                if (n < 3 && bom.substr(0, n) == buf) return 0;  // too short to tell, as Python waits
                first = false;
                // The 3 mark bytes are added to the count so that the caller drops them too.
                if (buf.substr(0, 3) == bom) return 3 + decode_utf8(buf.substr(3), final, out);
            }
            return decode_utf8(buf, final, out);
        case CodecKind::Utf16:
        case CodecKind::Utf32: {
            const bool wide = codec.kind == CodecKind::Utf32;
            // After the first call, the byte order stays the one the mark chose.
            if (!first) return wide ? decode_utf32(buf, 0, big_endian, final, out) : decode_utf16(buf, 0, big_endian, final, out);
            const size_t unit = wide ? 4 : 2;
            // With less than one code unit and no final call, nothing can be decided yet.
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
                // Fewer decoded bytes than one unit means no whole character was seen. Nothing is
                // consumed yet, and the check runs again on the next call.
                if (used < unit) return 0;
                throw UnicodeError(wide ? "UTF-32 stream does not start with BOM" : "UTF-16 stream does not start with BOM");
            }
            first = false;
            // The mark's bytes are skipped by starting at `start`, and they count as consumed.
            return wide ? decode_utf32(buf, start, big_endian, final, out) : decode_utf16(buf, start, big_endian, final, out);
        }
        case CodecKind::Utf16Le:
        case CodecKind::Utf16Be:
            return decode_utf16(buf, 0, codec.kind == CodecKind::Utf16Be, final, out);
        case CodecKind::Utf32Le:
        case CodecKind::Utf32Be:
            return decode_utf32(buf, 0, codec.kind == CodecKind::Utf32Be, final, out);
        case CodecKind::Ascii: {
            // The first byte at or above 0x80 fails before anything is appended, so each chunk is
            // all or nothing.
            const size_t run = ascii_prefix(buf);
            if (run < n) fail("ascii", buf, run, run + 1, "ordinal not in range(128)");
            out.append(buf);
            return n;
        }
        case CodecKind::Latin1: {
            // Every byte becomes the code point of the same value, which takes at most 2 UTF-8
            // bytes. Example: 0xE9 becomes U+00E9, written as C3 A9.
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
            // Table entries are BMP characters, at most 3 UTF-8 bytes each.
            Utf8Writer w(out, 3 * n);
            for (size_t i = 0; i < n;) {
                if (codec.ascii_same) {
                    const size_t run = ascii_prefix(buf.substr(i));
                    w.copy(buf.substr(i, run));
                    if ((i += run) == n) break;
                }
                const char16_t cp = codec.table[static_cast<unsigned char>(buf[i])];
                // 0xFFFF is kNone, the entry for a byte with no character.
                if (cp == 0xFFFF) fail("charmap", buf, i, i + 1, "character maps to <undefined>");
                w.put(cp);
                ++i;
            }
            return n;
        }
        case CodecKind::DoubleByte: {
            // `span` is the number of trail bytes per lead-byte row of `pairs`.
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
                // The single-byte table sorts each byte three ways: a character of its own, the
                // lead of a longer sequence (kLead), or no character at all (kNone).
                if (single == kNone) fail(codec.name.c_str(), buf, i, i + 1, "illegal multibyte sequence");
                if (single != kLead) {
                    w.put(single);
                    ++i;
                    continue;
                }
                // 0x8F starts a three-byte sequence when there are triples. When there are quads,
                // an ASCII digit as the second byte marks four bytes; the `n - i >= 2` test keeps
                // buf[i + 1] inside the buffer.
                const bool three = codec.triples != nullptr && b == 0x8F;
                const bool four = codec.quads != nullptr && n - i >= 2 && buf[i + 1] >= '0' && buf[i + 1] <= '9';
                const size_t need = four ? 4 : three ? 3 : 2;
                // A sequence cut by the chunk's end is not an error until the final call. Until
                // then its lead byte and what follows wait in `pending`.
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
                        // Each lead byte covers 10 * 126 * 10 = 12600 sequences. Example: 81 30 81
                        // 30 gives place 0 and index 0, which is quads[0]. 90 30 81 30 gives
                        // U+10000.
                        const uint32_t place = ((t - 0x30) * 126 + (b3 - 0x81)) * 10 + (b4 - 0x30);
                        if (b >= 0x81 && b < 0x90) {
                            const uint32_t index = (b - 0x81) * 12600 + place;
                            if ((ok = index < codec.quad_count)) cp = codec.quads[index];
                        } else if (b >= 0x90 && b <= 0xFE) {
                            cp = 0x10000 + (b - 0x90) * 12600 + place;
                            ok = cp <= 0x10FFFF;
                        }
                    }
                    // Only the lead byte is named in the error, as it is for every multibyte
                    // failure here.
                    if (!ok) fail(codec.name.c_str(), buf, i, i + 1, "illegal multibyte sequence");
                    w.put(cp);
                    i += need;
                    continue;
                } else if (three) {
                    const unsigned t2 = static_cast<unsigned char>(buf[i + 2]);
                    // Both trail bytes lie in 0xA1-0xFE, 94 values each, so the row is (t-0xA1)
                    // and the column is (t2-0xA1).
                    if (t >= 0xA1 && t <= 0xFE && t2 >= 0xA1 && t2 <= 0xFE) cp = codec.triples[(t - 0xA1) * 94 + (t2 - 0xA1)];
                } else if (b >= 0x80 && t >= codec.trail_lo && t <= codec.trail_hi) {
                    // Example: with trail_lo 0x40, lead 0x81 and trail 0x41 select index 1*span +
                    // 1. A trail outside the range leaves cp at kNone, which fails below.
                    cp = codec.pairs[(b - 0x80) * span + (t - codec.trail_lo)];
                }
                if (cp == kNone) fail(codec.name.c_str(), buf, i, i + 1, "illegal multibyte sequence");
                w.put(cp);
                i += need;
            }
            return n;
        }
        case CodecKind::Hz: {
            const char* name = "hz";
            const unsigned span = codec.trail_hi - codec.trail_lo + 1;
            Utf8Writer w(out, 3 * n);
            size_t i = 0;
            // Bytes go through in order. `gb_mode` says whether pairs or single ASCII bytes are
            // being read, and it is kept across calls.
            while (i < n) {
                const unsigned c = static_cast<unsigned char>(buf[i]);
                if (c == '~') {
                    // A "~" at the very end waits for the byte that completes it.
                    if (n - i < 2) {
                        if (final) fail(name, buf, i, n, "incomplete multibyte sequence");
                        return i;
                    }
                    const char c2 = buf[i + 1];
                    // Outside GB mode, "~~" gives "~" and "~\n" is consumed with no output. "~{"
                    // and "~}" switch the mode, and any other "~" pair fails.
                    if (c2 == '~' && !gb_mode) w.put('~');
                    else if (c2 == '{' && !gb_mode) gb_mode = true;
                    else if (c2 == '}' && gb_mode) gb_mode = false;
                    else if (!(c2 == '\n' && !gb_mode)) fail(name, buf, i, i + 1, "illegal multibyte sequence");
                    i += 2;
                    continue;
                }
                // HZ is seven-bit, so any byte with the high bit set fails in either mode.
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
                // In GB mode, two seven-bit bytes get their high bits set and are looked up in the
                // gb2312 pairs. Example: "0!" becomes 0xB0 0xA1.
                const unsigned lead = c | 0x80, trail = static_cast<unsigned char>(buf[i + 1]) | 0x80;
                char16_t cp = kNone;
                // The raw trail byte must itself be seven-bit, because setting the high bit would
                // hide a high byte.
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
        case CodecKind::Multibyte: {
            // iconv takes a non-const input pointer but only advances it; it does not write the
            // input.
            char* in = const_cast<char*>(buf.data());
            size_t in_left = n;
            // This allows 4 output bytes per input byte plus 16. On E2BIG the loop empties the
            // chunk and calls iconv again.
            std::string chunk(n * 4 + 16, '\0');
            while (true) {
                char* o = chunk.data();
                size_t o_left = chunk.size();
                const size_t r = iconv(static_cast<iconv_t>(cd.get()), &in, &in_left, &o, &o_left);
                // errno is saved at once, before append can disturb it.
                const int err = errno;
                // What iconv wrote before stopping is kept, error or not.
                out.append(chunk.data(), chunk.size() - o_left);
                if (r != static_cast<size_t>(-1)) break;
                const size_t pos = n - in_left;
                if (err == E2BIG) continue;
                // EINVAL means the input ended inside a sequence. A non-final call returns the
                // consumed count so the tail waits in `pending`.
                if (err == EINVAL && !final) return pos;
                fail(codec.name.c_str(), buf, pos, pos + 1,
                     err == EINVAL ? "incomplete multibyte sequence" : "illegal multibyte sequence");
            }
            if (final) {
                // Close a shift state (ISO-2022) the way a final decode does.
                char* o = chunk.data();
                size_t o_left = chunk.size();
                iconv(static_cast<iconv_t>(cd.get()), nullptr, nullptr, &o, &o_left);
                out.append(chunk.data(), chunk.size() - o_left);
            }
            return n;
        }
    }
    // This is reached only if the kind matches no case.
    return n;
}

std::string decode_stream(std::string_view bytes, const Codec& codec) {
    std::string out;
    // The fast path copies the bytes wholesale: UTF-8 that is valid, or ASCII that is valid UTF-8
    // and has no byte at or above 0x80. Everything else is decoded in kTextReadChunk pieces.
    if ((codec.kind == CodecKind::Utf8 || codec.kind == CodecKind::Ascii) && support::text::is_valid_utf8(bytes) &&
        (codec.kind == CodecKind::Utf8 ||
         std::none_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))) {
        out.assign(bytes);
        return out;
    }
    // An extra eighth is reserved on the guess that decoded text grows a little.
    out.reserve(bytes.size() + bytes.size() / 8);
    IncrementalDecoder decoder(codec);
    for (size_t pos = 0; pos < bytes.size(); pos += kTextReadChunk)
        decoder.decode(bytes.substr(pos, kTextReadChunk), false, out);
    // The empty final call lets each codec report or flush what the last chunk left pending.
    decoder.decode({}, true, out);
    return out;
}

}  // namespace qavo_vodoziv::loader::csv
