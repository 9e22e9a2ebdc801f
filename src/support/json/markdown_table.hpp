// Pipe-Markdown rendering of cell grids: the one table text every table loader and the
// table chunker write.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/core/value.hpp"

namespace qavo::support::markdown {

/// How a grid is rendered.
struct TableOptions {
    /// Lead every line with a row-number column under an empty header cell.
    bool index = true;
    /// Column labels of the header line; unset gives 0, 1, 2, ... A shorter list leaves the
    /// remaining labels empty; a longer one adds columns with no cells.
    std::optional<std::vector<std::string>> headers;
    /// The number written on the first body row (the next rows count up from it).
    long long first_row_number = 0;
    /// The longest line (in code points) that padding may make; 0 for no bound. A table whose
    /// padded lines would be longer is written unpadded: every cell as it is, one dash for each
    /// column in the alignment line. A table within both bounds keeps tabulate's layout exactly.
    size_t max_line_width = 0;
    /// How many times its unpadded text a padded table may be; 0 for no bound. A table that
    /// padding would make longer (a sparse sheet, one long cell over many short ones) is
    /// written unpadded as above.
    double max_padding_ratio = 0;
};

/// The bounds the loaders render their tables with: the chunkers' default chunk size for a
/// line, so that padding never makes a row longer than a chunk, and four times the unpadded
/// text for a table, so that padding never multiplies it.
inline constexpr size_t kMaxPaddedLineWidth = 4000;
inline constexpr double kMaxPaddingRatio = 4;

/// `options` held to the loaders' bounds, or to a line of `max_line_width` code points.
inline TableOptions bounded(TableOptions options = {}, size_t max_line_width = kMaxPaddedLineWidth) {
    options.max_line_width = max_line_width;
    options.max_padding_ratio = kMaxPaddingRatio;
    return options;
}

/// The longest text (in bytes) a merged cell repeats into every position it covers; a longer
/// text stays in its first position alone, so that merged cells never multiply a table. Short
/// labels ("Total", a group name) still repeat on every row they head.
inline constexpr size_t kMaxRepeatedCellText = 100;

/// Renders a grid as a pipe table laid out the way pandas' `DataFrame(grid).to_markdown()`
/// lays it out (tabulate's "pipe" format): a header line, an alignment line, one line per
/// grid row; every cell padded to its column's width and framed by one blank; columns whose
/// cells all read as numbers (Python's `int`/`float` acceptance, blanks around them allowed)
/// right-aligned on their decimal points (`---:`), others left-aligned (`:---`) and stripped.
///
/// Unlike pandas, each cell's text is kept as written (no number is reformatted), a "|" in a
/// cell or label is written "\|", and a line break ("\r\n", "\r" or "\n") is written "<br>",
/// so that a table is always one Markdown line per row. Widths count code points, as
/// tabulate does without its optional wide-character support.
///
/// Rows shorter than the widest are completed with missing cells, which are written empty and
/// do not change how their column aligns (an empty-string cell does: it is text). A grid
/// with no rows renders as the header line and a plain dash line (no row-number column),
/// or as "" when there are no labels either.
std::string to_markdown(const std::vector<std::vector<std::string>>& grid, const TableOptions& options = {});

/// The same from a full grid of texts kept elsewhere: `cells` holds `rows` rows of `cols`
/// cells each, row after row, none missing. ValueError when the count does not match.
std::string to_markdown(const std::vector<std::string_view>& cells, size_t rows, size_t cols,
                        const TableOptions& options = {});

/// The same from a JSON grid (an array of row arrays): strings as they are, null as a missing
/// cell, other scalars as Python's `str` of them ("True", "1.5", ...).
std::string to_markdown(const Value& grid, const TableOptions& options = {});

/// The layout of a table whose rows come one at a time, for a table too large to hold as a
/// grid: `measure` every row (all with the same number of cells), `finish`, then `write_row`
/// each row again in the same order. The header line, the alignment line and the rows make
/// the text `to_markdown` makes of the whole grid.
class TableLayout {
public:
    TableLayout(size_t columns, TableOptions options);
    ~TableLayout();
    TableLayout(const TableLayout&) = delete;
    TableLayout& operator=(const TableLayout&) = delete;

    void measure(const std::vector<std::string_view>& row);
    /// Settles the column widths once every row was measured, and answers the header line
    /// and the alignment line ("|...|\n|...|"). ValueError for a table without rows.
    std::string finish();
    /// Appends "\n" and the line of row `r` (zero-based, in the order measured).
    void write_row(std::string& out, size_t r, const std::vector<std::string_view>& row) const;
    size_t rows() const { return rows_; }

private:
    struct Columns;
    TableOptions options_;
    size_t cells_ = 0;
    size_t rows_ = 0;
    std::unique_ptr<Columns> columns_;
};

/// Whether a table keeps its padding under `options` (max_line_width, max_padding_ratio): its
/// columns padded to `widths`, its `lines` lines (header and alignment lines included) holding
/// cells of `cell_width` code points in all.
bool keeps_padding(const std::vector<size_t>& widths, size_t lines, size_t cell_width, const TableOptions& options);

/// Python's `int(text)` and `float(text)` acceptance (Unicode digits and blanks around the
/// number allowed, single underscores between digits). `reads_as_float` follows tabulate's
/// number test: overflowing values and spelled-out infinities other than "inf", "-inf" and
/// "nan" (any case) do not count.
bool reads_as_int(std::string_view text);
bool reads_as_float(std::string_view text);

}  // namespace qavo::support::markdown
