// Grids held as JSON text: written as the JSON library writes them, read back row by row.
#include "support/json/json_grid.hpp"

#include <gtest/gtest.h>

#include "support/core/errors.hpp"
#include "support/core/value.hpp"

namespace grid = qavo::support::json_grid;
using qavo::support::Value;

TEST(JsonGrid, WritesWhatTheJsonLibraryWritesAndReadsItBack) {
    const std::vector<std::vector<std::string>> rows = {
        {"plain", "", "quote \" and back\\slash", "tab\tnew\nline\r\x01\x1f\x7f"},
        {"\xce\xb1\xce\xb2 \xf0\x9f\x98\x80", "/slash", "\\u0041 stays text"},
        {},
        {"last"},
    };
    std::string json = "prefix:";
    grid::Writer writer(json);
    for (const auto& row : rows) writer.add_row(json, std::vector<std::string_view>(row.begin(), row.end()));
    writer.finish(json);
    EXPECT_EQ(json.substr(7), Value(rows).dump());
    // The empty third row still counts as a row, which is why min_cells is 0, while the first
    // row's four cells give max_cells 4.
    EXPECT_EQ(writer.rows(), 4u);
    EXPECT_EQ(writer.min_cells(), 0u);
    EXPECT_EQ(writer.max_cells(), 4u);

    grid::Reader reader(std::string_view(json).substr(7));
    std::vector<std::string_view> cells;
    std::vector<std::vector<std::string>> back;
    while (reader.next(cells)) back.emplace_back(cells.begin(), cells.end());
    EXPECT_EQ(back, rows);

    std::string bad;
    EXPECT_THROW(grid::append_string(bad, "\xff"), qavo::support::ValueError);
    // Each text must throw ValueError while it is read: empty, not JSON, cut short, a trailing
    // comma, a row that is a string and not an array, and an unknown escape.
    for (const char* broken : {"", "x", "[[\"a\"", "[[\"a\",]]", "[\"a\"]", "[[\"\\x\"]]"}) {
        auto read_all = [&] {
            grid::Reader r(broken);
            while (r.next(cells)) {
            }
        };
        EXPECT_THROW(read_all(), qavo::support::ValueError) << broken;
    }
}
