// Readers of a regulation's own heading: its type words as a scanned text layer may spell them,
// and the number and year of its own number line, never those of a regulation it cites.
#include "qavo_vodoziv/parser/id_regulation/detail/own_heading.hpp"

#include <algorithm>
#include <vector>

#include "qavo_vodoziv/parser/id_regulation/detail/metadata_windows.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_constants.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_utils.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::parser::id_regulation::detail {

namespace re = qavo::support::pyre;
namespace text = qavo::support::text;
namespace voc = qavo_vodoziv::utils::id_regulation;

namespace {

// The words of the legislation-type keywords, which a scan's text layer may misread by a letter
// ("PEMEzuNTAH", "REPUELIK") or break with a stray full stop ("INDONESI.A").
const std::vector<std::string>& heading_vocabulary() {
    static const std::vector<std::string> words = {
        "PERATURAN", "PEMERINTAH", "PENGGANTI", "UNDANG-UNDANG", "PRESIDEN", "KEPUTUSAN", "INSTRUKSI",
        "MENTERI",   "SURAT",      "EDARAN",    "OTORITAS",      "KEUANGAN", "INDONESIA", "REPUBLIK",
        "ANGGOTA",   "DEWAN",      "GUBERNUR",  "DIREKTUR",      "JENDERAL", "DASAR",     "NEGARA",
        "BADAN",     "PENYELENGGARA", "JAMINAN", "SOSIAL"};
    return words;
}

constexpr double kMisreadWordSimilarity = 0.8;

bool is_upper_letter_or_hyphen(char c) { return (c >= 'A' && c <= 'Z') || c == '-'; }

// The vocabulary word a heading token stands for, or nothing.
std::optional<std::string> vocabulary_word(const std::string& token) {
    std::string letters;
    size_t stray = 0;
    for (char c : token) {
        if (is_upper_letter_or_hyphen(c)) {
            letters += c;
        } else if (c == '.' || c == ',' || c == '|' || c == '\'') {
            ++stray;
        } else {
            return std::nullopt;  // digits, lower case or other marks: not a misread type word
        }
    }
    if (letters.size() < 5 || stray > 1) return std::nullopt;
    for (const std::string& word : heading_vocabulary())
        if (letters == word) return word;
    for (const std::string& word : heading_vocabulary()) {
        long long diff = static_cast<long long>(letters.size()) - static_cast<long long>(word.size());
        if (diff >= -1 && diff <= 1 && voc::similarity_ratio(letters, word) >= kMisreadWordSimilarity) return word;
    }
    return std::nullopt;
}

const re::Pattern& letter_spaced_re() {
    // "S U R A T  E D A R A N": single capitals each followed by one blank.
    static const re::PatternPtr p = re::compile(R"(\b(?:[A-Z] ){2,}[A-Z]\b)");
    return *p;
}

// Digits a scan's text layer commonly reads as letters.
std::optional<char> digit_for(char c) {
    if (c >= '0' && c <= '9') return c;
    if (c == 'O' || c == 'o') return '0';
    if (c == 'I' || c == 'i' || c == 'l' || c == 'L' || c == 'T' || c == '|' || c == '!') return '1';
    return std::nullopt;
}

}  // namespace

std::optional<long long> repaired_year(std::string_view token) {
    if (token.size() != 4) return std::nullopt;
    std::string digits;
    int real = 0;
    for (char c : token) {
        auto d = digit_for(c);
        if (!d) return std::nullopt;
        real += c >= '0' && c <= '9';
        digits += *d;
    }
    if (real < 2) return std::nullopt;
    long long y = voc::parse_decimal(digits);
    if (y < 1900 || y > 2099) return std::nullopt;
    return y;
}

namespace {

// A number token before "TAHUN" read with the same confusions ("l" for 1, "1O" for 10); a roman
// numeral in capitals and a letter-prefixed number ("PM 6") are kept as written.
std::optional<std::string> repaired_number(std::string_view token) {
    static const re::PatternPtr kRoman = re::compile(R"(^[IVXLCDM]+$)");
    static const re::PatternPtr kPrefixed = re::compile(R"(^[A-Z]{1,5}\.?\s+\d+[A-Z]?$)");
    static const re::PatternPtr kDigits = re::compile(R"(^[0-9OoIl|]+[A-Z]?$)");
    if (kRoman->match(token)) return std::string(token);
    if (kPrefixed->match(token)) return text::join(text::split_whitespace(token), " ");
    if (!kDigits->match(token)) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < token.size(); ++i) {
        char c = token[i];
        bool suffix = i + 1 == token.size() && c >= 'A' && c <= 'Z' && c != 'O' && c != 'I';
        auto d = digit_for(c);
        out += suffix || !d ? c : *d;
    }
    return out;
}

// "NOMOR 7 TAHUN 2O2L", "NOMOR 4TAHUN2022", "NOMOR l TAHUN 2022": the number and year after a
// number keyword, read with the confusions above.
const re::Pattern& number_year_re() {
    static const re::PatternPtr p = re::compile(
        R"(^(?P<n>[A-Z]{1,5}\.?\s+\d+[A-Z]?|[0-9OoIl|]+[A-Z]?)\s*(?i:TAHUN)\s*(?P<y>[0-9OoIiLlT|!]{4})(?![0-9A-Za-z]))");
    return *p;
}

// "07/Ka-BAPETEN/V-99", "24/  1  /PADG/2022", "114/S TAHUN 2020", "PER- 06/BL/2012": a number
// with slashes, which takes the year written after it when it holds none itself.
const re::Pattern& slash_number_re() {
    static const re::PatternPtr p = re::compile(
        R"(^(?P<n>(?:[A-Za-z]+-[ \t]*)?[\w.-]+(?:[ \t]*/[ \t]*[\w.-]+)+)(?:\s*(?i:TAHUN)\s*(?P<y>[0-9OoIiLlT|!]{4})(?![0-9A-Za-z]))?)");
    return *p;
}

}  // namespace

std::string normalise_heading_words(std::string_view upper_heading) {
    std::string collapsed = letter_spaced_re().sub(
        [](const re::Match& m) { return text::replace_all(m.group(0), " ", ""); }, upper_heading);
    static const re::PatternPtr kUndangUndang = re::compile(R"(\bUNDANG[ \t.]+UNDANG\b)");
    collapsed = kUndangUndang->sub("UNDANG-UNDANG", collapsed);
    std::vector<std::string> tokens = text::split_whitespace(collapsed);
    for (std::string& token : tokens)
        if (auto word = vocabulary_word(token)) token = *word;
    return text::join(tokens, " ");
}

std::string collapse_letter_spacing(std::string_view s) {
    return letter_spaced_re().sub([](const re::Match& m) { return text::replace_all(m.group(0), " ", ""); }, s);
}

std::optional<long long> year_in_number(std::string_view number) {
    if (auto m = voc::YEAR_RE->search(number)) return voc::parse_decimal(m->group_view(1));
    // Agency numbers end in the month as a roman numeral and a two-digit year ("V-99", "XI-00").
    static const re::PatternPtr kMonthYear = re::compile(R"((?:^|/)[IVX]+-(\d{2})$)");
    if (auto m = kMonthYear->search(number)) {
        long long yy = voc::parse_decimal(m->group_view(1));
        return yy >= 45 ? 1900 + yy : 2000 + yy;
    }
    return std::nullopt;
}

std::optional<std::pair<std::string, long long>> read_number_year(std::string_view after_keyword) {
    auto m = number_year_re().match(after_keyword);
    if (!m) return std::nullopt;
    auto number = repaired_number(m->group_view(1));
    auto year = repaired_year(m->group_view(2));
    if (!number || !year) return std::nullopt;
    return std::make_pair(*number + "/" + std::to_string(*year), *year);
}

std::optional<std::pair<std::string, long long>> read_subject_number_year(std::string_view about) {
    static const re::PatternPtr kKeyword = re::compile(R"((?i)\bNOMOR\s*:?\s*)");
    auto k = kKeyword->search(about);
    if (!k) return std::nullopt;
    return read_number_year(about.substr(k->end_byte()));
}

OwnNumber read_own_number(std::string_view full_text) {
    // The heading runs from its first type word (in capitals, or title case in a retyped text)
    // to its subject or preamble; only a number keyword inside it names the document itself.
    static const re::PatternPtr kStart = re::compile(
        R"(UNDANG[-\s.]UNDANG|Undang[-\s]Undang|PERATURAN|Peraturan|SURAT\s+EDARAN|Surat\s+Edaran|KEPUTUSAN|)"
        R"(Keputusan|INSTRUKSI\s+PRESIDEN|Instruksi\s+Presiden)");
    static const re::PatternPtr kEnd = re::compile(
        R"((?i)\bTENTANG\b|DENGAN\s+RAHMAT|\bMENIMBANG\b|\bMENGINGAT\b|\bMEMUTUSKAN\b|\bYth\b|\bPerihal\b|\bHal\s*:)");
    static const re::PatternPtr kKeyword =
        re::compile(R"((?:^|(?<=\s))(?:[^\s\w]{0,2}[A-Za-z]?(?i:OMOR)|(?i:No\.))\s*:?\s*)");
    constexpr long long kHeadingMaxChars = 600;
    OwnNumber out;
    std::string window = collapse_letter_spacing(full_text.substr(0, text::byte_offset(full_text, TITLE_SCAN_WINDOW)));
    auto start = kStart->search(window);
    if (!start) return out;
    std::string_view heading = std::string_view(window).substr(start->end_byte());
    heading = heading.substr(0, text::byte_offset(heading, kHeadingMaxChars));
    if (auto end = kEnd->search(heading)) heading = heading.substr(0, end->start_byte());
    auto keyword = kKeyword->search(heading);
    std::string_view rest;
    if (keyword) {
        rest = heading.substr(keyword->end_byte());
    } else {
        // A letter (a circular) sets its number line above the type heading ("No. 15/26/DPbS
        // Jakarta, 10 Juli 2013", then "SURAT EDARAN").
        static const re::PatternPtr kLetterNumber = re::compile(R"((?m)^[ \t]*(?:No\.|Nomor)[ \t]*:?[ \t]*(?=\S*\d))");
        std::string_view above = std::string_view(window).substr(0, start->start_byte());
        auto letter = kLetterNumber->search(above);
        if (!letter) return out;
        rest = above.substr(letter->end_byte());
    }
    out.keyword = true;
    if (auto slash = slash_number_re().match(rest)) {
        std::string number = text::join(text::split_whitespace(slash->group_view(slash->re().group_number("n"))), "");
        while (!number.empty() && (number.back() == '.' || number.back() == '-')) number.pop_back();
        std::optional<long long> stated;
        if (slash->matched(slash->re().group_number("y"))) stated = repaired_year(slash->group_view(slash->re().group_number("y")));
        size_t last = number.rfind('/');
        bool has_own_year = voc::YEAR_RE->fullmatch(std::string_view(number).substr(last + 1)).has_value();
        if (stated && !has_own_year) {
            number += '/';
            number += std::to_string(*stated);
        }
        out.number = number;
        out.year = year_in_number(number);
        if (!out.year) out.year = stated;
        return out;
    }
    if (auto number_year = read_number_year(rest)) {
        out.number = number_year->first;
        out.year = number_year->second;
        out.number_year_form = true;
    }
    return out;
}

}  // namespace qavo_vodoziv::parser::id_regulation::detail
