// Reading a file's bytes as text: a scan for the bytes no one-byte text holds, the stretches
// around them judged by the text each encoding gives, and the file decoded part by part.
#include "support/reading/text_reading.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <deque>

#include "support/codec/codec.hpp"
#include "support/codec/codec_replace.hpp"
#include "support/core/errors.hpp"
#include "support/reading/code_page_models.hpp"
#include "support/reading/detail/byte_source.hpp"
#include "support/reading/detail/code_page_decoding.hpp"
#include "support/reading/detail/declared_encoding.hpp"
#include "support/reading/detail/text_look.hpp"
#include "support/reading/detail/text_reading_code_page.hpp"
#include "support/system/fs.hpp"
#include "support/text/text.hpp"

namespace qavo::support::text_reading {

namespace {

/// How much of a stretch its encoding is judged by, and how much of a file's start must read as
/// text for the file to be text.
constexpr size_t kSampleBytes = size_t{64} << 10;
/// A run of bytes without a control character this long, inside a file or at its start or end,
/// is text of a one-byte-wide encoding (UTF-8, cp1252): UTF-16 and UTF-32 put a zero or a control
/// byte into all but a few characters of any script, and such a run of them, one that is also
/// UTF-8 besides, does not happen.
constexpr size_t kRunInside = 64;
constexpr size_t kRunAtEdge = 16;
/// A control character in wide text is the text's own where this many units of text follow it.
constexpr size_t kTextAfterControl = 16;
/// A text whose byte-order mark names its encoding holds a control character of its own (fields
/// parted by a separator) at most once in this many characters.
constexpr size_t kMarkedControls = 16;
/// A run this long is such text whatever its bytes.
constexpr size_t kRunSure = 1024;
/// The bytes on either side of a stretch that are judged with it as one-byte text.
constexpr size_t kAround = 256;
/// A code page's text holds a control byte of its own (a bell, a separator) at most once in
/// this many bytes; binary data, once in a few dozen or more.
constexpr size_t kCodePageControl = 64;
/// ... and no two of them closer than this.
constexpr size_t kCodePageControlGap = 8;

/// A byte that text in UTF-8 or in a one-byte encoding does not hold: zero, or a C0 control but
/// tab, line and page breaks, the end-of-file mark (0x1A) of old editors and EBCDIC's line break
/// (0x15, the new line of a mainframe's text).
constexpr bool is_control_byte(unsigned char c) {
    return c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f' && c != 0x1A && c != 0x15;
}

/// The first control byte of `s` at or after `from`, or npos. Eight bytes at a time: a word
/// with no byte below 0x20 is passed over whole.
size_t next_control_byte(std::string_view s, size_t from) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
    size_t i = from;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        if (((w - kOnes * 0x20) & ~w & kHigh) == 0) continue;
        for (size_t k = 0; k < 8; ++k)
            if (is_control_byte(static_cast<unsigned char>(s[i + k]))) return i + k;
    }
    for (; i < s.size(); ++i)
        if (is_control_byte(static_cast<unsigned char>(s[i]))) return i;
    return std::string_view::npos;
}

using detail::Bytes;
using detail::decoded;
using detail::Range;
using detail::TextLook;
using detail::leading_scripts;
using detail::look_at;
using detail::never_in_text;
using detail::plausible;
using detail::read_whole_characters;

/// How much of decoded text is writing: the share of its characters that are letters of its two
/// leading scripts, marks, digits and spaces, less five times the share of unusual ones.
double writing_share(const TextLook& look) {
    if (look.chars == 0) return 0;
    const double good = static_cast<double>(leading_scripts(look).first + look.marks + look.digits + look.spaces);
    return (good - 5.0 * static_cast<double>(look.unusual)) / static_cast<double>(look.chars);
}

/// The lenient test for a text whose encoding a byte-order mark names: a control character of
/// its own (but tab, line and page breaks and the end-of-file mark) at most once in
/// kMarkedControls characters, and (as written text has) a white space, an ASCII letter or a
/// digit.
bool reads_as_text(const TextLook& look) {
    return look.chars > 0 && look.bad * kMarkedControls <= look.chars && look.plain > 0;
}

// ---- The scan ----

/// What one pass over a file finds: its size, whether it is UTF-8 throughout, its first bytes,
/// and the stretches that hold control bytes, each between runs that are one-byte text (or
/// the file's ends).
struct Scan {
    std::uint64_t size = 0;
    bool utf8 = true;
    std::string start;  // the first kSampleBytes bytes
    std::vector<Range> stretches;
};

/// An ASCII text of words holds a space in this many bytes at least.
constexpr size_t kBytesPerSpace = 32;

/// True when the run of `length` bytes without a control byte, whose first bytes (up to
/// kRunSure) are `head`, is text of a one-byte-wide encoding: long enough, and UTF-8 or of
/// next to no bytes beyond ASCII (and then with spaces between its words). At the file's end, a line of a few bytes of UTF-8 is (a text
/// in UTF-16 or UTF-32 ends with a zero or a control byte, or with at most one byte besides).
bool one_byte_run(std::string_view head, std::uint64_t length, bool at_edge, bool at_eof = false) {
    if (at_eof && length >= 3 && length == head.size() && head.back() == '\n' && text::is_valid_utf8(head)) return true;
    if (length < (at_edge ? kRunAtEdge : kRunInside)) return false;
    if (length >= kRunSure) return true;
    const auto high = static_cast<size_t>(
        std::count_if(head.begin(), head.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }));
    if (high > 0 && text::is_valid_utf8(head)) return true;
    if (high * 8 > head.size()) return false;
    // Of next to no bytes beyond ASCII, and no spaces between its words: no text. UTF-16 of kana
    // and Han without a mark reads as such bytes ("0B0c0f", for "あっと"), a space of its own
    // at the run's start or end (its zero byte ends the run).
    const std::string_view inside = head.size() > 2 ? head.substr(1, head.size() - 2) : std::string_view();
    const auto spaces = static_cast<size_t>(std::count_if(inside.begin(), inside.end(), [](char c) { return c == ' ' || c == '\t'; }));
    return spaces * kBytesPerSpace >= head.size();
}

Scan scan_file(const Bytes& in) {
    Scan scan;
    std::string carry;  // a UTF-8 character cut by a block's end
    std::string head;   // the first bytes (up to kRunSure) of the run being read
    std::uint64_t pos = 0;        // the file offset of the block's first byte
    std::uint64_t run_begin = 0;  // where the run of bytes without a control byte began
    std::optional<Range> open;    // the stretch being gathered
    // A run ends at `end`: it closes the open stretch when it is one-byte text.
    auto run_ends = [&](std::uint64_t end, bool at_eof) {
        const bool at_edge = run_begin == 0 || at_eof;
        if (!open) {
            // The file's first run: when it is not one-byte text, the first stretch takes it in.
            if (run_begin == 0 && !at_eof && !one_byte_run(head, end, true)) open = Range{0, 0};
            return;
        }
        if (one_byte_run(head, end - run_begin, at_edge, at_eof)) {
            scan.stretches.push_back(*open);
            open.reset();
        } else if (at_eof) {
            open->end = end;  // the last bytes belong to the stretch
        }
    };
    for (detail::BlockReader blocks(in, {0, detail::kToTheEnd}); blocks.next();) {
        const std::string_view block = blocks.block();
        const bool last = blocks.last();
        if (scan.start.size() < kSampleBytes)
            scan.start.append(block, 0, std::min(block.size(), kSampleBytes - scan.start.size()));
        if (scan.utf8) {
            carry += block;
            const size_t end = last ? carry.size() : carry.size() - text::cut_tail_length(carry);
            scan.utf8 = text::is_valid_utf8(std::string_view(carry).substr(0, end));
            carry.erase(0, end);
        }
        const std::string_view b(block);
        size_t from = 0;
        for (size_t i = next_control_byte(b, 0); i != std::string_view::npos; i = next_control_byte(b, i + 1)) {
            const std::uint64_t at = pos + i;
            if (at > run_begin) {
                if (head.size() < kRunSure)
                    head.append(b.substr(from, std::min<size_t>(i - from, kRunSure - head.size())));
                run_ends(at, false);
            }
            if (!open) open = Range{at, at};
            open->end = at + 1;
            run_begin = at + 1;
            head.clear();
            from = i + 1;
        }
        if (head.size() < kRunSure) head.append(b.substr(from, std::min(b.size() - from, kRunSure - head.size())));
        pos += block.size();
    }
    scan.size = pos;
    if (pos > run_begin || open) run_ends(pos, true);
    if (open) scan.stretches.push_back(*open);
    return scan;
}

// ---- Judging a stretch ----

/// What a stretch holding control bytes is found to be.
struct Verdict {
    enum class Kind { OneByte, Wide, NoText } kind = Kind::NoText;
    std::string codec;  // Wide
    Range range;        // Wide: the units read, aligned from their first
    std::string why;    // NoText
    std::string guess;  // Wide: why it is a guess, where the bytes may as well be a code page's
};

/// The byte-order marks, longest first, and the codec that reads them.
struct Mark {
    std::string_view bytes;
    const char* codec;
    size_t width;
};
constexpr std::array<Mark, 4> kMarks = {{{std::string_view("\xFF\xFE\0\0", 4), "utf-32", 4},
                                         {std::string_view("\0\0\xFE\xFF", 4), "utf-32", 4},
                                         {std::string_view("\xFF\xFE", 2), "utf-16", 2},
                                         {std::string_view("\xFE\xFF", 2), "utf-16", 2}}};

struct WideCodec {
    const char* codec;
    size_t width;
    bool little;
};
constexpr std::array<WideCodec, 4> kWide = {{{"utf-16-le", 2, true}, {"utf-16-be", 2, false},
                                             {"utf-32-le", 4, true}, {"utf-32-be", 4, false}}};

/// The control bytes of `s` (zeros among them when `with_zeros`), but the escapes that begin
/// a terminal's colour and cursor codes ("\x1b[", which logs hold on every line).
/// True when the byte at `i` of `s` is a control byte (a zero only `with_zeros`), the escape
/// that begins a terminal's colour code aside.
bool control_at(std::string_view s, size_t i, bool with_zeros) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (!is_control_byte(c) || (c == 0 && !with_zeros)) return false;
    return !(c == 0x1B && i + 1 < s.size() && s[i + 1] == '[');
}

size_t controls(std::string_view s, bool with_zeros) {
    size_t n = 0;
    for (size_t i = 0; i < s.size(); ++i) n += control_at(s, i, with_zeros);
    return n;
}

/// True when no two of the control bytes of `s` (zeros aside, as `controls` counts them) are
/// within `gap` bytes of each other: a text's own (a bell, a separator) stand apart, between
/// words; binary data's come in clusters.
bool lone_controls(std::string_view s, size_t gap) {
    std::optional<size_t> last;
    for (size_t i = 0; i < s.size(); ++i) {
        if (!control_at(s, i, false)) continue;
        if (last && i - *last < gap) return false;
        last = i;
    }
    return true;
}

/// True when more than one in eight of the ideographs of `utf8` are of CJK Extension A
/// (U+3400-U+4DBF), which a text holds next to none of: one-byte text read as UTF-16 makes
/// ideographs of pairs of its bytes, those of Extension A of each pair whose high byte is a digit
/// 4 to 9, one of `:;<=>?@` or a capital A to M.
bool rare_ideographs(std::string_view utf8) {
    size_t ideographs = 0, rare = 0;
    for (size_t i = 0; i < utf8.size();) {
        const char32_t cp = text::next_code_point(utf8, i);
        if (cp < 0x3400 || cp > 0x9FFF) continue;
        ++ideographs;
        rare += cp <= 0x4DBF;
    }
    return rare * 8 > ideographs;
}

/// True when bytes that are UTF-8 read as a UTF-8 text with its own control characters: at
/// most one byte in eight a control byte or a zero (UTF-16 puts one in every other byte of a
/// text of most scripts, UTF-32 in three of four).
bool utf8_text(std::string_view s) { return !s.empty() && controls(s, true) * 8 <= s.size(); }

class Judge {
public:
    Judge(const Bytes& in, std::uint64_t size) : in_(in), size_(size) {}

    std::string bytes(std::uint64_t begin, std::uint64_t end) const {
        end = std::min(end, size_);
        std::string out(static_cast<size_t>(end > begin ? end - begin : 0), '\0');
        out.resize(in_.read_at(begin, out.data(), out.size()));
        return out;
    }

    /// The stretch [a, b) (control bytes at its ends), whose units may begin as early as
    /// `floor` (the end of the part before it). Bytes that are UTF-8 stay UTF-8 unless a mark
    /// says otherwise, or they hold zeros, their control bytes are too many for a UTF-8 text
    /// and fall where UTF-16 or UTF-32 puts them, and they read as text so. UTF-8 without a
    /// zero byte is UTF-8 whatever its control characters: UTF-16 and UTF-32 without a mark put
    /// a zero into every ASCII character, space and line break, and a short stretch of words of
    /// many scripts with a few control characters among them reads as letters in UTF-16 too.
    Verdict judge(Range r, std::uint64_t floor) const {
        if (std::optional<Verdict> v = marked(r, floor)) return *v;
        const Near near = near_bytes(r, floor);
        const bool utf8 = near.utf8();
        if (utf8 && near.inner().find('\0') == std::string_view::npos) return {Verdict::Kind::OneByte, "", r, "", ""};
        if (!utf8 || !utf8_text(near.inner()))
            // A reading that gives no text from its first unit (a control character that another
            // soon follows) is none.
            if (std::optional<Verdict> v = wide(r, floor, utf8); v && reading_stops(*v) != v->range.begin) {
                // Bytes of an East Asian code page pair into ideographs and Hangul in UTF-16 too:
                // without a zero byte (every ASCII character, space and line break of UTF-16
                // text holds one), they are that code page's text where it reads them as such.
                if (!utf8 && v->codec.find("16") != std::string::npos && near.inner().find('\0') == std::string_view::npos)
                    if (const std::optional<EastAsian> other = east_asian(near, floor)) {
                        if (other->text) return one_byte(r, near);
                        v->guess = "it holds no zero byte, and " + other->codec + " reads it too";
                    }
                return *v;
            }
        return one_byte(r, near);
    }

    /// For a stretch read as `v` (wide): the first unit at which its reading stops giving text
    /// (one that does not decode, a lone surrogate, a zero or a noncharacter, which no text
    /// holds, or, but in a text its mark names, a control character that another soon follows),
    /// or nullopt when it gives text
    /// to its end.
    std::optional<std::uint64_t> reading_stops(const Verdict& v) const {
        const size_t width = v.codec.find("32") != std::string::npos ? 4 : 2;
        std::uint64_t at = v.range.begin;
        bool little = v.codec.size() > 3 && v.codec.compare(v.codec.size() - 3, 3, "-le") == 0;
        const bool marked = v.codec == "utf-16" || v.codec == "utf-32";
        if (marked) {
            // The byte order its mark names; the mark is no character of the text.
            const std::string mark = bytes(at, at + width);
            little = !mark.empty() && static_cast<unsigned char>(mark[0]) == 0xFF;
            at += width;
        }
        std::optional<std::uint64_t> high_at;  // a high surrogate waiting for its low one
        char32_t high = 0;
        std::uint64_t control_at = 0;       // the last control character
        size_t clean = kTextAfterControl;  // the units of text after it
        for (detail::BlockReader blocks(in_, {at, std::max(at, v.range.end)}); at < v.range.end && blocks.next();) {
            const std::string_view block = blocks.block();
            const size_t got = block.size();
            if (got < width) return at;  // the file was cut short while it was read
            for (size_t i = 0; i + width <= got; i += width) {
                char32_t u = 0;
                for (size_t k = 0; k < width; ++k)
                    u |= static_cast<char32_t>(static_cast<unsigned char>(block[i + k])) << (8 * (little ? k : width - 1 - k));
                const std::uint64_t pos = at + i;
                if (width == 2 && u >= 0xD800 && u <= 0xDBFF) {
                    if (high_at) return high_at;
                    high_at = pos;
                    high = u;
                    continue;
                }
                if (width == 2 && u >= 0xDC00 && u <= 0xDFFF) {
                    if (!high_at) return pos;
                    u = 0x10000 + ((high - 0xD800) << 10) + (u - 0xDC00);
                    if (never_in_text(u)) return high_at;
                    high_at.reset();
                    continue;
                }
                if (high_at) return high_at;
                if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return clean < kTextAfterControl ? control_at : pos;
                if (never_in_text(u)) {
                    // A control character the text holds of its own (a bell, a separator), where
                    // text goes on after it; where another follows soon, the reading stopped at the
                    // first. A text whose mark names its encoding holds them as it likes (data
                    // that is no text holds zeros, surrogates cut apart, noncharacters).
                    if (marked && u != 0 && (u < 0x20 || (u >= 0x7F && u <= 0x9F))) continue;
                    if (clean < kTextAfterControl || u == 0 || !(u < 0x20 || (u >= 0x7F && u <= 0x9F)))
                        return clean < kTextAfterControl ? control_at : pos;
                    control_at = pos;
                    clean = 0;
                    continue;
                }
                ++clean;
            }
            at += got - got % width;
            if (blocks.cut_short()) return at;
        }
        if (high_at) return high_at;
        return std::nullopt;
    }

private:
    /// A byte-order mark just before the stretch's first control byte (or on it), and text in
    /// the encoding it names after it.
    std::optional<Verdict> marked(Range r, std::uint64_t floor) const {
        const std::uint64_t lo = std::max(floor, r.begin >= 3 ? r.begin - 3 : 0);
        const std::string around = bytes(lo, r.begin + 4);
        for (std::uint64_t p = lo; p <= r.begin; ++p)
            for (const Mark& m : kMarks) {
                if (std::string_view(around).substr(static_cast<size_t>(p - lo), m.bytes.size()) != m.bytes) continue;
                Verdict v{Verdict::Kind::Wide, m.codec, aligned(p, r.end, m.width), "", ""};
                const std::string sample = bytes(v.range.begin, std::min(v.range.end, v.range.begin + kSampleBytes));
                const bool whole = sample.size() == v.range.end - v.range.begin;
                const std::optional<std::string> text = decoded(sample, m.codec, whole);
                if (text && reads_as_text(look_at(*text))) return v;
            }
        return std::nullopt;
    }

    /// The units of `width` bytes from `begin` that cover [begin, end), within the file.
    Range aligned(std::uint64_t begin, std::uint64_t end, size_t width) const {
        std::uint64_t units = (end - begin + width - 1) / width;
        while (begin + units * width > size_) --units;
        return {begin, begin + units * width};
    }

    /// UTF-16 or UTF-32 without a mark, of the byte order and alignment whose text is the most
    /// plausible, when one is; for bytes that are UTF-8 (`utf8`), only where their control bytes
    /// fall where it puts them.
    std::optional<Verdict> wide(Range r, std::uint64_t floor, bool utf8) const {
        if (r.end - r.begin < 16) return std::nullopt;  // a few stray bytes, no wide text
        const std::uint64_t lo = std::max(floor, r.begin >= 3 ? r.begin - 3 : 0);
        const std::string sample = bytes(lo, std::min(r.end + 3, r.begin + kSampleBytes));
        std::optional<Verdict> best;
        std::pair<size_t, double> best_key;
        for (const WideCodec& w : kWide)
            for (std::uint64_t s = std::max(lo, r.begin >= w.width - 1 ? r.begin - (w.width - 1) : 0); s <= r.begin;
                 ++s) {
                const Range units = aligned(s, r.end, w.width);
                const size_t skip = static_cast<size_t>(s - lo);
                if (skip >= sample.size()) continue;
                size_t n = std::min<size_t>(sample.size() - skip, static_cast<size_t>(units.end - units.begin));
                n -= n % w.width;
                const std::string_view unit_bytes = std::string_view(sample).substr(skip, n);
                if (!likely_units(unit_bytes, w) || (utf8 && !wide_pattern(unit_bytes, w))) continue;
                const std::optional<std::string> text = decoded(unit_bytes, w.codec, n == units.end - units.begin);
                if (!text) continue;
                const TextLook look = look_at(*text);
                // Bytes that are UTF-8 read as a few letters of many scripts in UTF-16 too; bytes of
                // a code page, as ideographs, many of them rare ones. UTF-32 beyond doubt is read
                // whatever its scripts.
                if (!(w.width == 4 && utf32_beyond_doubt(unit_bytes, w, look)) &&
                    (!plausible(look) || (utf8 && !detail::of_few_scripts(look)) || rare_ideographs(*text)))
                    continue;
                // A text's line breaks are whole units in its own reading, and halves of other
                // characters in a reading one byte off: the reading that holds most goes first. A
                // reading that misreads the text around the stretch, or loses bytes of it, pays for
                // each such byte: of two readings one byte apart that read the text alike, the one
                // that reads the stretch's edges as they are.
                const auto breaks = static_cast<size_t>(std::count_if(text->begin(), text->end(), [](char c) { return c == '\n' || c == '\r'; }));
                const std::pair<size_t, double> key{
                    breaks, writing_share(look) - static_cast<double>(edge_cost(r, units, w)) / static_cast<double>(look.chars)};
                if (!best || key > best_key) {
                    best = Verdict{Verdict::Kind::Wide, w.codec, units, "", ""};
                    best_key = key;
                }
            }
        return best;
    }

    /// True when `units` have the shape text in `w` has: next to no zero in the byte that holds
    /// an ASCII letter (a zero there is a misaligned reading of a text of zeros in the other, or
    /// the other byte order of UTF-16), and for UTF-32 no code point beyond U+10FFFF. UTF-32 may
    /// have a zero there in a quarter of its units (CJK text has its own, in the ideographic
    /// space U+3000 and the ideograph U+4E00): its other byte order is no Unicode, and a
    /// misaligned reading has one in nearly every unit.
    static bool likely_units(std::string_view units, const WideCodec& w) {
        const size_t count = units.size() / w.width;
        if (count < 8) return false;
        size_t low_zeros = 0;
        for (size_t u = 0; u < count; ++u) {
            const std::string_view unit = units.substr(u * w.width, w.width);
            low_zeros += unit[w.little ? 0 : w.width - 1] == '\0';
            // (A UTF-16 unit has two bytes: only a UTF-32 one is looked at for its top bytes.)
            if (w.width == 4 &&
                (unit[w.little ? 3 : 0] != '\0' || static_cast<unsigned char>(unit[w.little ? 2 : 1]) > 0x10))
                return false;
        }
        return low_zeros * (w.width == 4 ? 4 : 16) <= count;
    }

    /// The unit of `w` at `at` (nullopt past the file's end).
    std::optional<char32_t> unit_at(std::uint64_t at, const WideCodec& w) const {
        const std::string b = bytes(at, at + w.width);
        if (b.size() < w.width) return std::nullopt;
        char32_t u = 0;
        for (size_t k = 0; k < w.width; ++k)
            u |= static_cast<char32_t>(static_cast<unsigned char>(b[k])) << (8 * (w.little ? k : w.width - 1 - k));
        return u;
    }

    /// What units read from `units.begin` cost the edges of the stretch `r`, in characters: two
    /// for each byte before its first control byte or after its last (the one-byte text around it)
    /// that its first or last unit reads as another character than it is (the character it makes
    /// and the one it takes from the text beside; the first byte of a UTF-16LE unit of an ASCII
    /// letter is that letter), and one for each byte of the stretch after its last whole unit at
    /// the file's end, which no unit reads.
    size_t edge_cost(Range r, Range units, const WideCodec& w) const {
        // A byte of the text around the stretch is read as itself where the unit holding it is
        // that byte, an ASCII character, alone.
        auto as_itself = [&](std::uint64_t unit, std::uint64_t byte) {
            const std::optional<char32_t> u = unit_at(unit, w);
            const std::string b = bytes(byte, byte + 1);
            return u && !b.empty() && *u < 0x80 && *u == static_cast<unsigned char>(b[0]);
        };
        size_t cost = 0;
        if (const std::uint64_t before = r.begin - units.begin; before > 0 && !(before == 1 && as_itself(units.begin, units.begin)))
            cost += 2 * static_cast<size_t>(before);
        if (units.end > r.end) {
            const std::uint64_t after = units.end - r.end;
            if (!(after == 1 && as_itself(units.end - w.width, units.end - 1))) cost += 2 * static_cast<size_t>(after);
        } else if (units.end < r.end) {
            cost += static_cast<size_t>(r.end - units.end);
        }
        return cost;
    }

    /// True when `units`, whole UTF-32 units in `w`'s byte order read as text that `look` counts,
    /// are UTF-32 beyond doubt: every unit a character (below U+110000, no surrogate), none of
    /// them zero, line breaks among them as whole units (a misaligned reading or another byte
    /// order has none), no control character but tab, line and page breaks, and the text of
    /// letters and next to no unassigned or private-use characters. Such a text is read in
    /// whatever scripts it is written (a line each in a dozen languages).
    static bool utf32_beyond_doubt(std::string_view units, const WideCodec& w, const TextLook& look) {
        if (w.width != 4 || look.bad > 0 || !detail::made_of_writing(look)) return false;
        bool line_break = false;
        for (size_t u = 0; u + 4 <= units.size(); u += 4) {
            char32_t c = 0;
            for (size_t k = 0; k < 4; ++k)
                c |= static_cast<char32_t>(static_cast<unsigned char>(units[u + k])) << (8 * (w.little ? k : 3 - k));
            if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
            line_break = line_break || c == '\n' || c == '\r';
        }
        return line_break;
    }

    /// True when the control bytes of `units` (zeros included) fall where text in `w` puts
    /// them: for UTF-16, in the high byte of at least one unit in eight (every unit of a text of
    /// Latin, Greek, Cyrillic, Arabic, Indic, ... letters, the spaces and ASCII characters of a
    /// text of any script), eight at least, and at most half as often in the low byte alone,
    /// where the control characters of a UTF-8 text fall as often as in the high one. UTF-32's
    /// units all hold zeros where it puts them (`likely_units`).
    static bool wide_pattern(std::string_view units, const WideCodec& w) {
        if (w.width == 4) return true;
        const size_t count = units.size() / 2;
        size_t high = 0, low_alone = 0;
        for (size_t u = 0; u < count; ++u) {
            const auto lo = static_cast<unsigned char>(units[2 * u + (w.little ? 0 : 1)]);
            const auto hi = static_cast<unsigned char>(units[2 * u + (w.little ? 1 : 0)]);
            if (hi < 0x20) ++high;
            else if (lo < 0x20) ++low_alone;
        }
        return high >= 8 && high * 8 >= count && high >= 2 * low_alone;
    }

    /// A stretch's first bytes (up to kSampleBytes) with the kAround bytes on either side.
    struct Near {
        std::string bytes;
        size_t inner_begin = 0, inner_end = 0;
        std::uint64_t begin = 0;  // the file offset of the stretch's first byte

        std::string_view inner() const { return std::string_view(bytes).substr(inner_begin, inner_end - inner_begin); }
        /// True when the bytes are UTF-8, but for characters cut at their ends.
        bool utf8() const {
            std::string_view whole(bytes);
            whole.remove_prefix(std::min(whole.size(), text::ceil_char_boundary(whole, 0)));
            whole.remove_suffix(text::cut_tail_length(whole));
            return text::is_valid_utf8(whole);
        }
    };

    Near near_bytes(Range r, std::uint64_t floor) const {
        Near near;
        const std::uint64_t lo = std::max(floor, r.begin >= kAround ? r.begin - kAround : 0);
        const std::uint64_t inner_end = std::min<std::uint64_t>(r.end, r.begin + kSampleBytes);
        near.bytes = bytes(lo, inner_end + kAround);
        near.inner_begin = static_cast<size_t>(r.begin - lo);
        near.inner_end = std::min(near.bytes.size(), static_cast<size_t>(inner_end - lo));
        near.begin = r.begin;
        return near;
    }

    /// An East Asian code page that reads a stretch's bytes (and those around it, from a line's
    /// start) as text of its scripts, where one does (`text`): its letters beyond ASCII
    /// ideographs, kana or Hangul made of two bytes or more (not the half-width katakana of
    /// single bytes), next to none of its words glue them to ASCII letters or digits, no unusual
    /// character; else one that reads them as more ideographs than ASCII letters, though not as
    /// such text. Nullopt where none reads them so.
    struct EastAsian {
        std::string codec;
        bool text = false;
    };
    std::optional<EastAsian> east_asian(const Near& near, std::uint64_t floor) const {
        std::string_view bytes(near.bytes);
        // From the file's start or the end of the part before, or else from the first line
        // break before the stretch (a character cut at the window's start would misalign its
        // pairs); the stretch begins with a control byte, which no character holds.
        if (near.begin - near.inner_begin > floor) {
            const size_t line = bytes.substr(0, near.inner_begin).find('\n');
            bytes.remove_prefix(line == std::string_view::npos ? near.inner_begin : line + 1);
        }
        std::optional<EastAsian> doubt;
        for (const char* codec : code_pages::kEastAsian) {
            const std::optional<std::string> text = decoded(bytes, codec, false);
            if (!text) continue;
            const TextLook look = look_at(*text);
            const detail::WordsLook words = detail::look_at_words(*text);
            size_t scripted = 0, half_width = 0;
            for (size_t n : look.scripts) scripted += n;
            for (size_t i = 0; i < text->size();) {
                const char32_t cp = text::next_code_point(*text, i);
                half_width += cp >= 0xFF61 && cp <= 0xFF9F;
            }
            const size_t han = look.scripts[USCRIPT_HAN], latin = look.scripts[USCRIPT_LATIN];
            if (han == 0 || look.unusual * detail::kUnusualChars > look.chars) continue;
            if (han + latin == scripted && (words.odd + words.mixed) * 4 <= han && half_width * 4 <= han) return EastAsian{codec, true};
            if (!doubt && han > latin) doubt = EastAsian{codec, false};
        }
        return doubt;
    }

    /// One-byte text with control bytes of its own, the rare ones a text may hold: in UTF-8 (the
    /// stretch and the bytes around it UTF-8), control bytes at most one in eight and zero bytes
    /// not in UTF-16's pattern (zeros at every other byte); in a code page, the escapes that
    /// begin a terminal's colour codes, and a control byte of its own now and then (a bell, a
    /// separator: one in kCodePageControl bytes around it, each a few bytes from the next), but
    /// no zero byte.
    Verdict one_byte(Range r, const Near& near) const {
        const std::string_view inner = near.inner();
        std::array<size_t, 2> zeros{};
        for (size_t i = 0; i < inner.size(); ++i)
            if (inner[i] == '\0') ++zeros[(r.begin + i) & 1];
        const size_t most = std::max(zeros[0], zeros[1]), least = std::min(zeros[0], zeros[1]);
        if (most >= 8 && least * 4 < most)
            return {Verdict::Kind::NoText, "", r,
                    "its zero bytes fall at every other byte, as in UTF-16, but it reads as no text in UTF-16 or "
                    "UTF-32", ""};
        // A code page's text may hold the escapes of a terminal's colours and a rare control
        // byte of its own, but no zero byte: binary data, which is not UTF-8 either, holds a
        // control byte in every few dozen.
        const bool utf8 = near.utf8();
        const size_t own = controls(near.bytes, false);
        const bool sparse = own * kCodePageControl <= near.bytes.size() && lone_controls(near.bytes, kCodePageControlGap);
        if ((!utf8 && (most > 0 || !sparse)) || own * 8 > near.bytes.size())
            return {Verdict::Kind::NoText, "", r,
                    utf8 ? "it holds control characters, and it is not text in UTF-16 or UTF-32"
                         : "it holds control characters, and it is not UTF-8, nor text in UTF-16 or UTF-32", ""};
        return {Verdict::Kind::OneByte, "", r, "", ""};
    }

    const Bytes& in_;
    std::uint64_t size_;
};

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

/// The part `p` of the file decoded, handed to `sink`; a UTF-8 part's stray bytes replaced
/// when it counts them or `lenient`, and a one-byte code page's when it counts them, else
/// refused (UnicodeDecodeError).
void decode_part(const Bytes& in, const Part& p, const std::function<void(std::string_view)>& sink,
                 bool lenient = false) {
    Range r{p.begin, p.end};
    if (p.codec == "utf-8" || p.codec == "utf-8-sig") {
        if (p.codec == "utf-8-sig" && r.end - r.begin >= kUtf8Mark.size()) {
            std::string mark(kUtf8Mark.size(), '\0');
            mark.resize(in.read_at(r.begin, mark.data(), mark.size()));
            if (mark == kUtf8Mark) r.begin += kUtf8Mark.size();
        }
        const Codec utf8 = lookup_codec("utf-8");
        read_whole_characters(in, r, [&](std::string_view piece, bool) {
            if (piece.empty()) return;
            if (text::is_valid_utf8(piece)) {
                sink(piece);
            } else if (p.replaced > 0 || lenient) {
                sink(decode_replace(piece, utf8));
            } else {
                std::string unused;
                IncrementalDecoder(utf8).decode(piece, true, unused);  // raises Python's error
                throw UnicodeDecodeError("'utf-8' codec can't decode the bytes at " + std::to_string(r.begin));
            }
        });
        return;
    }
    const Codec codec = lookup_codec(p.codec);
    if (p.replaced > 0 && codec.kind == CodecKind::SingleByte) {
        // A one-byte code page with a few stray bytes its table leaves undefined: each one U+FFFD.
        read_whole_characters(in, r, [&](std::string_view piece, bool) {
            if (!piece.empty()) sink(decode_replace(piece, codec));
        });
        return;
    }
    detail::decode_blocks(in, r, p.codec, true, sink);
}

/// True when the bytes [begin, end) of the file are UTF-8, no character cut at either end.
bool utf8_between(const Bytes& in, std::uint64_t begin, std::uint64_t end) {
    bool utf8 = true;
    read_whole_characters(in, {begin, end}, [&](std::string_view piece, bool) {
        utf8 = utf8 && text::is_valid_utf8(piece);
    });
    return utf8;
}

/// The UTF-16 or UTF-32 units at an edge of a wide part that hold no control byte (ideographs
/// whose bytes are all above 0x1F, as most of a CJK text's are) fall into the run of one-byte text
/// beside the part: bytes that are no UTF-8 at the end of a one-byte part that is UTF-8 up to them
/// (`before`: the part ends where the wide one begins), or at the start of one that is UTF-8 after
/// them, and the units beyond those that read as letters too and are not of printable ASCII.
/// How many of its bytes, whole units of `codec`, are the wide part's: those that read in it as
/// letters of the wide text's leading script (`script`) and the punctuation between them ("：",
/// "、"), within kAround bytes of the edge; 0 where none are.
std::uint64_t wide_units_beside(const Bytes& in, Range part, Range wide, const std::string& codec, int script, bool before) {
    const size_t width = codec.find("32") != std::string::npos ? 4 : 2;
    const std::uint64_t edge = before ? wide.begin : wide.end;
    const std::uint64_t lo = before ? std::max(part.begin, edge >= kAround ? edge - kAround : 0) : edge;
    const std::uint64_t hi = before ? edge : std::min(part.end, edge + kAround);
    std::string window(static_cast<size_t>(hi - lo), '\0');
    window.resize(in.read_at(lo, window.data(), window.size()));
    // The bytes that are no UTF-8 nearest the part's far side: the first of them before the wide
    // part, the end of the last after it.
    std::optional<size_t> first, last_end;
    for (size_t i = before ? text::ceil_char_boundary(window, 0) : 0; i < window.size();) {
        const auto sequence = text::check_sequence(window, i);
        const size_t n = sequence.whole() ? sequence.length : std::max<size_t>(1, sequence.valid);
        if (!sequence.whole()) {
            if (!first) first = i;
            last_end = i + n;
        }
        i += n;
    }
    std::uint64_t bytes = !first ? 0 : before ? edge - (lo + *first) : *last_end;
    bytes = (bytes + width - 1) / width * width;
    // Further units that read as such letters go with them, but for those of printable ASCII and
    // line breaks alone (which may as well be the one-byte text's own).
    const std::uint64_t room = std::min<std::uint64_t>(part.end - part.begin, kAround) / width * width;
    while (bytes + width <= room) {
        const std::uint64_t at = before ? edge - bytes - width : edge + bytes;
        std::string unit(width, '\0');
        if (in.read_at(at, unit.data(), width) != width) break;
        if (std::all_of(unit.begin(), unit.end(), [](char c) { return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\r'; }))
            break;
        const std::optional<std::string> text = decoded(unit, codec);
        if (!text) break;
        const TextLook look = look_at(*text);
        if (look.letters != 1 || script < 0 || static_cast<size_t>(script) >= look.scripts.size() ||
            look.scripts[static_cast<size_t>(script)] != 1)
            break;
        bytes += width;
    }
    if (bytes == 0 || bytes > part.end - part.begin) return 0;
    const Range units = before ? Range{edge - bytes, edge} : Range{edge, edge + bytes};
    if (!(before ? utf8_between(in, part.begin, units.begin) : utf8_between(in, units.end, part.end))) return 0;
    std::string unit_bytes(static_cast<size_t>(bytes), '\0');
    unit_bytes.resize(in.read_at(units.begin, unit_bytes.data(), unit_bytes.size()));
    const std::optional<std::string> text = decoded(unit_bytes, codec);
    if (!text) return 0;
    const TextLook look = look_at(*text);
    const bool letters = look.bad == 0 && look.unusual == 0 && look.letters > 0 && look.letters * 2 >= look.chars &&
                         script >= 0 && static_cast<size_t>(script) < look.scripts.size() &&
                         look.scripts[static_cast<size_t>(script)] == look.letters;
    return letters ? bytes : 0;
}

std::optional<Reading> choose(const Bytes& in, std::string* why) {
    const Scan scan = scan_file(in);
    Reading reading;
    if (scan.size == 0) {
        reading.parts.push_back({"utf-8", 0, 0, 0, ""});
        return reading;
    }
    const Judge judge(in, scan.size);
    // The stretches holding control bytes, judged in file order; a stretch read as UTF-16 or
    // UTF-32 is read so to where its reading stops giving text, and what follows it is judged
    // anew.
    std::deque<Range> todo(scan.stretches.begin(), scan.stretches.end());
    std::vector<Range> one_byte;  // the one-byte parts, in order
    std::uint64_t cursor = 0;     // where the part being gathered began
    std::uint64_t floor = 0;      // the end of the last wide part or left-out stretch
    auto one_byte_up_to = [&](std::uint64_t end) {
        if (end > cursor) one_byte.push_back({cursor, end});
    };
    struct WidePart {
        Range range;
        std::string codec, guess;
    };
    std::vector<WidePart> wide;
    while (!todo.empty()) {
        Range r = todo.front();
        todo.pop_front();
        r.begin = std::max(r.begin, floor);
        if (r.end <= r.begin) continue;
        Verdict v = judge.judge(r, floor);
        if (v.kind == Verdict::Kind::OneByte) continue;
        if (v.kind == Verdict::Kind::NoText) {
            // A file whose start no encoding reads is no text; further on, such a stretch is
            // left out of a text.
            if (r.begin < kSampleBytes) {
                if (why) *why = v.why + (r.begin > 0 ? " (at byte " + std::to_string(r.begin) + ")" : "");
                return std::nullopt;
            }
            one_byte_up_to(r.begin);
            reading.left_out.push_back({r.begin, r.end});
            cursor = floor = r.end;
            continue;
        }
        const std::optional<std::uint64_t> stop = judge.reading_stops(v);
        if (stop && *stop <= v.range.begin) {
            // Unreadable from its first byte after all (the file changed while it was read).
            if (why) *why = "it changed while it was read";
            return std::nullopt;
        }
        if (stop) {
            todo.push_front({*stop, std::max(*stop, r.end)});
            v.range.end = *stop;
        }
        one_byte_up_to(v.range.begin);
        wide.push_back({v.range, v.codec, v.guess});
        cursor = floor = v.range.end;
        // The bytes of a unit cut short by the file's end.
        if (!stop && r.end > v.range.end) {
            reading.left_out.push_back({v.range.end, r.end});
            cursor = floor = r.end;
        }
    }
    one_byte_up_to(scan.size);
    // A wide part's units that hold no control byte, taken by the scan for the one-byte text
    // beside it, go back to it (a part its byte-order mark begins has its bounds).
    for (auto& [range, codec, guess] : wide) {
        if (codec == "utf-16" || codec == "utf-32") continue;
        std::string sample(static_cast<size_t>(std::min<std::uint64_t>(range.end - range.begin, kSampleBytes)), '\0');
        sample.resize(in.read_at(range.begin, sample.data(), sample.size()));
        const std::optional<std::string> text = decoded(sample, codec, false);
        if (!text) continue;
        const int script = detail::leading_scripts(look_at(*text)).second;
        // The one-byte parts, in file order, that end where it begins and begin where it ends.
        auto after = std::lower_bound(one_byte.begin(), one_byte.end(), range.end,
                                      [](const Range& part, std::uint64_t at) { return part.begin < at; });
        if (after != one_byte.begin()) {
            if (Range& part = *std::prev(after); part.end == range.begin) {
                const std::uint64_t n = wide_units_beside(in, part, range, codec, script, true);
                part.end -= n, range.begin -= n;
            }
        }
        if (after != one_byte.end() && after->begin == range.end) {
            const std::uint64_t n = wide_units_beside(in, *after, range, codec, script, false);
            after->begin += n, range.end += n;
        }
    }
    one_byte.erase(std::remove_if(one_byte.begin(), one_byte.end(), [](const Range& r) { return r.end <= r.begin; }),
                   one_byte.end());
    // The parts in file order, each one-byte part with its encoding.
    size_t w = 0;
    for (const Range& r : one_byte) {
        while (w < wide.size() && wide[w].range.begin < r.begin) {
            reading.parts.push_back({wide[w].codec, wide[w].range.begin, wide[w].range.end, 0, wide[w].guess});
            ++w;
        }
        for (Part& part : detail::one_byte_parts(in, r, scan.utf8)) reading.parts.push_back(std::move(part));
    }
    for (; w < wide.size(); ++w)
        reading.parts.push_back({wide[w].codec, wide[w].range.begin, wide[w].range.end, 0, wide[w].guess});
    // UTF-8's byte-order mark at the file's start is no part of its text, as UTF-16's is not.
    if (Part& first = reading.parts.front(); first.begin == 0 && first.codec == "utf-8" && scan.start.rfind(kUtf8Mark, 0) == 0)
        first.codec = "utf-8-sig";
    // A file read as one-byte text from its start that is not UTF-8 there, nor in a code page the
    // detector is sure of, is text only where its start holds something written text holds (a
    // space, an ASCII letter or a digit).
    const Part& first = reading.parts.front();
    if (first.begin == 0 && (first.replaced > 0 || first.codec == "cp1252" || first.codec == "latin-1")) {
        const std::string_view start =
            std::string_view(scan.start).substr(0, static_cast<size_t>(std::min<std::uint64_t>(first.end, kSampleBytes)));
        const bool plain = std::any_of(start.begin(), start.end(), [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return u == ' ' || u == '\t' || u == '\n' || u == '\r' || (u < 0x80 && std::isalnum(u));
        });
        if (!plain) {
            if (why) *why = "it is not UTF-8, and its start holds no space, letter or digit of ASCII";
            return std::nullopt;
        }
    }
    return reading;
}

Reading utf8_reading_of(const Bytes& in) {
    Reading reading;
    size_t replaced = 0;
    bool first = true, marked = false;
    read_whole_characters(in, {0, in.size()}, [&](std::string_view piece, bool) {
        if (first) marked = piece.substr(0, kUtf8Mark.size()) == kUtf8Mark;
        first = false;
        if (text::is_valid_utf8(piece)) return;
        for (size_t i = 0; i < piece.size();) {
            const auto sequence = text::check_sequence(piece, i);
            const size_t bytes = sequence.whole() ? sequence.length : std::max<size_t>(1, sequence.valid);
            if (!sequence.whole()) replaced += bytes;
            i += bytes;
        }
    });
    reading.parts.push_back({marked ? "utf-8-sig" : "utf-8", 0, in.size(), replaced, ""});
    return reading;
}

}  // namespace

std::optional<Reading> choose_reading(const std::string& path, std::string* why) {
    fs::InputFile in(path);
    return choose(Bytes(in), why);
}

std::optional<Reading> choose_reading_of_bytes(std::string_view bytes, std::string* why) {
    return choose(Bytes(bytes), why);
}

void decode(const std::string& path, const Reading& reading, const std::function<void(std::string_view)>& sink) {
    fs::InputFile in(path);
    for (const Part& p : reading.parts) decode_part(Bytes(in), p, sink);
}

std::string decode_bytes(std::string_view bytes, const Reading& reading) {
    std::string out;
    auto sink = [&](std::string_view piece) { out += piece; };
    try {
        for (const Part& p : reading.parts) decode_part(Bytes(bytes), p, sink);
    } catch (const UnicodeDecodeError&) {
        // A reading of other bytes: these bytes' UTF-8 reading, which never fails.
        out.clear();
        decode_part(Bytes(bytes), utf8_reading_of(Bytes(bytes)).parts.front(), sink, /*lenient=*/true);
    }
    return out;
}

std::string codec_of_label(std::string_view label, std::string_view bytes) {
    std::string encoding = code_pages::label_encoding(label);
    if (encoding.empty()) return "";
    // A server's US-ASCII is windows-1252 to a browser, as its ISO-8859-1 is.
    if (encoding == "ascii") encoding = "iso8859-1";
    if (std::optional<std::string> codec = code_pages::declared_codec(Bytes(bytes), {0, bytes.size()}, encoding))
        return *codec;
    if (encoding == "shift_jis_2004") return "cp932";
    return lookup_codec(encoding).name;
}

Reading utf8_reading(const std::string& path) {
    fs::InputFile in(path);
    return utf8_reading_of(Bytes(in));
}

Decoded decode_text(const std::string& path, const Reading& reading, const std::function<void(std::string_view)>& sink,
                    const std::function<void()>& restart) {
    Decoded out{reading, reading.left_out_texts()};
    try {
        decode(path, reading, sink);
        return out;
    } catch (const UnicodeDecodeError& e) {
        // The file changed since its reading was chosen: its UTF-8 reading, which never fails.
        restart();
        out.reading = utf8_reading(path);
        out.warnings = {"it does not decode as " + reading.said() + " (" + e.message() + "); read as " +
                        out.reading.said() + " instead"};
        fs::InputFile in(path);
        decode_part(Bytes(in), out.reading.parts.front(), sink, /*lenient=*/true);
        return out;
    }
}

std::string read_text(const std::string& path, std::vector<std::string>* warnings) {
    std::string why;
    const std::optional<Reading> reading = choose_reading(path, &why);
    if (!reading) throw ValueError("no encoding reads " + path + " as text: " + why);
    std::string out;
    Decoded decoded = decode_text(path, *reading, [&](std::string_view piece) { out += piece; }, [&] { out.clear(); });
    if (warnings) warnings->insert(warnings->end(), decoded.warnings.begin(), decoded.warnings.end());
    return out;
}

}  // namespace qavo::support::text_reading
