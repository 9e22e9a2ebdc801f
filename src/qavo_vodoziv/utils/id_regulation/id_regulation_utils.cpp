// Regulation heading readers over the shared vocabulary.
#include "qavo_vodoziv/utils/id_regulation/id_regulation_utils.hpp"

#include <unicode/uchar.h>

#include <limits>
#include <vector>

#include "qavo_vodoziv/utils/id_regulation/id_regulation_constants.hpp"
#include "support/core/errors.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::utils::id_regulation {

namespace text = qavo::support::text;
namespace re = qavo::support::pyre;
using qavo::support::Value;

namespace {

// "ke" is stripped only from the start of the whole phrase. "puluh" multiplies the total so far by
// ten, and "belas" adds ten to it.
constexpr std::string_view kOrdinalPrefix = "ke";
constexpr std::string_view kTensWord = "puluh";
constexpr std::string_view kTeenWord = "belas";
constexpr long long kTeenValue = 10;

// An empty word yields 0, which is not a letter, so the caller skips it.
char32_t first_code_point(std::string_view s) { return s.empty() ? 0 : text::code_point_at(s); }

// Python's str.isalpha / isupper / isalnum for one code point.
bool is_alpha_cp(char32_t c) {
    // These are the letter general categories (Lu, Ll, Lt, Lm, Lo), which is what Python's isalpha
    // tests.
    int8_t cat = u_charType(static_cast<UChar32>(c));
    return cat == U_UPPERCASE_LETTER || cat == U_LOWERCASE_LETTER || cat == U_TITLECASE_LETTER ||
           cat == U_MODIFIER_LETTER || cat == U_OTHER_LETTER;
}
bool is_upper_cp(char32_t c) { return u_isUUppercase(static_cast<UChar32>(c)); }
bool is_alnum_cp(char32_t c) {
    // Any code point with a Unicode numeric value counts, not only the ASCII digits.
    return is_alpha_cp(c) || u_getNumericValue(static_cast<UChar32>(c)) != U_NO_NUMERIC_VALUE;
}

}  // namespace

bool is_known_regulation_structure(const Value& regulation_structure) {
    // Values that are not strings, null and numbers included, count as known.
    return !regulation_structure.is_string() ||
           regulation_structure.get_ref<const std::string&>() != enum_value(RegulationStructure::UNKNOWN);
}

std::optional<re::Match> match_article_structural_trailing_re(std::string_view text_in) {
    auto m = ARTICLE_STRUCTURAL_TRAILING_RE->match(text_in);
    if (!m) return std::nullopt;
    // Only words that start with a letter are counted. For example, the title body "Ketentuan umum
    // dan lain" has 4 such words but only 1 capitalised, so 2 < 4 and the match is refused. A body
    // with no such words keeps the match.
    size_t words = 0, capitalised = 0;
    for (const std::string& word : text::split_whitespace(m->group("title_body"))) {
        char32_t first = first_code_point(word);
        if (!is_alpha_cp(first)) continue;
        ++words;
        if (is_upper_cp(first)) ++capitalised;
    }
    if (words > 0 && 2 * capitalised < words) return std::nullopt;
    return m;
}

namespace {

// Characters of the longest matching block and, recursively, of the blocks left and right of it.
size_t matching_chars(const std::u32string& a, size_t alo, size_t ahi, const std::u32string& b, size_t blo,
                      size_t bhi) {
    // Brute force over every start pair. Because the test is strictly greater, a tie keeps the
    // earliest block in a, then the earliest in b.
    size_t best = 0, bi = alo, bj = blo;
    for (size_t i = alo; i < ahi; ++i)
        for (size_t j = blo; j < bhi; ++j) {
            size_t k = 0;
            while (i + k < ahi && j + k < bhi && a[i + k] == b[j + k]) ++k;
            if (k > best) {
                best = k;
                bi = i;
                bj = j;
            }
        }
    if (best == 0) return 0;
    // For example, "abcd" against "bcda" finds "bcd" (3 characters). The left side is "a" against
    // "" and the right side is "" against "a", both 0, so the ratio is 6/8 = 0.75.
    return best + matching_chars(a, alo, bi, b, blo, bj) + matching_chars(a, bi + best, ahi, b, bj + best, bhi);
}

}  // namespace

double similarity_ratio(std::string_view a_text, std::string_view b_text) {
    std::u32string a = text::decode(a_text), b = text::decode(b_text);
    // Two empty texts are treated as identical, which also avoids dividing by zero.
    if (a.empty() && b.empty()) return 1.0;
    size_t m = matching_chars(a, 0, a.size(), b, 0, b.size());
    return 2.0 * static_cast<double>(m) / static_cast<double>(a.size() + b.size());
}

bool is_all_upper(std::string_view s) {
    // Uncased characters neither pass nor fail the test. "ABC1" is true, but "123" is false
    // because no cased character is found.
    bool cased = false;
    for (char32_t c : text::decode(s)) {
        UChar32 u = static_cast<UChar32>(c);
        if (u_isULowercase(u) || u_istitle(u)) return false;
        if (!cased && u_isUUppercase(u)) cased = true;
    }
    return cased;
}

std::optional<re::Match> match_ordinal_header_re(const re::Pattern& pattern, std::string_view group_name,
                                                 std::string_view text_in) {
    auto m = pattern.match(text_in);
    if (!m) return std::nullopt;
    size_t group = pattern.group_number(group_name);
    // rest is the whole subject text that follows the ordinal group, not just the matched part.
    std::string_view rest = m->string().substr(m->end_byte(group));
    // The match is glued when a colon is followed by non-blank text. "Kesatu:Umum" is refused,
    // while "KESATU:Umum" and "Kesatu:" are kept.
    bool glued = !rest.empty() && rest[0] == ':' && !text::strip(rest.substr(1)).empty();
    if (glued && !is_all_upper(m->group_view(group))) return std::nullopt;
    return m;
}

std::optional<long long> parse_indonesian_part_number(std::string_view text_in) {
    std::string phrase = text::strip(text::lower(text_in));
    std::string_view rest = phrase;
    if (rest.starts_with(kOrdinalPrefix)) rest.remove_prefix(kOrdinalPrefix.size());
    long long total = 0;
    constexpr long long kMax = std::numeric_limits<long long>::max();
    // Words are applied left to right. A number word before "puluh" becomes tens, and words after
    // it add units. Unknown words are ignored, and each step is checked for overflow before it is
    // applied.
    for (const std::string& word : text::split_whitespace(rest)) {
        if (word == kTensWord) {
            if (total > kMax / 10) throw qavo::support::OverflowError("ordinal number too large: " + phrase);
            total *= 10;
        } else if (word == kTeenWord) {
            if (total > kMax - kTeenValue) throw qavo::support::OverflowError("ordinal number too large: " + phrase);
            total += kTeenValue;
        } else if (word == FIRST_ORDINAL_WORD) {
            if (total == kMax) throw qavo::support::OverflowError("ordinal number too large: " + phrase);
            total += 1;
        } else if (auto value = number_word_value(word)) {
            if (total > kMax - *value) throw qavo::support::OverflowError("ordinal number too large: " + phrase);
            total += *value;
        }
    }
    // A phrase with no recognised number word sums to 0, and that gives nothing.
    if (total == 0) return std::nullopt;
    return total;
}

std::optional<int> parse_roman_numeral(std::string_view text_in) {
    // The canonical numerals of 1 to 3999: M{0,3}(CM|CD|D?C{0,3})(XC|XL|L?X{0,3})(IX|IV|V?I{0,3}).
    static const re::PatternPtr kCanonical =
        re::compile(R"(^M{0,3}(CM|CD|D?C{0,3})(XC|XL|L?X{0,3})(IX|IV|V?I{0,3})$)");
    std::string numeral = text::upper(text::strip(text_in));
    // Every part of the pattern is optional, so it accepts the empty string. The explicit
    // emptiness test rejects "" before it can become 0.
    if (numeral.empty() || !kCanonical->search(numeral)) return std::nullopt;
    auto digit = [](char c) {
        switch (c) {
            case 'I': return 1;
            case 'V': return 5;
            case 'X': return 10;
            case 'L': return 50;
            case 'C': return 100;
            case 'D': return 500;
            case 'M': return 1000;
            default: return 0;
        }
    };
    int total = 0;
    for (size_t i = 0; i < numeral.size(); ++i) {
        int v = digit(numeral[i]);
        if (v == 0) continue;  // the final line feed that `$` admits
        int next = i + 1 < numeral.size() ? digit(numeral[i + 1]) : 0;
        total += next > v ? -v : v;
    }
    return total;
}

bool is_meaningful_title(std::string_view text_in) {
    for (char32_t c : text::decode(text_in))
        if (is_alnum_cp(c)) return true;
    return false;
}

std::optional<std::string> resolve_inline_title(const std::optional<std::string>& inline_title) {
    // Meaningfulness is judged on the unstripped text, but the stripped text is what is returned.
    if (!inline_title || inline_title->empty() || !is_meaningful_title(*inline_title)) return std::nullopt;
    return text::strip(*inline_title);
}

long long parse_decimal(std::string_view digits) {
    std::u32string cps = text::decode(digits);
    if (cps.empty()) throw qavo::support::ValueError("invalid literal for int() with base 10: ''");
    long long value = 0;
    constexpr long long kMax = std::numeric_limits<long long>::max();
    for (char32_t c : cps) {
        // decimal_value is negative for a code point that is not a decimal digit.
        int d = text::decimal_value(c);
        if (d < 0) throw qavo::support::ValueError("invalid literal for int() with base 10: '" + std::string(digits) + "'");
        // The check runs before the multiply: value * 10 + d stays within range exactly when value
        // <= (kMax - d) / 10.
        if (value > (kMax - d) / 10) throw qavo::support::OverflowError("number too large: " + std::string(digits));
        value = value * 10 + d;
    }
    return value;
}

std::optional<int> parse_item_number(std::string_view digits) {
    try {
        const long long value = parse_decimal(digits);
        // Both a value above INT_MAX and a 64-bit overflow give nothing. A ValueError from text
        // that is not all digits still propagates to the caller.
        if (value > std::numeric_limits<int>::max()) return std::nullopt;
        return static_cast<int>(value);
    } catch (const qavo::support::OverflowError&) {
        return std::nullopt;
    }
}

}  // namespace qavo_vodoziv::utils::id_regulation
