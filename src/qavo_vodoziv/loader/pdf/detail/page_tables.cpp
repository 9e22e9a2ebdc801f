// The ruled tables of one page (see page_tables.hpp).
#include "qavo_vodoziv/loader/pdf/detail/page_tables.hpp"

#include <algorithm>

#include "qavo_vodoziv/loader/pdf/detail/pdf_objects.hpp"

namespace qavo_vodoziv::loader::pdf::detail {

// Tables are found from the page's painted lines and thin rectangles only, since larger filled
// rectangles are left out at the source. The characters are gathered only once a table has been
// found.
std::vector<PageTable> find_page_tables(const LayoutPage& page) {
    const auto shapes = plumber_shapes(page, /*drop_area_rects=*/true);
    const auto found = find_tables(shapes);
    if (found.empty()) return {};
    const auto chars = plumber_chars(page);
    std::vector<PageTable> out;
    for (const FoundTable& table : found) {
        TableGrid cleaned;
        for (const auto& row : extract_table(table, chars)) {
            std::vector<std::string> r;
            for (const auto& cell : row) {
                // A cell with no value becomes an empty string, and its line breaks become spaces,
                // so each row keeps one string per column.
                std::string c = cell.value_or("");
                std::replace(c.begin(), c.end(), '\n', ' ');
                r.push_back(std::move(c));
            }
            cleaned.push_back(std::move(r));
        }
        TableGrid trimmed = trim_table_empty_cells(cleaned);
        // A table whose cells were all empty trims to nothing and is not reported.
        if (trimmed.empty()) continue;
        out.push_back(PageTable{{table.bbox[0], table.bbox[1], table.bbox[2], table.bbox[3]}, std::move(trimmed)});
    }
    return out;
}

}  // namespace qavo_vodoziv::loader::pdf::detail
