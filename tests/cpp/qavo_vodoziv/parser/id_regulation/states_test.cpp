// The tagging records' defaults and shared transitions.
#include <gtest/gtest.h>

#include "qavo_vodoziv/parser/id_regulation/states.hpp"

namespace reg = qavo_vodoziv::parser::id_regulation;

namespace {

// Setting one collecting flag is enough to count as collecting a title. stop_title_collection
// clears the flags but keeps the part title text gathered so far. reset_subparagraph clears only
// the subparagraph number. reset_paragraph clears the paragraph number and leaves the paragraph
// title flag set.
TEST(States, TitleCollectionAndResets) {
    reg::HierarchyContext h;
    EXPECT_FALSE(reg::is_collecting_title(h));
    h.collecting_subparagraph_title = true;
    EXPECT_TRUE(reg::is_collecting_title(h));
    h.collecting_part_title = true;
    h.part_title_parts = {"Pengawasan"};
    reg::stop_title_collection(h);
    EXPECT_FALSE(reg::is_collecting_title(h));
    EXPECT_EQ(h.part_title_parts.size(), 1u);
    h.paragraph_number = "2";
    h.subparagraph_number = "1";
    h.collecting_paragraph_title = true;
    reg::reset_subparagraph(h);
    EXPECT_EQ(h.paragraph_number, "2");
    EXPECT_EQ(h.subparagraph_number, std::nullopt);
    reg::reset_paragraph(h);
    EXPECT_EQ(h.paragraph_number, std::nullopt);
    EXPECT_TRUE(h.collecting_paragraph_title);
}

// Clearing an item returns the operation, target, group level, number, title parts and group-title
// flag to their defaults. It keeps in_article_i, reached_first_roman, skipping_tetap and the item
// number. The whole struct is compared at once, so every field is checked.
TEST(States, ClearingAnItemKeepsItsNumberAndTheTetapFlag) {
    reg::AmendmentState a;
    a.in_article_i = a.reached_first_roman = a.skipping_tetap = a.collecting_group_title = true;
    a.amendment_item_number = 4;
    a.amendment_operation = reg::AmendmentOperation::INSERT;
    a.amendment_target = "6A";
    a.group_level = reg::AmendmentGroupLevel::PART;
    a.group_number = "1";
    a.group_title_parts = {"x"};
    reg::clear_amendment_item_context(a);
    reg::AmendmentState expected;
    expected.in_article_i = expected.reached_first_roman = expected.skipping_tetap = true;
    expected.amendment_item_number = 4;
    EXPECT_EQ(a, expected);
}

// Recording 3 and then 2 does not open a nested run. After starting at 1, the seen set holds only
// 1, and clearing empties it and ends the run.
TEST(States, NestedAngkaRuns) {
    reg::ExplanationState e;
    reg::record_nested_angka(e, 3);
    EXPECT_FALSE(e.in_nested_angka);
    reg::record_nested_angka(e, 2);
    reg::start_nested_angka(e, 1);
    EXPECT_TRUE(e.in_nested_angka);
    EXPECT_EQ(e.nested_angka_seen, (std::set<int>{1}));
    reg::clear_nested_angka(e);
    EXPECT_FALSE(e.in_nested_angka);
    EXPECT_TRUE(e.nested_angka_seen.empty());
}

}  // namespace
