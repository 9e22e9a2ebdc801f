// XLSX parser: trimming of sheet grids, Markdown text, captions, empty sheets.
#include <gtest/gtest.h>

#include "qavo_vodoziv/parser/document/xlsx_parser.hpp"
#include "support/core/errors.hpp"
#include "support/json/markdown_table.hpp"
#include "test_support.hpp"

namespace {

using qavo::support::Value;
using qavo_vodoziv::parser::document::XLSXParser;
using qavo::support::markdown::to_markdown;

using Rows = std::vector<std::vector<std::string>>;

Value grid_value(const Rows& rows) { return Value(rows); }

// Builds one input sheet element. Its text "stale" and structure "table" are set so the assertions
// show the parser rewrites them. The sheet_name key is added only when a name is given, so the
// null default tests a sheet with no name key at all.
Value sheet(Value grid, Value sheet_name = nullptr, int page = 1) {
    Value meta = {{"source", "book.xlsx"}, {"source_type", "xlsx"}, {"loaded_datetime", "2024-01-01 00:00:00"},
                  {"raw_table", std::move(grid)}, {"page_number", page}};
    if (!sheet_name.is_null()) meta["sheet_name"] = std::move(sheet_name);
    return {{"text", "stale"}, {"structure", "table"}, {"metadata", meta}};
}

// Every cell is an empty string, so only the cells a test fills count as data.
Value blank_grid(size_t rows, size_t cols) { return Value(std::vector<std::vector<std::string>>(rows, std::vector<std::string>(cols, ""))); }

TEST(XLSXParser, TrimsOuterEmptyRowsAndColumnsOnly) {
    // Data in C3:E7 of a 9 x 7 grid, with an empty row and column inside it.
    Value grid = blank_grid(9, 7);
    // Fills rows 2..6 and columns 2..4, but skips row 4 and column 3. Cell (2,2) gets "22", and
    // row 4 and column 3 stay blank inside the block.
    for (int r = 2; r <= 6; ++r)
        for (int c = 2; c <= 4; ++c)
            if (r != 4 && c != 3) grid[r][c] = std::to_string(r) + std::to_string(c);
    Value out = XLSXParser().parse(Value::array({sheet(grid)}));
    ASSERT_EQ(out.size(), 1u);
    // The blank row and the blank middle column survive because they lie between data: only the
    // blank rows and columns outside the block are trimmed.
    Value expected = grid_value({{"22", "", "24"}, {"32", "", "34"}, {"", "", ""}, {"52", "", "54"}, {"62", "", "64"}});
    EXPECT_EQ(out[0]["metadata"]["raw_table"], expected);
    // With no sheet name there is no caption, so the text is exactly the Markdown of the trimmed
    // grid.
    EXPECT_EQ(out[0]["text"], to_markdown(expected));
    EXPECT_EQ(out[0]["structure"], "table");
    EXPECT_FALSE(out[0]["metadata"].contains("upper_table_caption"));

    // A single space stops the trimming of its row and its column.
    Value spaced = blank_grid(3, 3);
    // A space counts as content. Row 0 and column 0 are kept, giving the 2 x 2 grid from (0,0) to
    // (1,1).
    spaced[0][0] = " ";
    spaced[1][1] = "x";
    EXPECT_EQ(XLSXParser().parse(Value::array({sheet(spaced)}))[0]["metadata"]["raw_table"],
              grid_value({{" ", ""}, {"", "x"}}));
}

TEST(XLSXParser, CaptionsUserNamedSheetsAndDropsEmptyOnes) {
    // Exact default names, such as "Sheet" followed by digits or a single trailing newline, get no
    // caption. Names that differ in case or spacing, or that carry a suffix or two newlines, get
    // one, as does any other name. Empty and null names never do.
    struct Case {
        Value name;
        bool captioned;
    } cases[] = {
        {"Sheet1", false},   {"Sheet007", false}, {"Sheet12\n", false}, {"Sheet\xd9\xa3", false},
        {"Sheet", true},     {"sheet1", true},    {"SHEET1", true},     {"Sheet 1", true},
        {"Sheet1 copy", true}, {"Sheet1\n\n", true}, {"Revenue", true}, {"", false},
        {nullptr, false},
    };
    for (const auto& c : cases) {
        Value out = XLSXParser().parse(Value::array({sheet(grid_value({{"a", "1"}}), c.name)}));
        ASSERT_EQ(out.size(), 1u);
        std::string table = to_markdown(grid_value({{"a", "1"}}));
        if (c.captioned) {
            // A captioned text is the name, a blank line, then the table. Streaming c.name labels
            // which case failed.
            EXPECT_EQ(out[0]["text"], c.name.get<std::string>() + "\n\n" + table) << c.name;
            EXPECT_EQ(out[0]["metadata"]["upper_table_caption"], c.name);
        } else {
            EXPECT_EQ(out[0]["text"], table) << c.name;
            EXPECT_FALSE(out[0]["metadata"].contains("upper_table_caption")) << c.name;
        }
    }

    // The all-blank 4 x 4 sheet and the empty-array sheet are dropped. The three kept sheets keep
    // their own page numbers 1, 3 and 5; nothing is renumbered.
    Value book = Value::array({sheet(grid_value({{"a"}}), "Sheet1", 1), sheet(blank_grid(4, 4), "Notes", 2),
                               sheet(grid_value({{"b"}}), "Summary", 3), sheet(Value::array(), "Sheet4", 4),
                               sheet(grid_value({{"c"}}), "Sheet5", 5)});
    Value out = XLSXParser().parse(book);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0]["metadata"]["page_number"], 1);
    EXPECT_EQ(out[1]["metadata"]["sheet_name"], "Summary");
    EXPECT_EQ(out[1]["metadata"]["upper_table_caption"], "Summary");
    EXPECT_EQ(out[2]["metadata"]["page_number"], 5);
    // An empty book gives an empty array, not an error.
    EXPECT_EQ(XLSXParser().parse(Value::array()), Value::array());
}

TEST(XLSXParser, RejectsElementsWithoutAGrid) {
    Value no_grid = sheet(grid_value({{"a"}}));
    // Without raw_table the parser raises AttributeError, while a number cell or a grid given as a
    // string raises TypeError.
    no_grid["metadata"].erase("raw_table");
    EXPECT_THROW(XLSXParser().parse(Value::array({no_grid})), qavo::support::AttributeError);
    EXPECT_THROW(XLSXParser().parse(Value::array({sheet(Value::array({Value::array({"a", 1})}))})), qavo::support::TypeError);
    EXPECT_THROW(XLSXParser().parse(Value::array({sheet("a")})), qavo::support::TypeError);
}

}  // namespace
