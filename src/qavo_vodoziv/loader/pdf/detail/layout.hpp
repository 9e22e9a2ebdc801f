// Page layout analysis: characters grouped into text lines and text boxes, boxes put in
// reading order, with the grouping rules and default parameters of pdfminer.six.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace qavo_vodoziv::loader::pdf::detail {

/// One drawn character, in page coordinates with y growing upward.
struct LayoutGlyph {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    /// Rendered size (the box height for horizontal text).
    double size = 0;
    /// Text of the glyph; "(cid:N)" for a glyph the font maps to no character.
    std::string text;
    std::string fontname;
};

/// Layout parameters (pdfminer's LAParams defaults; vertical detection is off).
struct LayoutParams {
    double line_overlap = 0.5;
    double char_margin = 2.0;
    double line_margin = 0.5;
    double word_margin = 0.1;
    double boxes_flow = 0.5;
    /// Most pairs of lines compared while grouping lines into boxes (0: no bound). Text
    /// drawn over itself makes every line a neighbour of every other, and the pairs grow
    /// with the square of the lines; past the bound the analysis stops with LayoutTooDense.
    long long max_comparisons = 0;
};

/// The page needs more comparisons than `LayoutParams::max_comparisons` allows.
class LayoutTooDense : public std::runtime_error {
public:
    explicit LayoutTooDense(long long comparisons_allowed)
        : std::runtime_error("too dense to lay out"), limit(comparisons_allowed) {}
    long long limit;
};

/// An entry of a text line: a glyph (index into the analysed glyph list) or an inserted
/// separator (' ' between words, '\n' at the line end).
struct LineItem {
    int glyph = -1;
    char separator = 0;
    bool is_glyph() const { return glyph >= 0; }
};

struct TextLine {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::vector<LineItem> items;
};

struct TextBox {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    /// Lines from the top of the box downward.
    std::vector<TextLine> lines;
};

/// Result of analysing one page.
struct PageLayout {
    /// Text boxes in reading order (the boxes-flow hierarchy).
    std::vector<TextBox> boxes;
    /// Lines made only of white space; they belong to no box.
    std::vector<TextLine> blank_lines;
};

/// The order of `PageLayout::boxes`.
enum class BoxOrder {
    /// The boxes-flow reading order.
    reading,
    /// Top edge (y1) downward, then left edge (x0) rightward; boxes equal in both keep
    /// their reading order. The reading order is only computed when such ties exist.
    top_down,
};

/// Groups `glyphs` (drawing order) of a page whose box is `page_bbox` (x0, y0, x1, y1).
PageLayout analyze_layout(const std::vector<LayoutGlyph>& glyphs, const double page_bbox[4],
                          const LayoutParams& params = {}, BoxOrder box_order = BoxOrder::reading);

/// The boxes-flow reading order of `boxes` (indices into it) on a page whose box is
/// `page_bbox`: the closest pairs of boxes or groups with nothing between them are merged
/// first, ties broken by the order of `boxes`.
std::vector<int> reading_order(const std::vector<TextBox>& boxes, const double page_bbox[4],
                               const LayoutParams& params = {});

/// A line's text: glyph texts and separators, ending in "\n".
std::string line_text(const TextLine& line, const std::vector<LayoutGlyph>& glyphs);
/// A box's text: its lines' texts in order.
std::string box_text(const TextBox& box, const std::vector<LayoutGlyph>& glyphs);

}  // namespace qavo_vodoziv::loader::pdf::detail
