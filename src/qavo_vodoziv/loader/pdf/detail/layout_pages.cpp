// Pages of a PDF after layout analysis.

#include "qavo_vodoziv/loader/pdf/detail/layout_pages.hpp"

#include <algorithm>

#include "qavo_vodoziv/loader/pdf/detail/pdf_objects.hpp"

namespace qavo_vodoziv::loader::pdf::detail {

void sort_boxes_top_down(std::vector<TextBox>& boxes) {
    std::stable_sort(boxes.begin(), boxes.end(), [](const TextBox& a, const TextBox& b) {
        if (a.y1 != b.y1) return a.y1 > b.y1;
        return a.x0 < b.x0;
    });
}

void for_each_analysed_page(const std::string& path, const std::function<void(AnalysedPage&)>& fn) {
    for_each_layout_page(path, [&](const LayoutPage& page) {
        AnalysedPage out;
        out.number = page.number;
        out.width = page.width;
        out.height = page.height;
        out.glyphs = layout_glyphs(page);
        const double bbox[4] = {0, 0, page.width, page.height};
        out.boxes = analyze_layout(out.glyphs, bbox, {}, BoxOrder::top_down).boxes;
        fn(out);
    });
}

}  // namespace qavo_vodoziv::loader::pdf::detail
