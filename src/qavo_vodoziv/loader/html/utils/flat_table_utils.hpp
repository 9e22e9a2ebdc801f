// Builds the cell grids of one HTML table from the flat loader's row and cell elements:
// spans laid out, rows typed as header, body or footer, tables cut where a header row
// follows other rows, stacked header rows merged, and table media gathered.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qavo_vodoziv/loader/html/html_limits.hpp"
#include "support/core/value.hpp"

namespace qavo_vodoziv::loader::html::utils {

using qavo::support::Value;
using Grid = std::vector<std::vector<std::string>>;

/// A cell as the table builder reads it: its text, whether it is a header cell ("th" in its
/// tag chain) and its span attribute texts (absent: 1).
struct TableCell {
    std::string text;
    bool header = false;
    std::optional<std::string> colspan;
    std::optional<std::string> rowspan;
};

/// A row: the tags of its chain ("thead", "tfoot" tell header and footer rows) and its cells.
struct TableRow {
    std::vector<std::string> html_tags;
    std::vector<TableCell> cells;
};

/// A span attribute read as browsers read it: blanks, an optional "+", the leading digits;
/// anything else gives 1. Column spans are clamped to 1..1000, row spans to 0..65534
/// (0: down to the last row).
int parse_colspan(const std::optional<std::string>& text);
int parse_rowspan(const std::optional<std::string>& text);

/// The table grid builder of one table.
class FlatTableUtils {
public:
    FlatTableUtils() = default;
    /// A builder held to a page's limits (`max_table_cells`, and `max_output_bytes` for the
    /// text of one grid), naming `page` when one is exceeded.
    FlatTableUtils(const HtmlLimits& limits, std::string page) : limits_(limits), page_(std::move(page)) {}

    int colcount = 0;
    std::map<int, int> rowspans;

    /// The tables of the rows, each header row first. A failure is logged ("Error in
    /// generate_elements: ...") and gives no table; a grid past the limits raises LimitError,
    /// and an exhausted memory std::bad_alloc.
    std::vector<Grid> generate_tables(const std::vector<TableRow>& content);

    /// The same over row element maps (metadata "html_tags" and "row_item" of cell element maps).
    std::vector<Grid> generate_tables(const Value& content);

    /// (row element maps, other element maps): rows are those whose "html_tags" holds "tr".
    static std::pair<Value, Value> filter_table(const Value& table_content);

    /// (a copy of the table element with the media of the images it refers to appended to its
    /// "media", those images). Only elements with a non-empty "media" list are considered.
    static std::pair<Value, Value> find_and_update_table_media(const Value& table_element, const Value& elements);

    // The steps of `generate_tables`.
    Grid _extract_table(const std::vector<TableRow>& rows);
    static std::vector<std::string> _extract_table_row_type(const std::vector<TableRow>& rows);
    static std::vector<Grid> _parse_table_data(Grid source_table, std::vector<std::string> table_row_types);

private:
    HtmlLimits limits_;
    std::string page_ = "result";
};

}  // namespace qavo_vodoziv::loader::html::utils
