// The ruled tables of one page as the table loader reports them: boxes and trimmed grids.
#pragma once

#include <array>
#include <exception>
#include <vector>

#include "qavo_vodoziv/loader/loader_utils.hpp"

namespace qavo_vodoziv::loader::pdf::detail {

struct LayoutPage;

/// One table: its box (x0, top, x1, bottom) and its cells, line breaks as spaces, empty cells
/// trimmed (never empty).
struct PageTable {
    std::array<double, 4> bbox{};
    TableGrid grid;
};

/// The tables of one page with the laid-out page size, or the error its reading raised.
struct PageTables {
    int number = 0;  // zero-based
    double width = 0, height = 0;
    std::vector<PageTable> tables;
    std::exception_ptr error;
};

/// The ruled tables of a page's objects, blank tables left out.
std::vector<PageTable> find_page_tables(const LayoutPage& page);

}  // namespace qavo_vodoziv::loader::pdf::detail
