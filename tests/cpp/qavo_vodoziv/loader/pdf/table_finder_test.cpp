// Ruled-table finding on synthetic lines and characters.

#include <gtest/gtest.h>

#include "qavo_vodoziv/loader/pdf/detail/table_finder.hpp"

namespace qavo_vodoziv::loader::pdf::detail {
namespace {

PlumberShape hline(double x0, double x1, double y) {
    PlumberShape s;
    s.kind = PlumberShape::Line;
    s.x0 = x0, s.x1 = x1, s.top = s.bottom = y;
    s.pts = {{x0, y}, {x1, y}};
    return s;
}
PlumberShape vline(double x, double top, double bottom) {
    PlumberShape s;
    s.kind = PlumberShape::Line;
    s.x0 = s.x1 = x, s.top = top, s.bottom = bottom;
    s.pts = {{x, top}, {x, bottom}};
    return s;
}
PlumberShape rect(double x0, double top, double x1, double bottom) {
    PlumberShape s;
    s.kind = PlumberShape::Rect;
    s.x0 = x0, s.x1 = x1, s.top = top, s.bottom = bottom, s.height = bottom - top;
    return s;
}
void word(std::vector<PlumberChar>& out, const std::string& text, double x, double top) {
    for (char c : text) {
        out.push_back(PlumberChar{x, x + 5, top, top + 10, std::string(1, c), true});
        x += 5;
    }
}

// A grid of `rows` x `cols` cells of 100 x 20 at (50, 100), drawn with lines whose ends
// are slightly off (snapping and joining must mend them).
std::vector<PlumberShape> grid(int rows, int cols) {
    std::vector<PlumberShape> s;
    for (int r = 0; r <= rows; ++r) s.push_back(hline(50 + (r % 2), 50 + 100 * cols - 1, 100 + 20 * r + (r % 2) * 0.8));
    for (int c = 0; c <= cols; ++c) s.push_back(vline(50 + 100 * c + (c % 2) * 1.2, 100, 100 + 20 * rows));
    return s;
}

TEST(TableFinder, FindsCellsOfAGridDespiteSmallGaps) {
    auto tables = find_tables(grid(2, 3));
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0].cells.size(), 6u);
    // Ordered by (x0, top): column by column.
    EXPECT_LT(tables[0].cells[0][1], tables[0].cells[1][1]);
    EXPECT_EQ(tables[0].cells[0][0], tables[0].cells[1][0]);
    EXPECT_NEAR(tables[0].bbox[0], 50, 1.0);
    EXPECT_NEAR(tables[0].bbox[3], 140, 1.0);
}

TEST(TableFinder, ExtractsCellTextByCharacterCentre) {
    std::vector<PlumberChar> chars;
    word(chars, "Name", 55, 105);
    word(chars, "Qty", 155, 105);
    word(chars, "Apple", 55, 125);
    word(chars, "3", 165, 125);
    word(chars, "two", 255, 122);
    word(chars, "x", 152, 125);  // centre 154.5 lies in the second column, left of "3"
    auto tables = find_tables(grid(2, 3));
    ASSERT_EQ(tables.size(), 1u);
    ExtractedGrid g = extract_table(tables[0], chars);
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(*g[0][0], "Name");
    EXPECT_EQ(*g[0][1], "Qty");
    EXPECT_EQ(*g[0][2], "");
    EXPECT_EQ(*g[1][0], "Apple");
    EXPECT_EQ(*g[1][1], "x 3");
    EXPECT_EQ(*g[1][2], "two");
}

TEST(TableFinder, MergedCellLeavesNullPositions) {
    // Two rows; the first row's middle border is missing, so its cell spans two columns.
    std::vector<PlumberShape> s = {hline(0, 200, 0), hline(0, 200, 20), hline(0, 200, 40), vline(0, 0, 40),
                                   vline(100, 20, 40), vline(200, 0, 40)};
    auto tables = find_tables(s);
    ASSERT_EQ(tables.size(), 1u);
    ExtractedGrid g = extract_table(tables[0], {});
    ASSERT_EQ(g.size(), 2u);
    ASSERT_EQ(g[0].size(), 2u);
    EXPECT_TRUE(g[0][0].has_value());
    EXPECT_FALSE(g[0][1].has_value());
    EXPECT_TRUE(g[1][1].has_value());
}

TEST(TableFinder, RectangleSidesAndSeparateTables) {
    // Two tables made of rectangles (cells as boxes), far apart; the lower one is found second.
    std::vector<PlumberShape> s = {rect(0, 500, 50, 520), rect(50, 500, 100, 520), rect(0, 0, 50, 20), rect(50, 0, 100, 20)};
    auto tables = find_tables(s);
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0].bbox[1], 0);
    EXPECT_EQ(tables[1].bbox[1], 500);
}

TEST(TableFinder, SingleCellAndShortLinesAreNoTable) {
    EXPECT_TRUE(find_tables(grid(1, 1)).empty());
    EXPECT_TRUE(find_tables({hline(0, 2, 0), hline(0, 2, 2), vline(0, 0, 2), vline(2, 0, 2)}).empty());
    EXPECT_TRUE(find_tables({}).empty());
}

TEST(TableFinder, WordsSplitAtGapsAndBlanks) {
    std::vector<PlumberChar> chars;
    word(chars, "ab", 0, 0);
    word(chars, "cd", 14, 0);  // gap 4 > 3
    word(chars, "e f", 30, 0);
    EXPECT_EQ(extract_text(chars), "ab cd e f");
    word(chars, "next", 0, 20);  // a line further down
    EXPECT_EQ(extract_text(chars), "ab cd e f\nnext");
}

}  // namespace
}  // namespace qavo_vodoziv::loader::pdf::detail
