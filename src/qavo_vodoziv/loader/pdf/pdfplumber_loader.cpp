// Ruled-table loader: tables of every page as Markdown with their cell grids.

#include "qavo_vodoziv/loader/pdf/pdfplumber_loader.hpp"

#include "qavo_vodoziv/loader/loader_utils.hpp"
#include "qavo_vodoziv/loader/pdf/detail/page_tables.hpp"
#include "qavo_vodoziv/loader/pdf/detail/pdf_objects.hpp"
#include "qavo_vodoziv/loader/pdf/merge_utils.hpp"
#include "qavo_vodoziv/loader/pdf/pdfminer_loader.hpp"
#include "qavo_vodoziv/loader/pdf/table_reading.hpp"
#include "support/json/markdown_table.hpp"
#include "support/json/pyfmt.hpp"

namespace qavo_vodoziv::loader::pdf {
namespace {

using qavo::support::pyfmt::round_half_even;

// Copies the cells as they are into an array of row arrays for "raw_table".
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

ElementList PDFPlumberLoader::read_tables(const std::string& source, const Kwargs& kwargs, bool* shared) {
    const model::ElementMetadata base = create_base_element_metadata(metadata_source(source, kwargs), model::PDF);
    const auto options = detail::load_options(source, "qavo_vodoziv.loader.pdf.pdfplumber_loader", kwargs);
    ElementList tables;
    auto add_page = [&](const detail::PageTables& page) {
        for (const detail::PageTable& table : page.tables) {
            // Each table gets fresh metadata holding only the base source, type and load time.
            model::ElementMetadata m(base.source, base.source_type, base.loaded_datetime);
            // The table's bounding box is converted into the coordinate form used by the other
            // elements' metadata.
            auto coords = bbox_to_coordinates({table.bbox[0], table.bbox[1], table.bbox[2], table.bbox[3]});
            m.set("coordinates", Value(coords));
            m.set("layout_width", round_half_even(page.width));
            m.set("layout_height", round_half_even(page.height));
            m.set("page_number", page.number + 1);
            m.set("raw_table", grid_value(table.grid));
            // The element text is the grid written as a Markdown table.
            tables.emplace_back(qavo::support::markdown::to_markdown(table.grid), model::TABLE, std::move(m));
        }
    };
    // take() gives the tables only when the text loader read this same file under the same limits;
    // otherwise the file is read here.
    auto taken = table_reading_ ? table_reading_->take(source, options->limits) : std::nullopt;
    if (shared != nullptr) *shared = taken.has_value();
    if (taken) {
        for (const detail::PageTables& page : *taken) {
            // A page that failed during the shared reading rethrows its error. Tables gathered so
            // far are lost with the throw.
            if (page.error) std::rethrow_exception(page.error);
            add_page(page);
        }
    } else {
        // The own reading finds each layout page's tables directly and never records an error.
        detail::for_each_layout_page(
            source,
            [&](const detail::LayoutPage& page) {
                add_page(detail::PageTables{page.number, page.width, page.height, detail::find_page_tables(page), nullptr});
            },
            options);
    }
    return tables;
}

Value PDFPlumberLoader::load(const std::string& source, Value loaded_elements, const Kwargs& kwargs) {
    validate_file_extension(source, {"PDF"}, "PDF Plumber Loader");
    bool shared = false;
    // `shared` tells load whether the tables came from the text loader's reading.
    ElementList tables = read_tables(source, kwargs, &shared);
    // The text loader's elements as they came: with no table to merge, the merge would give
    // them back unchanged.
    if (shared && tables.empty() && loaded_elements.is_array()) return loaded_elements;
    // Tables are merged into the earlier elements by page and coordinates.
    return merge_tables_into_loaded(std::move(tables), loaded_elements, kwargs);
}

ElementList PDFPlumberLoader::load_records(const std::string& source, ElementList loaded_elements,
                                           const Kwargs& kwargs) {
    validate_file_extension(source, {"PDF"}, "PDF Plumber Loader");
    ElementList tables = read_tables(source, kwargs);
    // With no earlier elements the tables come back alone; with no tables the earlier elements
    // come back unchanged. Only when both are present are they merged.
    if (loaded_elements.empty()) return tables;
    if (tables.empty()) return loaded_elements;
    return merge_loaded_elements_by_coordinates(tables, loaded_elements, kwargs);
}

}  // namespace qavo_vodoziv::loader::pdf
