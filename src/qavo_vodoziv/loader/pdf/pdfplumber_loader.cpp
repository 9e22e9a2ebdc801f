// Ruled-table loader: tables of every page as Markdown with their cell grids.

#include "qavo_vodoziv/loader/pdf/pdfplumber_loader.hpp"

#include <algorithm>

#include "qavo_vodoziv/loader/loader_utils.hpp"
#include "qavo_vodoziv/loader/pdf/detail/pdf_objects.hpp"
#include "qavo_vodoziv/loader/pdf/merge_utils.hpp"
#include "qavo_vodoziv/loader/pdf/pdfminer_loader.hpp"
#include "support/markdown_table.hpp"
#include "support/pyfmt.hpp"

namespace qavo_vodoziv::loader::pdf {
namespace {

using qavo::support::pyfmt::round_half_even;

Value grid_value(const TableGrid& grid) {
    Value out = Value::array();
    for (const auto& row : grid) {
        Value r = Value::array();
        for (const auto& cell : row) r.push_back(cell);
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace

Value PDFPlumberLoader::load(const std::string& source, Value loaded_elements, const Kwargs& kwargs) {
    validate_file_extension(source, {"PDF"}, "PDF Plumber Loader");
    const model::ElementMetadata base = create_base_element_metadata(metadata_source(source, kwargs), model::PDF);
    ElementList tables;
    detail::for_each_layout_page(source, [&](const detail::LayoutPage& page) {
        const auto shapes = detail::plumber_shapes(page, /*drop_area_rects=*/true);
        const auto found = detail::find_tables(shapes);
        if (found.empty()) return;
        const auto chars = detail::plumber_chars(page);
        for (const detail::FoundTable& table : found) {
            TableGrid cleaned;
            for (const auto& row : detail::extract_table(table, chars)) {
                std::vector<std::string> r;
                for (const auto& cell : row) {
                    std::string c = cell.value_or("");
                    std::replace(c.begin(), c.end(), '\n', ' ');
                    r.push_back(std::move(c));
                }
                cleaned.push_back(std::move(r));
            }
            TableGrid trimmed = trim_table_empty_cells(cleaned);
            if (trimmed.empty()) continue;
            model::ElementMetadata m(base.source, base.source_type, base.loaded_datetime);
            auto coords = bbox_to_coordinates({table.bbox[0], table.bbox[1], table.bbox[2], table.bbox[3]});
            m.set("coordinates", Value(coords));
            m.set("layout_width", round_half_even(page.width));
            m.set("layout_height", round_half_even(page.height));
            m.set("page_number", page.number + 1);
            m.set("raw_table", grid_value(trimmed));
            tables.emplace_back(qavo::support::markdown::to_markdown(trimmed), model::TABLE, std::move(m));
        }
    },
                                 detail::load_options(source, "qavo_vodoziv.loader.pdf.pdfplumber_loader", kwargs));
    return merge_tables_into_loaded(std::move(tables), loaded_elements, kwargs);
}

}  // namespace qavo_vodoziv::loader::pdf
