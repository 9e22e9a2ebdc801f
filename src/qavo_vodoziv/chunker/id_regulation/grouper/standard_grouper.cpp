// Groups a regulation that amends nothing: the front matter, one group per article with the
// headings before it at its head, then the elucidation and annex groups. Circulars, decisions
// and instructions, which have no articles, are grouped by their point, decision-clause or
// instruction headers.
#include "qavo_vodoziv/chunker/id_regulation/grouper/utils.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_constants.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::chunker::id_regulation::grouper {

namespace {

namespace voc = utils::id_regulation;
namespace text = qavo::support::text;

const std::set<std::string, std::less<>> kStructuralHeaderTags = {
    "chapter_header",   "chapter_title",   "part_header",         "part_title",
    "paragraph_header", "paragraph_title", "subparagraph_header", "subparagraph_title"};

const char* const kContextKeys[] = {"chapter_number",   "chapter_title",   "part_number",
                                    "part_title",       "paragraph_number", "paragraph_title",
                                    "subparagraph_number", "subparagraph_title"};

struct Context {
    OptStr values[8];
};

Context context_from_meta(const Value& meta) {
    Context c;
    for (int i = 0; i < 8; ++i) c.values[i] = str_of(meta, std::string("regulation_") + kContextKeys[i]);
    return c;
}

ArticleGroup make_article_group(OptStr article_number, const Context& c, ElementRefs elements) {
    ArticleGroup g;
    g.article_number = std::move(article_number);
    g.chapter_number = c.values[0];
    g.chapter_title = c.values[1];
    g.part_number = c.values[2];
    g.part_title = c.values[3];
    g.paragraph_number = c.values[4];
    g.paragraph_title = c.values[5];
    g.subparagraph_number = c.values[6];
    g.subparagraph_title = c.values[7];
    g.elements = std::move(elements);
    return g;
}

struct GroupingState {
    OptStr current_article;
    Context current_context;
    ElementRefs current_elements;
    ElementRefs pending_structural;
    ElementRefs front_matter_elements;
    bool first_article_seen = false;
};

void flush_open(GroupingState& s, std::vector<ArticleGroup>& groups) {
    groups.push_back(make_article_group(s.current_article, s.current_context, std::move(s.current_elements)));
    s.current_elements.clear();
}

void process_element(const Value& element, GroupingState& s, std::vector<ArticleGroup>& groups) {
    const Value& meta = metadata_of(element);
    std::string tag = str_of(meta, "regulation_structure").value_or("");
    bool structural = kStructuralHeaderTags.count(tag) > 0;
    if (!s.first_article_seen && !structural) {
        if (tag == "article_header") {
            s.first_article_seen = true;
            if (!s.front_matter_elements.empty()) {
                groups.push_back(make_article_group(std::nullopt, {}, std::move(s.front_matter_elements)));
                s.front_matter_elements.clear();
            }
        } else {
            s.front_matter_elements.push_back(&element);
            return;
        }
    }
    if (structural) {
        if (!s.current_elements.empty()) {
            flush_open(s, groups);
            s.current_article.reset();
            s.current_context = {};
        }
        s.pending_structural.push_back(&element);
    } else if (tag == "article_header") {
        OptStr number = str_of(meta, "regulation_article_number");
        if (number == s.current_article) {
            // The heading repeated after a page break adds nothing; one fused with the article's
            // text keeps that text in the article.
            if (!voc::ARTICLE_HEADER_RE->match(text::strip(text_of(element)))) s.current_elements.push_back(&element);
            return;
        }
        if (!s.current_elements.empty()) flush_open(s, groups);
        s.current_article = number;
        s.current_context = context_from_meta(meta);
        s.current_elements = std::move(s.pending_structural);
        s.pending_structural.clear();
        s.current_elements.push_back(&element);
    } else if (s.current_article) {
        s.current_elements.push_back(&element);
    } else {
        s.pending_structural.push_back(&element);
    }
}

/// The number of a point, decision-clause or instruction header, or nothing for other tags.
std::optional<OptStr> flat_header_number(const Value& element) {
    const Value& meta = metadata_of(element);
    std::string tag = str_of(meta, "regulation_structure").value_or("");
    if (tag == "point_header") return str_of(meta, "regulation_point_number");
    if (tag == "decision_clause_header") return str_of(meta, "regulation_decision_clause_number");
    if (tag == "instruction_header") return str_of(meta, "regulation_instruction_number");
    return std::nullopt;
}

/// Circulars, decisions and instructions: the elements before the first list header are the
/// front matter, and each header with a new number opens a body group numbered by it.
void group_flat_list(const Value& parsed_elements, std::vector<ArticleGroup>& groups) {
    ElementRefs front, current;
    OptStr number;
    bool opened = false;
    auto emit = [&](const OptStr& n, const ElementRefs& elements) {
        Context context = context_from_meta(metadata_of(*elements.front()));
        groups.push_back(make_article_group(n, context, elements));
        groups.back().section_type = "body";
    };
    for (const Value& e : parsed_elements) {
        if (kStopTags.count(tag_of(e))) break;
        auto header = flat_header_number(e);
        // A sub-item ("a.", "1)") carries the number of its point: a repeated number is the same
        // point, which goes on.
        if (header && opened && *header == number) header.reset();
        if (header) {
            if (!opened && !front.empty()) groups.push_back(make_article_group(std::nullopt, {}, std::move(front)));
            if (opened && !current.empty()) emit(number, current);
            current.clear();
            opened = true;
            number = *header;
            current.push_back(&e);
        } else if (opened) {
            current.push_back(&e);
        } else {
            front.push_back(&e);
        }
    }
    if (!opened && !front.empty()) groups.push_back(make_article_group(std::nullopt, {}, std::move(front)));
    if (opened && !current.empty()) emit(number, current);
}

bool is_flat_list(const Value& parsed_elements) {
    bool list_header = false;
    for (const Value& e : parsed_elements) {
        std::string tag = tag_of(e);
        if (kStopTags.count(tag)) break;
        if (tag == "article_header") return false;
        if (flat_header_number(e)) list_header = true;
    }
    return list_header;
}

}  // namespace

std::vector<ArticleGroup> group_by_article(const Value& parsed_elements) {
    std::vector<ArticleGroup> groups;
    if (!parsed_elements.is_array()) return groups;
    if (is_flat_list(parsed_elements)) {
        group_flat_list(parsed_elements, groups);
    } else {
        GroupingState s;
        for (const Value& e : parsed_elements) {
            if (kStopTags.count(tag_of(e))) break;
            process_element(e, s, groups);
        }
        if (!s.current_elements.empty()) {
            flush_open(s, groups);
            // Elements after an article header without a number wait for a next article; at
            // the end they close a group of their own rather than being dropped.
            if (!s.pending_structural.empty())
                groups.push_back(make_article_group(std::nullopt, {}, std::move(s.pending_structural)));
        } else {
            if (!s.front_matter_elements.empty())
                groups.push_back(make_article_group(std::nullopt, {}, std::move(s.front_matter_elements)));
            if (!s.pending_structural.empty())
                groups.push_back(make_article_group(std::nullopt, {}, std::move(s.pending_structural)));
        }
    }
    for (auto& g : group_explanation(parsed_elements, false)) groups.push_back(std::move(g));
    for (auto& g : group_annex(parsed_elements)) groups.push_back(std::move(g));
    return groups;
}

}  // namespace qavo_vodoziv::chunker::id_regulation::grouper
