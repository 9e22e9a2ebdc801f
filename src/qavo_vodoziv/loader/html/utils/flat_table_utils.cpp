// Builds the cell grids of one HTML table from the flat loader's rows and cells.
#include "qavo_vodoziv/loader/html/utils/flat_table_utils.hpp"

#include <algorithm>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/utils/html_constants.hpp"
#include "support/core/errors.hpp"
#include "support/json/markdown_table.hpp"

namespace qavo_vodoziv::loader::html::utils {

namespace HTMLTags = qavo_vodoziv::utils::html_constants::HTMLTags;
namespace ItemDataKeys = qavo_vodoziv::utils::html_constants::ItemDataKeys;
namespace TableConstants = qavo_vodoziv::utils::html_constants::TableConstants;

namespace {

// A function-local static, so the logger is fetched once on first use.
const qavo::platform::qavo_core::LoggerPtr& logger() {
    static const auto log =
        qavo::platform::qavo_core::LoggerManager().get_logger("qavo_vodoziv.loader.html.utils.flat_table_utils");
    return log;
}

/// HTML's rules for parsing non-negative integers; nullopt where they fail.
std::optional<long long> parse_span(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::string& s = *text;
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\f' || s[i] == '\r')) ++i;
    // A plus sign is accepted but a minus is not, so "-2" reaches the digit check and gives
    // nullopt.
    if (i < s.size() && s[i] == '+') ++i;
    // At least one digit must follow: "" and "abc" give nullopt.
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return std::nullopt;
    long long value = 0;
    // Digits are read until the first non-digit ("12px" gives 12, "007" gives 7); clamping at 2^40
    // keeps very long digit runs from overflowing.
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) value = std::min(value * 10 + (s[i] - '0'), 1LL << 40);
    return value;
}

bool has_tag(const std::vector<std::string>& tags, const std::string& tag) {
    return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

// A null pointer or a non-array gives an empty list, and non-string entries are skipped.
std::vector<std::string> string_list(const Value* v) {
    std::vector<std::string> out;
    if (v && v->is_array())
        for (const auto& x : *v)
            if (x.is_string()) out.push_back(x.get<std::string>());
    return out;
}

// A missing or null key gives nullopt, a string is kept, and an integer becomes its decimal text.
// Anything else (a float or a bool) gives an empty string, which parse_span rejects, so the span
// falls back to 1.
std::optional<std::string> span_text(const Value& metadata, const std::string& key) {
    auto it = metadata.find(key);
    if (it == metadata.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number_integer()) return std::to_string(it->get<long long>());
    return std::string();
}

}  // namespace

int parse_colspan(const std::optional<std::string>& text) {
    auto v = parse_span(text);
    // Absent, unparsable and zero colspans all count as 1, and large ones are capped: "0" gives 1,
    // "5000" gives 1000.
    if (!v || *v < 1) return 1;
    return static_cast<int>(std::min<long long>(*v, 1000));
}

int parse_rowspan(const std::optional<std::string>& text) {
    auto v = parse_span(text);
    // Unlike colspan, a rowspan of 0 is kept; _extract_table reads it as "to the last row". Larger
    // values are capped at 65534.
    if (!v) return 1;
    return static_cast<int>(std::min<long long>(*v, 65534));
}

Grid FlatTableUtils::_extract_table(const std::vector<TableRow>& rows) {
    // `colcount` and `rowspans` are members, reset so each call describes only this table.
    colcount = 0;
    rowspans.clear();
    const int n = static_cast<int>(rows.size());
    struct Placement {
        int row, col, rowspan, colspan;
        // Points into `rows`, which outlives this call's use of the placements.
        const std::string* text;
    };
    // Lay the cells out first: each starts at the first column from the row's cursor that no
    // cell above still covers; the grid is as wide as the cells reach.
    std::vector<Placement> placed;
    // For each column, how many more rows (counting the current one) a cell above still covers; 0
    // means free.
    std::vector<int> covered;
    for (int r = 0; r < n; ++r) {
        int cursor = 0;
        for (const auto& cell : rows[r].cells) {
            int col = cursor;
            while (col < static_cast<int>(covered.size()) && covered[col] > 0) ++col;
            int rs = parse_rowspan(cell.rowspan);
            // A rowspan of 0 stretches to the table's last row: with 5 rows, a cell in row 1 gets
            // 4.
            if (rs == 0) rs = n - r;
            const int cs = parse_colspan(cell.colspan);
            // The coverage array grows to take in cells that reach past any column seen so far.
            if (static_cast<int>(covered.size()) < col + cs) covered.resize(col + cs, 0);
            for (int c = col; c < col + cs; ++c) covered[c] = rs;
            placed.push_back({r, col, rs, cs, &cell.text});
            cursor = col + cs;
            colcount = std::max(colcount, col + cs);
            // The size check runs after every cell, before the grid is allocated; an empty table
            // counts as one row here.
            const size_t cells = static_cast<size_t>(colcount) * static_cast<size_t>(std::max(n, 1));
            if (cells > static_cast<size_t>(limits_.max_table_cells))
                throw_limit(page_, "a table lays out " + std::to_string(n) + " rows of " + std::to_string(colcount) +
                                       " columns (" + std::to_string(cells) + " cells)",
                            "max_table_cells", limits_.max_table_cells);
        }
        // At the end of a row, each coverage drops by one. A rowspan-2 cell in row 0 sets 2, drops
        // to 1 after row 0, blocks its column in row 1, then reaches 0.
        for (auto& c : covered) c = c > 1 ? c - 1 : 0;
    }
    // Coverage left after the last row is kept per column: a rowspan of 5 in a 2-row table leaves
    // 3 in `rowspans`.
    for (size_t c = 0; c < covered.size(); ++c)
        if (covered[c] > 0) rowspans[static_cast<int>(c)] = covered[c];
    // Every row is `colcount` wide; positions no cell reaches stay empty strings.
    Grid grid(n, std::vector<std::string>(colcount));
    size_t text_bytes = 0;
    for (const auto& p : placed) {
        // A long text stays in the cell's first position: repeated it would multiply the table.
        const bool repeat = p.text->size() <= qavo::support::markdown::kMaxRepeatedCellText;
        // Rowspans are clipped at the last row; colspans always fit because `colcount` already
        // counts them.
        for (int dr = 0; dr < p.rowspan && p.row + dr < n; ++dr)
            for (int dc = 0; dc < p.colspan; ++dc) {
                // Copies after the first are skipped for long texts, leaving those positions
                // empty.
                if (!repeat && (dr || dc)) continue;
                grid[p.row + dr][p.col + dc] = *p.text;
                // Every copy counts toward the output limit, so a short text spanning 3×2
                // positions counts six times.
                text_bytes += p.text->size();
            }
        if (text_bytes > static_cast<size_t>(limits_.max_output_bytes))
            throw_limit(page_, "a table holds more than " + std::to_string(limits_.max_output_bytes) + " bytes of text",
                        "max_output_bytes", limits_.max_output_bytes);
    }
    return grid;
}

std::vector<std::string> FlatTableUtils::_extract_table_row_type(const std::vector<TableRow>& rows) {
    std::vector<std::string> types;
    types.reserve(rows.size());
    for (const auto& row : rows) {
        // thead rows are headers and tfoot rows footers. Otherwise a row counts as a header only
        // when all its cells are th cells; a row with no cells passes all_of and also counts as a
        // header.
        if (has_tag(row.html_tags, HTMLTags::THEAD)) {
            types.push_back(TableConstants::HEADER);
        } else if (has_tag(row.html_tags, HTMLTags::TFOOT)) {
            types.push_back(TableConstants::FOOTER);
        } else if (std::all_of(row.cells.begin(), row.cells.end(), [](const TableCell& c) { return c.header; })) {
            types.push_back(TableConstants::HEADER);
        } else {
            types.push_back(TableConstants::BODY);
        }
    }
    return types;
}

std::vector<Grid> FlatTableUtils::_parse_table_data(Grid source_table, std::vector<std::string> table_row_types) {
    // An empty table is an error; the row types and `source_table` must have one entry per row,
    // since they are indexed together below.
    if (table_row_types.empty()) throw qavo::support::IndexError("the table has no rows");
    // Without a leading header, one is made up from the first row's width: 3 columns give "Data
    // 1", "Data 2", "Data 3".
    if (table_row_types.front() != TableConstants::HEADER) {
        const size_t width = source_table.empty() ? 0 : source_table.front().size();
        std::vector<std::string> header;
        header.reserve(width);
        for (size_t k = 1; k <= width; ++k) header.push_back("Data " + std::to_string(k));
        source_table.insert(source_table.begin(), std::move(header));
        table_row_types.insert(table_row_types.begin(), TableConstants::HEADER);
    }
    std::vector<Grid> tables;
    std::vector<std::string> header_row;
    bool has_header = false;
    Grid body_rows, footer_rows;
    // Puts the current header first, then body rows, then footer rows (even footers that came
    // earlier in the source), and clears the state for the next table.
    auto append_table = [&] {
        Grid table;
        table.reserve(1 + body_rows.size() + footer_rows.size());
        if (has_header) table.push_back(std::move(header_row));
        for (auto& r : body_rows) table.push_back(std::move(r));
        for (auto& r : footer_rows) table.push_back(std::move(r));
        tables.push_back(std::move(table));
        header_row.clear();
        has_header = false;
        body_rows.clear();
        footer_rows.clear();
    };
    for (size_t idx = 0; idx < table_row_types.size(); ++idx) {
        const std::string& type = table_row_types[idx];
        auto& row = source_table[idx];
        if (type == TableConstants::HEADER) {
            // A header that follows a non-header row closes the table so far: row types H B H B
            // give two tables.
            if (idx > 0 && table_row_types[idx - 1] != TableConstants::HEADER) append_table();
            if (!has_header) {
                header_row = std::move(row);
                has_header = true;
            } else {
                // Consecutive header rows merge column by column with a newline between them:
                // "Name" over "First" gives "Name\nFirst". A column the earlier row lacked starts
                // empty, giving "\nFirst".
                const size_t width = std::max(header_row.size(), row.size());
                header_row.resize(width);
                for (size_t c = 0; c < width; ++c) {
                    header_row[c] += '\n';
                    if (c < row.size()) header_row[c] += row[c];
                }
            }
        } else if (type == TableConstants::FOOTER) {
            footer_rows.push_back(std::move(row));
        } else {
            body_rows.push_back(std::move(row));
        }
    }
    // The last table is always appended, so at least one table comes back.
    append_table();
    return tables;
}

std::vector<Grid> FlatTableUtils::generate_tables(const std::vector<TableRow>& content) {
    // Limit breaches and allocation failures propagate; any other error is logged and gives no
    // tables.
    try {
        Grid grid = _extract_table(content);
        return _parse_table_data(std::move(grid), _extract_table_row_type(content));
    } catch (const LimitError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        logger()->warningf("Error in generate_elements: %s", {std::string(e.what())});
        return {};
    }
}

// Reads rows from element maps: each row's metadata must carry the row-item list, and each cell
// needs metadata and a string text. Any error while reading is logged and gives no tables.
std::vector<Grid> FlatTableUtils::generate_tables(const Value& content) {
    std::vector<TableRow> rows;
    try {
        if (!content.is_array()) throw qavo::support::TypeError("the rows must be a list of element maps");
        for (const auto& row : content) {
            const Value& md = row.at("metadata");
            TableRow r;
            r.html_tags = string_list(md.contains(ItemDataKeys::HTML_TAGS) ? &md.at(ItemDataKeys::HTML_TAGS) : nullptr);
            if (!md.contains(ItemDataKeys::ROW_ITEM)) throw qavo::support::KeyError(ItemDataKeys::ROW_ITEM);
            for (const auto& cell : md.at(ItemDataKeys::ROW_ITEM)) {
                const Value& cmd = cell.at("metadata");
                TableCell c;
                c.text = cell.at("text").get<std::string>();
                auto tags = string_list(cmd.contains(ItemDataKeys::HTML_TAGS) ? &cmd.at(ItemDataKeys::HTML_TAGS) : nullptr);
                // A cell is a header cell when "th" is among its own tags.
                c.header = has_tag(tags, HTMLTags::TH);
                c.colspan = span_text(cmd, ItemDataKeys::COLSPAN);
                c.rowspan = span_text(cmd, ItemDataKeys::ROWSPAN);
                r.cells.push_back(std::move(c));
            }
            rows.push_back(std::move(r));
        }
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        logger()->warningf("Error in generate_elements: %s", {std::string(e.what())});
        return {};
    }
    // Called outside the try, so limit errors from building the grid still propagate.
    return generate_tables(rows);
}

// Splits elements into table rows (tagged "tr" in their metadata) and everything else, keeping
// order; elements without metadata go to the others.
std::pair<Value, Value> FlatTableUtils::filter_table(const Value& table_content) {
    Value rows = Value::array(), others = Value::array();
    for (const auto& element : table_content) {
        const Value* md = element.contains("metadata") ? &element.at("metadata") : nullptr;
        bool is_row = md && md->contains(ItemDataKeys::HTML_TAGS) &&
                      has_tag(string_list(&md->at(ItemDataKeys::HTML_TAGS)), HTMLTags::TR);
        (is_row ? rows : others).push_back(element);
    }
    return {std::move(rows), std::move(others)};
}

// Works on a copy of the table element. Every element with a non-empty media list whose text
// occurs in the table's text is recorded once, and its media items are merged into the table's
// media without duplicates.
std::pair<Value, Value> FlatTableUtils::find_and_update_table_media(const Value& table_element, const Value& elements) {
    Value updated = table_element;
    Value images = Value::array();
    const std::string table_text = updated.value("text", std::string());
    for (const auto& element : elements) {
        const Value* media = nullptr;
        if (element.contains("metadata") && element.at("metadata").contains("media")) media = &element.at("metadata").at("media");
        if (!media || !media->is_array() || media->empty()) continue;
        const std::string text = element.value("text", std::string());
        // An element whose text is empty (or absent) always matches, because the empty string is
        // found in any text.
        if (table_text.find(text) == std::string::npos) continue;
        if (std::find(images.begin(), images.end(), element) == images.end()) images.push_back(element);
        Value& md = updated["metadata"];
        // An absent or non-array media field on the table is replaced by an empty array before
        // merging.
        if (!md.contains("media") || !md["media"].is_array()) md["media"] = Value::array();
        Value& target = md["media"];
        for (const auto& item : *media)
            if (std::find(target.begin(), target.end(), item) == target.end()) target.push_back(item);
    }
    return {std::move(updated), std::move(images)};
}

}  // namespace qavo_vodoziv::loader::html::utils
