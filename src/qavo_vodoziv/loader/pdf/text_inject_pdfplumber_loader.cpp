// Table loader whose cell texts come from the PDFMiner word loader's words.

#include "qavo_vodoziv/loader/pdf/text_inject_pdfplumber_loader.hpp"

#include <map>

#include "qavo_vodoziv/loader/loader_utils.hpp"
#include "qavo_vodoziv/loader/pdf/detail/pdf_objects.hpp"
#include "qavo_vodoziv/loader/pdf/merge_utils.hpp"
#include "qavo_vodoziv/loader/pdf/pdfminer_loader.hpp"
#include "support/core/errors.hpp"
#include "support/json/markdown_table.hpp"
#include "support/json/pyfmt.hpp"

namespace qavo_vodoziv::loader::pdf {
namespace {

using model::Element;
using model::ElementList;
using qavo::support::pyfmt::round_half_even;

// A missing metadata object, a missing key or a null value counts as size 0, so such a word passes
// any non-negative threshold; a non-number raises TypeError.
double font_size_of(const Element& e) {
    const Value* v = e.metadata ? e.metadata->find("font_size") : nullptr;
    if (v == nullptr || v->is_null()) return 0;
    if (!v->is_number()) throw qavo::support::TypeError("font_size must be a number");
    return v->get<double>();
}

struct Word {
    std::string text;
    double cx, cy;  // centre point
};

// The order is whatever `bbox_to_coordinates` gives: `centre_inside` bounds x by entries 0 and 1,
// and y by entries 3 and 2.
std::vector<double> box_coords(const detail::CellBox& b) {
    auto c = bbox_to_coordinates({b[0], b[1], b[2], b[3]});
    return {static_cast<double>(c[0]), static_cast<double>(c[1]), static_cast<double>(c[2]), static_cast<double>(c[3])};
}

bool centre_inside(const Word& w, const std::vector<double>& box) {
    // Bounds are inclusive, so a centre on an edge shared by two cells goes to the earlier cell in
    // `table.cells`.
    return box[0] <= w.cx && w.cx <= box[1] && box[3] <= w.cy && w.cy <= box[2];
}

// Fills the grid's cells (column by column, top to bottom, skipping the positions a merged
// cell spans) with the words whose centre lies in them; answers the words left over.
std::vector<Word> inject_text(detail::ExtractedGrid& grid, const detail::FoundTable& table, std::vector<Word> pool) {
    const std::vector<double> table_box = box_coords(table.bbox);
    std::vector<std::vector<double>> cells;
    for (const auto& c : table.cells) cells.push_back(box_coords(c));
    std::vector<std::string> content(cells.size());
    std::vector<Word> remaining;
    // A word is tried against the cells only when its centre lies in the table's box, and it goes
    // to the first cell that holds its centre. Words are joined with single spaces in pool order.
    for (Word& w : pool) {
        bool taken = false;
        if (centre_inside(w, table_box)) {
            for (size_t i = 0; i < cells.size(); ++i) {
                if (!centre_inside(w, cells[i])) continue;
                content[i] += (content[i].empty() ? "" : " ") + w.text;
                taken = true;
                break;
            }
        }
        if (!taken) remaining.push_back(std::move(w));
    }
    // Texts replace what `extract_table` put in the present positions, column by column. In a full
    // 2×2 grid, contents 0 to 3 go to (r0,c0), (r1,c0), (r0,c1), (r1,c1). Positions beyond the
    // contents get "", and columns wider than row 0 are never filled.
    const size_t rows = grid.size(), cols = rows ? grid[0].size() : 0;
    size_t k = 0;
    for (size_t c = 0; c < cols; ++c)
        for (size_t r = 0; r < rows; ++r)
            if (c < grid[r].size() && grid[r][c].has_value()) grid[r][c] = k < content.size() ? content[k++] : std::string();
    return remaining;
}

}  // namespace

// Returns the most frequent font size; a missing key counts as 0. Only a strictly greater count
// replaces the best, so a tie goes to the size seen first: sizes 10, 12, 12, 10 give 10.
Value TextInjectPDFPlumberLoader::_get_paragraph_font_size(const ElementList& elements) const {
    std::vector<std::pair<Value, long long>> counts;
    for (const Element& e : elements) {
        const Value* v = e.metadata ? e.metadata->find("font_size") : nullptr;
        Value size = (v == nullptr) ? Value(0) : *v;
        auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& p) { return p.first == size; });
        if (it == counts.end())
            counts.emplace_back(size, 1);
        else
            ++it->second;
    }
    if (counts.empty()) return 0;
    const auto* best = &counts[0];
    for (const auto& p : counts)
        if (p.second > best->second) best = &p;
    return best->first;
}

ElementList TextInjectPDFPlumberLoader::_filter_outlier_elements(const ElementList& elements, double threshold) const {
    ElementList out;
    for (const Element& e : elements)
        if (font_size_of(e) <= threshold) out.push_back(e);
    return out;
}

Value TextInjectPDFPlumberLoader::load(const std::string& source, Value loaded_elements, const Kwargs& kwargs) {
    validate_file_extension(source, {"PDF"}, "Text Inject PDF Plumber Loader");
    const model::ElementMetadata base = create_base_element_metadata(metadata_source(source, kwargs), model::PDF);
    // The word loader reads the file itself, apart from the page reading below.
    const ElementList words = Element::from_list_dict(PDFMinerWordLoader().load(source));

    double threshold;
    const Value* given = kwargs.find("font_size_threshold");
    if (given != nullptr && !given->is_null()) {
        if (!given->is_number()) throw qavo::support::TypeError("font_size_threshold must be a number");
        threshold = given->get<double>();
    } else {
        Value paragraph = _get_paragraph_font_size(words);
        // Twice the most common size. A mode of 11 gives 22, so larger words, taken for headings,
        // are left out of the pool. A non-numeric mode gives 0, which keeps only words of size 0
        // or less.
        threshold = (paragraph.is_number() ? paragraph.get<double>() : 0.0) * 2;
    }

    // The pool, by page; words without a page number or complete coordinates are never placed.
    std::map<long long, std::vector<Word>> pool;
    for (const Element& e : _filter_outlier_elements(words, threshold)) {
        const Value* page = e.metadata->find("page_number");
        const Value* coords = e.metadata->find("coordinates");
        if (page == nullptr || !page->is_number_integer() || coords == nullptr || !coords->is_array() ||
            coords->size() != COORDINATES_LENGTH)
            continue;
        const Value& c = *coords;
        // The centre is the mean of entries 0 and 1, and the mean of entries 2 and 3. For example,
        // [100, 140, 700, 712] gives (120, 706).
        pool[page->get<long long>()].push_back(
            Word{e.text, (c[0].get<double>() + c[1].get<double>()) / 2, (c[2].get<double>() + c[3].get<double>()) / 2});
    }

    ElementList tables;
    detail::for_each_layout_page(source, [&](const detail::LayoutPage& page) {
        // Layout pages count from zero; the pool's keys are the words' page numbers, which this
        // matches by adding one.
        const int page_number = page.number + 1;
        const auto found = detail::find_tables(detail::plumber_shapes(page, /*drop_area_rects=*/false));
        if (found.empty()) return;
        const auto chars = detail::plumber_chars(page);
        for (const detail::FoundTable& table : found) {
            detail::ExtractedGrid grid = detail::extract_table(table, chars);
            // The words placed in this table leave the page's pool, so later tables on the same
            // page never receive them.
            pool[page_number] = inject_text(grid, table, std::move(pool[page_number]));
            TableGrid cleaned;
            for (const auto& row : grid) {
                std::vector<std::string> r;
                // Positions without a value, spanned by a merged cell, become "" so every row
                // keeps its width.
                for (const auto& cell : row) r.push_back(cell.value_or(""));
                cleaned.push_back(std::move(r));
            }
            TableGrid trimmed = trim_table_empty_cells(cleaned);
            if (trimmed.empty()) continue;  // an empty grid covers no text: nothing to place
            model::ElementMetadata m(base.source, base.source_type, base.loaded_datetime);
            // The table's own box gives the coordinates, while layout width and height come from
            // the page.
            m.set("coordinates", Value(bbox_to_coordinates({table.bbox[0], table.bbox[1], table.bbox[2], table.bbox[3]})));
            m.set("layout_width", round_half_even(page.width));
            m.set("layout_height", round_half_even(page.height));
            m.set("page_number", page_number);
            Value raw = Value::array();
            for (const auto& row : trimmed) raw.push_back(Value(row));
            m.set("raw_table", std::move(raw));
            tables.emplace_back(qavo::support::markdown::to_markdown(trimmed), model::TABLE, std::move(m));
        }
    },
                                 detail::load_options(source, "qavo_vodoziv.loader.pdf.text_inject_pdfplumber_loader", kwargs));
    return merge_tables_into_loaded(std::move(tables), loaded_elements, kwargs);
}

}  // namespace qavo_vodoziv::loader::pdf
