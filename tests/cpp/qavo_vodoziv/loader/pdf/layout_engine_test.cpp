// Layout analysis on synthetic characters: lines, word gaps, boxes and reading order.

#include <gtest/gtest.h>

#include "qavo_vodoziv/loader/pdf/detail/layout.hpp"

namespace qavo_vodoziv::loader::pdf::detail {
namespace {

// A run of 10-point characters, 6 points apart, starting at (x, y).
void put(std::vector<LayoutGlyph>& g, const std::string& text, double x, double y, double advance = 6) {
    for (char c : text) {
        // Each glyph is 5 points wide and 10 tall from its (x, y) corner, with size 10 and font
        // "F". At the default advance of 6, neighbouring glyphs sit 1 point apart.
        g.push_back(LayoutGlyph{x, y, x + 5, y + 10, 10, std::string(1, c), "F"});
        x += advance;
    }
}

std::vector<std::string> texts(const PageLayout& layout, const std::vector<LayoutGlyph>& g) {
    std::vector<std::string> out;
    // box_text is handed the same glyph list the layout was built from, alongside each box.
    for (const TextBox& b : layout.boxes) out.push_back(box_text(b, g));
    return out;
}

// The page box passed to every analyze_layout call here, 612 by 792.
const double kPage[4] = {0, 0, 612, 792};

TEST(LayoutEngine, GroupsCloseLinesIntoOneBoxWithLineEnds) {
    std::vector<LayoutGlyph> g;
    put(g, "Hello", 72, 700);
    put(g, "World", 72, 688);
    // Hello spans y 700 to 710 and World spans 688 to 698, a gap of only 2. So one box is expected
    // to cover 688 to 710, with each line ending in a newline.
    PageLayout layout = analyze_layout(g, kPage);
    EXPECT_EQ(texts(layout, g), std::vector<std::string>{"Hello\nWorld\n"});
    EXPECT_DOUBLE_EQ(layout.boxes[0].y0, 688);
    EXPECT_DOUBLE_EQ(layout.boxes[0].y1, 710);
}

TEST(LayoutEngine, InsertsSpaceAtWordGapAndSplitsFarCharacters) {
    std::vector<LayoutGlyph> g;
    put(g, "ab", 72, 700);
    put(g, "cd", 72 + 12 + 3, 700);  // gap of 4 > 0.1 * 10: a space, same line
    put(g, "far", 300, 700);         // gap far beyond 2 * width: another line and box
    PageLayout layout = analyze_layout(g, kPage);
    EXPECT_EQ(texts(layout, g), (std::vector<std::string>{"ab cd\n", "far\n"}));
}

TEST(LayoutEngine, DistantLinesMakeSeparateBoxesTopFirst) {
    std::vector<LayoutGlyph> g;
    put(g, "lower", 72, 400);
    put(g, "upper", 72, 700);
    PageLayout layout = analyze_layout(g, kPage);
    // upper is added last but must come first, so boxes are expected top down, the higher y first.
    EXPECT_EQ(texts(layout, g), (std::vector<std::string>{"upper\n", "lower\n"}));
}

TEST(LayoutEngine, ReadsColumnsLeftColumnFirst) {
    std::vector<LayoutGlyph> g;
    // Two columns of three lines; the right column's glyphs are drawn first.
    for (int i = 0; i < 3; ++i) put(g, "right" + std::to_string(i), 350, 700 - 12 * i);
    for (int i = 0; i < 3; ++i) put(g, "left" + std::to_string(i), 72, 700 - 12 * i);
    PageLayout layout = analyze_layout(g, kPage);
    EXPECT_EQ(texts(layout, g), (std::vector<std::string>{"left0\nleft1\nleft2\n", "right0\nright1\nright2\n"}));
}

TEST(LayoutEngine, BlankLinesBelongToNoBox) {
    std::vector<LayoutGlyph> g;
    // Three spaces make a line with no visible text. It is expected in blank_lines, not as a box.
    put(g, "   ", 72, 500);
    put(g, "text", 72, 700);
    PageLayout layout = analyze_layout(g, kPage);
    EXPECT_EQ(texts(layout, g), std::vector<std::string>{"text\n"});
    EXPECT_EQ(layout.blank_lines.size(), 1u);
}

TEST(LayoutEngine, DifferentHeightsStaySeparateBoxes) {
    std::vector<LayoutGlyph> g;
    put(g, "Title", 72, 700);
    // The title is made 24 high and size 24, while the body stays 10. The title's bottom at 700 is
    // only 2 above the body's top at 698, as close as in the first test, yet two boxes are
    // expected.
    for (auto& c : g) c.y1 = c.y0 + 24, c.size = 24;
    put(g, "body", 72, 688);
    PageLayout layout = analyze_layout(g, kPage);
    EXPECT_EQ(layout.boxes.size(), 2u);
}

TEST(LayoutEngine, EmptyPageHasNoBoxes) {
    // No glyphs at all gives no boxes rather than an error.
    EXPECT_TRUE(analyze_layout({}, kPage).boxes.empty());
}

}  // namespace
}  // namespace qavo_vodoziv::loader::pdf::detail
