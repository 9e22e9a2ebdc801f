// The number and year of a regulation from the slash numbers and number phrases of its opening.
#include "qavo_vodoziv/parser/id_regulation/detail/regulation_number.hpp"

#include <algorithm>

#include "qavo_vodoziv/parser/id_regulation/detail/metadata_text.hpp"
#include "qavo_vodoziv/parser/id_regulation/detail/metadata_windows.hpp"
#include "qavo_vodoziv/parser/id_regulation/models.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_constants.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_utils.hpp"

namespace qavo_vodoziv::parser::id_regulation::detail {

namespace re = qavo::support::pyre;
namespace voc = qavo_vodoziv::utils::id_regulation;

// Candidates keep their text order, and duplicates are kept. The caller treats the first one as
// the document's own number.
std::vector<std::string> extract_regulation_number_candidates(std::string_view s) {
    std::vector<std::string> out;
    re::Text prepared(s);
    voc::REGULATION_NUMBER_RE->for_each(prepared, [&](const re::Match& m) {
        std::string number = remove_whitespace(m.group_view(1));
        // Only slash numbers count. A number without a slash is skipped, and the callback still
        // returns true so the scan goes on.
        if (number.find('/') == std::string::npos) return true;
        // Up to 120 positions before the match are checked. The start is clamped at 0 so a match
        // near the beginning reads from the start of the text. A number cited there as a state
        // gazette or court reference is dropped.
        std::string_view context = between(prepared, std::max(0LL, m.start() - 120), m.start());
        if (voc::STATE_GAZETTE_CONTEXT_RE->search(context) || voc::COURT_CONTEXT_RE->search(context)) return true;
        out.push_back(std::move(number));
        return true;
    });
    return out;
}

std::optional<std::string> synthesize_number_year(std::string_view s) {
    re::Text prepared(s);
    std::optional<re::Match> best;
    // All three patterns are tried, and the match starting earliest in the text wins. Because the
    // comparison is strict, on a tie the pattern earlier in the list is kept.
    for (const re::LazyPattern* p : {&voc::NOMOR_TAHUN_RE, &voc::NOMOR_TAHUN_ALPHA_RE, &voc::NOMOR_TAHUN_ROMAN_RE}) {
        auto m = (*p)->search(prepared);
        if (m && (!best || m->start() < best->start())) best = std::move(m);
    }
    if (!best) return std::nullopt;
    // The number group is whitespace-folded and joined to the year group with a slash.
    return fold_whitespace(best->group_view(1)) + "/" + best->group(2);
}

std::pair<std::string, long long> resolve_regulation_number(const std::optional<std::string>& title_number,
                                                            const std::optional<std::string>& header_number,
                                                            const std::vector<std::string>& number_candidates,
                                                            std::string_view full_text) {
    // The number is taken from the title, then the header, then the first candidate, and finally a
    // "NOMOR X TAHUN Y" phrase within TITLE_SCAN_WINDOW of the text's start. Empty strings count
    // as absent at every step.
    std::optional<std::string> number;
    if (title_number && !title_number->empty()) {
        number = title_number;
    } else if (header_number && !header_number->empty()) {
        number = header_number;
    } else if (!number_candidates.empty()) {
        number = number_candidates.front();
    } else {
        number = synthesize_number_year(head(full_text, TITLE_SCAN_WINDOW));
    }
    if (!number || number->empty()) number = std::string(UNKNOWN_REGULATION_NUMBER);
    // The year is read from the chosen number first, then from the head of the text within
    // YEAR_SCAN_WINDOW. When neither holds a year it stays 0, and build_regulation_id will then
    // build no identifier.
    long long year = 0;
    auto m = voc::YEAR_RE->search(*number);
    if (!m) m = voc::YEAR_RE->search(head(full_text, YEAR_SCAN_WINDOW));
    if (m) year = voc::parse_decimal(m->group_view(1));
    return {*number, year};
}

}  // namespace qavo_vodoziv::parser::id_regulation::detail
