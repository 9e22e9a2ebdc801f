// Pages of a PDF after layout analysis, with their text boxes in the order the PDFMiner
// loaders read them (top edge downward, then left to right).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "qavo_vodoziv/loader/pdf/detail/layout.hpp"

namespace qavo_vodoziv::loader::pdf::detail {

struct AnalysedPage {
    int number = 0;  // zero-based
    double width = 0, height = 0;
    std::vector<LayoutGlyph> glyphs;
    /// Text boxes ordered by top edge (highest first), then left edge; ties keep the
    /// reading order of the analysis.
    std::vector<TextBox> boxes;
};

/// Analyses each page of the PDF at `path` in order and hands it to `fn`.
void for_each_analysed_page(const std::string& path, const std::function<void(AnalysedPage&)>& fn);

/// Sorts boxes by (-y1, x0), stable.
void sort_boxes_top_down(std::vector<TextBox>& boxes);

}  // namespace qavo_vodoziv::loader::pdf::detail
