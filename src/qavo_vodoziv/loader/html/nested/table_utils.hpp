// One HTML table element as a table map: a rectangular grid of cell texts with spans laid
// out, a row type per grid row and the widest text of every column; and its text form.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <libxml/tree.h>

#include "qavo_vodoziv/loader/html/html_limits.hpp"
#include "support/core/value.hpp"

namespace qavo_vodoziv::loader::html::nested {

using qavo::support::Value;
using Grid = std::vector<std::vector<std::string>>;

class TableUtils {
public:
    /// `doc` owns `table`; both outlive the instance. The grid is held to the page's limits
    /// (`max_table_cells`, and `max_output_bytes` for its text), naming `page` when one is
    /// exceeded.
    TableUtils(xmlDoc* doc, xmlNode* table, const HtmlLimits& limits = {}, std::string page = "result")
        : doc_(doc), limits_(limits), page_(std::move(page)), table_selector(table) {}

    /// {"table_meta": {"table_row_type", "max_char_count_per_column"}, "table_content"}; after
    /// any other error the error is logged ("Error in get_table: ...") and the map holds an
    /// empty meta map and an empty grid. Raises only LimitError and std::bad_alloc.
    Value get_table();

    Grid extract_table();
    std::vector<std::string> extract_table_row_type() const;
    static std::vector<long long> extract_max_char_count(const Grid& table);
    static std::string get_row_type(xmlNode* row);
    /// Raises `colcount` to what one row needs: the column spans of its cells plus one column
    /// for each cell of an earlier row still spanning into it (`prev_rowspans`).
    void update_col_count(const std::vector<xmlNode*>& row_cells, const std::vector<int>& prev_rowspans);

    /// The rows of the table (direct, or under its thead/tbody/tfoot) that hold a td or th.
    std::vector<xmlNode*> rows() const;
    /// The td and th children of a row.
    static std::vector<xmlNode*> cells(xmlNode* row);
    /// A cell's text: the string values of its pieces with white space between them kept
    /// (a line break, and a block element's bounds, count as a blank), folded by clean_text;
    /// a nested table contributes its markup, folded the same way.
    std::string cell_text(xmlNode* cell) const;

    /// The text form: one string per header group (footer rows close their own group only).
    /// Columns are padded as far as a line of `markdown::kMaxPaddedLineWidth` code points
    /// allows (markdown::TableOptions::max_line_width): a wider text is written unpadded.
    static std::vector<std::string> convert_to_texts(Value& table);
    static std::string print_row(const std::vector<std::string>& row, const std::vector<long long>* col_size = nullptr);
    static std::string print_table_separator(const std::vector<long long>& row);

    int colcount = 0;
    std::map<int, int> rowspans;

private:
    Grid _create_table_array(const std::vector<xmlNode*>& rows);
    void _populate_table_cells(Grid& table, const std::string& value, int row, int col, int rowspan, int colspan);

    xmlDoc* doc_;
    HtmlLimits limits_;
    std::string page_;
    size_t text_bytes_ = 0;

public:
    xmlNode* table_selector;
};

/// Code points of a UTF-8 text.
size_t code_points(const std::string& text);

}  // namespace qavo_vodoziv::loader::html::nested
