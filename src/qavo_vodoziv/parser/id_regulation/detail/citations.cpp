// Citations of other regulations, and the legal bases of a regulation.
#include "qavo_vodoziv/parser/id_regulation/detail/citations.hpp"

#include "qavo_vodoziv/parser/id_regulation/detail/legislation_type.hpp"
#include "qavo_vodoziv/parser/id_regulation/detail/metadata_text.hpp"
#include "qavo_vodoziv/parser/id_regulation/detail/regulation_ids.hpp"
#include "qavo_vodoziv/parser/id_regulation/models.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_constants.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_utils.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::parser::id_regulation::detail {

namespace re = qavo::support::pyre;
namespace text = qavo::support::text;
namespace voc = qavo_vodoziv::utils::id_regulation;

// Example: number "12/2005" with no year group tries "2005". A candidate that does not wholly
// match `YEAR_RE` yields 0.
long long get_citation_year(std::string_view number, std::string_view year_group) {
    std::string_view candidate = number;
    if (!year_group.empty()) {
        candidate = year_group;
    } else if (size_t slash = number.rfind('/'); slash != std::string_view::npos) {
        candidate = number.substr(slash + 1);
    }
    if (auto m = voc::YEAR_RE->fullmatch(candidate)) return voc::parse_decimal(m->group_view(1));
    return 0;
}

// An unresolvable type ends the reading before the number is looked at. Blanks are removed from
// the number before the year fallback reads its slash part.
std::optional<std::string> resolve_regulation_id_from_citation(const re::Match& citation) {
    std::string type_group = citation.group("type");
    LegislationType type = resolve_citation_legislation_type(type_group);
    if (type == LegislationType::UNKNOWN) return std::nullopt;
    std::string number = remove_whitespace(citation.group_view(citation.re().group_number("number")));
    long long year = get_citation_year(number, citation.group_view(citation.re().group_number("year")));
    return build_regulation_id(type, number, year, extract_legislation_sub_type(type, type_group));
}

std::vector<std::string> extract_legal_bases(std::string_view full_text) {
    auto block_match = voc::LEGAL_BASIS_BLOCK_RE->search(full_text);
    if (!block_match) return {};
    static const re::PatternPtr kIndent = re::compile(R"((?m)^[ \t]+)");
    // Items run on inside a line after the previous one's semicolon ("...Nomor 3881);  2.
    // Undang-Undang ...") start on a line of their own.
    static const re::PatternPtr kRunOnItem = re::compile(R"(;[ \t]+(?=\d{1,2}\.\s+[A-Z]))");
    // Indentation is stripped from every line, then run-on items are broken onto their own lines
    // so the item split sees each one.
    std::string block = kRunOnItem->sub(";\n", kIndent->sub("", block_match->group_view(1)));
    // An item names its basis first; a chain of amenders follows "sebagaimana telah diubah".
    static const re::PatternPtr kAmendmentChain = re::compile(R"((?i)\bsebagaimana\s+(?:telah\b|diubah\b))");
    // "Nomor : KM.21 Tahun 2001": a colon after "Nomor" in a legal basis.
    static const re::PatternPtr kNumberColon = re::compile(R"((?i)\bNomor\s*:\s*)");
    std::vector<std::string> ids;
    // The split may yield empty pieces for groups that did not take part; these are skipped, as
    // are items that are blank after stripping.
    for (const auto& piece : voc::LEGAL_BASIS_ITEM_SPLIT_RE->split(block)) {
        if (!piece) continue;
        std::string item = text::strip(*piece);
        if (item.empty()) continue;
        std::string lead = item;
        // Only the text before "sebagaimana telah/diubah" is searched, so the citation found is
        // the basis itself and not one of its amenders.
        if (auto chain = kAmendmentChain->search(lead)) lead.resize(chain->start_byte());
        lead = kNumberColon->sub("Nomor ", lead);
        std::optional<std::string> id;
        auto citation = voc::REGULATION_CITATION_RE->search(lead);
        if (citation) {
            id = resolve_regulation_id_from_citation(*citation);
        } else {
            // No resolvable citation: the constitution and other items cited by year alone.
            LegislationType type = resolve_citation_legislation_type(lead);
            if (type == LegislationType::UNKNOWN) continue;
            std::string number(UNKNOWN_REGULATION_NUMBER);
            long long year = 0;
            if (auto m = voc::NOMOR_TAHUN_RE->search(lead)) {
                number = m->group(1);
                year = voc::parse_decimal(m->group_view(2));
            } else if (auto y = voc::YEAR_RE->search(lead)) {
                year = voc::parse_decimal(y->group_view(1));
            } else {
                continue;
            }
            id = build_regulation_id(type, number, year, extract_legislation_sub_type(type, lead));
        }
        // `build_regulation_id` may give nothing; such items add no identifier.
        if (id) ids.push_back(std::move(*id));
    }
    // `unique_ids` drops repeats, such as a basis listed twice.
    return unique_ids(std::move(ids));
}

}  // namespace qavo_vodoziv::parser::id_regulation::detail
