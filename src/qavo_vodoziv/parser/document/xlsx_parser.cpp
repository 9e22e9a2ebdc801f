// XLSX parser.
#include "qavo_vodoziv/parser/document/xlsx_parser.hpp"

#include "qavo_vodoziv/model/element.hpp"
#include "qavo_vodoziv/parser/document/detail/metadata_read.hpp"
#include "support/core/errors.hpp"
#include "support/json/markdown_table.hpp"
#include "support/text/text.hpp"
#include "support/json/pyfmt.hpp"

namespace qavo_vodoziv::parser::document {
namespace {

namespace text = qavo::support::text;
using model::Element;
using model::ElementList;

// Only the empty string is empty; a cell holding a space is kept. Non-string cells never get here
// because check_grid runs first.
bool is_empty_cell(const Value& cell) { return cell.is_string() && cell.get_ref<const std::string&>().empty(); }

// A row with no cells at all counts as empty.
bool is_empty_row(const Value& row) {
    for (const auto& cell : row)
        if (!is_empty_cell(cell)) return false;
    return true;
}

/// Checks that a grid is a list of rows of cell strings.
void check_grid(const Value& raw_table) {
    // A null or missing grid raises the same AttributeError message that parse uses for a missing
    // key.
    if (raw_table.is_null())
        throw qavo::support::AttributeError("table element has no 'raw_table' to trim");
    if (!raw_table.is_array())
        throw qavo::support::TypeError("raw_table must be a list of rows, not '" + qavo::support::pyfmt::type_name(raw_table) + "'");
    for (const auto& row : raw_table) {
        if (!row.is_array())
            throw qavo::support::TypeError("raw_table rows must be lists, not '" + qavo::support::pyfmt::type_name(row) + "'");
        for (const auto& cell : row)
            if (!cell.is_string())
                throw qavo::support::TypeError("raw_table cells must be strings, not '" + qavo::support::pyfmt::type_name(cell) + "'");
    }
}

}  // namespace

// Follows "^Sheet\d+$": a case-sensitive "Sheet" prefix, then decimal digits, with one line feed
// allowed at the very end. For example, "Sheet3" and "Sheet12\n" match, while "sheet1" and
// "Sheets" do not.
bool XLSXParser::is_default_sheet_name(const std::string& sheet_name) {
    static const std::string kPrefix = "Sheet";
    if (!text::starts_with(sheet_name, kPrefix)) return false;
    std::string_view rest = std::string_view(sheet_name).substr(kPrefix.size());
    // "$" also matches before one line feed at the very end.
    if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
    return text::is_decimal(rest);
}

Value& XLSXParser::_remove_empty_outer_cells(Value& raw_table) const {
    // Validation comes first, so the get_ref calls on rows and cells below cannot meet a non-list
    // or non-string value.
    check_grid(raw_table);
    auto& rows = raw_table.get_ref<Value::array_t&>();
    // [first, last) is the half-open range of rows to keep once empty rows are cut from both ends.
    size_t first = 0, last = rows.size();
    while (first < last && is_empty_row(rows[first])) ++first;
    while (last > first && is_empty_row(rows[last - 1])) --last;
    // A grid with only empty rows becomes an empty list, which parse then drops.
    if (first == last) {
        rows.clear();
        return raw_table;
    }
    // The tail is erased first so that erasing the head cannot shift the `last` position.
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(last), rows.end());
    rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(first));

    // Columns: rows without cells left never hold a column back. The first row has a non-empty
    // cell, so both loops stop.
    size_t lead = 0;
    // Counts leading columns that are empty in every row. A row too short to reach column `lead`
    // does not stop the count. Example: rows ["","a"] and ["",""] give lead 1.
    for (;;) {
        bool all_empty = true;
        for (const auto& row : rows)
            if (lead < row.size() && !is_empty_cell(row[lead])) all_empty = false;
        if (!all_empty) break;
        ++lead;
    }
    size_t max_len = 0;
    for (const auto& row : rows) max_len = std::max(max_len, row.size());
    // Trailing columns counted from each row's own end.
    size_t trail = 0;
    // Trailing columns are counted back from each row's own end. Rows with no cells past `lead +
    // trail` are skipped. Example: rows ["a","",""] and ["b",""]: at trail 0 both last cells are
    // empty, so trail becomes 1; at trail 1, "b" is not empty, so the loop stops. The rows become
    // ["a",""] and ["b"].
    for (;;) {
        bool all_empty = true;
        bool any_cell = false;
        for (const auto& row : rows) {
            if (row.size() <= lead + trail) continue;
            any_cell = true;
            if (!is_empty_cell(row[row.size() - 1 - trail])) all_empty = false;
        }
        if (!any_cell || !all_empty) break;
        ++trail;
    }
    for (auto& row : rows) {
        auto& cells = row.get_ref<Value::array_t&>();
        // keep_end stops at zero, and keep_begin is clamped to keep_end, so both erase ranges stay
        // valid for short rows.
        size_t keep_end = cells.size() > trail ? cells.size() - trail : 0;
        size_t keep_begin = std::min(lead, keep_end);
        cells.erase(cells.begin() + static_cast<std::ptrdiff_t>(keep_end), cells.end());
        cells.erase(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(keep_begin));
    }
    return raw_table;
}

// Every element must carry "raw_table" (AttributeError otherwise). Each grid is trimmed, its
// Markdown text is rebuilt from the trimmed grid, it is captioned, and empty tables are dropped
// last.
Value XLSXParser::parse(Value loaded_elements, const Kwargs& /*kwargs*/) {
    ElementList elements = Element::from_list_dict(loaded_elements);
    ElementList kept;
    kept.reserve(elements.size());
    for (auto& e : elements) {
        Value* raw_table = e.metadata->find("raw_table");
        if (raw_table == nullptr) throw qavo::support::AttributeError("table element has no 'raw_table' to trim");
        _remove_empty_outer_cells(*raw_table);
        e.text = qavo::support::markdown::to_markdown(*raw_table);
        const Value* sheet_name = detail::metadata_value(e, "sheet_name");
        if (sheet_name != nullptr && sheet_name->is_string()) {
            const auto& name = sheet_name->get_ref<const std::string&>();
            // Example: sheet "Revenue" makes the text "Revenue\n\n" followed by the table and sets
            // "upper_table_caption" to "Revenue". "Sheet2" and an empty name add nothing.
            if (!name.empty() && !is_default_sheet_name(name)) {
                e.text = name + "\n\n" + e.text;
                e.metadata->set("upper_table_caption", name);
            }
        }
        // A table that trimmed down to no rows is dropped even if it got a caption.
        if (!raw_table->empty()) kept.push_back(std::move(e));
    }
    return Element::to_list_dict(kept);
}

}  // namespace qavo_vodoziv::parser::document
