// Shared transitions of the regulation tagging records.
#include "qavo_vodoziv/parser/id_regulation/states.hpp"

namespace qavo_vodoziv::parser::id_regulation {

// Clears only the four flags, leaving gathered parts and any title already set, so
// `is_collecting_title` answers false right after this call.
void stop_title_collection(HierarchyContext& hier) {
    hier.collecting_chapter_title = false;
    hier.collecting_part_title = false;
    hier.collecting_paragraph_title = false;
    hier.collecting_subparagraph_title = false;
}

// Only the four hierarchy flags count; the amendment group's `collecting_group_title` is not read
// here.
bool is_collecting_title(const HierarchyContext& hier) {
    return hier.collecting_chapter_title || hier.collecting_part_title || hier.collecting_paragraph_title ||
           hier.collecting_subparagraph_title;
}

// Chapter, part and paragraph stay, and `collecting_subparagraph_title` is left as it was.
void reset_subparagraph(HierarchyContext& hier) {
    hier.subparagraph_number.reset();
    hier.subparagraph_title.reset();
    hier.subparagraph_title_parts.clear();
}

// `reset_subparagraph` runs as well, so moving to a new paragraph also drops the subparagraph
// under the old one; chapter and part stay.
void reset_paragraph(HierarchyContext& hier) {
    hier.paragraph_number.reset();
    hier.paragraph_title.reset();
    hier.paragraph_title_parts.clear();
    reset_subparagraph(hier);
}

// Leaves `in_article_i`, `reached_first_roman`, `amendment_item_number` and `skipping_tetap`
// untouched.
void clear_amendment_item_context(AmendmentState& s) {
    s.amendment_operation.reset();
    s.amendment_target.reset();
    s.group_level.reset();
    s.group_number.reset();
    s.group_title.reset();
    s.group_parent_chapter_number.reset();
    s.group_parent_part_number.reset();
    s.group_parent_paragraph_number.reset();
    s.group_title_parts.clear();
    s.collecting_group_title = false;
}

void start_nested_angka(ExplanationState& explanation, int item_number) {
    explanation.in_nested_angka = true;
    // Assigning a one-member set drops the numbers of any earlier run: a set of {1, 2, 3} becomes
    // {4} after `start_nested_angka(…, 4)`.
    explanation.nested_angka_seen = {item_number};
}

void record_nested_angka(ExplanationState& explanation, int item_number) {
    // A number already in the run is ignored by the set, and `in_nested_angka` is not set here.
    explanation.nested_angka_seen.insert(item_number);
}

void clear_nested_angka(ExplanationState& explanation) {
    explanation.in_nested_angka = false;
    explanation.nested_angka_seen.clear();
}

}  // namespace qavo_vodoziv::parser::id_regulation
