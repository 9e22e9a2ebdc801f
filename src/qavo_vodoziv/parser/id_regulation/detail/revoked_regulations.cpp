// The regulations a regulation revokes.
#include "qavo_vodoziv/parser/id_regulation/detail/revoked_regulations.hpp"

#include "qavo_vodoziv/parser/id_regulation/detail/citations.hpp"
#include "qavo_vodoziv/parser/id_regulation/detail/metadata_text.hpp"
#include "qavo_vodoziv/parser/id_regulation/detail/metadata_windows.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_constants.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_utils.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::parser::id_regulation::detail {

namespace re = qavo::support::pyre;
namespace text = qavo::support::text;
namespace voc = qavo_vodoziv::utils::id_regulation;

namespace {

const re::Pattern& revocation_article_bound_re() {
    static const re::PatternPtr p = re::compile("(?m)^" + voc::ARTICLE_HEADER_CORE + R"(\s*$)");
    return *p;
}

}  // namespace

std::vector<std::string> extract_revoked_regulations(std::string_view s) {
    re::Text prepared(s);
    std::vector<std::string> ids;
    long long floor = 0;
    for (const re::Match& indicator : voc::REVOCATION_INDICATOR_RE->finditer(prepared)) {
        std::string_view preceding = between(prepared, floor, indicator.start());
        std::vector<re::Match> bounds = revocation_article_bound_re().finditer(preceding);
        std::string window = bounds.empty() ? build_unstructured_revocation_window(preceding)
                                            : std::string(preceding.substr(bounds.back().end_byte()));
        for (std::string& id : revoked_ids_in_window(window)) ids.push_back(std::move(id));
        floor = indicator.end();
    }
    return unique_ids(std::move(ids));
}

std::string build_unstructured_revocation_window(std::string_view preceding) {
    // The window grows upwards a line at a time and is cut out once at the end. A window that
    // holds a citation keeps holding it as lines are added above it, so the whole window is
    // searched only while it holds none (at most a few lines); after that each new line is
    // searched alone.
    size_t start = preceding.size();  // the window is preceding[start:]
    bool has_citation = false;
    for (size_t count = 1;; ++count) {
        if (count > 1 && start == 0) break;  // every line taken
        size_t line_end = count == 1 ? preceding.size() : start - 1;
        size_t nl = line_end == 0 ? std::string_view::npos : preceding.rfind('\n', line_end - 1);
        size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
        std::string_view line = preceding.substr(line_start, line_end - line_start);
        if (has_citation && !voc::REGULATION_CITATION_RE->search(line)) break;
        if (!has_citation && count > UNSTRUCTURED_WINDOW_MAX_LINES) break;
        start = line_start;
        if (!has_citation) has_citation = voc::REGULATION_CITATION_RE->search(preceding.substr(start)).has_value();
    }
    return std::string(preceding.substr(start));
}

namespace {

// A citation whose issuer lists names in capitals with commas ("Peraturan Menteri Riset,
// Teknologi, dan Pendidikan Tinggi Nomor 32 Tahun 2016"), which the vocabulary's citation, whose
// issuer holds no comma, does not see. Its groups are those of the vocabulary's citation.
const re::Pattern& listed_issuer_citation_re() {
    static const re::PatternPtr p = re::compile(
        std::string(R"(\b(?P<type>(?i:)") + voc::detail::CITED_REGULATION_TYPE +
        R"()(?:,?\s+(?:[A-Z][\w-]*|dan)){1,12}?)\s+(?i:Nomor)\s+(?P<number>)" + voc::detail::CITED_REGULATION_NUMBER + ")" +
        voc::detail::NOMOR_TAHUN_QUALIFIER + R"((?:\s+(?i:Tahun)\s+(?P<year>\d{4}))?)");
    return *p;
}

}  // namespace

std::vector<std::string> revoked_ids_in_window(std::string_view window) {
    re::Text prepared(window);
    std::vector<long long> cuts = {0};
    for (const re::Match& m : voc::REVOCATION_ITEM_SPLIT_RE->finditer(prepared)) cuts.push_back(m.start());
    cuts.push_back(prepared.length());
    std::vector<std::string> ids;
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
        std::string_view item = between(prepared, cuts[i], cuts[i + 1]);
        auto citation = voc::REGULATION_CITATION_RE->search(item);
        if (!citation) citation = listed_issuer_citation_re().search(item);
        if (!citation) continue;
        if (is_provision_scoped(item.substr(0, citation->start_byte())) ||
            is_provision_scoped_after(item.substr(citation->end_byte())))
            continue;
        if (auto id = resolve_regulation_id_from_citation(*citation)) ids.push_back(std::move(*id));
    }
    return ids;
}

bool is_provision_scoped(std::string_view pre_citation) {
    if (pre_citation.empty()) return false;
    std::string tail = text::rstrip(pre_citation);
    if (tail.empty()) return false;
    if (voc::REVOCATION_ARBITRARY_SCOPE_RE->search(tail)) return true;
    bool anchored = false;
    while (!tail.empty()) {
        auto unit = voc::REVOCATION_SCOPE_UNIT_RE->search(tail);
        if (unit && unit->end_byte() == tail.size()) {
            const re::Pattern& p = unit->re();
            if (unit->matched(p.group_number("pasal_num")) || unit->matched(p.group_number("scope_anchor")))
                anchored = true;
            tail = text::rstrip(std::string_view(tail).substr(0, unit->start_byte()));
            continue;
        }
        auto connector = voc::REVOCATION_SCOPE_CONNECTOR_RE->search(tail);
        if (connector && connector->end_byte() == tail.size()) {
            tail = text::rstrip(std::string_view(tail).substr(0, connector->start_byte()));
            continue;
        }
        break;
    }
    return anchored;
}

bool is_provision_scoped_after(std::string_view post_citation) {
    if (voc::REVOCATION_ARBITRARY_SCOPE_RE->search(post_citation)) return true;
    size_t skip = post_citation.find_first_not_of(" ,;");
    std::string_view rest = skip == std::string_view::npos ? std::string_view() : post_citation.substr(skip);
    auto unit = voc::REVOCATION_SCOPE_UNIT_LEADING_RE->match(rest);
    return unit && unit->matched(unit->re().group_number("pasal_num"));
}

}  // namespace qavo_vodoziv::parser::id_regulation::detail
