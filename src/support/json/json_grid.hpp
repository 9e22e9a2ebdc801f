// A grid of texts held as the JSON text of a list of lists of strings, written byte for byte as
// the JSON library writes such a value: a table too large to hold as values is held once, as
// the text a store keeps, and read back a row at a time.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace qavo::support::json_grid {

/// Appends `text` as a JSON string exactly as the JSON library's compact dump writes it: UTF-8
/// kept as it is; quotes, backslashes and control characters escaped. ValueError when `text`
/// is not valid UTF-8 (which the library refuses to write).
void append_string(std::string& out, std::string_view text);

/// Writes a grid: "[", the rows, "]", each appended to the text given with it (one text, or a
/// text in several pieces that the caller joins).
class Writer {
public:
    explicit Writer(std::string& out);
    void add_row(std::string& out, const std::vector<std::string_view>& cells);
    void finish(std::string& out);
    size_t rows() const { return rows_; }
    /// The fewest and the most cells of a row (0 for a grid without rows).
    size_t min_cells() const { return rows_ ? min_cells_ : 0; }
    size_t max_cells() const { return max_cells_; }

private:
    size_t rows_ = 0;
    size_t min_cells_ = 0, max_cells_ = 0;
};

/// Reads the rows of a grid that `Writer` wrote, one at a time. The texts of a row stay valid
/// until the next row is read.
class Reader {
public:
    explicit Reader(std::string_view json);
    /// The next row's cells; false after the last row. ValueError for text `Writer` does not write.
    bool next(std::vector<std::string_view>& cells);

private:
    std::string_view json_;
    size_t at_ = 0;
    std::deque<std::string> unescaped_;  // per column, for cells that hold escapes (a deque: growing moves none)
};

}  // namespace qavo::support::json_grid
