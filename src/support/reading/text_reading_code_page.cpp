// The encoding of a part of a file that is one-byte text: UTF-8, UTF-8 with its stray bytes
// replaced, the code page ICU's charset detector is sure of, or cp1252 where it cannot tell.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "support/codec/codec.hpp"
#include "support/core/errors.hpp"
#include "support/reading/charset_detector.hpp"
#include "support/reading/detail/text_reading.hpp"

namespace qavo::support::text_reading::detail {

namespace {

/// The detector is given the lines of a part that hold bytes beyond ASCII, up to what it reads
/// (its first 8 KB), at most kLineBytes of each.
constexpr size_t kDetectBytes = 8000;
constexpr size_t kLineBytes = 1024;
/// The detector is sure of a code page where it has this many bytes beyond ASCII to go by, its
/// confidence is at least this (a right one-byte code page, found by the letter sequences of a
/// language, is given 15 to 40 or more, a right East Asian one, found by its common characters,
/// 100, and 10 where there are too few of them), and the next code page that reads the bytes
/// trails it by this much.
constexpr size_t kSureHigh = 16;
constexpr int kSureOneByte = 15;
constexpr int kSureMultiByte = 50;
constexpr int kSureLead = 5;
/// A Central European or Turkish code page must lead a Western one by more: their languages'
/// letter sequences are close, and a short Western text (a few French words) can score a little
/// higher as Romanian than as French.
constexpr int kSureLeadOverWestern = 15;
/// Nor is it sure of a code page of another alphabet than Latin whose reading holds fewer
/// different letters beyond ASCII than this (a text in it writes every letter so): the
/// detector's statistics take a letter or two repeated for a language (the bytes of UTF-8's
/// euro sign read as "в‚¬", where "в" is the Russian word for "in").
constexpr size_t kSureLetters = 4;
/// The confidence the detector gives an East Asian code page in which it found none of its
/// language's common characters: bytes that merely decode in it (half-width katakana of
/// Shift-JIS from a Cyrillic code page's letters), no text of it.
constexpr int kNoCommonCharacters = 10;

/// The lines of a text that hold a byte beyond ASCII, gathered for the detector. A line is cut
/// (when longer than kLineBytes) after a byte below 0x30, which never ends a character cut in
/// two in an East Asian code page; control bytes but tab are left out.
class LineSample {
public:
    explicit LineSample(std::string& sample) : sample_(sample) {}

    void add(std::string_view piece) {
        while (!piece.empty() && sample_.size() < kDetectBytes) {
            const size_t newline = piece.find('\n');
            const std::string_view part = piece.substr(0, newline);
            if (line_.size() < kLineBytes) line_.append(part.substr(0, kLineBytes - line_.size()));
            high_ = high_ || std::any_of(part.begin(), part.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
            if (newline == std::string_view::npos) return;
            end_line();
            piece.remove_prefix(newline + 1);
        }
    }

    void end_line() {
        if (high_ && sample_.size() < kDetectBytes) {
            std::string_view line(line_);
            if (line.size() >= kLineBytes) {
                const auto cut = std::find_if(line.rbegin(), line.rend(),
                                              [](char c) { return static_cast<unsigned char>(c) < 0x30; });
                if (cut != line.rend()) line = line.substr(0, static_cast<size_t>(line.rend() - cut));
            }
            for (char c : line)
                if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') sample_ += c;
            sample_ += '\n';
        }
        line_.clear();
        high_ = false;
    }

private:
    std::string& sample_;
    std::string line_;
    bool high_ = false;
};

/// What a one-byte part holds beyond ASCII, read as UTF-8: the characters that are
/// well-formed, the runs of bytes that are not (each read as one U+FFFD) and their bytes; its
/// bytes beyond ASCII, which of them it holds, and its lines that hold them.
struct ByteSurvey {
    bool utf8 = true;
    size_t characters = 0;
    size_t runs = 0;
    size_t run_bytes = 0;
    size_t high = 0;
    std::array<bool, 256> held{};
    std::string sample;
};

ByteSurvey survey_bytes(const fs::InputFile& in, Range r) {
    ByteSurvey out;
    LineSample lines(out.sample);
    read_whole_characters(in, r, [&](std::string_view piece, bool last) {
        lines.add(piece);
        if (last) lines.end_line();
        for (size_t i = 0; i < piece.size();) {
            const auto c = static_cast<unsigned char>(piece[i]);
            if (c < 0x80) {
                ++i;
                continue;
            }
            const auto sequence = text::check_sequence(piece, i);
            const size_t bytes = sequence.whole() ? sequence.length : std::max<size_t>(1, sequence.valid);
            for (size_t k = 0; k < bytes; ++k) out.held[static_cast<unsigned char>(piece[i + k])] = true;
            out.high += bytes;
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

/// Today's choice for a text in a one-byte code page the detector does not name otherwise:
/// cp1252, the Windows code page that holds Latin-1's letters, or Latin-1 itself where the
/// part holds a byte cp1252 leaves undefined.
Part western(Range r, const ByteSurvey& bytes, std::string guess) {
    bool gap = false;
    for (unsigned char b : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) gap = gap || bytes.held[b];
    return {gap ? "latin-1" : "cp1252", r.begin, r.end, 0, std::move(guess)};
}

/// The part's sample decoded in `codec`; nullopt when it does not decode (or a one-byte code
/// page lacks a byte the part holds).
std::optional<std::string> sample_in(const Codec& codec, const ByteSurvey& bytes) {
    if (codec.kind == CodecKind::SingleByte && codec.table != nullptr)
        for (size_t b = 0x80; b < 0x100; ++b)
            if (bytes.held[b] && codec.table[b] == 0xFFFF) return std::nullopt;
    std::string text;
    try {
        IncrementalDecoder decoder(codec);
        decoder.decode(bytes.sample, true, text);
    } catch (const Error&) {
        return std::nullopt;
    }
    return text;
}

/// True when the part [begin, end) decodes in `codec` to its end.
bool decodes(const fs::InputFile& in, Range r, const Codec& codec) {
    IncrementalDecoder decoder(codec);
    std::string out;
    std::string block;
    try {
        for (std::uint64_t at = r.begin; at < r.end;) {
            const size_t want = static_cast<size_t>(std::min<std::uint64_t>(kBlockBytes, r.end - at));
            block.resize(want);
            block.resize(in.read_at(at, block.data(), want));
            at += block.size();
            const bool last = at >= r.end || block.empty();
            out.clear();
            decoder.decode(block, last, out);
            if (last) break;
        }
    } catch (const Error&) {
        return false;
    }
    return true;
}

struct Candidate {
    charset_detector::CodePage page;
    Codec codec;
    std::string text;  // the part's sample read in it
};

/// One-byte code pages the detector does not name, which compete only on how their words read:
/// DOS Cyrillic, Ukrainian KOI8, Thai and Baltic.
constexpr const char* kAlsoTried[] = {"cp866", "koi8-u", "cp874", "cp1257"};

/// The candidate whose reading of the part's sample is clearly more plausible than the
/// reading in `codec` (the Western one where the detector is unsure, or the one it is sure of):
/// fewer than half as many odd words, and two fewer at least; the first such of the fewest odd
/// words, in the detector's order, then the code pages it does not name; and that decodes the
/// whole part. nullptr where none is, the reading in `codec` being as plausible as any. An East
/// Asian code page competes only where the detector found common characters of it.
const Candidate* more_plausible(const fs::InputFile& in, Range r, const ByteSurvey& bytes,
                                const std::vector<Candidate>& readers, const std::string& codec) {
    const std::optional<std::string> text = sample_in(lookup_codec(codec), bytes);
    if (!text) return nullptr;
    const size_t own_odd = look_at_words(*text).odd;
    const Candidate* best = nullptr;
    size_t best_odd = 0;
    for (const Candidate& c : readers) {
        if (c.page.codec == "cp1252" || c.page.codec == codec ||
            (c.page.multi_byte && c.page.confidence <= kNoCommonCharacters))
            continue;
        // A one-byte code page of a script written without spaces reads any byte as one of its
        // letters: inside words of another script's letters, they are no text of it.
        const WordsLook look = look_at_words(c.text);
        const size_t odd = look.odd + (c.codec.kind == CodecKind::SingleByte ? look.mixed : 0);
        if (!best || odd < best_odd) best = &c, best_odd = odd;
    }
    if (!best || best_odd * 2 >= own_odd || best_odd + 2 > own_odd) return nullptr;
    if (best->codec.kind != CodecKind::SingleByte && !decodes(in, r, best->codec)) return nullptr;
    return best;
}

/// The code page of a part that is not UTF-8: the detector's first choice among the code pages
/// that read its bytes as plausible text, where it is sure of it and no other code page's words
/// read clearly better; where it is unsure, the one of them (or of the code pages it does not
/// name) whose words read clearly better than the Western reading's, as a guess; else the
/// Western choice, a guess unless the detector is sure of a Western text.
Part code_page(const fs::InputFile& in, Range r, const ByteSurvey& bytes) {
    constexpr const char* kUnclear = "its bytes do not tell its code page clearly";
    constexpr const char* kFew = "too few bytes beyond ASCII to tell its code page";
    std::vector<Candidate> readers;
    auto add = [&](charset_detector::CodePage page) {
        Codec codec = lookup_codec(page.codec);
        if (page.codec == "cp1252") {
            readers.push_back({std::move(page), std::move(codec), ""});  // the Western reading's own
        } else if (std::optional<std::string> text = sample_in(codec, bytes); text && plausible(look_at(*text))) {
            readers.push_back({std::move(page), std::move(codec), std::move(*text)});
        }
    };
    for (charset_detector::CodePage& page : charset_detector::detect_code_pages(bytes.sample)) add(std::move(page));
    const size_t named = readers.size();
    for (const char* codec : kAlsoTried)
        if (std::none_of(readers.begin(), readers.end(), [&](const Candidate& c) { return c.page.codec == codec; }))
            add({codec, 0, false});
    const std::string western_codec = western(r, bytes, "").codec;
    // Too few bytes for the detector's statistics, or none of its code pages reads them as
    // text: a code page whose words read clearly better than the Western reading's, as a guess.
    if (bytes.high < kSureHigh || named == 0) {
        const char* why = bytes.high < kSureHigh ? kFew : "no code page reads it as text";
        if (const Candidate* better = more_plausible(in, r, bytes, readers, western_codec))
            return {better->page.codec, r.begin, r.end, 0, why};
        return western(r, bytes, why);
    }
    const Candidate& first = readers.front();
    const int next = named > 1 ? readers[1].page.confidence : 0;
    const bool western_next = named > 1 && readers[1].page.codec == "cp1252";
    const bool latin = first.page.codec == "cp1250" || first.page.codec == "iso8859-2" ||
                       first.page.codec == "cp1254" || first.page.codec == "iso8859-9";
    const bool sure = first.page.confidence >= (first.page.multi_byte ? kSureMultiByte : kSureOneByte) &&
                      first.page.confidence - next >= (latin && western_next ? kSureLeadOverWestern : kSureLead) &&
                      (latin || first.page.codec == "cp1252" || look_at_words(first.text).letters >= kSureLetters);
    if (!sure) {
        if (const Candidate* better = more_plausible(in, r, bytes, readers, western_codec))
            return {better->page.codec, r.begin, r.end, 0, kUnclear};
        return western(r, bytes, kUnclear);
    }
    // Sure of a one-byte code page whose words read as no language writes them (a Czech text's
    // letters as symbols in the Western reading), the detector is overruled by a code page that
    // reads them clearly better.
    if (!first.page.multi_byte) {
        const std::string& own = first.page.codec == "cp1252" ? western_codec : first.page.codec;
        if (const Candidate* better = more_plausible(in, r, bytes, readers, own))
            return {better->page.codec, r.begin, r.end, 0, kUnclear};
    }
    if (first.page.codec == "cp1252") return western(r, bytes, "");
    // A one-byte code page reads every byte its table holds; an East Asian one is tried to the
    // part's end.
    if (first.codec.kind != CodecKind::SingleByte && !decodes(in, r, first.codec))
        return western(r, bytes, "it does not decode in " + first.page.codec + ", which its start suggests");
    return {first.page.codec, r.begin, r.end, 0, ""};
}

bool starts_character(const fs::InputFile& in, std::uint64_t at) {
    if (at >= in.size()) return true;
    unsigned char c = 0;
    return in.read_at(at, &c, 1) != 1 || (c & 0xC0) != 0x80;
}

}  // namespace

Part one_byte_part(const fs::InputFile& in, Range r, bool file_utf8) {
    if (file_utf8 && starts_character(in, r.begin) && starts_character(in, r.end)) return {"utf-8", r.begin, r.end, 0, ""};
    const ByteSurvey bytes = survey_bytes(in, r);
    if (bytes.utf8) return {"utf-8", r.begin, r.end, 0, ""};
    // A single-byte code page would garble more characters, each read as two or three, than
    // the replacement loses; a text in a code page is the other way round: next to none of its
    // bytes beyond ASCII happen to form UTF-8.
    if (bytes.characters > bytes.runs) return {"utf-8", r.begin, r.end, bytes.run_bytes, ""};
    return code_page(in, r, bytes);
}

}  // namespace qavo::support::text_reading::detail
