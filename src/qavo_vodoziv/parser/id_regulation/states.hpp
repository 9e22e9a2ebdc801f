// The mutable records a regulation tagging walk keeps while it recognises headings, amendment
// items, the elucidation, list items and annexes, with the transitions several places share.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qavo_vodoziv/utils/id_regulation/id_regulation_constants.hpp"

namespace qavo_vodoziv::parser::id_regulation {

using utils::id_regulation::AmendmentGroupLevel;
using utils::id_regulation::AmendmentOperation;

/// Position in the document's own hierarchy (BAB, Bagian, Paragraf, Subparagraf, Pasal).
struct HierarchyContext {
    std::optional<std::string> chapter_number;
    std::optional<std::string> chapter_title;
    std::vector<std::string> chapter_title_parts;
    std::optional<std::string> part_number;
    std::optional<std::string> part_title;
    std::vector<std::string> part_title_parts;
    std::optional<std::string> paragraph_number;
    std::optional<std::string> paragraph_title;
    std::vector<std::string> paragraph_title_parts;
    std::optional<std::string> subparagraph_number;
    std::optional<std::string> subparagraph_title;
    std::vector<std::string> subparagraph_title_parts;
    std::optional<std::string> article_number;
    bool collecting_chapter_title = false;
    bool collecting_part_title = false;
    bool collecting_paragraph_title = false;
    bool collecting_subparagraph_title = false;
    /// Set by the first article header of the pass and never cleared: before it, a closing
    /// formula or gazette header opens the enactment tail only when no article header follows
    /// before an annex heading.
    bool reached_first_article = false;
    /// The number of the most recent article header, kept across section headings: the
    /// sequence by which a heading the text layer damaged is read.
    std::optional<std::string> last_article_number;
    bool operator==(const HierarchyContext&) const = default;
};

/// The amending article (Pasal I) of an amending regulation and its numbered items.
struct AmendmentState {
    bool in_article_i = false;
    bool reached_first_roman = false;
    std::optional<int> amendment_item_number;
    std::optional<AmendmentOperation> amendment_operation;
    std::optional<std::string> amendment_target;
    bool skipping_tetap = false;
    std::optional<AmendmentGroupLevel> group_level;
    std::optional<std::string> group_number;
    std::optional<std::string> group_title;
    std::optional<std::string> group_parent_chapter_number;
    std::optional<std::string> group_parent_part_number;
    std::optional<std::string> group_parent_paragraph_number;
    std::vector<std::string> group_title_parts;
    bool collecting_group_title = false;
    bool operator==(const AmendmentState&) const = default;
};

/// The elucidation (PENJELASAN): its general part and its article-by-article part.
struct ExplanationState {
    bool reached_explanation = false;
    bool in_pasal_demi_pasal = false;
    std::optional<std::string> article_number;
    std::optional<std::string> amendment_roman;
    std::optional<int> amendment_item_number;
    std::optional<std::string> amendment_target;
    bool amendment_item_inline_body = false;
    bool in_nested_angka = false;
    std::set<int> nested_angka_seen;
    bool operator==(const ExplanationState&) const = default;
};

/// The top-level points of a circular.
struct PointState {
    bool seen_title = false;
    std::optional<std::string> point_number;
    /// The roman section ("II") of a circular divided into sections, whose points number
    /// afresh: the point numbers then read "II.3".
    std::optional<std::string> section;
    bool operator==(const PointState&) const = default;
};

/// The clause list (Diktum) of a decision.
struct DecisionState {
    bool seen_declaration = false;
    std::optional<std::string> clause_number;
    bool operator==(const DecisionState&) const = default;
};

/// The instruction list of a presidential instruction.
struct InstructionState {
    bool seen_declaration = false;
    std::optional<std::string> instruction_number;
    bool operator==(const InstructionState&) const = default;
};

/// The annex (LAMPIRAN) sections: once reached, the rest of the document is annex.
struct AnnexState {
    bool reached = false;
    bool is_header = false;
    std::optional<std::string> number;
    bool operator==(const AnnexState&) const = default;
};

/// Ends every title collection; gathered lines stay.
void stop_title_collection(HierarchyContext& hier);
/// True while a title of any level is being gathered.
bool is_collecting_title(const HierarchyContext& hier);
/// Clears the subparagraph number, title and gathered lines.
void reset_subparagraph(HierarchyContext& hier);
/// Clears the paragraph (and with it the subparagraph) number, title and gathered lines.
void reset_paragraph(HierarchyContext& hier);
/// Clears the operation, target and targeted group of the current item; the item number and
/// the tetap flag stay for the caller to set.
void clear_amendment_item_context(AmendmentState& amendment_state);
/// Starts a nested Angka run holding `item_number` alone.
void start_nested_angka(ExplanationState& explanation, int item_number);
/// Adds `item_number` to the current nested run.
void record_nested_angka(ExplanationState& explanation, int item_number);
/// Ends the nested run.
void clear_nested_angka(ExplanationState& explanation);

}  // namespace qavo_vodoziv::parser::id_regulation
