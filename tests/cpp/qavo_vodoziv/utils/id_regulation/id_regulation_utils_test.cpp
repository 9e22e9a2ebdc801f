// Regulation heading readers: ordinals, roman numerals, titles, fused headings, ordinal headers.
#include <gtest/gtest.h>

#include "qavo_vodoziv/utils/id_regulation/id_regulation_constants.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_utils.hpp"
#include "support/core/errors.hpp"

namespace voc = qavo_vodoziv::utils::id_regulation;
using qavo::support::Value;

// Ordinal words are read case-blind, with outer blanks ignored. "Pertama" and "Kesatu" are both 1,
// "belas" adds 10 and "puluh" multiplies by ten: "Ketiga Puluh Lima" is 3×10+5 = 35. A lone
// "puluh" gives nothing, yet a lone "belas" gives 10. Digits and "Ke-2" are refused, and a word
// after the number, as in "Kedua bagian", is ignored.
TEST(RegulationUtils, ReadsIndonesianOrdinals) {
    const std::vector<std::pair<std::string, std::optional<long long>>> cases = {
        {"Kesatu", 1},        {"KEDUA", 2},           {"Pertama", 1},         {"Kesepuluh", 10},
        {"Kesebelas", 11},    {"Kedua Belas", 12},    {"Keduabelas", 12},     {"Kedua Puluh", 20},
        {"Kedua Puluh Satu", 21}, {"Ketiga Puluh Lima", 35}, {"puluh", std::nullopt}, {"belas", 10},
        {"Ke-2", std::nullopt}, {"2", std::nullopt},  {"", std::nullopt},     {"Kedua bagian", 2},
        {"  KESEMBILANBELAS  ", 19}, {"lain", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(voc::parse_indonesian_part_number(text), expected) << text;
    // "satu" followed by forty "puluh" is 10^40. That is past 64 bits, so the expected result is
    // OverflowError, not a wrapped value.
    std::string huge = "satu";
    for (int i = 0; i < 40; ++i) huge += " puluh";
    EXPECT_THROW(voc::parse_indonesian_part_number(huge), qavo::support::OverflowError);
}

// Only canonical numerals up to MMMCMXCIX (3999) are read, case-blind and trimmed. "IIII", "VX"
// and "MMMM" give nothing even though their letters are valid.
TEST(RegulationUtils, ReadsCanonicalRomanNumeralsOnly) {
    const std::vector<std::pair<std::string, std::optional<int>>> cases = {
        {"IV", 4}, {" xiv ", 14}, {"MCMXCIV", 1994}, {"MMMCMXCIX", 3999}, {"IIII", std::nullopt},
        {"5", std::nullopt}, {"5A", std::nullopt}, {"", std::nullopt}, {"VX", std::nullopt}, {"MMMM", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(voc::parse_roman_numeral(text), expected) << text;
}

// A title counts only when it holds at least one letter or digit; punctuation and blanks alone do
// not.
TEST(RegulationUtils, TitlesNeedALetterOrDigit) {
    EXPECT_TRUE(voc::is_meaningful_title("a"));
    EXPECT_TRUE(voc::is_meaningful_title("-7-"));
    EXPECT_TRUE(voc::is_meaningful_title("\u00bd"));  // a numeric character counts, as in Python
    for (const char* t : {"", "   ", "---", "..."}) EXPECT_FALSE(voc::is_meaningful_title(t)) << t;
    // resolve_inline_title trims the outer blanks but keeps the double space inside. It gives
    // nothing for an absent value, an empty string, blanks alone or punctuation alone.
    EXPECT_EQ(voc::resolve_inline_title(std::nullopt), std::nullopt);
    EXPECT_EQ(voc::resolve_inline_title(""), std::nullopt);
    EXPECT_EQ(voc::resolve_inline_title("   "), std::nullopt);
    EXPECT_EQ(voc::resolve_inline_title(" - "), std::nullopt);
    EXPECT_EQ(voc::resolve_inline_title("  Ketentuan  Umum "), "Ketentuan  Umum");
}

// Only the exact lowercase string "unknown" counts as unknown. "UNKNOWN", an empty string, null
// and the number 3 all count as known.
TEST(RegulationUtils, KnownStructureIsAnythingButUnknown) {
    EXPECT_FALSE(voc::is_known_regulation_structure("unknown"));
    EXPECT_FALSE(voc::is_known_regulation_structure(Value("unknown")));
    for (const Value& v : {Value("body"), Value(""), Value(nullptr), Value("UNKNOWN"), Value(3)})
        EXPECT_TRUE(voc::is_known_regulation_structure(v)) << v.dump();
}

// A heading fused with a following Pasal is accepted only when at least half of its letter-initial
// title words are capitalised. "Ketentuan umum" is one of two and passes, while "Ketentuan umum
// dan" is one of three and is refused.
TEST(RegulationUtils, FusedHeadingIsRefusedWhenItsTitleReadsAsProse) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"BAB II KETENTUAN UMUM Pasal 2", true},
        {"BAB II Ketentuan umum Pasal 2", true},        // exactly half capitalised
        {"BAB II Ketentuan umum dan Pasal 2", false},    // one of three
        {"Paragraf 2A Pasal 9", true},                   // no title body
        {"BAB II 1. (a) Pasal 2", true},                 // no word starts with a letter
        {"BAB II 1a (b) Ketentuan umum Pasal 2", true},  // digit- and bracket-initial words not counted
        {"Sebagaimana BAB II Pasal 2", false},           // no heading at the start
    };
    for (const auto& [text, accepted] : cases) {
        auto m = voc::match_article_structural_trailing_re(text);
        EXPECT_EQ(m.has_value(), accepted) << text;
    }
    auto m = voc::match_article_structural_trailing_re("BAB II KETENTUAN UMUM Pasal 2");
    // The title group holds the heading word and its number along with the title text.
    EXPECT_EQ(m->group("title"), "BAB II KETENTUAN UMUM");
    EXPECT_EQ(m->group("pasal"), "Pasal 2");
}

// A colon glued to the next word is accepted only in an all-capitals header. A spaced colon, or a
// colon with nothing or only blanks after it, is accepted in any case.
TEST(RegulationUtils, OrdinalHeaderRefusesAGluedColonUnlessInCapitals) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"KESATU", true}, {"KESATU:Menetapkan", true}, {"Kesatu:menetapkan", false},
        {"Kesatu : menetapkan", true}, {"Kesatu:", true}, {"Kesatu:   ", true},
    };
    for (const auto& [text, accepted] : cases) {
        auto m = voc::match_ordinal_header_re(*voc::DECISION_CLAUSE_HEADER_RE, "clause_number", text);
        EXPECT_EQ(m.has_value(), accepted) << text;
    }
}

// Decimal digits of any script are read exactly up to the int64 maximum. A larger value raises
// OverflowError instead of wrapping, and an empty string or a non-digit raises ValueError.
TEST(RegulationUtils, DecimalDigitsOfAnyScriptAreReadWithoutWrapping) {
    EXPECT_EQ(voc::parse_decimal("2021"), 2021);
    EXPECT_EQ(voc::parse_decimal("\u0662\u0660\u0662\u0661"), 2021);  // Arabic-Indic digits
    EXPECT_EQ(voc::parse_decimal("9223372036854775807"), 9223372036854775807LL);
    EXPECT_THROW(voc::parse_decimal("1234567890123456789012345678901234567890"), qavo::support::OverflowError);
    EXPECT_THROW(voc::parse_decimal("12a"), qavo::support::ValueError);
    EXPECT_THROW(voc::parse_decimal(""), qavo::support::ValueError);
}
