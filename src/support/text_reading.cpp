// Reading a file's bytes as text: a scan for the bytes no one-byte text holds, the stretches
// around them judged by the text each encoding gives, and the file decoded part by part.
#include "support/text_reading.hpp"

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <deque>

#include "support/codec.hpp"
#include "support/codec_replace.hpp"
#include "support/errors.hpp"
#include "support/fs.hpp"
#include "support/text.hpp"

namespace qavo::support::text_reading {

namespace {

/// How much of a stretch its encoding is judged by, and how much of a file's start must read as
/// text for the file to be text.
constexpr size_t kSampleBytes = size_t{64} << 10;
/// How much is read at a time.
constexpr size_t kBlockBytes = size_t{4} << 20;
/// A run of bytes without a control character this long, inside a file or at its start or end,
/// is text of a one-byte-wide encoding (UTF-8, cp1252): UTF-16 and UTF-32 put a zero or a control
/// byte into all but a few characters of any script, and such a run of them, one that is also
/// UTF-8 besides, does not happen.
constexpr size_t kRunInside = 64;
constexpr size_t kRunAtEdge = 16;
/// A run this long is such text whatever its bytes.
constexpr size_t kRunSure = 1024;
/// The bytes on either side of a stretch that are judged with it as one-byte text.
constexpr size_t kAround = 256;

/// A byte that text in UTF-8 or in a one-byte encoding does not hold: zero, or a C0 control but
/// tab, line and page breaks and the end-of-file mark (0x1A) of old editors.
constexpr bool is_control_byte(unsigned char c) {
    return c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f' && c != 0x1A;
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

struct Range {
    std::uint64_t begin = 0, end = 0;
};

// ---- What decoded text looks like ----

/// Counts of the kinds of characters in decoded text.
struct TextLook {
    size_t chars = 0;
    size_t bad = 0;      // control characters but tab, line and page breaks; noncharacters
    size_t odd = 0;      // unassigned, private-use and format characters (but the usual few)
    size_t letters = 0;  // of a script
    size_t marks = 0, digits = 0, spaces = 0;
    size_t plain = 0;    // white space, ASCII letters and digits
    std::array<size_t, USCRIPT_CODE_LIMIT> scripts{};  // letters per script (the CJK ones as Han)
};

/// The scripts written without spaces between words.
bool written_without_spaces(int script) {
    return script == USCRIPT_HAN || script == USCRIPT_THAI || script == USCRIPT_LAO || script == USCRIPT_KHMER ||
           script == USCRIPT_MYANMAR || script == USCRIPT_TIBETAN;
}

/// Format characters that ordinary text holds: soft hyphen, zero-width spaces and joiners,
/// direction marks, embeddings and isolates, word joiner, byte-order mark.
bool usual_format(char32_t cp) {
    return cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) || cp == 0x2060 ||
           (cp >= 0x2066 && cp <= 0x2069) || cp == 0xFEFF;
}

TextLook look_at(std::string_view utf8) {
    TextLook look;
    for (size_t i = 0; i < utf8.size();) {
        const char32_t cp = text::next_code_point(utf8, i);
        ++look.chars;
        if (cp < 0x80) {
            if (cp < 0x20 || cp == 0x7F) {
                if (cp == '\t' || cp == '\n' || cp == '\r' || cp == '\v' || cp == '\f') {
                    ++look.spaces;
                    ++look.plain;
                } else if (cp != 0x1A) {
                    ++look.bad;
                }
                continue;
            }
            if (cp == ' ') {
                ++look.spaces;
                ++look.plain;
            } else if ((cp | 0x20) >= 'a' && (cp | 0x20) <= 'z') {
                ++look.letters;
                ++look.plain;
                ++look.scripts[USCRIPT_LATIN];
            } else if (cp >= '0' && cp <= '9') {
                ++look.digits;
                ++look.plain;
            }
            continue;
        }
        if (cp <= 0x9F || (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE) {
            ++look.bad;
            continue;
        }
        const auto c = static_cast<UChar32>(cp);
        switch (u_charType(c)) {
            case U_UPPERCASE_LETTER:
            case U_LOWERCASE_LETTER:
            case U_TITLECASE_LETTER:
            case U_MODIFIER_LETTER:
            case U_OTHER_LETTER: {
                ++look.letters;
                UErrorCode err = U_ZERO_ERROR;
                int script = uscript_getScript(c, &err);
                if (U_FAILURE(err)) break;
                if (script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA || script == USCRIPT_BOPOMOFO ||
                    script == USCRIPT_HANGUL || script == USCRIPT_KATAKANA_OR_HIRAGANA)
                    script = USCRIPT_HAN;
                if (script > USCRIPT_INHERITED && script < USCRIPT_CODE_LIMIT)
                    ++look.scripts[static_cast<size_t>(script)];
                break;
            }
            case U_NON_SPACING_MARK:
            case U_ENCLOSING_MARK:
            case U_COMBINING_SPACING_MARK: ++look.marks; break;
            case U_DECIMAL_DIGIT_NUMBER:
            case U_LETTER_NUMBER:
            case U_OTHER_NUMBER: ++look.digits; break;
            case U_SPACE_SEPARATOR:
            case U_LINE_SEPARATOR:
            case U_PARAGRAPH_SEPARATOR: ++look.spaces; break;
            case U_UNASSIGNED:
            case U_PRIVATE_USE_CHAR: ++look.odd; break;
            case U_FORMAT_CHAR:
                if (!usual_format(cp)) ++look.odd;
                break;
            case U_CONTROL_CHAR:
            case U_SURROGATE: ++look.bad; break;
            default: break;  // punctuation and symbols
        }
    }
    return look;
}

/// The letters of the two scripts that hold most of them, and the script that holds most.
std::pair<size_t, int> leading_scripts(const TextLook& look) {
    size_t first = 0, second = 0;
    int script = USCRIPT_LATIN;
    for (size_t s = 0; s < look.scripts.size(); ++s) {
        const size_t n = look.scripts[s];
        if (n > first) {
            second = first;
            first = n;
            script = static_cast<int>(s);
        } else if (n > second) {
            second = n;
        }
    }
    return {first + second, script};
}

/// True when decoded text reads as writing: letters (or digits) of at most a few scripts, spaces
/// where the script has them, no control characters but tab, line and page breaks and the
/// end-of-file mark, next to no unassigned, private-use or format characters.
bool plausible(const TextLook& look) {
    if (look.chars == 0 || look.bad > 0 || look.odd * 50 > look.chars) return false;
    if ((look.letters + look.marks + look.digits) * 4 < look.chars) return false;
    const auto [leading, script] = leading_scripts(look);
    size_t scripted = 0;
    for (size_t n : look.scripts) scripted += n;
    // Letters of many scripts at once are bytes read in the wrong encoding.
    if (scripted >= 16 && leading * 5 < scripted * 4) return false;
    // Words of a script written with spaces are a few letters long.
    if (!written_without_spaces(script) && look.chars >= 64 && look.spaces * 64 < look.chars) return false;
    return true;
}

/// How much of decoded text is writing: the share of its characters that are letters of its two
/// leading scripts, marks, digits and spaces, less five times the share of odd ones.
double writing_share(const TextLook& look) {
    if (look.chars == 0) return 0;
    const double good = static_cast<double>(leading_scripts(look).first + look.marks + look.digits + look.spaces);
    return (good - 5.0 * static_cast<double>(look.odd)) / static_cast<double>(look.chars);
}

/// The lenient test for a text whose encoding a byte-order mark names: no control character but
/// tab, line and page breaks and the end-of-file mark, and (as written text has) a white space,
/// an ASCII letter or a digit.
bool reads_as_text(const TextLook& look) { return look.chars > 0 && look.bad == 0 && look.plain > 0; }

/// `bytes` decoded in `codec`, a character cut at the end left out unless `final`; nullopt
/// when they do not decode.
std::optional<std::string> decoded(std::string_view bytes, const std::string& codec, bool final) {
    try {
        IncrementalDecoder decoder(lookup_codec(codec));
        std::string out;
        decoder.decode(bytes, final, out);
        return out;
    } catch (const Error&) {
        return std::nullopt;
    }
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

/// True when the run of `length` bytes without a control byte, whose first bytes (up to
/// kRunSure) are `head`, is text of a one-byte-wide encoding: long enough, and UTF-8 or of
/// next to no bytes beyond ASCII. At the file's end, a line of a few bytes of UTF-8 is (a text
/// in UTF-16 or UTF-32 ends with a zero or a control byte, or with at most one byte besides).
bool one_byte_run(std::string_view head, std::uint64_t length, bool at_edge, bool at_eof = false) {
    if (at_eof && length >= 3 && length == head.size() && head.back() == '\n' && text::is_valid_utf8(head)) return true;
    if (length < (at_edge ? kRunAtEdge : kRunInside)) return false;
    if (length >= kRunSure) return true;
    if (text::is_valid_utf8(head)) return true;
    const auto high = static_cast<size_t>(
        std::count_if(head.begin(), head.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }));
    return high * 8 <= head.size();
}

Scan scan_file(fs::InputFile& in) {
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
    for (;;) {
        // A block no larger than the file's rest (and a byte to see its end by), so that a small
        // file costs its own size, not a block's.
        const std::uint64_t rest = in.size() - std::min(in.size(), pos);
        const auto want = static_cast<size_t>(std::min<std::uint64_t>(kBlockBytes, rest + 1));
        std::string block = in.read(want);
        const bool last = block.size() < want;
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
        if (last) break;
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

class Judge {
public:
    Judge(const fs::InputFile& in, std::uint64_t size) : in_(in), size_(size) {}

    std::string bytes(std::uint64_t begin, std::uint64_t end) const {
        end = std::min(end, size_);
        std::string out(static_cast<size_t>(end > begin ? end - begin : 0), '\0');
        out.resize(in_.read_at(begin, out.data(), out.size()));
        return out;
    }

    /// The stretch [a, b) (control bytes at its ends), whose units may begin as early as
    /// `floor` (the end of the part before it).
    Verdict judge(Range r, std::uint64_t floor) const {
        if (std::optional<Verdict> v = marked(r, floor)) return *v;
        if (std::optional<Verdict> v = wide(r, floor)) return *v;
        return one_byte(r, floor);
    }

    /// For a stretch read as `v` (wide) beyond the sample it was judged by: where its reading
    /// stops giving text (a control character where no text has one), or nullopt when it gives
    /// text to its end.
    std::optional<std::uint64_t> reading_stops(const Verdict& v) const {
        IncrementalDecoder decoder(lookup_codec(v.codec));
        std::string out;
        for (std::uint64_t at = v.range.begin; at < v.range.end;) {
            const std::uint64_t end = std::min<std::uint64_t>(v.range.end, at + kSampleBytes);
            out.clear();
            try {
                decoder.decode(bytes(at, end), end == v.range.end, out);
            } catch (const Error&) {
                return at;
            }
            if (at >= v.range.begin + kSampleBytes && look_at(out).bad > 0) return at;
            at = end;
        }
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
                Verdict v{Verdict::Kind::Wide, m.codec, aligned(p, r.end, m.width), ""};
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
    /// plausible, when one is.
    std::optional<Verdict> wide(Range r, std::uint64_t floor) const {
        if (r.end - r.begin < 16) return std::nullopt;  // a few stray bytes, no wide text
        const std::uint64_t lo = std::max(floor, r.begin >= 3 ? r.begin - 3 : 0);
        const std::string sample = bytes(lo, std::min(r.end + 3, r.begin + kSampleBytes));
        std::optional<Verdict> best;
        double best_share = 0;
        for (const WideCodec& w : kWide)
            for (std::uint64_t s = std::max(lo, r.begin >= w.width - 1 ? r.begin - (w.width - 1) : 0); s <= r.begin;
                 ++s) {
                const Range units = aligned(s, r.end, w.width);
                const size_t skip = static_cast<size_t>(s - lo);
                if (skip >= sample.size()) continue;
                size_t n = std::min<size_t>(sample.size() - skip, static_cast<size_t>(units.end - units.begin));
                n -= n % w.width;
                const std::string_view unit_bytes = std::string_view(sample).substr(skip, n);
                if (!likely_units(unit_bytes, w)) continue;
                const std::optional<std::string> text = decoded(unit_bytes, w.codec, n == units.end - units.begin);
                if (!text) continue;
                const TextLook look = look_at(*text);
                if (!plausible(look)) continue;
                const double share = writing_share(look);
                if (!best || share > best_share) {
                    best = Verdict{Verdict::Kind::Wide, w.codec, units, ""};
                    best_share = share;
                }
            }
        return best;
    }

    /// True when `units` have the shape text in `w` has: next to no zero in the byte that holds
    /// an ASCII letter (a zero there is a misaligned reading of a text of zeros in the other),
    /// and for UTF-32 no code point beyond U+10FFFF.
    static bool likely_units(std::string_view units, const WideCodec& w) {
        const size_t count = units.size() / w.width;
        if (count < 8) return false;
        size_t low_zeros = 0;
        for (size_t u = 0; u < count; ++u) {
            const std::string_view unit = units.substr(u * w.width, w.width);
            low_zeros += unit[w.little ? 0 : w.width - 1] == '\0';
            const bool beyond_unicode =
                unit[w.little ? 3 : 0] != '\0' || static_cast<unsigned char>(unit[w.little ? 2 : 1]) > 0x10;
            if (w.width == 4 && beyond_unicode) return false;
        }
        return low_zeros * 16 <= count;
    }

    /// One-byte text with control bytes of its own, the rare ones a UTF-8 text may hold: the
    /// stretch and the bytes around it UTF-8, zero bytes not in UTF-16's pattern (zeros at every
    /// other byte), and other control bytes at most one in sixteen.
    Verdict one_byte(Range r, std::uint64_t floor) const {
        const std::uint64_t lo = std::max(floor, r.begin >= kAround ? r.begin - kAround : 0);
        const std::uint64_t hi = std::min({r.end, r.begin + kSampleBytes}) + kAround;
        const std::string near = bytes(lo, hi);
        const std::uint64_t inner_end = std::min<std::uint64_t>(r.end, r.begin + kSampleBytes);
        const std::string_view inner =
            std::string_view(near).substr(static_cast<size_t>(r.begin - lo), static_cast<size_t>(inner_end - r.begin));
        std::array<size_t, 2> zeros{};
        size_t controls = 0;
        for (size_t i = 0; i < inner.size(); ++i)
            if (inner[i] == '\0') ++zeros[(r.begin + i) & 1];
        for (char c : near) controls += c != '\0' && is_control_byte(static_cast<unsigned char>(c));
        const size_t most = std::max(zeros[0], zeros[1]), least = std::min(zeros[0], zeros[1]);
        if (most >= 8 && least * 4 < most)
            return {Verdict::Kind::NoText, "", r,
                    "its zero bytes fall at every other byte, as in UTF-16, but it reads as no text in UTF-16 or "
                    "UTF-32"};
        std::string_view whole(near);
        whole.remove_prefix(std::min(whole.size(), text::ceil_char_boundary(whole, 0)));
        whole.remove_suffix(text::cut_tail_length(whole));
        if (!text::is_valid_utf8(whole))
            return {Verdict::Kind::NoText, "", r,
                    "it holds control characters, and it is not UTF-8, nor text in UTF-16 or UTF-32"};
        if (controls * 16 > near.size())
            return {Verdict::Kind::NoText, "", r,
                    "it holds control characters, and it is not text in UTF-16 or UTF-32"};
        return {Verdict::Kind::OneByte, "", r, ""};
    }

    const fs::InputFile& in_;
    std::uint64_t size_;
};

// ---- The encodings of the one-byte parts ----

/// Calls `piece` with the bytes of [begin, end) of the file in blocks, a character cut by a
/// block's end carried over to the next block, so that each piece ends where a character ends
/// (or where the stretch does).
template <class Piece>
void read_whole_characters(const fs::InputFile& in, Range r, Piece&& piece) {
    std::string data;
    for (std::uint64_t at = r.begin; at < r.end || (at == r.begin && r.begin == r.end);) {
        const size_t want = static_cast<size_t>(std::min<std::uint64_t>(kBlockBytes, r.end - at));
        std::string block(want, '\0');
        block.resize(in.read_at(at, block.data(), want));
        at += block.size();
        const bool last = at >= r.end || block.empty();
        data += block;
        const size_t end = last ? data.size() : data.size() - text::cut_tail_length(data);
        piece(std::string_view(data).substr(0, end), last);
        data.erase(0, end);
        if (last) break;
    }
}

/// What a one-byte part holds beyond ASCII, read as UTF-8: the characters that are
/// well-formed, the runs of bytes that are not (each read as one U+FFFD) and their bytes; and
/// whether it holds a byte that cp1252 leaves undefined.
struct ByteSurvey {
    bool utf8 = true;
    size_t characters = 0;
    size_t runs = 0;
    size_t run_bytes = 0;
    bool cp1252_gap = false;
};

ByteSurvey survey_bytes(const fs::InputFile& in, Range r) {
    static const std::array<bool, 256> gaps = [] {
        std::array<bool, 256> g{};
        for (unsigned char b : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) g[b] = true;
        return g;
    }();
    ByteSurvey out;
    read_whole_characters(in, r, [&](std::string_view piece, bool) {
        for (size_t i = 0; i < piece.size();) {
            const auto c = static_cast<unsigned char>(piece[i]);
            out.cp1252_gap = out.cp1252_gap || gaps[c];
            if (c < 0x80) {
                ++i;
                continue;
            }
            const auto sequence = text::check_sequence(piece, i);
            const size_t bytes = sequence.whole() ? sequence.length : std::max<size_t>(1, sequence.valid);
            for (size_t k = 1; k < bytes; ++k)
                out.cp1252_gap = out.cp1252_gap || gaps[static_cast<unsigned char>(piece[i + k])];
            if (sequence.whole()) {
                ++out.characters;
            } else {
                out.utf8 = false;
                ++out.runs;
                out.run_bytes += bytes;
            }
            i += bytes;
        }
    });
    return out;
}

/// The encoding of a part of one-byte text: UTF-8 when it is; UTF-8 with its stray bytes
/// replaced where its well-formed characters beyond ASCII outnumber the runs UTF-8 cannot read
/// (a single-byte encoding would garble more characters, each read as two or three, than the
/// replacement loses; a text in a single-byte encoding is the other way round: next to none of
/// its bytes beyond ASCII happen to form UTF-8); else cp1252, or Latin-1 where it holds a byte
/// cp1252 leaves undefined.
Part one_byte_part(const fs::InputFile& in, Range r, bool utf8) {
    if (utf8) return {"utf-8", r.begin, r.end, 0};
    const ByteSurvey bytes = survey_bytes(in, r);
    if (bytes.utf8) return {"utf-8", r.begin, r.end, 0};
    if (bytes.characters > bytes.runs) return {"utf-8", r.begin, r.end, bytes.run_bytes};
    return {bytes.cp1252_gap ? "latin-1" : "cp1252", r.begin, r.end, 0};
}

std::string part_said(const Part& p) {
    if (p.replaced == 0) return p.codec;
    return std::to_string(p.replaced) + (p.replaced == 1 ? " byte that is" : " bytes that are") +
           " not UTF-8 replaced by U+FFFD";
}

}  // namespace

// ---- Reading ----

std::string Reading::said() const {
    if (parts.empty()) return "utf-8";
    if (parts.size() == 1) return parts[0].replaced == 0 ? parts[0].codec : parts[0].codec + ", " + part_said(parts[0]);
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        const Part& p = parts[i];
        std::string one = p.codec + (p.replaced ? " (" + part_said(p) + ")" : "");
        if (i + 1 < parts.size()) out += one + " to byte " + std::to_string(p.end) + ", ";
        else out += "then " + one;
    }
    return out;
}

std::string Reading::single_codec() const {
    if (parts.empty()) return "utf-8";
    if (parts.size() != 1 || !left_out.empty() || parts[0].replaced != 0) return "";
    return parts[0].codec;
}

std::vector<std::string> Reading::left_out_texts() const {
    std::vector<std::string> out;
    for (const LeftOut& l : left_out)
        out.push_back("bytes " + std::to_string(l.begin) + " to " + std::to_string(l.end) +
                      " read as no text in any encoding and were left out");
    return out;
}

std::optional<Reading> choose_reading(const std::string& path, std::string* why) {
    fs::InputFile in(path);
    const Scan scan = scan_file(in);
    Reading reading;
    if (scan.size == 0) {
        reading.parts.push_back({"utf-8", 0, 0, 0});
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
    std::vector<std::pair<Range, std::string>> wide;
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
        wide.push_back({v.range, v.codec});
        cursor = floor = v.range.end;
        // The bytes of a unit cut short by the file's end.
        if (!stop && r.end > v.range.end) {
            reading.left_out.push_back({v.range.end, r.end});
            cursor = floor = r.end;
        }
    }
    one_byte_up_to(scan.size);
    // The parts in file order, each one-byte part with its encoding.
    size_t w = 0;
    for (const Range& r : one_byte) {
        while (w < wide.size() && wide[w].first.begin < r.begin) {
            reading.parts.push_back({wide[w].second, wide[w].first.begin, wide[w].first.end, 0});
            ++w;
        }
        reading.parts.push_back(one_byte_part(in, r, scan.utf8));
    }
    for (; w < wide.size(); ++w) reading.parts.push_back({wide[w].second, wide[w].first.begin, wide[w].first.end, 0});
    // A file read as one-byte text from its start that is not UTF-8 there is text only where its
    // start holds something written text holds (a space, an ASCII letter or a digit).
    const Part& first = reading.parts.front();
    if (first.begin == 0 && (first.replaced > 0 || first.codec.rfind("utf-", 0) != 0)) {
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

void decode(const std::string& path, const Reading& reading, const std::function<void(std::string_view)>& sink) {
    fs::InputFile in(path);
    for (const Part& p : reading.parts) {
        const Range r{p.begin, p.end};
        if (p.codec == "utf-8" && p.replaced == 0) {
            read_whole_characters(in, r, [&](std::string_view piece, bool) {
                if (!piece.empty()) sink(piece);
            });
            continue;
        }
        const Codec codec = lookup_codec(p.codec);
        if (p.replaced > 0) {
            read_whole_characters(in, r, [&](std::string_view piece, bool) {
                const std::string utf8 = decode_replace(piece, codec);
                if (!utf8.empty()) sink(utf8);
            });
            continue;
        }
        IncrementalDecoder decoder(codec);
        std::string utf8;
        for (std::uint64_t at = p.begin;;) {
            const size_t want = static_cast<size_t>(std::min<std::uint64_t>(kBlockBytes, p.end - at));
            std::string block(want, '\0');
            block.resize(in.read_at(at, block.data(), want));
            at += block.size();
            const bool last = at >= p.end || block.empty();
            utf8.clear();
            decoder.decode(block, last, utf8);
            if (!utf8.empty()) sink(utf8);
            if (last) break;
        }
    }
}

std::string read_text(const std::string& path) {
    std::string why;
    const std::optional<Reading> reading = choose_reading(path, &why);
    if (!reading) throw ValueError("no encoding reads " + path + " as text: " + why);
    std::string out;
    decode(path, *reading, [&](std::string_view piece) { out += piece; });
    return out;
}

}  // namespace qavo::support::text_reading
