// The per-element classifiers of the regulation taggers: chapters, parts, paragraphs and
// articles with amendment items and the elucidation; points, decision clauses and instructions;
// and the structural metadata an element of the chapter-and-article family carries.
#pragma once

#include <optional>
#include <string_view>

#include "qavo_vodoziv/parser/id_regulation/states.hpp"
#include "qavo_vodoziv/parser/id_regulation/tagging_types.hpp"
#include "support/regex/pyre.hpp"

namespace qavo_vodoziv::parser::id_regulation {

/// A classifier's answer for one element.
struct Classified {
    RegulationStructure structure;  ///< the element's tag
    bool reached_enactment_tail;    ///< carried by the caller into the next element
};

// ---- chapter-and-article family ----

/// The tag of one element (stripped text) of a chapter-and-article regulation; updates the
/// pass's records in place. `following_texts` are the stripped texts of the later content
/// elements (the elucidation looks ahead into them).
Classified classify_element(std::string_view text, HierarchyContext& hierarchy, AmendmentState& amendment_state,
                            bool is_amendment, ExplanationState& explanation, bool reached_enactment_tail,
                            const AnnexState& annex, Texts following_texts = {});
std::optional<RegulationStructure> classify_hierarchy_header(std::string_view text, HierarchyContext& hierarchy);
std::optional<RegulationStructure> collect_section_title(std::string_view text, HierarchyContext& hierarchy);
/// `following_texts` are the stripped texts of the later content elements: a damaged first
/// heading is read by the one after it.
std::optional<RegulationStructure> classify_article_header(std::string_view text, HierarchyContext& hierarchy,
                                                           AmendmentState& amendment_state, bool is_amendment,
                                                           Texts following_texts = {});
RegulationStructure classify_numeric_article_header(const qavo::support::pyre::Match& article_match,
                                                    HierarchyContext& hierarchy, AmendmentState& amendment_state,
                                                    bool is_amendment,
                                                    const std::optional<std::string>& number = std::nullopt);
/// The same for an article header whose number `target` is already read.
RegulationStructure classify_numeric_article_header(const std::string& target, HierarchyContext& hierarchy,
                                                    AmendmentState& amendment_state, bool is_amendment);

/// An element inside the amending article "Pasal I" that no article header rule claimed.
/// `next_text` is the stripped text of the next content element: a numbered directive whose
/// sentence goes on there is read with it.
Classified handle_amendment_item(std::string_view text, AmendmentState& amendment_state,
                                 std::optional<std::string_view> next_text = std::nullopt);

// ---- elucidation ----

RegulationStructure classify_explanation_element(std::string_view text, ExplanationState& explanation,
                                                 bool is_amendment, Texts following_texts = {});
RegulationStructure classify_amendment_explanation_element(std::string_view text, ExplanationState& explanation,
                                                           Texts following_texts = {});
RegulationStructure classify_bare_explanation_angka(int item_number, ExplanationState& explanation,
                                                    Texts following_texts);
RegulationStructure classify_roman_article_in_explanation(const std::string& roman, ExplanationState& explanation);
RegulationStructure explanation_body_or_section(const ExplanationState& explanation);
/// Whether an Angka marker stays body of the resolved target (starts or extends the nested run
/// when it does). `following_text` is nothing when there is no look-ahead.
bool is_nested_number_in_resolved_target(ExplanationState& explanation, const std::optional<std::string>& following_text,
                                         int item_number);
bool continues_nested_angka_run(const ExplanationState& explanation, std::string_view following_text, int item_number);

// ---- structural metadata ----

/// The tag and the 23 per-element structural entries of a chapter-and-article element.
Value build_structural_tags(RegulationStructure reg_structure, const HierarchyContext& hier,
                            const AmendmentState& amend, const ExplanationState& expl, bool is_amendment,
                            const AnnexState& annex);

// ---- points, decision clauses and instructions ----

Classified classify_official_memorandum_element(std::string_view text, PointState& point, bool reached_enactment_tail,
                                                const AnnexState& annex);
Classified classify_decision_element(std::string_view text, DecisionState& decision, bool reached_enactment_tail,
                                     const AnnexState& annex);
Classified classify_instruction_element(std::string_view text, InstructionState& instruction,
                                        bool reached_enactment_tail, const AnnexState& annex);

}  // namespace qavo_vodoziv::parser::id_regulation
