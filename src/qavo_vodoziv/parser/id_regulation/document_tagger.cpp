// The regulation taggers and their dispatch.
#include "qavo_vodoziv/parser/id_regulation/document_tagger.hpp"

#include <functional>

#include "qavo_vodoziv/parser/id_regulation/annex_headings.hpp"
#include "qavo_vodoziv/parser/id_regulation/content_elements.hpp"
#include "qavo_vodoziv/parser/id_regulation/detail/element_maps.hpp"
#include "qavo_vodoziv/parser/id_regulation/detail/tagged_metadata.hpp"
#include "qavo_vodoziv/parser/id_regulation/element_classifier.hpp"
#include "qavo_vodoziv/parser/id_regulation/detail/elucidation_markers.hpp"
#include "qavo_vodoziv/parser/id_regulation/list_shape.hpp"
#include "qavo_vodoziv/parser/id_regulation/detail/list_shape.hpp"
#include "qavo_vodoziv/parser/id_regulation/presplit.hpp"
#include "qavo_vodoziv/parser/id_regulation/detail/presplit.hpp"
#include "qavo_vodoziv/parser/id_regulation/states.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::parser::id_regulation {

namespace re = qavo::support::pyre;
namespace text = qavo::support::text;
namespace voc = utils::id_regulation;
using MetadataKey = RegulationParserMetadataKey;
using Structure = RegulationStructure;
using voc::enum_value;
using namespace detail;

namespace {

Texts after(const std::vector<std::string>& texts, int index) {
    return Texts(texts).subspan(static_cast<size_t>(index) + 1);
}

bool starts_split_circular_title(std::string_view t, Texts following);

/// Where a walk stands when its current element may be an annex heading.
struct AnnexOpening {
    int index;                ///< the element's content index
    bool numbered;            ///< a body section (article, point, clause, instruction) is open
    bool past_body;           ///< the enactment tail (or the elucidation) is reached
    bool opening_lines_only;  ///< only lines that may stand above an annex came before
    bool later_body_header;   ///< a body-section header follows before the closing
};

/// The annex heading test of both walks: a heading opens the annex on the first lines, inside a
/// numbered section, past the body or once the annex is reached. In the body, between the first
/// lines and the closing, a bare heading is a cross-reference wrapped onto its own line while
/// `body_header_follows()` (asked only then): it opens nothing.
template <class BodyHeaderFollows>
void open_annex_at_heading(std::string_view t, AnnexState& annex, const AnnexOpening& at,
                           BodyHeaderFollows&& body_header_follows) {
    bool can_open = at.numbered || annex.reached || at.index <= 1 || at.past_body || at.opening_lines_only;
    const bool in_body = !annex.reached && !at.past_body && at.index > 1 && !at.opening_lines_only;
    if (can_open && in_body && body_header_follows()) can_open = false;
    const bool allow_loose = should_allow_loose_annex_heading(annex.reached, at.past_body, at.later_body_header);
    apply_annex_heading(t, annex, can_open, allow_loose);
}

/// The records of the three list walks; a walk keeps its own family's.
struct ListStates {
    PointState point;
    DecisionState decision;
    InstructionState instruction;
};

/// What sets one family of list walks apart: circular points, decision clauses, instructions.
struct ListFamilyTraits {
    bool splits_inline_sub_points;  ///< a circular's inline sub-points are split off first
    bool title_over_lines;          ///< the title may be set over several lines (a circular's)
    BodyHeaderTest body_header;     ///< a line that opens a section of the list
    MetadataKey number_key;                   ///< the metadata key of the section's number
    std::optional<std::string>& (*number)(ListStates&);  ///< the open section's number
    bool& (*opened)(ListStates&);   ///< set once the list opens (its title or declaration seen)
    Classified (*classify)(std::string_view, ListStates&, bool reached_enactment_tail, const AnnexState&);
};

constexpr ListFamilyTraits kPointList{
    true, true, &is_point_header, MetadataKey::POINT_NUMBER,
    [](ListStates& s) -> std::optional<std::string>& { return s.point.point_number; },
    [](ListStates& s) -> bool& { return s.point.seen_title; },
    [](std::string_view t, ListStates& s, bool tail, const AnnexState& annex) {
        return classify_official_memorandum_element(t, s.point, tail, annex);
    }};

constexpr ListFamilyTraits kDecisionList{
    false, false, &is_ordinal_header, MetadataKey::DECISION_CLAUSE_NUMBER,
    [](ListStates& s) -> std::optional<std::string>& { return s.decision.clause_number; },
    [](ListStates& s) -> bool& { return s.decision.seen_declaration; },
    [](std::string_view t, ListStates& s, bool tail, const AnnexState& annex) {
        return classify_decision_element(t, s.decision, tail, annex);
    }};

constexpr ListFamilyTraits kInstructionList{
    false, false, &is_ordinal_header, MetadataKey::INSTRUCTION_NUMBER,
    [](ListStates& s) -> std::optional<std::string>& { return s.instruction.instruction_number; },
    [](ListStates& s) -> bool& { return s.instruction.seen_declaration; },
    [](std::string_view t, ListStates& s, bool tail, const AnnexState& annex) {
        return classify_instruction_element(t, s.instruction, tail, annex);
    }};

// The walk shared by the three list families.
Value tag_list_elements(const ListFamilyTraits& family, const Value& input,
                        const RAZovivadidaVadaduMetadata& regulation_metadata, std::optional<int> opens_at) {
    // The input is read where it stands unless the family splits it (a long document's copy
    // would be held through the whole walk).
    std::optional<Value> split;
    if (family.splits_inline_sub_points) split = presplit_official_memorandum_inline_sub_points(input);
    const Value& elements = split ? *split : input;
    Value result = Value::array();
    ListStates states;
    AnnexState annex;
    bool tail = false;
    Value document_metadata = build_document_metadata(regulation_metadata);
    std::vector<std::string> texts = collect_content_texts(elements);
    std::vector<bool> later_body_header = later_body_header_table(texts, family.body_header);
    std::optional<std::string>& number = family.number(states);
    bool& opened = family.opened(states);
    iter_content_elements(elements, result, document_metadata, [&](int index, const Value& element) {
        std::string t = text::strip(element_text(element));
        Value meta = element_metadata(element);
        if (opens_at && index >= *opens_at) opened = true;
        // A circular's title set over several lines: "SURAT EDARAN ..." with its "NOMOR" on one
        // of the next lines.
        if (family.title_over_lines && !opened && starts_split_circular_title(t, after(texts, index))) opened = true;
        const bool header_follows = later_body_header[static_cast<size_t>(index)];
        open_annex_at_heading(t, annex, {index, number.has_value(), tail, false, header_follows},
                              [&] { return header_follows; });
        Classified classified = family.classify(t, states, tail, annex);
        tail = classified.reached_enactment_tail;
        bool outside = voc::DOCUMENT_TAIL_STRUCTURES.count(classified.structure) > 0;
        Value structural = Value::object();
        structural[key(MetadataKey::STRUCTURE)] = std::string(enum_value(classified.structure));
        for (MetadataKey k : voc::STRUCTURAL_METADATA_KEYS) structural[key(k)] = nullptr;
        structural[key(MetadataKey::ANNEX_NUMBER)] = annex.number ? Value(*annex.number) : Value(nullptr);
        structural[key(family.number_key)] = !outside && number ? Value(*number) : Value(nullptr);
        result.push_back(with_metadata(
            element, tagged_metadata(std::move(meta), std::move(structural), document_metadata, TagOrder::StructureFirst)));
    });
    return result;
}

bool starts_split_circular_title(std::string_view t, Texts following) {
    static const re::PatternPtr kTitle = re::compile(R"(^SURAT\s+EDARAN\b)", re::IGNORECASE);
    static const re::PatternPtr kNumber = re::compile(R"(^(?:NOMOR|No\.)\s*:?\s*\S)", re::IGNORECASE);
    if (!kTitle->match(t)) return false;
    for (size_t i = 0; i < following.size() && i < 3; ++i)
        if (kNumber->match(following[i])) return true;
    return false;
}

}  // namespace

bool is_regulation_article_header(std::string_view raw) {
    std::string t = text::strip(raw);
    return voc::ARTICLE_HEADER_RE->match(t) || voc::ARTICLE_HEADER_PREFIX_RE->match(t) || voc::ARTICLE_ROMAN_RE->match(t);
}

bool is_point_header(std::string_view t) { return read_point_marker(t).has_value(); }
bool is_ordinal_header(std::string_view t) { return read_ordinal_marker(t).has_value(); }

Value tag_elements(const Value& elements, const RAZovivadidaVadaduMetadata& regulation_metadata) {
    bool is_amendment = regulation_metadata.is_amendment;
    Value result = Value::array();
    HierarchyContext hierarchy;
    AmendmentState amendment;
    ExplanationState explanation;
    AnnexState annex;
    bool tail = false;
    Value document_metadata = build_document_metadata(regulation_metadata);
    std::vector<std::string> texts = collect_content_texts(elements);
    std::vector<long long> later_header = later_body_header_index(texts, &is_regulation_article_header);
    // An annex-only file may set an image and its mastheads above its first annex heading.
    bool opening_lines_only = true;
    iter_content_elements(elements, result, document_metadata, [&](int index, const Value& element) {
        std::string t = text::strip(element_text(element));
        Value meta = element_metadata(element);
        Texts following = after(texts, index);
        if (voc::EXPLANATION_RE->match(t) || (tail && is_misread_explanation_heading(t)))
            explanation.reached_explanation = true;
        bool past_body = tail || explanation.reached_explanation;
        // A bare "LAMPIRAN I" in the body opens the annex only when no article header follows
        // before the closing, unless that header opens an attached document with an article 1
        // of its own.
        long long next_header = later_header[static_cast<size_t>(index)];
        open_annex_at_heading(t, annex,
                              {index, hierarchy.article_number.has_value(), past_body, opening_lines_only,
                               next_header >= 0},
                              [&] {
                                  return next_header >= 0 &&
                                         !opens_attached_document(texts[static_cast<size_t>(next_header)],
                                                                  hierarchy.article_number);
                              });
        opening_lines_only = opening_lines_only && is_opening_heading_line(t);
        Classified classified =
            classify_element(t, hierarchy, amendment, is_amendment, explanation, tail, annex, following);
        tail = classified.reached_enactment_tail;
        Value structural = build_structural_tags(classified.structure, hierarchy, amendment, explanation, is_amendment, annex);
        result.push_back(with_metadata(
            element, tagged_metadata(std::move(meta), std::move(structural), document_metadata, TagOrder::StructureFirst)));
    });
    return result;
}

Value tag_official_memorandum_elements(const Value& elements, const RAZovivadidaVadaduMetadata& regulation_metadata,
                                       std::optional<int> opens_at) {
    return tag_list_elements(kPointList, elements, regulation_metadata, opens_at);
}

Value tag_decision_elements(const Value& elements, const RAZovivadidaVadaduMetadata& regulation_metadata,
                            std::optional<int> opens_at) {
    return tag_list_elements(kDecisionList, elements, regulation_metadata, opens_at);
}

Value tag_instruction_elements(const Value& elements, const RAZovivadidaVadaduMetadata& regulation_metadata,
                               std::optional<int> opens_at) {
    return tag_list_elements(kInstructionList, elements, regulation_metadata, opens_at);
}

const Value& prefer_body_sections(const Value& tagged, const Value& alternative, RegulationStructure body_section) {
    std::string_view wanted = enum_value(body_section);
    for (const Value& element : alternative) {
        if (match_annex_heading(text::strip(element_text(element)))) return tagged;
        if (auto tag = element_tag(element); tag && *tag == wanted) return alternative;
    }
    return tagged;
}

namespace {

/// The tagging `prefer_body_sections` picks of `tagged` and the `alternative` that `tag_again`
/// makes. Every element's metadata is whole in a tagging, so only one is held at a time: a
/// tagging let go is made again when it is picked (tagging is a pure function of its input).
Value prefer_body_sections_of(Value tagged, const std::function<Value()>& tag_tagged,
                              const std::function<Value()>& tag_alternative, RegulationStructure body_section) {
    tagged = Value();
    Value alternative = tag_alternative();
    if (&prefer_body_sections(tagged, alternative, body_section) == &alternative) return alternative;
    alternative = Value();
    return tag_tagged();
}

}  // namespace

Value tag_decision_with_article_fallback(const Value& elements, const RAZovivadidaVadaduMetadata& regulation_metadata) {
    Value tagged = tag_decision_elements(elements, regulation_metadata);
    if (has_structure(tagged, Structure::DECISION_CLAUSE_HEADER)) return tagged;
    {
        // Without a retry the tagging itself stands in, and it opens no clause.
        std::optional<Value> recovered = retag_from_marker_runs(elements, regulation_metadata);
        if (recovered && has_structure(*recovered, Structure::DECISION_CLAUSE_HEADER)) return std::move(*recovered);
    }
    return prefer_body_sections_of(
        std::move(tagged), [&] { return tag_decision_elements(elements, regulation_metadata); },
        [&] { return tag_elements(elements, regulation_metadata); }, Structure::ARTICLE_HEADER);
}

Value tag_articles_with_decision_fallback(const Value& elements, const RAZovivadidaVadaduMetadata& regulation_metadata) {
    Value tagged = tag_elements(elements, regulation_metadata);
    if (has_structure(tagged, Structure::ARTICLE_HEADER)) return tagged;
    return prefer_body_sections_of(
        std::move(tagged), [&] { return tag_elements(elements, regulation_metadata); },
        [&] { return tag_decision_elements(elements, regulation_metadata); }, Structure::DECISION_CLAUSE_HEADER);
}

Value tag_by_legislation_type(const Value& elements, const RAZovivadidaVadaduMetadata& regulation_metadata) {
    const std::string& type = regulation_metadata.legislation_type;
    if (type == enum_value(LegislationType::SE)) return tag_official_memorandum_elements(elements, regulation_metadata);
    if (type == enum_value(LegislationType::KEP)) return tag_decision_with_article_fallback(elements, regulation_metadata);
    if (type == enum_value(LegislationType::INPRES)) return tag_instruction_elements(elements, regulation_metadata);
    return tag_articles_with_decision_fallback(elements, regulation_metadata);
}

Value retag_without_declaration(const Value& elements, const RAZovivadidaVadaduMetadata& regulation_metadata,
                                const Value& tagged) {
    std::optional<Value> retried = retag_from_marker_runs(elements, regulation_metadata);
    return retried ? std::move(*retried) : tagged;
}

std::optional<Value> retag_from_marker_runs(const Value& elements, const RAZovivadidaVadaduMetadata& regulation_metadata) {
    // The split copy is made only for a document with a marker run to tag from.
    std::vector<std::string> texts = presplit_content_texts(elements);
    const auto point_run = find_longest_marker_run(texts, &read_point_marker);
    const auto ordinal_run = find_longest_marker_run(texts, &read_ordinal_marker);
    if (!point_run && !ordinal_run) return std::nullopt;
    Value split = presplit_official_memorandum_inline_sub_points(elements);
    struct Candidate {
        std::string_view kind;
        Value tagged;
        int anchors;
    };
    std::vector<Candidate> candidates;
    if (const auto& start = point_run) {
        Value t = tag_official_memorandum_elements(split, regulation_metadata, *start);
        int anchors = count_structural_anchors(t);
        candidates.push_back({voc::POINT_MARKER_KIND, std::move(t), anchors});
    }
    if (const auto& start = ordinal_run) {
        Value t = regulation_metadata.legislation_type == enum_value(LegislationType::KEP)
                      ? tag_decision_elements(split, regulation_metadata, *start)
                      : tag_instruction_elements(split, regulation_metadata, *start);
        int anchors = count_structural_anchors(t);
        candidates.push_back({voc::ORDINAL_MARKER_KIND, std::move(t), anchors});
    }
    auto preferred = preferred_marker_kind(regulation_metadata.legislation_type);
    Candidate* best = nullptr;
    for (Candidate& c : candidates) {
        if (c.anchors == 0) continue;
        if (!best) {
            best = &c;
            continue;
        }
        std::pair<bool, int> key_c{preferred && c.kind == *preferred, c.anchors};
        std::pair<bool, int> key_best{preferred && best->kind == *preferred, best->anchors};
        if (key_c > key_best) best = &c;
    }
    if (!best) return std::nullopt;
    return std::move(best->tagged);
}

}  // namespace qavo_vodoziv::parser::id_regulation
