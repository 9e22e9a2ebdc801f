// Markers of the elucidation: its heading, article headers and item numbers.
#include "qavo_vodoziv/parser/id_regulation/elucidation_markers.hpp"

#include <algorithm>

#include "qavo_vodoziv/parser/id_regulation/content_elements.hpp"
#include "qavo_vodoziv/parser/id_regulation/detail/elucidation_markers.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_utils.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::parser::id_regulation {

namespace re = qavo::support::pyre;
namespace text = qavo::support::text;
namespace voc = utils::id_regulation;
using namespace detail;

std::optional<std::string> match_explanation_article(std::string_view t) {
    if (auto m = voc::ARTICLE_HEADER_RE->match(t)) return m->group(1);
    if (auto m = voc::ARTICLE_HEADER_PREFIX_RE->match(t)) return m->group(1);
    if (auto m = voc::EXPLANATION_AMENDMENT_ITEM_RE->match(t)) return text::upper(m->group(1)) + "-" + m->group(2);
    return std::nullopt;
}

// An empty text counts as a boundary. Otherwise a text is a boundary when it reads as a bare or
// fused Angka number, an amendment item header, a Roman article or the lead of an article header;
// any other text continues the current item's prose.
bool is_amendment_explanation_item_boundary(std::string_view raw) {
    std::string t = text::strip(raw);
    if (t.empty()) return true;
    if (match_explanation_angka_number(t)) return true;
    if (voc::EXPLANATION_AMENDMENT_ITEM_RE->match(t)) return true;
    if (voc::ARTICLE_ROMAN_RE->match(t)) return true;
    return voc::ARTICLE_HEADER_LEAD_RE->match(t).has_value();
}

std::optional<int> match_explanation_angka_number(std::string_view raw) {
    std::string t = text::strip(raw);
    if (auto m = voc::EXPLANATION_NUMBER_RE->match(t)) return voc::parse_item_number(m->group(1));
    if (auto m = voc::EXPLANATION_NUMBER_PREFIX_RE->match(t)) return voc::parse_item_number(m->group(1));
    return std::nullopt;
}

bool is_explanation_page_chrome(std::string_view raw) {
    std::string t = text::strip(raw);
    return is_page_boilerplate(t) || voc::PAGE_SK_STAMP_RE->fullmatch(t) || voc::IMAGE_PLACEHOLDER_ELEMENT_RE->fullmatch(t);
}

// Page chrome is skipped, and only the first text after it decides. The marker is a catchword only
// when that text carries the same Angka number, so input that is empty or all chrome gives false.
bool is_explanation_angka_catchword(int item_number, Texts following_texts) {
    for (const std::string& t : following_texts) {
        if (is_explanation_page_chrome(t)) continue;
        return match_explanation_angka_number(t) == item_number;
    }
    return false;
}

// Expects one word of 7 to 13 non-space characters, with optional trailing colons or periods and
// an optional "ATAS ..." rest. It counts as a misread heading only when the word is all upper case
// and at least 0.85 similar to "PENJELASAN".
bool detail::is_misread_explanation_heading(std::string_view stripped) {
    static const re::PatternPtr kHeading = re::compile(R"(^(\S{7,13}?)[:.]*(?:\s+ATAS\b.*)?$)", re::DOTALL);
    auto m = kHeading->match(stripped);
    if (!m) return false;
    std::string word = m->group(1);
    return voc::is_all_upper(word) && voc::similarity_ratio(word, "PENJELASAN") >= 0.85;
}

}  // namespace qavo_vodoziv::parser::id_regulation
