// Ruled-table finding after pdfplumber's "lines" strategy: edges from drawn lines, rectangle
// sides and curve segments; snapped, joined, intersected into cells; cells connected into
// tables; cell text from the characters whose centre lies in the cell.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qavo_vodoziv::loader::pdf::detail {

/// A character in top-left-origin page coordinates.
struct PlumberChar {
    double x0 = 0, x1 = 0, top = 0, bottom = 0;
    std::string text;
    bool upright = true;
};

/// A drawn line, rectangle or curve in top-left-origin page coordinates.
struct PlumberShape {
    enum Kind { Line, Rect, Curve } kind = Line;
    double x0 = 0, x1 = 0, top = 0, bottom = 0;
    /// Rectangle height as the drawing reports it (y1 - y0 in PDF space).
    double height = 0;
    /// Points of a line or curve, top-left origin.
    std::vector<std::pair<double, double>> pts;
    double width() const { return x1 - x0; }
};

struct TableSettings {
    double snap_x_tolerance = 3, snap_y_tolerance = 3;
    double join_x_tolerance = 3, join_y_tolerance = 3;
    double edge_min_length = 3;
    double intersection_x_tolerance = 3, intersection_y_tolerance = 3;
    double text_x_tolerance = 3, text_y_tolerance = 3;
};

/// A cell or table box: x0, top, x1, bottom.
using CellBox = std::array<double, 4>;

/// A cell grid: one entry per grid column; null where no cell begins (inside a merged cell).
using ExtractedGrid = std::vector<std::vector<std::optional<std::string>>>;

struct FoundTable {
    CellBox bbox{};
    /// Cells ordered by (x0, top).
    std::vector<CellBox> cells;
};

/// The tables of a page, ordered by their top-left cell (top, then x0).
std::vector<FoundTable> find_tables(const std::vector<PlumberShape>& shapes, const TableSettings& settings = {});

/// The cell texts of a table, row by row.
ExtractedGrid extract_table(const FoundTable& table, const std::vector<PlumberChar>& chars,
                            const TableSettings& settings = {});

/// Text of a group of characters: words split at gaps and blanks, lines joined by "\n".
std::string extract_text(std::vector<PlumberChar> chars, double x_tolerance = 3, double y_tolerance = 3);

}  // namespace qavo_vodoziv::loader::pdf::detail
