// Article numbers as a heading gives them, and as a damaged text layer may give them: the
// sequence of articles decides what a doubtful number reads as.
#include "qavo_vodoziv/parser/id_regulation/detail/article_numbers.hpp"

#include <cctype>

#include "qavo_vodoziv/utils/id_regulation/id_regulation_constants.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_utils.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::parser::id_regulation::detail {

namespace re = qavo::support::pyre;
namespace text = qavo::support::text;
namespace voc = utils::id_regulation;

// Returns `rest` whole when it fits in `kContextBytes`. Otherwise it cuts on a character boundary
// found by `floor_char_boundary`, so a multi-byte character near byte 384 is never split.
std::string_view context_after(std::string_view rest) {
    if (rest.size() <= kContextBytes) return rest;
    return rest.substr(0, text::floor_char_boundary(rest, kContextBytes));
}

// With no current article, only a number whose leading value is 1 is next; otherwise the leading
// value must be exactly the current one plus one. A letter suffix stops the read, so "5A" counts
// as 5 on either side.
bool is_next_article(const std::optional<std::string>& current, std::string_view number) {
    // The leading number, a capital O after its digits read as the zero a scan took it for
    // ("4O" for 40).
    auto leading = [](std::string_view s) -> std::optional<long long> {
        std::string digits;
        for (char c : s) {
            if (c >= '0' && c <= '9') digits += c;
            else if (c == 'O' && !digits.empty()) digits += '0';
            else break;
        }
        // Nothing is read when there are no digits (so "O4" is no number) or more than nine, which
        // keeps the value within range. Example: current "4O" reads 40, so "41" is next.
        if (digits.empty() || digits.size() > 9) return std::nullopt;
        return voc::parse_decimal(digits);
    };
    auto next = leading(number);
    if (!next) return false;
    if (!current) return *next == 1;
    auto now = leading(*current);
    return now && *next == *now + 1;
}

// Skips blanks and line breaks after the header match, then anchors the citation pattern at the
// first word; a header followed by nothing is no citation lead.
bool is_article_citation_lead(std::string_view text, const re::Match& article_match) {
    std::string_view after = text.substr(article_match.end_byte());
    size_t skip = after.find_first_not_of(" \t\r\n");
    if (skip == std::string_view::npos) return false;
    return voc::REGULATION_CITATION_RE->match(after.substr(skip)).has_value();
}


// The two strings pair by position, as in the header's "7O" and "2T" examples. Example: current
// "26", number "2T": T gives 7, so the candidate is "27", which is next and is returned. After
// current "2", "2T" stays as written (an inserted article). Without a current article, with a
// one-character number, or with non-digits before the letter, the number comes back unchanged.
std::string corrected_article_number(const std::optional<std::string>& current, const std::string& number) {
    static const std::string_view kLetters = "OILTSBZG", kDigits = "01175826";
    if (!current || number.size() < 2) return number;
    size_t at = kLetters.find(number.back());
    std::string digits = number.substr(0, number.size() - 1);
    if (at == std::string_view::npos || digits.find_first_not_of("0123456789") != std::string::npos) return number;
    // A letter after the current article's own number inserts an article ("5A" after "5").
    std::string current_digits = current->substr(0, current->find_first_not_of("0123456789"));
    if (digits == current_digits) return number;
    std::string corrected = digits + kDigits[at];
    return is_next_article(current, corrected) ? corrected : number;
}

std::optional<std::string> read_damaged_article_heading(std::string_view t, const std::optional<std::string>& current) {
    static const re::PatternPtr kDamagedKeyword = re::compile(R"(^Pasa(?:[\]|\[I1!]|-l|[ \t]+l)[ \t]*(?=\d))");
    auto keyword = kDamagedKeyword->match(t);
    if (!keyword) return std::nullopt;
    // The damaged keyword is replaced by "Pasal " so the ordinary header pattern can read the
    // number, over a bounded slice of the rest.
    std::string mended = "Pasal " + std::string(context_after(t.substr(keyword->end_byte())));
    auto m = voc::ARTICLE_HEADER_PREFIX_RE->match(mended);
    if (!m) return std::nullopt;
    std::string number = corrected_article_number(current, m->group(1));
    // A number still ending in a letter after correction is refused, as is any number the sequence
    // does not expect.
    if (!is_next_article(current, number) || !std::isdigit(static_cast<unsigned char>(number.back()))) return std::nullopt;
    return number;
}

// Joins two runs of one to three digits separated by one blank or tab. The second run may carry a
// capital, so the join may end in a letter.
std::optional<std::string> split_article_number(std::string_view t) {
    static const re::PatternPtr kSplitNumber = re::compile(R"(^Pasal[ \t]*(\d{1,3})[ \t](\d{1,3}[A-Z]?)\b)");
    auto m = kSplitNumber->match(t);
    if (!m) return std::nullopt;
    return m->group(1) + m->group(2);
}

std::optional<std::string> sequence_split_article_number(std::string_view t, const std::optional<std::string>& current,
                                                         std::string_view as_read) {
    // Example: after "117", "Pasal 1 18" reads as "1", which is not next, while "118" is, so "118"
    // is returned. If the number as read is already next, the split is left alone.
    auto joined = split_article_number(t);
    if (!joined || !std::isdigit(static_cast<unsigned char>(joined->back())) || is_next_article(current, as_read) ||
        !is_next_article(current, *joined))
        return std::nullopt;
    return joined;
}

// The plain header is tried first, and a split join overrides it only when the sequence confirms
// the join. The damaged-keyword reading runs only when no plain header matches.
std::optional<std::string> read_article_number(std::string_view t, const std::optional<std::string>& current) {
    if (auto m = voc::ARTICLE_HEADER_PREFIX_RE->match(t)) {
        std::string number = corrected_article_number(current, m->group(1));
        if (auto joined = sequence_split_article_number(t, current, number)) return joined;
        return number;
    }
    return read_damaged_article_heading(t, current);
}

}  // namespace qavo_vodoziv::parser::id_regulation::detail
