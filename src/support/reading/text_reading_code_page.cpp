// The encoding of a part of a file that is one-byte text: an encoding its escapes name, UTF-8,
// UTF-8 with its stray bytes replaced, or the code page the detector ranks first, sure where
// every other reading it ranks near garbles what this one reads as words.
#include "support/reading/detail/text_reading_code_page.hpp"

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "support/codec/codec.hpp"
#include "support/core/errors.hpp"
#include "support/reading/code_page_models.hpp"
#include "support/reading/detail/byte_source.hpp"
#include "support/reading/detail/code_page_choice.hpp"
#include "support/reading/detail/code_page_decoding.hpp"
#include "support/reading/detail/code_page_detector.hpp"
#include "support/reading/detail/declared_encoding.hpp"
#include "support/reading/detail/text_look.hpp"

namespace qavo::support::text_reading::detail {

namespace {

/// What a one-byte part holds beyond ASCII, read as UTF-8: the characters that are
/// well-formed, the runs of bytes that are not (each read as one U+FFFD) and their bytes; its
/// bytes beyond ASCII.
struct ByteSurvey {
    bool utf8 = true;
    size_t characters = 0;
    size_t runs = 0;
    size_t run_bytes = 0;
    size_t high = 0;
    /// The well-formed characters, as many as kSurveyedCharacters bytes of them.
    std::string sample;
    /// Where the first and the last of the characters begin and end, and the start of the line
    /// the first of them stands on; the same of the runs.
    struct Span {
        std::uint64_t first = 0, end = 0, first_line = 0;
    };
    Span character_span, run_span;
    /// How many times each byte value stands in the part.
    std::array<size_t, 256> counts{};
};

/// How many bytes of a part's UTF-8 characters `ByteSurvey::sample` keeps.
constexpr size_t kSurveyedCharacters = 4096;

ByteSurvey survey_bytes(const Bytes& in, Range r) {
    ByteSurvey out;
    std::uint64_t at = r.begin;    // the file offset of the piece's first byte
    std::uint64_t line = r.begin;  // where the current line begins
    read_whole_characters(in, r, [&](std::string_view piece, bool) {
        for (char c : piece) ++out.counts[static_cast<unsigned char>(c)];
        for (size_t i = 0; i < piece.size();) {
            const auto c = static_cast<unsigned char>(piece[i]);
            if (c < 0x80) {
                if (c == '\n') line = at + i + 1;
                ++i;
                continue;
            }
            const auto sequence = text::check_sequence(piece, i);
            const size_t bytes = sequence.whole() ? sequence.length : std::max<size_t>(1, sequence.valid);
            out.high += bytes;
            size_t& count = sequence.whole() ? out.characters : out.runs;
            ByteSurvey::Span& span = sequence.whole() ? out.character_span : out.run_span;
            if (count++ == 0) span.first = at + i, span.first_line = line;
            span.end = at + i + bytes;
            if (!sequence.whole()) {
                out.utf8 = false;
                out.run_bytes += bytes;
            } else if (out.sample.size() < kSurveyedCharacters) {
                out.sample.append(piece, i, bytes);
            }
            i += bytes;
        }
        at += piece.size();
    });
    return out;
}

/// The part's first bytes, as many as the detector reads.
std::string head_of(const Bytes& in, Range r, size_t limit) {
    std::string head(static_cast<size_t>(std::min<std::uint64_t>(r.end - r.begin, limit)), '\0');
    head.resize(in.read_at(r.begin, head.data(), head.size()));
    return head;
}

/// The lines of `head` that hold a byte beyond ASCII, up to `limit` bytes of them.
std::string lines_beyond_ascii(std::string_view head, size_t limit) {
    std::string out;
    for (size_t at = 0; at < head.size() && out.size() < limit;) {
        size_t end = head.find('\n', at);
        end = end == std::string_view::npos ? head.size() : end + 1;
        const std::string_view line = head.substr(at, end - at);
        if (!text::is_ascii(line))
            out += line;
        at = end;
    }
    return out;
}

/// How much of a part its readings are compared on (as much as the detector scores).
constexpr size_t kLookBytes = code_pages::detail::kScoredBytes;

using code_pages::east_asian;

/// Shift-JIS in the form of JIS X 0213 reads ASCII's backslash and tilde as a yen sign and an
/// overline; Windows' form, which keeps ASCII and holds every character of the standard's, is
/// the one Japanese files are written in. The two are one code page to the reader.
bool same_code_page(const std::string& a, const std::string& b) {
    return (a == "shift_jis_2004" && b == "cp932") || (a == "cp932" && b == "shift_jis_2004");
}

/// Where the detector ranks Shift-JIS first in the form of JIS X 0213, Windows' form goes first
/// where it decodes the bytes.
void windows_form_first(std::string_view head, std::vector<code_pages::Ranked>& ranked) {
    if (ranked.front().encoding != "shift_jis_2004" || !decoded(head, "cp932", false)) return;
    const auto it = std::find_if(ranked.begin(), ranked.end(), [](const code_pages::Ranked& r) { return r.encoding == "cp932"; });
    code_pages::Ranked windows{"cp932", ranked.front().confidence, ranked.front().language};
    if (it != ranked.end()) ranked.erase(it);
    ranked.insert(ranked.begin(), windows);
}

/// The encodings that switch by escapes or shifts, whose reading may stop part-way.
bool escaped_code_page(const std::string& encoding) {
    return encoding == "hz" || encoding == "utf-7" || encoding.rfind("iso2022", 0) == 0;
}

/// True when at least two in three of the letters of `text` beyond ASCII are of the scripts of
/// East Asia (Han, kana, hangul).
bool east_asian_letters(std::string_view text) {
    size_t letters = 0, east = 0;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<UChar32>(text::next_code_point(text, i));
        if (c < 0x80 || !u_isalpha(c)) continue;
        ++letters;
        UErrorCode err = U_ZERO_ERROR;
        const UScriptCode script = uscript_getScript(c, &err);
        east += script == USCRIPT_HAN || script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA ||
                script == USCRIPT_HANGUL || script == USCRIPT_KATAKANA_OR_HIRAGANA;
    }
    return letters > 0 && east * 3 >= letters * 2;
}

/// Where the first reading, in a one-byte code page, garbles the bytes (`own`: how, where the
/// choice weighed it already) and an East Asian code page reads them as letters of its scripts
/// without garbling (the detector sets such a text aside where its characters begin with a
/// narrow range of bytes, as a text of kana alone does), that code page goes first, the one whose
/// languages' byte pairs fit best; true where one did.
bool east_asian_first(std::string_view head, std::vector<code_pages::Ranked>& ranked, std::optional<Garbling> own) {
    if (east_asian(ranked.front().encoding)) return false;
    if (!own)
        if (const std::optional<std::string> text = decoded(head, ranked.front().encoding, false)) own = garbling(*text);
    if (own && own->bad == 0 && own->odd == 0) return false;
    std::optional<code_pages::Ranked> best;
    for (const char* enc : code_pages::kEastAsian) {
        const std::optional<std::string> text = decoded(head, enc, false);
        if (!text || !east_asian_letters(*text)) continue;
        const Garbling g = garbling(*text);
        if (g.bad != 0 || g.odd != 0) continue;
        const double fit = code_pages::fit(head, enc);
        if (!best || fit > best->confidence) best = code_pages::Ranked{enc, fit, ""};
    }
    if (!best || best->encoding == ranked.front().encoding) return false;
    ranked.insert(ranked.begin(), *best);
    return true;
}

/// True when every reading the detector ranks near the first that reads the bytes as other text
/// garbles more of it than the first: more characters no text holds, or more words no writing
/// holds, and nothing less. Where another reading reads as well, the bytes do not tell which
/// of the two they are.
bool first_is_clear(std::string_view head, const std::vector<code_pages::Ranked>& ranked, const std::string& first) {
    const std::optional<std::string> own = decoded(head, first, false);
    if (!own) return false;
    const Garbling mine = garbling(*own);
    const double top = ranked.front().confidence;
    std::array<size_t, 256> bytes{};
    for (char b : head) ++bytes[static_cast<unsigned char>(b)];
    for (const code_pages::Ranked& rival : ranked) {
        if (rival.encoding == first || rival.confidence <= 0 || same_code_page(rival.encoding, first)) continue;
        // Below a rival's share, only a reading that garbles less unsettles the first: none where
        // the first garbles nothing, nor one that holds more characters no text holds.
        if (rival.confidence < top * code_pages::kRivalShare) {
            if (mine.bad == 0 && mine.odd == 0) continue;
            const std::optional<size_t> bad = code_pages::bad_characters(bytes, rival.encoding);
            if (bad && *bad > mine.bad) continue;
        }
        const std::optional<std::string> text = decoded(head, rival.encoding, false);
        if (!text || *text == *own) continue;
        const Garbling other = garbling(*text);
        if (less_garbled(other, mine) || (!less_garbled(mine, other) && rival.confidence >= top * code_pages::kRivalShare))
            return false;
    }
    return true;
}

/// `first`, or the Western code page where it is ranked too and reads the part's start as
/// `first` does (to a character): cp1252, else Latin-1 (for a text holding a byte cp1252 leaves
/// undefined). A Western text of a few accented letters, which Central European and Baltic code
/// pages read alike, is named by the code page most such texts are written in.
std::string western_alike(std::string_view head, const std::vector<code_pages::Ranked>& ranked, const std::string& first) {
    if (first == "cp1252" || first == "iso8859-1") return first == "iso8859-1" ? "latin-1" : first;
    const std::optional<std::string> own = decoded(head, first, false);
    for (const char* western : {"cp1252", "iso8859-1"}) {
        const bool listed = std::any_of(ranked.begin(), ranked.end(),
                                        [&](const code_pages::Ranked& r) { return r.encoding == western && r.confidence > 0; });
        if (listed && decoded(head, western, false) == own) return western == std::string("iso8859-1") ? "latin-1" : western;
    }
    return first;
}

/// The choice where no code page reads the part: cp1252, or Latin-1 where the part holds a byte
/// cp1252 leaves undefined.
Part western(const Bytes& in, Range r, std::string guess) {
    return {decodes(in, r, "cp1252") ? "cp1252" : "latin-1", r.begin, r.end, 0, std::move(guess)};
}

/// The code page of a part that is not UTF-8: the first the detector ranks that decodes the
/// whole part, sure where its reading is clearly the best of those ranked near it.
Part code_page(const Bytes& in, Range r, const ByteSurvey& bytes) {
    constexpr const char* kUnclear = "its bytes do not tell its code page clearly";
    constexpr const char* kFew = "too few bytes beyond ASCII to tell its code page";
    const std::string head = head_of(in, r, code_pages::kRankedBytes);
    const bool truncated = r.end - r.begin > head.size();
    std::vector<code_pages::Ranked> ranked = code_pages::rank_code_pages(head, truncated);
    // The readings are compared on the lines that hold a byte beyond ASCII (the others read alike
    // in every code page that keeps ASCII), as many as the detector scores.
    const std::string lines = lines_beyond_ascii(head, kLookBytes);
    const std::string_view look = lines;
    const bool few = bytes.high < code_pages::kFewBytes;
    // With few bytes, where the detector's scores are a dead heat, or where no language the
    // models know reads the text, the scores do not tell: the reading goes first that garbles
    // least, or that is in the code page most text is written in, as a guess.
    windows_form_first(look, ranked);
    code_pages::Choice chosen = code_pages::choose_code_page(head, look, bytes.high, std::move(ranked));
    ranked = std::move(chosen.ranked);
    const bool swapped = east_asian_first(look, ranked, chosen.garbling) || chosen.tie;
    for (const code_pages::Ranked& choice : ranked) {
        if (choice.confidence <= 0) break;
        // The detector read the part's start, and let a character be cut at its end; a code page
        // must read the whole part.
        if ((truncated || east_asian(choice.encoding) || escaped_code_page(choice.encoding)) &&
            !decodes(in, r, choice.encoding))
            continue;
        const std::string codec = lookup_codec(choice.encoding).name;
        if (&choice != &ranked.front())
            return {codec, r.begin, r.end, 0,
                    "it does not decode in " + lookup_codec(ranked.front().encoding).name + ", which its start suggests"};
        const bool clear = !few && chosen.known && !chosen.twin_rival && !swapped &&
                           (chosen.clear ? *chosen.clear : first_is_clear(look, ranked, choice.encoding));
        std::string named = western_alike(look, ranked, choice.encoding);
        if (named != choice.encoding && truncated && !decodes(in, r, named)) named = choice.encoding;
        if (named != "latin-1") named = lookup_codec(named).name;
        return {named, r.begin, r.end, 0, clear ? "" : few ? kFew : kUnclear};
    }
    return western(in, r, "no code page reads it as text");
}

/// The encoding the part declares for itself (an XML declaration, an HTML meta tag, a Python
/// coding line: see `code_pages::declared_encodings`), the first that decodes the whole part; a
/// declared Shift-JIS or EUC-KR whose text holds characters only Windows' form has is read in
/// that form. Sure unless the code page the detector chooses reads the part plainer (garbles
/// less of it); where that choice is also sure, the declaration is stale and the detector's
/// reading is taken, as a guess.
std::optional<Part> declared(const Bytes& in, Range r, const ByteSurvey& bytes) {
    const std::string start = head_of(in, r, code_pages::kDeclarationBytes);
    for (const std::string& encoding : code_pages::declared_encodings(start)) {
        const std::optional<std::string> found = code_pages::declared_codec(in, r, encoding);
        if (!found) continue;
        const std::string& codec = *found;
        // A reading that garbles nothing needs no rival: none can read the part plainer.
        const std::string lines = lines_beyond_ascii(head_of(in, r, code_pages::kRankedBytes), kLookBytes);
        const std::optional<std::string> own = decoded(lines, codec, false);
        const Garbling mine = own ? garbling(*own) : Garbling{};
        if (!own || (mine.bad == 0 && mine.odd == 0)) return Part{codec, r.begin, r.end, 0, ""};
        const Part detected = code_page(in, r, bytes);
        const std::optional<std::string> theirs = decoded(lines, detected.codec, false);
        if (detected.codec == codec || !theirs || *own == *theirs) return Part{codec, r.begin, r.end, 0, ""};
        const Garbling other = garbling(*theirs);
        if (!less_garbled(other, mine)) return Part{codec, r.begin, r.end, 0, ""};
        const std::string why = "it declares " + codec + ", which garbles it more than " + detected.codec + " does";
        if (detected.guess.empty()) return Part{detected.codec, r.begin, r.end, 0, why};
        return Part{codec, r.begin, r.end, 0, why};
    }
    return std::nullopt;
}

/// An encoding the part's escapes name (its first bytes `head` in hand): ISO-2022 by its
/// designations; HZ and UTF-7 only where their reading holds a letter beyond ASCII and two
/// characters of writing at least (letters, and the quotation marks written around words: a
/// Norwegian text's « »), writing at least half of what it holds beyond ASCII, and reads as
/// plausible text.
std::optional<std::string> escaped(const Bytes& in, Range r, std::string_view head) {
    if (head.find_first_of("\x1b~+") == std::string_view::npos) return std::nullopt;
    const std::optional<std::string> codec = code_pages::escape_encoding(head);
    if (!codec) return std::nullopt;
    if (*codec == "hz" || *codec == "utf-7") {
        const std::optional<std::string> text = decoded(head, *codec);
        if (!text) return std::nullopt;
        size_t beyond = 0, letters = 0, quotes = 0;
        for (size_t i = 0; i < text->size();) {
            const char32_t cp = text::next_code_point(*text, i);
            if (cp < 0x80) continue;
            ++beyond;
            const int8_t type = u_charType(static_cast<UChar32>(cp));
            letters += type == U_UPPERCASE_LETTER || type == U_LOWERCASE_LETTER || type == U_OTHER_LETTER ||
                       type == U_TITLECASE_LETTER || type == U_MODIFIER_LETTER;
            quotes += type == U_INITIAL_PUNCTUATION || type == U_FINAL_PUNCTUATION || cp == 0x201A || cp == 0x201E;
        }
        const size_t writing = letters + quotes;
        if (letters < 1 || writing < 2 || writing * 2 < beyond || !plausible(look_at(*text))) return std::nullopt;
    }
    if (head.size() < r.end - r.begin && !decodes(in, r, *codec)) return std::nullopt;
    return lookup_codec(*codec).name;
}

/// A part that holds UTF-8 characters beside runs of bytes UTF-8 does not read, at least as many
/// of the latter: where the characters all stand before the runs (a UTF-8 text that a program in
/// a code page went on writing), or all after them, and are not one alone among many runs, two
/// parts, UTF-8 and the code page of the rest, split where the line of the first of the latter
/// begins (or just after the last of the former, where they share a line). Otherwise, where
/// they are half as many as the runs or more (fewer are pairs of a code page's letters and
/// symbols that happen to form UTF-8), the code page the bytes other than UTF-8's show (its
/// ranking made without the UTF-8 characters), as a guess, where it reads the whole part (it
/// garbles no more of it than UTF-8 would: a character of UTF-8 where UTF-8 replaces a run),
/// else UTF-8 with the runs replaced; never a third encoding that garbles both. Nullopt for a
/// part of a code page, and for one whose UTF-8 characters are letters of no few scripts (a code
/// page's byte pairs that happen to form UTF-8).
std::optional<std::vector<Part>> two_encodings(const Bytes& in, Range r, const ByteSurvey& bytes) {
    // A code page's byte pairs that happen to form UTF-8 (in EUC-JP, a kanji's second byte before
    // a kana's first) are letters of many scripts: no UTF-8 text.
    if (!of_few_scripts(look_at(bytes.sample))) return std::nullopt;
    const ByteSurvey::Span& chars = bytes.character_span;
    const ByteSurvey::Span& runs = bytes.run_span;
    std::optional<std::uint64_t> split;
    bool utf8_first = false;
    if (bytes.characters >= 2 || bytes.characters >= bytes.runs) {
        if (chars.end <= runs.first) split = std::max(chars.end, runs.first_line), utf8_first = true;
        else if (runs.end <= chars.first) split = std::max(runs.end, chars.first_line);
    }
    if (split) {
        const Range utf8 = utf8_first ? Range{r.begin, *split} : Range{*split, r.end};
        const Range other = utf8_first ? Range{*split, r.end} : Range{r.begin, *split};
        const Part text = code_page(in, other, survey_bytes(in, other));
        const Part unicode{"utf-8", utf8.begin, utf8.end, 0, ""};
        return utf8_first ? std::vector<Part>{unicode, text} : std::vector<Part>{text, unicode};
    }
    if (bytes.characters * 2 < bytes.runs) return std::nullopt;
    // The bytes UTF-8 does not read, with its characters left out, ranked on their own.
    const std::string head = head_of(in, r, code_pages::kRankedBytes);
    std::string rest;
    for (size_t i = 0; i < head.size();) {
        const auto sequence = text::check_sequence(head, i);
        const bool character = static_cast<unsigned char>(head[i]) >= 0x80 && sequence.whole();
        const size_t length = character ? sequence.length : 1;
        if (!character) rest += head[i];
        i += length;
    }
    const Bytes other(rest);
    const Part text = code_page(other, {0, rest.size()}, survey_bytes(other, {0, rest.size()}));
    if (text.codec != "utf-8" && decodes(in, r, text.codec))
        return std::vector<Part>{{text.codec, r.begin, r.end, 0, "it holds UTF-8 beside text in " + text.codec}};
    return std::vector<Part>{{"utf-8", r.begin, r.end, bytes.run_bytes, ""}};
}

// ---- A few stray bytes ----

/// A part may hold a few stray bytes its code page leaves undefined (bytes of another text
/// pasted in, damaged ones), each standing alone: one in a part of kStrayMinimum bytes beyond
/// ASCII or more, and one more for each kStrayShare of them, kStrayMost at most.
constexpr size_t kStrayShare = 100;
constexpr size_t kStrayMost = 16;
constexpr size_t kStrayMinimum = 20;
/// The one-byte code pages a part's stray bytes are weighed for, those of fewest first.
constexpr size_t kStrayCandidates = 3;

/// The bytes of `head` that `codec`'s table leaves undefined, each read as a space.
std::string strays_as_spaces(std::string_view head, const Codec& codec) {
    std::string out(head);
    for (char& c : out)
        if (codec.table[static_cast<unsigned char>(c)] == 0xFFFF) c = ' ';
    return out;
}

/// True when no two of the part's bytes that `codec`'s table leaves undefined stand side by side.
bool strays_alone(const Bytes& in, Range r, const Codec& codec) {
    bool alone = true;
    std::optional<std::uint64_t> last;
    std::uint64_t at = r.begin;
    read_whole_characters(in, r, [&](std::string_view piece, bool) {
        for (size_t i = 0; i < piece.size(); ++i, ++at) {
            if (codec.table[static_cast<unsigned char>(piece[i])] != 0xFFFF) continue;
            if (last && *last + 1 == at) alone = false;
            last = at;
        }
    });
    return alone;
}

/// Where a very few bytes of the part, each standing alone, are bytes a one-byte code page leaves
/// undefined, and that code page, those bytes aside, is the detector's choice and garbles the
/// part less than `chosen` (a code page that decodes it whole, first only because the other does
/// not), each stray byte counted as garbled: that code page, those bytes replaced by U+FFFD and
/// counted in `Part::replaced`, as UTF-8's stray bytes are. One stray byte costs one character,
/// not every letter another code page reads apart. Sure only where the detector is sure of it
/// and it garbles the part far less (a quarter at most); else a guess.
std::optional<Part> with_stray_bytes(const Bytes& in, Range r, const ByteSurvey& bytes, const Part& chosen) {
    if (bytes.high < kStrayMinimum || chosen.codec.rfind("utf", 0) == 0) return std::nullopt;
    // A reading that garbles nothing leaves no other any room to be better.
    const std::string head = head_of(in, r, code_pages::kRankedBytes);
    const std::string lines = lines_beyond_ascii(head, kLookBytes);
    const std::optional<std::string> own = decoded(lines, chosen.codec, false);
    if (!own) return std::nullopt;
    const Garbling mine = garbling(*own);
    const size_t garbled = mine.bad + mine.odd;
    if (garbled == 0) return std::nullopt;
    const size_t most = std::min(kStrayMost, 1 + bytes.high / kStrayShare);
    // The code pages that leave a very few of the part's bytes undefined and, those bytes each
    // counted as garbled, garble the rest less; those whose languages' byte pairs fit the part's
    // start best (its stray bytes read as spaces) first.
    struct Candidate {
        double fit;
        size_t strays, garbled;
        Codec codec;
    };
    std::vector<Candidate> candidates;
    for (const code_pages::Encoding& e : code_pages::encodings()) {
        if (e.multi_byte) continue;
        const Codec codec = lookup_codec(e.name);
        if (codec.kind != CodecKind::SingleByte || codec.table == nullptr || codec.name == chosen.codec) continue;
        size_t strays = 0;
        for (size_t b = 0; b < 256; ++b)
            if (codec.table[b] == 0xFFFF) strays += bytes.counts[b];
        if (strays == 0 || strays > most || strays >= garbled) continue;
        const std::optional<std::string> text = decoded(strays_as_spaces(lines, codec), codec.name, false);
        if (!text) continue;
        const Garbling other = garbling(*text);
        const size_t less = other.bad + other.odd + strays;
        if (less < garbled) candidates.push_back({code_pages::fit(strays_as_spaces(head, codec), e.name), strays, less, codec});
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) { return a.fit > b.fit; });
    if (candidates.size() > kStrayCandidates) candidates.resize(kStrayCandidates);
    for (const auto& [fit, strays, less, codec] : candidates) {
        if (!strays_alone(in, r, codec)) continue;
        // The detector's choice for the part's start with its stray bytes read as spaces.
        const std::string cleaned = strays_as_spaces(head, codec);
        const Bytes clean(cleaned);
        const Range whole{0, cleaned.size()};
        const Part theirs = code_page(clean, whole, survey_bytes(clean, whole));
        if (theirs.codec != codec.name) continue;
        const bool clear = theirs.guess.empty() && less * 4 <= garbled;
        return Part{codec.name, r.begin, r.end, strays,
                    clear ? "" : theirs.guess.empty() ? "its bytes do not tell its code page clearly" : theirs.guess};
    }
    return std::nullopt;
}

bool starts_character(const Bytes& in, std::uint64_t at) {
    if (at >= in.size()) return true;
    unsigned char c = 0;
    return in.read_at(at, &c, 1) != 1 || (c & 0xC0) != 0x80;
}

}  // namespace

std::vector<Part> one_byte_parts(const Bytes& in, Range r, bool file_utf8) {
    if (file_utf8 && starts_character(in, r.begin) && starts_character(in, r.end)) {
        // Seven-bit encodings that switch by escapes are ASCII, and so UTF-8, to a byte.
        const std::string head = head_of(in, r, code_pages::kRankedBytes);
        if (std::optional<std::string> codec = escaped(in, r, head)) return {{*codec, r.begin, r.end, 0, ""}};
        return {{"utf-8", r.begin, r.end, 0, ""}};
    }
    const ByteSurvey bytes = survey_bytes(in, r);
    if (bytes.utf8) return {{"utf-8", r.begin, r.end, 0, ""}};
    // A single-byte code page would garble more characters, each read as two or three, than
    // the replacement loses; a text in a code page is the other way round: next to none of its
    // bytes beyond ASCII happen to form UTF-8.
    if (bytes.characters > bytes.runs) return {{"utf-8", r.begin, r.end, bytes.run_bytes, ""}};
    if (std::optional<Part> part = declared(in, r, bytes)) return {*part};
    if (bytes.characters > 0)
        if (std::optional<std::vector<Part>> parts = two_encodings(in, r, bytes)) return *parts;
    Part part = code_page(in, r, bytes);
    if (std::optional<Part> fewer = with_stray_bytes(in, r, bytes, part)) return {*fewer};
    return {part};
}

}  // namespace qavo::support::text_reading::detail
