// The order a one-byte text's readings are tried in, beyond the detector's ranking: punctuation
// that is no language, capitals scored as the words they are, dead heats, and the code page most
// text is written in where no model knows the text's language.
#include "support/reading/detail/code_page_choice.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "support/codec/codec.hpp"
#include "support/reading/code_page_models.hpp"
#include "support/reading/detail/code_page_decoding.hpp"
#include "support/reading/detail/text_look.hpp"
#include "support/text/text.hpp"

namespace qavo::support::code_pages {

namespace {

using text_reading::detail::Garbling;
using text_reading::detail::less_garbled;
using text_reading::detail::no_more;

/// A model fits a text as its language's text fits it where its cosine is at least this times
/// ln(p / kFitFreePairs), p the text's different byte pairs (a line of 40 pairs: 0.06; a page of
/// 300: 0.16; 16 KB of 2,000: 0.25); a line repeated holds the pairs of the line. Measured on
/// the labelled sets (bench/encodings): Lithuanian of 600 bytes (about 300 pairs) scores 0.24 to
/// 0.39, Albanian of 1,000 bytes read as Lithuanian 0.14 to 0.16; 0.04 calls 5 of the Albanian
/// texts Lithuanian, sure; 0.06 makes 35 right readings of the 7,991 messages guesses.
constexpr double kFitPerLogPair = 0.05;
constexpr double kFitFreePairs = 12;
/// ... but a text of fewer different pairs than this (a few words) is measured as one of this
/// many: every model scores a few words near alike, and none of them is sure of their language.
constexpr double kFitFewestPairs = 27;
/// A reading's letters are its best language's where at least this share of its letters beyond
/// ASCII are of that language's alphabet (a name or a loan word of another language aside).
/// Measured on the labelled sets: 0.8 calls 11 more right readings of the 7,991 messages sure
/// than 0.9, and no wrong one; 1.0 makes about 200 of them guesses.
constexpr double kLetterShare = 0.8;
/// A language writes a letter where the letter's bytes take at least this share of the weight of
/// its model's byte pairs (French ë takes 0.0002, a Lithuanian model's ē and ø none or 0.0001).
constexpr double kAlphabetShare = 1e-4;
/// With few bytes beyond ASCII, a language no model knows is read in the most written code page
/// of those that garble it alike and score within this share of the best of them. Measured on
/// the labelled sets: 0.1 reads 5 more of the 381 texts of languages no model knows right, but 3
/// fewer of the 2,559 pages and 6 fewer of the 15,494 messages; 0.2 gains 12 of the former and
/// loses 8 pages and 2 messages.
constexpr double kFewPriorSpan = 0.05;

/// The code pages by how much text is written in them, most first: the Windows and ISO code
/// pages of the web and of office files in the order of their share of legacy web pages, the
/// East Asian ones among them; then the DOS code pages, whose plain-text files outnumber those
/// of the Mac (measured: Mac Roman and Latin-2 before them read 8 fewer of the 15,494 labelled
/// messages right, texts of a few accented letters the models score alike); then the rarer ISO,
/// Mac, DOS, regional and mainframe ones.
constexpr const char* kPrevalence[] = {
    "cp1252",       "iso8859-1",    "iso8859-15",  "cp1251",     "cp1250",     "gb18030",     "cp932",
    "shift_jis_2004", "euc_jis_2004", "cp949",      "euc_kr",     "big5hkscs",  "iso8859-2",   "cp1256",
    "cp1254",       "iso8859-9",    "cp1253",      "cp1257",     "cp874",      "tis-620",     "koi8-r",
    "cp1255",       "iso8859-7",    "cp1258",      "iso8859-5",  "koi8-u",     "iso8859-13",  "iso8859-6",
    "iso8859-8",    "cp850",        "cp437",       "cp866",      "cp852",      "cp858",       "mac-roman",
    "iso8859-16",   "iso8859-4",    "iso8859-3",   "iso8859-10", "iso8859-14", "mac-cyrillic", "mac-latin2",
    "mac-greek",    "cp737",        "cp855",       "cp862",      "cp720",      "cp857",       "cp860",
    "cp861",        "cp863",        "cp865",       "cp869",      "cp775",      "cp1125",      "kz1048",
    "ptcp154",      "koi8-t",       "mac-iceland", "mac-turkish", "cp864",     "cp1006",      "cp856",
    "hp-roman8",    "johab",        "cp1140",      "cp500",      "cp424",      "cp875",       "cp1026",
    "cp273",
};

/// A letter of a word: a capital, a small or title-case letter, or one of a script without case.
bool word_letter(int8_t type) {
    return type == U_UPPERCASE_LETTER || type == U_LOWERCASE_LETTER || type == U_TITLECASE_LETTER ||
           type == U_OTHER_LETTER;
}

/// A combining mark of a script of its own (a Hebrew point, a Thai vowel), which no Latin letter
/// takes.
bool foreign_mark(UChar32 c) {
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(c, &status);
    return U_SUCCESS(status) && script != USCRIPT_INHERITED && script != USCRIPT_COMMON && script != USCRIPT_LATIN;
}

bool latin_letter(UChar32 c) {
    UErrorCode status = U_ZERO_ERROR;
    return uscript_getScript(c, &status) == USCRIPT_LATIN && U_SUCCESS(status);
}

// ---- The letters each language writes ----

/// Each modelled language's letters beyond ASCII (small) and the combining marks it writes apart
/// (Vietnamese's tones in cp1258), from the weight its models give the byte pairs of each one's
/// byte.
class Alphabets {
public:
    static const Alphabets& get() {
        static const Alphabets alphabets;
        return alphabets;
    }
    const std::set<char32_t>* of(const std::string& language) const {
        const auto it = letters_.find(language);
        return it == letters_.end() ? nullptr : &it->second;
    }
    const std::map<std::string, std::set<char32_t>>& all() const { return letters_; }

private:
    Alphabets() {
        for (const Encoding& e : encodings()) {
            if (e.multi_byte || std::string_view(e.name).rfind("utf", 0) == 0) continue;
            const detail::ByteReadings& r = detail::byte_readings(e.name);
            for (const Model* m : Models::get().of(e.name)) {
                std::array<double, 256> weight{};
                double total = 0;
                for (size_t first = 0; first < 256; ++first)
                    for (std::uint32_t k = m->row[first]; k < m->row[first + 1]; ++k) {
                        weight[first] += m->weights[k];
                        weight[m->second[k]] += m->weights[k];
                        total += 2.0 * m->weights[k];
                    }
                if (total == 0) continue;
                std::set<char32_t>& letters = letters_[m->language];
                for (size_t b = 0x80; b < 256; ++b) {
                    const char32_t c = r.character[b];
                    if (weight[b] < kAlphabetShare * total || c == detail::ByteReadings::kNoCharacter || c < 0x80) continue;
                    const int8_t type = u_charType(static_cast<UChar32>(c));
                    if (!(word_letter(type) || type == U_NON_SPACING_MARK)) continue;
                    letters.insert(static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
                }
            }
        }
    }
    std::map<std::string, std::set<char32_t>> letters_;
};

// ---- Capitals ----

/// For each byte, the byte `encoding` reads as its character lower-cased (itself where there is
/// none).
const std::array<unsigned char, 256>& lower_bytes(const std::string& encoding) {
    static std::mutex mutex;
    static std::map<std::string, std::array<unsigned char, 256>, std::less<>> cache;
    std::lock_guard lock(mutex);
    if (const auto it = cache.find(encoding); it != cache.end()) return it->second;
    const detail::ByteReadings& r = detail::byte_readings(encoding);
    constexpr char32_t kNone = detail::ByteReadings::kNoCharacter;
    std::map<char32_t, unsigned char> byte_of;
    for (size_t b = 0; b < 256; ++b)
        if (r.character[b] != kNone) byte_of.emplace(r.character[b], static_cast<unsigned char>(b));
    std::array<unsigned char, 256> lower{};
    for (size_t b = 0; b < 256; ++b) {
        lower[b] = static_cast<unsigned char>(b);
        const char32_t c = r.character[b];
        if (c == kNone) continue;
        const auto l = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
        if (const auto it = byte_of.find(l); l != c && it != byte_of.end()) lower[b] = it->second;
    }
    return cache.emplace(encoding, lower).first->second;
}

/// `data` as its reading in `encoding` lower-cased would be written in it.
std::string lower_case_twin(std::string_view data, const std::string& encoding) {
    const std::array<unsigned char, 256>& lower = lower_bytes(encoding);
    std::string out(data);
    for (char& c : out) c = static_cast<char>(lower[static_cast<unsigned char>(c)]);
    return out;
}

// ---- The readings ----

/// A reading's letters beyond ASCII, lower-cased, and how often each stands.
struct Letters {
    std::map<char32_t, size_t> count;
    size_t total = 0;
};

/// What a reading of the text's lines beyond ASCII shows.
struct Reading {
    bool decodes = false;
    std::string text;
    Garbling garbling;
    /// Format characters, modifier letters, controls and marks of other scripts beyond ASCII
    /// beside a Latin letter: no letter of the word they stand in (a direction mark, a lone
    /// circumflex or a Hebrew point a wrong code page makes of a letter).
    size_t stray = 0;
    /// Its cased letters, ASCII ones too.
    size_t capitals = 0, smalls = 0;
    /// The script of most of its letters beyond ASCII (USCRIPT_COMMON where it has none).
    int script = USCRIPT_COMMON;
    /// Counted when first asked for.
    mutable std::optional<Letters> letters;
    /// `text` holds only the text's words that hold a byte beyond ASCII (see `SharedReadings`);
    /// the counts above are the whole text's.
    bool words_only = false;
};

Reading read(std::string_view look, const std::string& encoding) {
    Reading out;
    std::optional<std::string> text = text_reading::detail::decoded(look, encoding, false);
    if (!text) return out;
    out.decodes = true;
    out.text = std::move(*text);
    out.garbling = text_reading::detail::garbling(out.text);
    std::map<int, size_t> scripts;
    bool latin_before = false;  // the last character was a Latin letter
    bool pending = false;       // the last character was beyond ASCII and no letter, mark or sign
    for (size_t i = 0; i < out.text.size();) {
        const auto c = static_cast<UChar32>(text::next_code_point(out.text, i));
        const int8_t type = c < 0x80 ? static_cast<int8_t>(U_UNASSIGNED) : u_charType(c);
        const bool latin = c < 0x80 ? (c | 0x20) >= 'a' && (c | 0x20) <= 'z' : word_letter(type) && latin_letter(c);
        if (pending && latin) ++out.stray;
        const bool invisible = c >= 0x80 && (type == U_FORMAT_CHAR || type == U_MODIFIER_LETTER || type == U_CONTROL_CHAR ||
                                             ((type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK) && foreign_mark(c)));
        if (invisible && latin_before) ++out.stray;
        pending = invisible && !latin_before;
        latin_before = latin;
        if (c < 0x80) {
            out.capitals += latin && c < 'a';
            out.smalls += latin && c >= 'a';
        } else {
            if (type == U_UPPERCASE_LETTER || type == U_TITLECASE_LETTER) ++out.capitals;
            else if (type == U_LOWERCASE_LETTER) ++out.smalls;
            if (word_letter(type)) {
                UErrorCode status = U_ZERO_ERROR;
                ++scripts[uscript_getScript(c, &status)];
            }
        }
    }
    size_t most = 0;
    for (const auto& [script, n] : scripts)
        if (n > most) most = n, out.script = script;
    return out;
}

const Letters& letters_of(const Reading& r) {
    if (!r.letters) {
        Letters l;
        for (size_t i = 0; i < r.text.size();) {
            const auto c = static_cast<UChar32>(text::next_code_point(r.text, i));
            if (c < 0x80 || !word_letter(u_charType(c))) continue;
            ++l.count[static_cast<char32_t>(u_tolower(c))];
            ++l.total;
        }
        r.letters = std::move(l);
    }
    return *r.letters;
}

/// True when `alphabet` holds `letter`, or its base letter (of ASCII or of the alphabet) and each
/// mark its canonical decomposition puts on it (a Vietnamese "á" is an "a" and the acute accent
/// that cp1258 writes apart).
bool writes(const std::set<char32_t>& alphabet, char32_t letter) {
    if (alphabet.count(letter)) return true;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    icu::UnicodeString parts;
    if (U_FAILURE(status) || !nfd->getDecomposition(static_cast<UChar32>(letter), parts) || parts.length() == 0) return false;
    for (int32_t i = 0; i < parts.length();) {
        const UChar32 c = parts.char32At(i);
        if (!(i == 0 && c < 0x80) && !alphabet.count(static_cast<char32_t>(c))) return false;
        i += U16_LENGTH(c);
    }
    return true;
}

/// The share of a reading's letters beyond ASCII that `language` writes (1 without such letters).
double letter_share(const Reading& r, const std::string& language) {
    const Letters& letters = letters_of(r);
    if (letters.total == 0) return 1.0;
    const std::set<char32_t>* alphabet = Alphabets::get().of(language);
    if (alphabet == nullptr) return 0.0;
    size_t held = 0;
    for (const auto& [letter, n] : letters.count) held += writes(*alphabet, letter) ? n : 0;
    return static_cast<double>(held) / static_cast<double>(letters.total);
}

/// True when one modelled language writes every letter of a reading beyond ASCII.
bool letters_of_a_language(const Reading& r) {
    const Letters& letters = letters_of(r);
    if (letters.total == 0) return true;
    for (const auto& entry : Alphabets::get().all()) {
        const auto& alphabet = entry.second;
        if (std::all_of(letters.count.begin(), letters.count.end(), [&](const auto& l) { return writes(alphabet, l.first); }))
            return true;
    }
    return false;
}

/// True when every byte of `look` beyond ASCII that code pages `a` and `b` read apart is a letter
/// in both (cp1250's "ď" and cp1252's "ï"): the two make the same words of it but for which
/// letters, and a few letters tell no language's byte pairs from another's.
bool letters_alike(std::string_view look, const std::string& a, const std::string& b) {
    const detail::ByteReadings& ra = detail::byte_readings(a);
    const detail::ByteReadings& rb = detail::byte_readings(b);
    std::array<bool, 256> seen{};
    for (char ch : look) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte < 0x80 || seen[byte]) continue;
        seen[byte] = true;
        if (ra.text[byte] == rb.text[byte]) continue;
        if (ra.category[byte][0] != 'L' || rb.category[byte][0] != 'L') return false;
    }
    return true;
}

/// How much a reading garbles, to be compared: its characters no text holds, then its words no
/// writing holds and its strays.
std::pair<size_t, size_t> flaws(const Reading& r) { return {r.garbling.bad, r.garbling.odd + r.stray}; }


/// The bytes cp1252 reads as the punctuation and symbols a word processor writes beside words:
/// its quotation marks, dashes, ellipsis and bullet, the no-break space, the signs of currency,
/// copyright, trademark, section, degree, plus-minus, times and division, the fractions and the
/// superscript digits, the guillemets, the inverted marks, the middle dot and the acute accent
/// written for an apostrophe. Not its daggers, per mille, single guillemets, broken bar,
/// diaeresis, macron, cedilla or the single low quotation mark: the letters of DOS and Mac code
/// pages that cp1252 reads so stand among letters.
constexpr std::string_view kWordProcessorMarks =
    "\x80\x84\x85\x91\x92\x93\x94\x95\x96\x97\x99\xA0\xA1\xA2\xA3\xA4\xA5\xA7\xA9\xAB\xAE\xB0\xB1"
    "\xB2\xB3\xB4\xB7\xB9\xBB\xBC\xBD\xBE\xBF\xD7\xF7";
/// Of those, the ones that stand between two letters of a word (an apostrophe, a middle dot).
constexpr std::string_view kInsideWords = "\x92\xB4\xB7";
/// Of those, the quotation marks, dashes, ellipsis and euro sign, which no DOS or Mac letter is
/// read as where it stands alone: a text of them is punctuation however few its letters.
constexpr std::string_view kQuotesAndDashes = "\x80\x84\x85\x91\x92\x93\x94\x96\x97";

bool ascii_letter(unsigned char b) { return (b | 0x20) >= 'a' && (b | 0x20) <= 'z'; }

/// True when the bytes beyond ASCII of `look` (the text's lines that hold them) read in cp1252 as
/// the punctuation and symbols a word processor writes, standing among words of ASCII letters
/// (two letters of `text` at least to each such byte, unless all are quotation marks, dashes,
/// ellipses and euro signs: the words may stand on other lines, as a table's heading stands over
/// a row that ends in a sign), none between two letters but an apostrophe or a middle dot.
bool punctuation_of_cp1252(std::string_view look, std::string_view text) {
    size_t high = 0, quotes = 0;
    const auto letters = static_cast<size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return ascii_letter(static_cast<unsigned char>(c)); }));
    for (size_t i = 0; i < look.size(); ++i) {
        const auto b = static_cast<unsigned char>(look[i]);
        if (b < 0x80) continue;
        ++high;
        if (kWordProcessorMarks.find(static_cast<char>(b)) == std::string_view::npos) return false;
        const bool between = i > 0 && i + 1 < look.size() && ascii_letter(static_cast<unsigned char>(look[i - 1])) &&
                             ascii_letter(static_cast<unsigned char>(look[i + 1]));
        if (between && kInsideWords.find(static_cast<char>(b)) == std::string_view::npos) return false;
        quotes += kQuotesAndDashes.find(static_cast<char>(b)) != std::string_view::npos;
    }
    return high > 0 && (letters >= 2 * high || quotes == high);
}

/// How a one-byte code page reads each byte on its own, as a reading of it is counted: whether
/// the byte decodes, and whether it reads as a character no text holds (as `garbling` counts
/// them), a capital or a small letter (as `read` counts them). `countable` where each byte the
/// code page decodes reads as one character, so that a reading's counts are its bytes' sums.
struct ByteKinds {
    bool countable = false;
    /// Each ASCII byte reads as itself.
    bool ascii = false;
    std::array<bool, 256> defined{}, bad{}, capital{}, small{};
};

const ByteKinds& byte_kinds(const std::string& encoding) {
    static std::mutex mutex;
    static std::map<std::string, ByteKinds, std::less<>> cache;
    std::lock_guard lock(mutex);
    if (const auto it = cache.find(encoding); it != cache.end()) return it->second;
    ByteKinds out;
    const CodecKind kind = lookup_codec(encoding).kind;
    out.countable = kind == CodecKind::SingleByte || kind == CodecKind::Latin1 || kind == CodecKind::Ascii;
    const detail::ByteReadings& r = detail::byte_readings(encoding);
    out.ascii = true;
    for (size_t b = 0; b < 0x80; ++b) out.ascii = out.ascii && r.text[b] == std::string(1, static_cast<char>(b));
    for (size_t b = 0; b < 256 && out.countable; ++b) {
        if (!r.decodes[b]) continue;
        if (r.character[b] == detail::ByteReadings::kNoCharacter) {
            out.countable = false;
            break;
        }
        out.defined[b] = true;
        const text_reading::detail::TextLook look = text_reading::detail::look_at(r.text[b]);
        out.bad[b] = look.bad + look.unusual > 0;
        const std::array<char, 2> category = r.category[b];
        out.capital[b] = category[0] == 'L' && (category[1] == 'u' || category[1] == 't');
        out.small[b] = category[0] == 'L' && category[1] == 'l';
    }
    return cache.emplace(encoding, out).first->second;
}

/// What a reading holds, counted on the text's bytes without decoding them (where its code page
/// is `countable`): whether it decodes, its characters no text holds, its capitals and small
/// letters.
struct Counts {
    bool counted = false;
    bool decodes = false;
    size_t bad = 0, capitals = 0, smalls = 0;
};

/// The counts of the reading in `encoding` of a text whose bytes `bytes` counts (a count per
/// byte value).
Counts count_bytes(const std::array<size_t, 256>& bytes, const std::string& encoding) {
    Counts c;
    const ByteKinds& kinds = byte_kinds(encoding);
    if (!kinds.countable) return c;
    c.counted = c.decodes = true;
    for (size_t b = 0; b < 256; ++b) {
        const size_t n = bytes[b];
        if (n == 0) continue;
        c.decodes = c.decodes && kinds.defined[b];
        c.bad += kinds.bad[b] ? n : 0;
        c.capitals += kinds.capital[b] ? n : 0;
        c.smalls += kinds.small[b] ? n : 0;
    }
    return c;
}

/// The readings of a text made so far, by what they read its bytes as: code pages that read each
/// of its bytes alike (cp1252, Latin-1 and Latin-9 of a text whose only letter beyond ASCII is
/// "é") make one reading of it, made once.
class SharedReadings {
public:
    /// Where a code page reads each ASCII byte as itself, its reading of the text's words made of
    /// ASCII alone is theirs in every such code page, and ASCII white space parts words in all of
    /// them: such a reading is made of the words that hold a byte beyond ASCII alone (a Western
    /// text's few accented words, not its 16 KB), its counts of the rest added from the bytes.
    SharedReadings(std::string_view look, const std::array<size_t, 256>& bytes) : look_(look), bytes_(&bytes) {
        for (size_t b = 0; b < 256; ++b)
            if (bytes[b] > 0) present_.push_back(static_cast<unsigned char>(b));
        auto white = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
        for (size_t i = 0; i < look.size();) {
            if (white(look[i])) {
                ++i;
                continue;
            }
            size_t end = i;
            bool high = false;
            for (; end < look.size() && !white(look[end]); ++end)
                high = high || static_cast<unsigned char>(look[end]) >= 0x80;
            if (high) {
                (words_ += look.substr(i, end - i)) += ' ';
            } else {
                for (size_t k = i; k < end; ++k)
                    ascii_bad_ += text_reading::detail::never_in_text(static_cast<unsigned char>(look[k]));
            }
            i = end;
        }
    }
    /// The reading of `encoding`, shared with the code pages that read the text's bytes alike
    /// where `encoding` reads each byte as one character.
    std::shared_ptr<const Reading> of(const std::string& encoding) {
        const ByteKinds& kinds = byte_kinds(encoding);
        if (!kinds.countable) return std::make_shared<const Reading>(read(look_, encoding));
        const detail::ByteReadings& r = detail::byte_readings(encoding);
        std::string key;
        for (unsigned char b : present_) (key += r.text[b]) += '\0';
        std::shared_ptr<const Reading>& slot = made_[key];
        if (slot) return slot;
        if (!kinds.ascii) return slot = std::make_shared<const Reading>(read(look_, encoding));
        Reading words = read(words_, encoding);
        words.words_only = true;
        words.garbling.bad += ascii_bad_;
        const Counts counts = count_bytes(*bytes_, encoding);
        words.capitals = counts.capitals;
        words.smalls = counts.smalls;
        return slot = std::make_shared<const Reading>(std::move(words));
    }
    /// True when two readings read the text alike.
    bool alike(const Reading& a, const std::string& a_encoding, const Reading& b, const std::string& b_encoding) const {
        if (a.words_only == b.words_only) return a.text == b.text;
        using text_reading::detail::decoded;
        return decoded(look_, a_encoding, false) == decoded(look_, b_encoding, false);
    }

private:
    std::string_view look_;
    const std::array<size_t, 256>* bytes_;
    std::vector<unsigned char> present_;
    std::string words_;     // the words that hold a byte beyond ASCII, a space after each
    size_t ascii_bad_ = 0;  // the control characters of the other words
    std::map<std::string, std::shared_ptr<const Reading>> made_;
};

/// A code page the ranking scores, with its reading and the score of its lower-case twin (0
/// where the reading is not mostly in capitals).
class Candidate {
public:
    Candidate(Ranked r, SharedReadings& readings, const std::array<size_t, 256>& bytes)
        : ranked(std::move(r)), readings_(&readings), bytes_(&bytes) {}

    Ranked ranked;
    double twin = 0;
    std::string twin_language;

    /// Its reading of the text's lines beyond ASCII, made when first asked for: a step asks for
    /// the readings it weighs, and most weigh a few. An East Asian code page's is empty (its own
    /// ranking settles its few symbols) unless `whole`.
    const Reading& reading(bool whole = false) const {
        if (!reading_ || (whole && !whole_)) {
            static const auto none = std::make_shared<const Reading>();
            reading_ = whole || !east_asian(ranked.encoding) ? readings_->of(ranked.encoding) : none;
            whole_ = whole || !east_asian(ranked.encoding);
        }
        return *reading_;
    }
    /// Its reading's counts, from the text's bytes; `counted` false where they cannot be.
    const Counts& counts() const {
        if (!counts_) counts_ = count_bytes(*bytes_, ranked.encoding);
        return *counts_;
    }
    /// True where the reading decodes and holds more characters no text holds than `bad`, known
    /// from the bytes (such a reading garbles more than one that holds `bad`).
    bool more_bad_than(size_t bad) const { return counts().counted && counts().decodes && counts().bad > bad; }

private:
    SharedReadings* readings_;
    const std::array<size_t, 256>* bytes_;
    mutable std::shared_ptr<const Reading> reading_;
    mutable bool whole_ = false;
    mutable std::optional<Counts> counts_;
};

/// `data` without its markup: each tag "<...>" (of ASCII, a line at most) left out.
std::string without_tags(std::string_view data) {
    std::string out;
    out.reserve(data.size());
    for (size_t i = 0; i < data.size();) {
        if (data[i] == '<') {
            const size_t end = data.find_first_of(">\n", i + 1);
            if (end != std::string_view::npos && data[end] == '>' &&
                std::all_of(data.begin() + static_cast<std::ptrdiff_t>(i), data.begin() + static_cast<std::ptrdiff_t>(end),
                            [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
                out += ' ';
                i = end + 1;
                continue;
            }
        }
        out += data[i++];
    }
    return out;
}

void to_front(std::vector<Candidate>& candidates, size_t i) {
    if (i == 0) return;
    std::rotate(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(i),
                candidates.begin() + static_cast<std::ptrdiff_t>(i) + 1);
}

}  // namespace

std::optional<size_t> bad_characters(const std::array<size_t, 256>& bytes, const std::string& encoding) {
    const Counts counts = count_bytes(bytes, encoding);
    if (!counts.counted || !counts.decodes) return std::nullopt;
    return counts.bad;
}

int prevalence(std::string_view encoding) {
    for (size_t i = 0; i < std::size(kPrevalence); ++i)
        if (encoding == kPrevalence[i]) return static_cast<int>(i);
    return static_cast<int>(std::size(kPrevalence));
}

Choice choose_code_page(std::string_view head, std::string_view look, size_t high, std::vector<Ranked> ranked) {
    Choice out;
    out.known = true;
    if (ranked.empty() || ranked.front().confidence <= 0 || east_asian(ranked.front().encoding)) {
        out.ranked = std::move(ranked);
        return out;
    }
    const bool few = high < kFewBytes;
    // The readings the ranking scores (the East Asian ones settle their few symbols on their own),
    // and the rest of the ranking after them as it stands.
    std::array<size_t, 256> byte_counts{};
    for (char b : look) ++byte_counts[static_cast<unsigned char>(b)];
    SharedReadings readings(look, byte_counts);
    std::vector<Candidate> candidates;
    size_t scored = 0;
    for (; scored < ranked.size() && ranked[scored].confidence > 0; ++scored)
        candidates.emplace_back(ranked[scored], readings, byte_counts);
    const std::vector<Ranked> rest(ranked.begin() + static_cast<std::ptrdiff_t>(scored), ranked.end());
    auto finish = [&]() {
        out.ranked.clear();
        for (const Candidate& c : candidates) out.ranked.push_back(c.ranked);
        if (const Reading& r = candidates.front().reading(); r.decodes) out.garbling = r.garbling;
        out.ranked.insert(out.ranked.end(), rest.begin(), rest.end());
        return std::move(out);
    };
    auto readable = [](const Candidate& c) {
        if (east_asian(c.ranked.encoding)) return false;
        return c.counts().counted ? c.counts().decodes : c.reading().decodes;
    };

    // Punctuation is no language: a text of words with cp1252's quotation marks, dashes, euro
    // sign and other signs beyond ASCII is cp1252 (where that reading garbles nothing).
    if (punctuation_of_cp1252(look, head.substr(0, detail::kScoredBytes))) {
        for (size_t i = 0; i < candidates.size(); ++i) {
            const Candidate& c = candidates[i];
            if (c.ranked.encoding == "cp1252" && c.reading().decodes && flaws(c.reading()) == std::pair<size_t, size_t>{}) {
                to_front(candidates, i);
                return finish();
            }
        }
    }

    // Capitals and their lower-case twin are the same words: a reading mostly in capitals that
    // garbles no more than the first is scored also on its twin (each letter lower-cased in the
    // same code page), and where a twin fits better than the first reading, the readings go by
    // the better of their two scores.
    const std::string_view sample = head.substr(0, detail::kScoredBytes);
    double best_twin = 0;
    std::optional<std::pair<size_t, size_t>> front_flaws;
    for (Candidate& c : candidates) {
        // Mostly in capitals and garbling no more, as far as the bytes tell: the reading itself
        // only then.
        if (east_asian(c.ranked.encoding)) continue;
        const Counts& n = c.counts();
        if (n.counted && (!n.decodes || n.capitals == 0 || n.capitals < n.smalls)) continue;
        if (!front_flaws) front_flaws = flaws(candidates.front().reading());
        if (c.more_bad_than(front_flaws->first)) continue;
        const Reading& r = c.reading();
        if (!r.decodes || r.capitals == 0 || r.capitals < r.smalls) continue;
        // A reading in capitals of a text in capitals garbles no word (the case-swapped reading of
        // a text in mixed case garbles most of them).
        if (flaws(r) > *front_flaws) continue;
        auto [score, language] = BigramProfile(lower_case_twin(sample, c.ranked.encoding)).best(c.ranked.encoding);
        c.twin = score;
        c.twin_language = std::move(language);
        best_twin = std::max(best_twin, score);
    }
    auto caseless = [](const Candidate& c) { return std::max(c.ranked.confidence, c.twin); };
    if (best_twin > caseless(candidates.front())) {
        for (Candidate& c : candidates)
            if (c.twin > c.ranked.confidence) c.ranked.confidence = c.twin, c.ranked.language = c.twin_language;
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const Candidate& a, const Candidate& b) { return a.ranked.confidence > b.ranked.confidence; });
    }
    const std::string detected = candidates.front().ranked.encoding;

    // Of the readings in a dead heat of the first (with few bytes beyond ASCII, of all), the one
    // that garbles least.
    const double window = few ? 0 : candidates.front().ranked.confidence - detail::kDeadHeat;
    std::optional<size_t> first;
    for (size_t i = 0; i < candidates.size() && candidates[i].ranked.confidence >= window; ++i) {
        if (first && candidates[i].more_bad_than(flaws(candidates[*first].reading()).first)) continue;
        if (readable(candidates[i]) && (!first || flaws(candidates[i].reading()) < flaws(candidates[*first].reading())))
            first = i;
        if (first && flaws(candidates[*first].reading()) == std::pair<size_t, size_t>{}) break;  // none garbles less
    }
    if (!first) return finish();
    to_front(candidates, *first);

    // The first reading's words are of a language the models know where no reading garbles
    // fewer of them, its letters are that language's, and its model fits it as that language's
    // text of its length fits.
    const Candidate& chosen = candidates.front();
    const Garbling& garbled = chosen.reading().garbling;
    // (Where the first garbles no word, none garbles half as many.)
    const bool plainest = garbled.odd == 0 || std::none_of(candidates.begin(), candidates.end(), [&](const Candidate& c) {
        return readable(c) && !c.more_bad_than(garbled.bad) && c.reading().garbling.bad <= garbled.bad &&
               2 * c.reading().garbling.odd < garbled.odd;
    });
    // Of a page, the text between its tags: markup is no language's text.
    const size_t start = sample.find_first_not_of(" \t\r\n");
    const bool page = start != std::string_view::npos && sample[start] == '<';
    const std::string words = page ? without_tags(sample) : std::string(sample);
    const bool twin = chosen.twin > 0 && chosen.twin >= chosen.ranked.confidence;
    const BigramProfile profile(twin && page ? lower_case_twin(words, chosen.ranked.encoding) : words);
    const double pairs = static_cast<double>(profile.pairs());
    const double fit = page ? profile.best(chosen.ranked.encoding).first : chosen.ranked.confidence;
    out.known = plainest && letter_share(chosen.reading(), chosen.ranked.language) >= kLetterShare &&
                fit >= kFitPerLogPair * std::log(std::max(pairs, kFitFewestPairs) / kFitFreePairs);
    if (!out.known) {
        // The code page most text is written in, of the readings that garble the text no more
        // and make letters of it as a language does: with few bytes beyond ASCII, of those that
        // garble it alike and score near the best of them (of a few words, cp1252 whatever its
        // score, where its letters are a language's and it makes a letter of each byte the first
        // makes a letter of: which of a few letters a few words hold, no model tells); else of
        // those that garble fewer of its words or whose letters one language writes.
        double best = 0;
        for (const Candidate& c : candidates)
            if (readable(c) && !c.more_bad_than(garbled.bad) && c.reading().garbling == garbled &&
                c.reading().stray <= chosen.reading().stray)
                best = std::max(best, c.ranked.confidence);
        std::optional<size_t> prior;
        for (size_t i = 0; i < candidates.size(); ++i) {
            const Candidate& c = candidates[i];
            if (i > 0 && c.more_bad_than(garbled.bad)) continue;  // garbles more: not eligible
            if (!readable(c) || c.reading().stray > chosen.reading().stray ||
                letters_of(c.reading()).total < letters_of(chosen.reading()).total)
                continue;
            const bool eligible =
                few ? c.reading().garbling == garbled &&
                          (c.ranked.confidence >= best * (1 - kFewPriorSpan) ||
                           (pairs < kFitFewestPairs && c.ranked.encoding == kPrevalence[0] &&
                            letters_of_a_language(c.reading()) &&
                            letters_alike(look, chosen.ranked.encoding, c.ranked.encoding)))
                    : i == 0 || (no_more(c.reading().garbling, garbled) &&
                                 (c.reading().garbling.odd < garbled.odd || letters_of_a_language(c.reading())));
            if (eligible && (!prior || prevalence(c.ranked.encoding) < prevalence(candidates[*prior].ranked.encoding)))
                prior = i;
        }
        if (prior) to_front(candidates, *prior);
    }
    out.tie = candidates.front().ranked.encoding != detected;
    // A reading of another script in the other case whose twin fits near as well (lower-case
    // Greek, and the capitals of Russian in KOI8-R whose twin fits) leaves the first unclear,
    // whichever goes first.
    const double first_caseless = caseless(candidates.front());
    out.twin_rival = std::any_of(candidates.begin() + 1, candidates.end(), [&](const Candidate& c) {
        return c.twin > c.ranked.confidence && c.twin >= kRivalShare * first_caseless &&
               c.reading().script != candidates.front().reading().script;
    });
    // Clear where every other reading that reads the text otherwise garbles it more, or scores
    // below a rival's share of the first and garbles it no less.
    if (!few) {
        const Reading& mine = candidates.front().reading();
        const double rival = kRivalShare * candidates.front().ranked.confidence;
        out.clear = std::none_of(candidates.begin() + 1, candidates.end(), [&](const Candidate& c) {
            // A reading that garbles nothing is bettered by none: only its rivals are read.
            // Nor one that holds more characters no text holds.
            const bool plain = mine.garbling.bad == 0 && mine.garbling.odd == 0;
            if (c.ranked.confidence < rival && (plain || c.more_bad_than(mine.garbling.bad))) return false;
            const Reading& r = c.reading(/*whole=*/true);
            if (!r.decodes || readings.alike(r, c.ranked.encoding, mine, candidates.front().ranked.encoding)) return false;
            const Garbling& other = r.garbling;
            return less_garbled(other, mine.garbling) || (!less_garbled(mine.garbling, other) && c.ranked.confidence >= rival);
        });
    }
    return finish();
}

}  // namespace qavo::support::code_pages
