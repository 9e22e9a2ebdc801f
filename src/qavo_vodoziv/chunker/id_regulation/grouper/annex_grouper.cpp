// One group per annex heading, holding the heading and the annex content that follows it.
#include "qavo_vodoziv/chunker/id_regulation/grouper/utils.hpp"

namespace qavo_vodoziv::chunker::id_regulation::grouper {

namespace {
ArticleGroup make_annex_group(OptStr annex_number, ElementRefs elements) {
    ArticleGroup g;
    g.elements = std::move(elements);
    g.section_type = "annex";
    g.annex_number = std::move(annex_number);
    return g;
}
}  // namespace

// Annex elements before the first annex_header are dropped. Elements with other tags are skipped
// without closing the open group. Each annex_header closes the previous group, and the number is
// null when the header's metadata has no string number.
std::vector<ArticleGroup> group_annex(const Value& parsed_elements) {
    std::vector<ArticleGroup> groups;
    if (!parsed_elements.is_array()) return groups;
    OptStr number;
    ElementRefs current;
    for (const Value& e : parsed_elements) {
        std::string tag = tag_of(e);
        if (tag == "annex_header") {
            if (!current.empty()) groups.push_back(make_annex_group(number, std::move(current)));
            number = str_of(metadata_of(e), "regulation_annex_number");
            current = {&e};
        } else if (tag == "annex" && !current.empty()) {
            current.push_back(&e);
        }
    }
    if (!current.empty()) groups.push_back(make_annex_group(number, std::move(current)));
    return groups;
}

}  // namespace qavo_vodoziv::chunker::id_regulation::grouper
