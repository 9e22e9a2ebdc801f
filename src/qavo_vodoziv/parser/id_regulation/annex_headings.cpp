// Annex headings: where an annex opens, and whether a body section still follows.
#include "qavo_vodoziv/parser/id_regulation/annex_headings.hpp"

#include <algorithm>

#include "qavo_vodoziv/parser/id_regulation/content_elements.hpp"
#include "qavo_vodoziv/parser/id_regulation/detail/element_maps.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_utils.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::parser::id_regulation {

namespace re = qavo::support::pyre;
namespace text = qavo::support::text;
namespace voc = utils::id_regulation;
using namespace detail;

namespace {

// A tail start, the elucidation heading or an annex heading ends the look-ahead (false); a body
// header ends it with true; anything else (or an empty text) does not decide.
std::optional<bool> later_body_header_decision(std::string_view stripped, BodyHeaderTest is_body_header) {
    // The order of the tests matters. A tail start or elucidation heading closes with false before
    // the annex test, and an annex heading, even in its loose form, also closes with false. Only
    // after these does a body header give true.
    if (stripped.empty()) return std::nullopt;
    if (is_enactment_tail_start(stripped) || voc::EXPLANATION_RE->match(stripped)) return false;
    if (match_annex_heading(stripped, true)) return false;
    if (is_body_header(stripped)) return true;
    return std::nullopt;
}

}  // namespace

std::vector<std::string> annex_heading_candidates(std::string_view t) {
    std::vector<std::string> out{text::strip(t)};
    // A text opening with a page number offers a second candidate without it. It is added only
    // when something is left and that differs from the whole text.
    if (auto m = voc::LEADING_PAGE_NUMBER_RE->match(out[0])) {
        std::string rest = text::strip(std::string_view(out[0]).substr(m->end_byte()));
        if (!rest.empty() && rest != out[0]) out.push_back(std::move(rest));
    }
    return out;
}

std::optional<re::Match> match_annex_heading(std::string_view t, bool allow_loose) {
    // For each candidate, the bare form is tried, then the reference form, then the loose form.
    // The whole text is tried before the text without its page number, so its match wins.
    for (const std::string& candidate : annex_heading_candidates(t)) {
        if (auto m = voc::ANNEX_HEADING_RE->match(candidate)) return m;
        if (auto m = voc::ANNEX_REFERENCE_HEADING_RE->match(candidate)) return m;
        if (allow_loose)
            if (auto m = voc::ANNEX_LOOSE_HEADING_RE->match(candidate)) return m;
    }
    return std::nullopt;
}

bool has_later_body_header(Texts following_texts, BodyHeaderTest is_body_header) {
    // The first text that decides gives the answer; running out of texts gives false.
    for (const std::string& t : following_texts)
        if (auto decision = later_body_header_decision(text::strip(t), is_body_header)) return *decision;
    return false;
}

std::vector<long long> later_body_header_index(Texts texts, BodyHeaderTest is_body_header) {
    std::vector<long long> out(texts.size(), -1);
    // Walks backward from the last index down to 1. out[i-1] takes text i's decision: i for a body
    // header, -1 when the text closes the search. When text i decides nothing, out[i-1] inherits
    // out[i]. The last entry stays -1. Example: texts [a, tail start, b, body header] give [-1, 3,
    // 3, -1].
    for (size_t i = texts.size(); i-- > 1;) {
        auto decision = later_body_header_decision(text::strip(texts[i]), is_body_header);
        out[i - 1] = decision ? (*decision ? static_cast<long long>(i) : -1) : out[i];
    }
    return out;
}

std::vector<bool> later_body_header_table(Texts texts, BodyHeaderTest is_body_header) {
    std::vector<long long> index = later_body_header_index(texts, is_body_header);
    std::vector<bool> out(index.size());
    for (size_t i = 0; i < index.size(); ++i) out[i] = index[i] >= 0;
    return out;
}

bool opens_attached_document(std::string_view header, const std::optional<std::string>& current_article) {
    // Only a current article whose text starts with a digit counts; none, empty or non-numeric
    // gives false.
    if (!current_article || current_article->empty() || (*current_article)[0] < '0' || (*current_article)[0] > '9')
        return false;
    std::string stripped = text::strip(header);
    auto m = voc::ARTICLE_HEADER_RE->match(stripped);
    if (!m) m = voc::ARTICLE_HEADER_PREFIX_RE->match(stripped);
    // The full header form is tried before the prefix form. The header must be article 1 while the
    // current article is any other number.
    return m && m->group(1) == "1" && *current_article != "1";
}

bool is_opening_heading_line(std::string_view stripped) {
    // An image placeholder counts whatever its case.
    if (voc::IMAGE_PLACEHOLDER_ELEMENT_RE->fullmatch(stripped)) return true;
    static const re::PatternPtr kPreamble = re::compile(R"(MENIMBANG|MENGINGAT|MEMUTUSKAN|DENGAN\s+RAHMAT)");
    // Any all-capitals line counts unless it holds one of the preamble words, searched anywhere in
    // the line.
    return voc::is_all_upper(stripped) && !kPreamble->search(stripped);
}

bool should_allow_loose_annex_heading(bool annex_reached, bool past_body, bool later_body_header) {
    // Once the annex is reached or the body is past, the loose form is always allowed; before
    // that, only when no body header follows.
    return annex_reached || past_body || !later_body_header;
}

bool should_allow_loose_annex_heading(bool annex_reached, bool past_body, Texts following_texts,
                                      BodyHeaderTest is_body_header) {
    // Returns before the look-ahead, which scans the following texts.
    if (annex_reached || past_body) return true;
    return !has_later_body_header(following_texts, is_body_header);
}

void apply_annex_heading(std::string_view t, AnnexState& annex, bool can_open, bool allow_loose) {
    // The header flag is cleared on every element, so it marks only the element that matched.
    // reached and number keep their last values when nothing matches.
    annex.is_header = false;
    if (!can_open) return;
    auto m = match_annex_heading(t, allow_loose);
    if (!m) return;
    annex.reached = true;
    annex.is_header = true;
    // Taken from the match's "number" group, which may be absent.
    annex.number = named_group(*m, "number");
}


}  // namespace qavo_vodoziv::parser::id_regulation
