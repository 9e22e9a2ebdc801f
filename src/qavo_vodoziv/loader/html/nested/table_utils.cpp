// One HTML table element as a table map, and its text form.
#include "qavo_vodoziv/loader/html/nested/table_utils.hpp"

#include <algorithm>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/loader/html/html_page.hpp"
#include "qavo_vodoziv/loader/html/utils/flat_table_utils.hpp"
#include "qavo_vodoziv/loader/html/utils/string_utils.hpp"
#include "qavo_vodoziv/utils/html_constants.hpp"
#include "support/core/errors.hpp"
#include "support/json/markdown_table.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::loader::html::nested {

namespace TableConstants = qavo_vodoziv::utils::html_constants::TableConstants;
using utils::StringUtils;

namespace {

// The function-local static creates the logger on first use and shares it with every later call.
const qavo::platform::qavo_core::LoggerPtr& logger() {
    static const auto log = qavo::platform::qavo_core::LoggerManager().get_logger("qavo_vodoziv.loader.html.nested.table_utils");
    return log;
}

bool is_cell(const xmlNode* node) {
    const std::string_view name = node_name(node);
    return name == "td" || name == "th";
}

/// Elements whose bounds separate words the way a browser lays them out.
bool is_block(std::string_view name) {
    // A linear search over a short fixed list. The table tags tr, td, th, caption, thead, tbody
    // and tfoot count as blocks too, so text from separate cells inside a nested element does not
    // run together.
    static const std::vector<std::string_view> kBlocks = {
        "address", "article", "aside",  "blockquote", "br",     "dd",      "details", "dialog", "div",   "dl",
        "dt",      "fieldset", "figcaption", "figure", "footer", "form",  "h1",      "h2",     "h3",    "h4",
        "h5",      "h6",      "header", "hr",         "li",     "main",    "nav",     "ol",     "p",     "pre",
        "section", "summary", "ul",     "tr",         "td",     "th",      "caption", "thead",  "tbody", "tfoot"};
    return std::find(kBlocks.begin(), kBlocks.end(), name) != kBlocks.end();
}

/// The string value of `node` (its text and that of every element inside it, comments
/// left out), with blanks at block bounds; walked with an explicit stack.
void append_string_value(xmlNode* node, std::string& out) {
    struct Item {
        xmlNode* node;
        bool closing;
    };
    // Each element is visited twice. The open visit writes the leading blank and pushes a closing
    // marker beneath its children. The marker therefore pops only after all of them and writes the
    // trailing blank. For <p>a</p> this gives " a ".
    std::vector<Item> stack{{node, false}};
    while (!stack.empty()) {
        Item item = stack.back();
        stack.pop_back();
        xmlNode* n = item.node;
        if (is_text(n)) {
            out += node_text(n);
            continue;
        }
        // Comments, processing instructions and every other non-text, non-element node add
        // nothing.
        if (!is_element(n)) continue;
        const bool block = is_block(node_name(n));
        if (item.closing) {
            if (block) out += ' ';
            continue;
        }
        if (block) out += ' ';
        stack.push_back({n, true});
        std::vector<xmlNode*> children;
        for (xmlNode* c = n->children; c; c = c->next) children.push_back(c);
        // Children are pushed last-first, so the first child is popped first and the text keeps
        // document order.
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, false});
    }
}

// Each "|" gets a backslash before it so it cannot end a markdown cell: "a|b" becomes "a\|b". A
// text without "|" is returned as it is.
std::string escape_pipes(const std::string& text) {
    if (text.find('|') == std::string::npos) return text;
    std::string out;
    for (char c : text) {
        if (c == '|') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

size_t code_points(const std::string& text) { return qavo::support::text::length_of_valid(text); }

std::vector<xmlNode*> TableUtils::rows() const {
    std::vector<xmlNode*> out;
    // has_cell looks for a td or th at any depth below the row, while cells() later takes only
    // direct children.
    auto has_cell = [](xmlNode* row) {
        std::vector<xmlNode*> stack;
        for (xmlNode* c = row->children; c; c = c->next) stack.push_back(c);
        while (!stack.empty()) {
            xmlNode* n = stack.back();
            stack.pop_back();
            if (!is_element(n)) continue;
            if (is_cell(n)) return true;
            for (xmlNode* c = n->children; c; c = c->next) stack.push_back(c);
        }
        return false;
    };
    // A null table yields no rows. The loop looks only at the table's direct tr children and at tr
    // directly under thead, tbody or tfoot, so rows of a nested table are never collected.
    for (xmlNode* child = table_selector ? table_selector->children : nullptr; child; child = child->next) {
        const std::string_view name = node_name(child);
        if (name == "tr") {
            if (has_cell(child)) out.push_back(child);
        } else if (name == "thead" || name == "tbody" || name == "tfoot") {
            for (xmlNode* row = child->children; row; row = row->next)
                if (node_name(row) == "tr" && has_cell(row)) out.push_back(row);
        }
    }
    return out;
}

std::vector<xmlNode*> TableUtils::cells(xmlNode* row) {
    std::vector<xmlNode*> out;
    for (xmlNode* c = row->children; c; c = c->next)
        if (is_cell(c)) out.push_back(c);
    return out;
}

std::string TableUtils::cell_text(xmlNode* cell) const {
    std::string raw;
    // Only the cell's direct children are read. Text is appended raw, a nested table contributes
    // its outer markup padded by blanks, other elements their string value, and comments nothing.
    for (xmlNode* piece = cell->children; piece; piece = piece->next) {
        if (is_text(piece)) {
            raw += node_text(piece);
        } else if (is_element(piece)) {
            if (node_name(piece) == "table") {
                raw += ' ' + outer_html(doc_, piece) + ' ';
            } else {
                append_string_value(piece, raw);
            }
        }
    }
    return StringUtils::clean_text(raw);
}

void TableUtils::update_col_count(const std::vector<xmlNode*>& row_cells, const std::vector<int>& prev_rowspans) {
    // Each entry of `prev_rowspans` is one column still held from an earlier row, and each cell
    // adds its colspan. Example: one pending span and cells with colspan 1 and 2 give 1 + 1 + 2 =
    // 4. The estimate is capped at 2^30 before the int cast.
    long long estimate = static_cast<long long>(prev_rowspans.size());
    for (xmlNode* cell : row_cells) estimate += utils::parse_colspan(attribute(cell, "colspan"));
    colcount = static_cast<int>(std::max<long long>(colcount, std::min<long long>(estimate, 1 << 30)));
}

// This is a first pass that only counts columns, so the cell limit is checked before any grid
// memory is allocated. `pending` tracks one remaining span per spanning cell.
Grid TableUtils::_create_table_array(const std::vector<xmlNode*>& rows) {
    const int n = static_cast<int>(rows.size());
    std::vector<int> pending;
    for (int r = 0; r < n; ++r) {
        const auto row_cells = cells(rows[r]);
        update_col_count(row_cells, pending);
        for (xmlNode* cell : row_cells) {
            int rs = utils::parse_rowspan(attribute(cell, "rowspan"));
            // A rowspan of 0 spans to the last row: with 5 rows, a cell in row 1 spans 5 - 1 = 4.
            // After each row every span drops by one, and spans that have reached 1 stop holding a
            // column.
            pending.push_back(rs == 0 ? n - r : rs);
        }
        std::vector<int> next;
        for (int p : pending)
            if (p > 1) next.push_back(p - 1);
        pending.swap(next);
    }
    // The product is taken in size_t so that a large column count cannot overflow int before the
    // check.
    const size_t grid_cells = static_cast<size_t>(n) * static_cast<size_t>(colcount);
    if (grid_cells > static_cast<size_t>(limits_.max_table_cells))
        throw_limit(page_, "a table lays out " + std::to_string(n) + " rows of " + std::to_string(colcount) +
                               " columns (" + std::to_string(grid_cells) + " cells)",
                    "max_table_cells", limits_.max_table_cells);
    return Grid(n, std::vector<std::string>(colcount));
}

void TableUtils::_populate_table_cells(Grid& table, const std::string& value, int row, int col, int rowspan,
                                       int colspan) {
    // A long text stays in the cell's first position: repeated it would multiply the table.
    const bool repeat = value.size() <= qavo::support::markdown::kMaxRepeatedCellText;
    for (int dr = 0; dr < rowspan; ++dr) {
        // The breaks clip a span that would reach past the last grid row or column.
        if (row + dr >= static_cast<int>(table.size())) break;
        for (int dc = 0; dc < colspan; ++dc) {
            if (col + dc >= colcount) break;
            if (repeat || (dr == 0 && dc == 0)) {
                table[row + dr][col + dc] = value;
                text_bytes_ += value.size();
            }
            // Every column the cell covers is marked with its rowspan, so the next row's placement
            // skips all of them.
            rowspans[col + dc] = rowspan;
        }
    }
    // The byte limit is checked after each cell, so an oversized table stops at the first cell
    // that crosses it.
    if (text_bytes_ > static_cast<size_t>(limits_.max_output_bytes))
        throw_limit(page_, "a table holds more than " + std::to_string(limits_.max_output_bytes) + " bytes of text",
                    "max_output_bytes", limits_.max_output_bytes);
}

Grid TableUtils::extract_table() {
    // Both counters are reset so that a second call on the same instance starts fresh. `rowspans`
    // is cleared only after _create_table_array, which does not read it.
    colcount = 0;
    text_bytes_ = 0;
    const auto all_rows = rows();
    Grid table = _create_table_array(all_rows);
    rowspans.clear();
    const int n = static_cast<int>(all_rows.size());
    for (int r = 0; r < n; ++r) {
        // `offset` shifts this row's cells right, past columns held from above and past the extra
        // width of earlier colspans.
        int offset = 0;
        const auto row_cells = cells(all_rows[r]);
        for (size_t c = 0; c < row_cells.size(); ++c) {
            int col = static_cast<int>(c) + offset;
            // Past the last column nothing more of the row can be placed.
            if (col >= colcount) break;
            // Columns whose entry is still nonzero are held by an earlier row's rowspan. Example:
            // a rowspan-2 cell in column 0 of row 0 leaves an entry of 1 there. Row 1's first cell
            // then moves to column 1.
            while (col < colcount) {
                auto it = rowspans.find(col);
                if (it == rowspans.end() || it->second == 0) break;
                ++offset;
                ++col;
            }
            int rowspan = utils::parse_rowspan(attribute(row_cells[c], "rowspan"));
            if (rowspan == 0) rowspan = n - r;
            rowspans[col] = rowspan;
            const int colspan = utils::parse_colspan(attribute(row_cells[c], "colspan"));
            offset += colspan - 1;
            _populate_table_cells(table, cell_text(row_cells[c]), r, col, rowspan, colspan);
        }
        // Spans drop by one after each row, and entries of 1 or less are removed. A plain
        // rowspan-1 cell therefore holds nothing in the next row.
        std::map<int, int> next;
        for (const auto& [k, v] : rowspans)
            if (v > 1) next[k] = v - 1;
        rowspans.swap(next);
    }
    return table;
}

std::string TableUtils::get_row_type(xmlNode* row) {
    // The parent decides first: thead gives a header row and tfoot a footer row. Otherwise the row
    // is a header only when it holds at least one cell and every cell found at any depth is a th.
    // A row without cells is a body row.
    const std::string_view parent = row->parent ? node_name(row->parent) : std::string_view();
    if (parent == "thead") return TableConstants::HEADER;
    if (parent == "tfoot") return TableConstants::FOOTER;
    std::vector<xmlNode*> stack;
    for (xmlNode* c = row->children; c; c = c->next) stack.push_back(c);
    bool any = false;
    while (!stack.empty()) {
        xmlNode* n = stack.back();
        stack.pop_back();
        if (!is_element(n)) continue;
        if (is_cell(n)) {
            any = true;
            if (node_name(n) != "th") return TableConstants::BODY;
        }
        for (xmlNode* c = n->children; c; c = c->next) stack.push_back(c);
    }
    return any ? TableConstants::HEADER : TableConstants::BODY;
}

std::vector<std::string> TableUtils::extract_table_row_type() const {
    std::vector<std::string> out;
    // The same rows() order as extract_table, so the types line up with the grid rows by index.
    for (xmlNode* row : rows()) out.push_back(get_row_type(row));
    return out;
}

std::vector<long long> TableUtils::extract_max_char_count(const Grid& table) {
    std::vector<long long> out;
    for (const auto& row : table) {
        if (out.size() < row.size()) out.resize(row.size(), 0);
        // Widths are counted in code points, not bytes. A row longer than the earlier ones grows
        // the list, with 0 for the new columns.
        for (size_t i = 0; i < row.size(); ++i) out[i] = std::max<long long>(out[i], code_points(row[i]));
    }
    return out;
}

Value TableUtils::get_table() {
    try {
        // Layout runs first, so a limit is hit before the row types and widths are computed.
        Grid grid = extract_table();
        const auto types = extract_table_row_type();
        const auto widths = extract_max_char_count(grid);
        Value meta = Value::object();
        meta[TableConstants::TABLE_ROW_TYPE_KEY] = types;
        meta[TableConstants::MAX_CHAR_COUNT_PER_COLUMN] = widths;
        Value out = Value::object();
        out[TableConstants::TABLE_META_KEY] = std::move(meta);
        out[TableConstants::TABLE_CONTENT_KEY] = std::move(grid);
        return out;
    } catch (const LimitError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        // Any other error, for example one from parsing a span attribute, is logged and swallowed.
        // It yields an empty map rather than stopping the page.
        logger()->error(std::string("Error in get_table: ") + e.what());
        Value out = Value::object();
        out[TableConstants::TABLE_META_KEY] = Value::object();
        out[TableConstants::TABLE_CONTENT_KEY] = Value::array();
        return out;
    }
}

// Each cell is written as a blank, its escaped text, fill up to `col_size`, and a closing blank,
// with "|" between cells. Example: {"a","bc"} with widths {3,2} gives "| a   | bc |\n". A null
// `col_size` or a missing width means no fill.
std::string TableUtils::print_row(const std::vector<std::string>& row, const std::vector<long long>* col_size) {
    std::string line = "|";
    for (size_t i = 0; i < row.size(); ++i) {
        if (i) line += '|';
        const std::string text = escape_pipes(row[i]);
        line += ' ' + text;
        if (col_size && i < col_size->size()) {
            const long long fill = (*col_size)[i] - static_cast<long long>(code_points(text));
            if (fill > 0) line.append(static_cast<size_t>(fill), ' ');
        }
        line += ' ';
    }
    return line + "|\n";
}

std::string TableUtils::print_table_separator(const std::vector<long long>& row) {
    std::string line = "|";
    for (size_t i = 0; i < row.size(); ++i) {
        if (i) line += '|';
        // Each column gets its width plus two dashes, matching the two blanks print_row puts
        // around a padded text. Example: widths {3,2} give "|-----|----|\n". A negative width
        // counts as 0.
        line.append(static_cast<size_t>(std::max<long long>(row[i], 0) + 2), '-');
    }
    return line + "|\n";
}

std::vector<std::string> TableUtils::convert_to_texts(Value& table) {
    Value& meta = table.at(TableConstants::TABLE_META_KEY);
    const auto types = meta.at(TableConstants::TABLE_ROW_TYPE_KEY).get<std::vector<std::string>>();
    const Grid grid = table.at(TableConstants::TABLE_CONTENT_KEY).get<Grid>();
    auto widths = meta.at(TableConstants::MAX_CHAR_COUNT_PER_COLUMN).get<std::vector<long long>>();
    // There are never more types than grid rows, so grid[i] below stays in range and a nonempty
    // type list implies a nonempty grid.
    if (types.size() > grid.size()) throw qavo::support::IndexError("list index out of range");
    // A "|" in a cell is written "\|": every column is as wide as its widest written text.
    for (const auto& row : grid) {
        if (widths.size() < row.size()) widths.resize(row.size(), 0);
        for (size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max<long long>(widths[i], code_points(escape_pipes(row[i])));
    }
    // The widths the lines are padded to: none at all for a table that would not keep its
    // padding (markdown::TableOptions::max_line_width, max_padding_ratio).
    size_t cell_width = 0;
    // The total of all escaped cell widths, the column widths and the line count (rows plus the
    // separator) go to keeps_padding. When it refuses, every padded width is 0, so print_row adds
    // no fill and each separator is two dashes.
    for (const auto& row : grid)
        for (const auto& cell : row) cell_width += code_points(escape_pipes(cell));
    std::vector<long long> padded;
    auto pad_widths = [&] {
        std::vector<size_t> natural;
        for (long long w : widths) natural.push_back(static_cast<size_t>(std::max<long long>(w, 0)));
        const bool keep = qavo::support::markdown::keeps_padding(natural, grid.size() + 1, cell_width,
                                                                 qavo::support::markdown::bounded());
        padded = keep ? widths : std::vector<long long>(widths.size(), 0);
    };
    pad_widths();
    std::vector<std::string> result;
    std::string current;
    std::vector<const std::vector<std::string>*> footers;
    auto flush_footers = [&] {
        for (const auto* row : footers) current += print_row(*row, &padded);
        footers.clear();
    };
    for (size_t i = 0; i < types.size(); ++i) {
        const std::string& t = types[i];
        // A table whose first row is not a header gets a made-up header "Data 1", "Data 2", … as
        // wide as grid[0]. The labels can widen columns, so the padding is recomputed before it is
        // printed.
        if (i == 0 && t != TableConstants::HEADER) {
            std::vector<std::string> labels;
            for (size_t c = 0; c < grid[0].size(); ++c) {
                labels.push_back("Data " + std::to_string(c + 1));
                widths[c] = std::max<long long>(widths[c], code_points(labels.back()));
            }
            pad_widths();
            current += print_row(labels, &padded);
            current += print_table_separator(padded);
        }
        // A header row that follows a non-header row starts a new group. The held footer rows
        // close the finished group, and its text becomes one result string.
        if (i > 0 && t == TableConstants::HEADER && types[i - 1] != TableConstants::HEADER) {
            // A footer closes the group it belongs to and no later one.
            flush_footers();
            result.push_back(std::move(current));
            current.clear();
        }
        // The separator goes after the last header row of a group, right before its first body or
        // footer row.
        if (i > 0 && (t == TableConstants::BODY || t == TableConstants::FOOTER) && types[i - 1] == TableConstants::HEADER)
            current += print_table_separator(padded);
        if (t == TableConstants::FOOTER) {
            // Footer rows are held back and written at the end of their own group, after its body
            // rows.
            footers.push_back(&grid[i]);
        } else {
            current += print_row(grid[i], &padded);
        }
    }
    flush_footers();
    result.push_back(std::move(current));
    // The widths written back include the escaping and any "Data n" labels, so the caller's table
    // map reflects the printed text.
    meta[TableConstants::MAX_CHAR_COUNT_PER_COLUMN] = widths;
    return result;
}

}  // namespace qavo_vodoziv::loader::html::nested
