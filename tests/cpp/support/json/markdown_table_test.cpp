// The pipe-Markdown table renderer, against pandas' to_markdown where pandas keeps the text.
#include <gtest/gtest.h>

#include <random>

#include "support/core/errors.hpp"
#include "support/json/markdown_table.hpp"
#include "support/json/pyjson.hpp"
#include "test_support.hpp"

namespace md = qavo::support::markdown;
namespace pyjson = qavo::support::pyjson;
using qavo::support::Value;

namespace {

// One grid with the options that are given to both pandas and to_markdown, so that the two
// renderings can be compared.
struct Case {
    Value grid;                 // null cells are missing cells (short rows)
    bool index = true;
    Value headers = nullptr;    // array of labels, or null for 0, 1, 2, ...
};

// Headers are copied only when the case holds an array; otherwise TableOptions keeps its default
// labels.
md::TableOptions options_of(const Case& c) {
    md::TableOptions o;
    o.index = c.index;
    if (c.headers.is_array()) o.headers = c.headers.get<std::vector<std::string>>();
    return o;
}

}  // namespace

// Grids whose cells pandas writes unchanged: the layout must then be exactly pandas'.
TEST(MarkdownTable, MatchesPandasWhereCellsAreKept) {
    std::vector<Case> cases = {
        {Value::parse(R"([["a", "1"], ["bb", "22"]])")},
        {Value::parse(R"([["x", "1.5"], ["yy", "10"], ["z", "2.25"]])")},            // decimal points lined up
        {Value::parse(R"([["007", "-3"], ["12", "+4"], ["1_000", " 5 "]])")},        // ints kept as written
        {Value::parse(R"([["True", "False"], ["False", "1"]])")},                     // bool column, bool+int column
        {Value::parse(R"([["a", "1"], ["b"]])")},                                      // missing cell keeps the column numeric
        {Value::parse(R"([["a", "1"], ["b", ""]])")},                                  // an empty string is text
        {Value::parse(R"([["  padded  ", "café"], ["日本語", "ÄÖÜ ß"]])")},
        {Value::parse(R"([["١٢", "x"], ["3", "Infinity"]])")},                       // digits of any script
        {Value::parse(R"([["inf", "1e400"], ["nan", "-nan"], ["1.5", "+inf"]])")},   // tabulate's infinities
        {Value::parse(R"([["0.5", "a"], ["-0.25", "b"]])"), false},
        {Value::parse(R"([["x", "1"]])"), true, Value::parse(R"(["Name", "N"])")},
        {Value::parse(R"([["x", "1"], ["y", "2"]])"), false, Value::parse(R"(["A long label", "N"])")},
        {Value::parse(R"([])"), true, Value::parse(R"(["Name", "N"])")},
        {Value::parse(R"([])")},
        {Value::parse(R"([[""], [""]])")},
    };
    Value input = Value::array();
    // Each case becomes one object, so that the Python side reads the whole list in a single
    // json.loads.
    for (const auto& c : cases) input.push_back({{"grid", c.grid}, {"index", c.index}, {"headers", c.headers}});
    // json.dumps prints each table as one escaped line, so the table's own newlines cannot split
    // the output; the script has no try, so every case must render in pandas.
    std::string code = R"(
import json, sys, pandas as pd
for c in json.loads(sys.stdin.read()):
    kw = {} if c["headers"] is None else {"columns": c["headers"]}
    df = pd.DataFrame(c["grid"], **kw)
    print(json.dumps(df.to_markdown(index=c["index"])))
)";
    std::string out = qavo::testing::run_python(code, pyjson::dumps(input));
    std::vector<std::string> expected;
    size_t start = 0;
    // Each newline-ended line decodes back into one expected table; the newline that print adds
    // after the last table is what lets it be collected too.
    for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
        expected.push_back(pyjson::loads(out.substr(start, nl - start)).get<std::string>());
    // An ASSERT and not an EXPECT, so that a missing table stops the test before expected[i] is
    // indexed.
    ASSERT_EQ(expected.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(md::to_markdown(cases[i].grid, options_of(cases[i])), expected[i]) << "case " << i << ": " << cases[i].grid.dump();
    }
}

TEST(MarkdownTable, KeepsNumericCellsVerbatim) {
    // pandas would write 1.23457e+06 and 7 here, and fail outright on True beside a decimal.
    std::vector<std::vector<std::string>> grid = {{"1234567.89", "True"}, {"007", "1.5"}};
    // Column 1 counts as numeric (True is a bool) and is lined up on the point. True fills the
    // four integer places with ".5"'s places left blank, and 1.5 gets three leading spaces.
    // Likewise 007 sits under "567" with blanks where ".89" stands.
    EXPECT_EQ(md::to_markdown(grid),
              "|    |          0 |      1 |\n"
              "|---:|-----------:|-------:|\n"
              "|  0 | 1234567.89 | True   |\n"
              "|  1 |     007    |    1.5 |");
}

TEST(MarkdownTable, EscapesPipesAndLineBreaksInCellsAndLabels) {
    md::TableOptions o;
    o.headers = std::vector<std::string>{"Head\nline", "a|b"};
    std::vector<std::vector<std::string>> grid = {{"one\r\ntwo\rthree", "x|y"}, {"1\n", "z"}};
    // "\r\n", a lone "\r" and "\n" each become <br>, but the trailing "\n" of "1\n" leaves no
    // <br>. Each pipe becomes "\|". The 19 characters of "one<br>two<br>three" set that column's
    // width.
    EXPECT_EQ(md::to_markdown(grid, o),
              "|    | Head<br>line        | a\\|b   |\n"
              "|---:|:--------------------|:-------|\n"
              "|  0 | one<br>two<br>three | x\\|y   |\n"
              "|  1 | 1                   | z      |");
}

TEST(MarkdownTable, NumbersRowsFromTheGivenStartAndFillsLabels) {
    md::TableOptions o;
    // Numbering starts at 9, so the two rows are 9 and 10. Only the first column has a label, so
    // the second header cell is blank, and the short row's missing cell is blank too.
    o.first_row_number = 9;
    o.headers = std::vector<std::string>{"A"};
    std::vector<std::vector<std::string>> grid = {{"p", "q"}, {"r"}};
    EXPECT_EQ(md::to_markdown(grid, o),
              "|    | A   |    |\n"
              "|---:|:----|:---|\n"
              "|  9 | p   | q  |\n"
              "| 10 | r   |    |");
}

TEST(MarkdownTable, JsonGridWritesScalarsAsPythonDoes) {
    Value grid = Value::parse(R"([["a", 1, 2.5, true, null]])");
    // true is written as True and null as an empty cell. The integer and float columns are
    // right-aligned, and the text columns are left-aligned.
    EXPECT_EQ(md::to_markdown(grid),
              "|    | 0   |   1 |   2 | 3    | 4   |\n"
              "|---:|:----|----:|----:|:-----|:----|\n"
              "|  0 | a   |   1 | 2.5 | True |     |");
}

TEST(MarkdownTable, NumberTestsMatchPython) {
    // Edge forms for int() and float(): underscores in valid and invalid places, bare points and
    // exponents, infinities and NaNs of every spelling, values that overflow or underflow,
    // non-ASCII digits and spaces, hex, and a comma.
    std::vector<std::string> texts = {"1", "-1", "+1", " 1 ", "\t7\n", "1_000", "1__0", "_1", "1_", "007", "1.", ".5",
                                      ".", "1.5e3", "1e", "1e+", "1E-2", "1_0.0_1", "1._5", "inf", "-inf", "+inf",
                                      "Inf", "INFINITY", "nan", "-nan", "NaN", "1e308", "9.9e308", "1e309", "0e999999",
                                      "1e-400", "١٢٣", "１２", "1 2", "", " ", "0x10", "1,5", "\u00a01\u2003", "True"};
    Value in = texts;
    // isnum accepts a float that comes out infinite or NaN only when the text is exactly inf, -inf
    // or nan ignoring case. So "+inf", "INFINITY" and "1e309" (which overflows to inf) all count
    // as not numeric.
    std::string code = R"(
import json, sys, math
def isint(s):
    try: int(s); return True
    except ValueError: return False
def isnum(s):
    try: f = float(s)
    except ValueError: return False
    if math.isinf(f) or math.isnan(f): return s.lower() in ["inf", "-inf", "nan"]
    return True
print(json.dumps([[isint(s), isnum(s)] for s in json.loads(sys.stdin.read())]))
)";
    // expected[i] is the pair [isint, isnum] for texts[i], in the same order.
    Value expected = pyjson::loads(qavo::testing::run_python(code, pyjson::dumps(in)));
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(md::reads_as_int(texts[i]), expected[i][0].get<bool>()) << texts[i];
        EXPECT_EQ(md::reads_as_float(texts[i]), expected[i][1].get<bool>()) << texts[i];
    }
}

// A big grid is measured and written in parts; the text must be that of one pass. Without
// row numbers, a grid that repeats a small grid's rows renders as the small grid's lines
// repeated.
TEST(MarkdownTable, BigGridRendersAsTheRowsItRepeats) {
    // Four rows of seven columns that mix numbers, a bool, non-ASCII digits, escapes and blanks.
    // With 5000 copies that makes 20000 rows and 140000 cells.
    std::vector<std::vector<std::string>> small = {
        {"1", "2.5", "text", " 7 ", "١٢", "True", "a|b"},  {"-20", "10", "x", "1e3", "3", "False", "l1\nl2"},
        {"300", "0.125", "  y  ", "", "٣.٥", "1", "z"},     {"4", "inf", "café", "nan", "5", "True", ""},
    };
    md::TableOptions plain;
    plain.index = false;
    const std::string want_small = md::to_markdown(small, plain);
    const size_t copies = 5000;  // 140,000 cells
    std::vector<std::vector<std::string>> big;
    // The same cells flattened row after row, for the overload that takes the cell count as rows
    // times columns.
    std::vector<std::string_view> dense;
    for (size_t k = 0; k < copies; ++k)
        for (const auto& row : small) big.push_back(row);
    for (const auto& row : big)
        for (const auto& cell : row) dense.push_back(cell);
    // The header and separator lines of the small table, up to but not including the second
    // newline. The rest, which starts with a newline, is the body repeated below. That works
    // because, without row numbers, the widths depend only on cells that repeat.
    std::string want = want_small.substr(0, want_small.find('\n', want_small.find('\n') + 1));
    const std::string body = want_small.substr(want.size());
    for (size_t k = 0; k < copies; ++k) want += body;
    EXPECT_EQ(md::to_markdown(big, plain), want);
    EXPECT_EQ(md::to_markdown(dense, big.size(), small[0].size(), plain), want);

    // With row numbers, the dense and the nested grid agree too.
    EXPECT_EQ(md::to_markdown(dense, big.size(), small[0].size()), md::to_markdown(big));
    // Claiming 8 columns needs 160000 cells where only 140000 are given, and the call must refuse
    // this with ValueError.
    EXPECT_THROW(md::to_markdown(dense, big.size(), small[0].size() + 1), qavo::support::ValueError);
}

// A table whose padded lines would pass the bound is written unpadded; one that fits is laid
// out as without the bound.
TEST(MarkdownTable, TablesWiderThanTheLineBoundAreWrittenUnpadded) {
    const std::string long_cell(300, 'L');
    std::vector<std::vector<std::string>> grid = {{"a", "1", long_cell}, {"bb", "22", "c"}, {"ccc", "3", "d"}};
    md::TableOptions bounded;
    // 400 is more than the widest padded line, which is roughly the 300-character cell plus the
    // narrow columns. So the bound must change nothing.
    bounded.max_line_width = 400;
    EXPECT_EQ(md::to_markdown(grid, bounded), md::to_markdown(grid));

    bounded.max_line_width = 60;
    // Past the bound, cells get one space each side, and separators keep only their alignment
    // colon with a single dash.
    EXPECT_EQ(md::to_markdown(grid, bounded),
              "|  | 0 | 1 | 2 |\n"
              "|-:|:-|-:|:-|\n"
              "| 0 | a | 1 | " + long_cell + " |\n"
              "| 1 | bb | 22 | c |\n"
              "| 2 | ccc | 3 | d |");
    // A header-only frame too.
    md::TableOptions labels;
    labels.headers = std::vector<std::string>{"x", long_cell};
    labels.max_line_width = 40;
    // With no rows there is no cell to choose an alignment from, so both separators are plain
    // dashes.
    EXPECT_EQ(md::to_markdown(std::vector<std::vector<std::string>>{}, labels), "| x | " + long_cell + " |\n|--|--|");
}

TEST(MarkdownTable, RowByRowLayoutWritesTheWholeGridText) {
    // A fixed seed makes every round repeat exactly, so a failing round number can be replayed.
    std::mt19937 rng(47);
    const std::vector<std::string> cells = {"1", "-20", "3.5", "0.125", "1e5", " 7 ", "True", "nan", "text", "a|b",
                                            "two\r\nlines", "\xce\xb1\xce\xb2", "", "  padded  ", "12_000", "x"};
    for (int round = 0; round < 200; ++round) {
        const size_t cols = 1 + rng() % 5, rows = 1 + rng() % 12;
        // Some columns draw only from the numbers, so that alignment on the point shows.
        std::vector<size_t> pool(cols);
        // The first six entries of cells all read as numbers, so a column drawn from that pool is
        // numeric and lined up on the point.
        for (auto& p : pool) p = rng() % 2 ? 6 : cells.size();
        std::vector<std::vector<std::string>> grid(rows, std::vector<std::string>(cols));
        for (auto& row : grid)
            for (size_t c = 0; c < cols; ++c) row[c] = cells[rng() % pool[c]];
        md::TableOptions options;
        options.index = round % 3 != 0;
        options.first_row_number = round % 4;
        // Three labels against one to five columns: some tables get more labels than columns and
        // some get fewer.
        if (round % 2) options.headers = std::vector<std::string>{"id", "Nilai|x", "\xce\xb1"};
        if (round % 5 == 0) options = md::bounded(options, 10 + rng() % 40);
        const std::string expected = md::to_markdown(grid, options);
        // The order these calls need: measure every row, then finish for the header text, then
        // write_row for each row in turn. The result must match to_markdown of the whole grid byte
        // for byte.
        md::TableLayout layout(cols, options);
        std::vector<std::vector<std::string_view>> views;
        for (const auto& row : grid) views.emplace_back(row.begin(), row.end());
        for (const auto& row : views) layout.measure(row);
        std::string text = layout.finish();
        for (size_t r = 0; r < rows; ++r) layout.write_row(text, r, views[r]);
        ASSERT_EQ(text, expected) << "round " << round;
    }
}
