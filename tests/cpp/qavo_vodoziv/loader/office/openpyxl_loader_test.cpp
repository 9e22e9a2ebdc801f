// XLSX loader: cell text forms, merges, extent, sheet order; openpyxl as oracle on real files.
#include <gtest/gtest.h>

#include "office_fixtures.hpp"
#include "qavo_vodoziv/loader/exception/loader_exceptions.hpp"
#include "qavo_vodoziv/loader/ooxml/package.hpp"
#include "qavo_vodoziv/loader/xlsx/cell_text.hpp"
#include "qavo_vodoziv/loader/xlsx/openpyxl_loader.hpp"
#include "test_support.hpp"

using qavo::support::Value;
using qavo_vodoziv::loader::xlsx::OpenpyxlLoader;
namespace fx = qavo::testing::office;

// Checks the XLSX loader on workbooks written by the office fixtures, and on sample workbooks
// compared with openpyxl run in Python. Each sheet becomes one element whose metadata holds
// raw_table (a grid of cell strings), sheet_name and page_number, numbered from 1 in sheet order.
// The tests cover how each kind of cell turns into text, merged ranges copying their origin value,
// the grid's extent and cell limit, extension checks and broken packages.
TEST(OpenpyxlLoader, CellTextForms) {
    qavo::testing::TempDir dir;
    // A cell's s attribute indexes cellXfs, which picks a numFmtId. 164 and 165 are defined here;
    // the others are built-in ids whose effect shows only in the expected texts below.
    const std::string styles =
        "<numFmts count=\"2\"><numFmt numFmtId=\"164\" formatCode=\"yyyy-mm-dd\"/>"
        "<numFmt numFmtId=\"165\" formatCode=\"&quot;d&quot;0.00\"/></numFmts>"
        "<cellXfs count=\"6\"><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/><xf numFmtId=\"21\"/><xf numFmtId=\"46\"/>"
        "<xf numFmtId=\"165\"/><xf numFmtId=\"9\"/></cellXfs>";
    // Expected texts: t="b" 1 gives "True"; the date-formatted serial gives a full "YYYY-MM-DD
    // 00:00:00"; the shared string keeps its spaces; the error cell keeps "#DIV/0!". A formula
    // with a cached value gives "2" and one without gives "". "1E-05" becomes "1e-05", "3.0" is
    // kept, the custom format leaves "7" unchanged, and inline runs are joined into "inline".
    fx::write_xlsx(dir.file("v.xlsx"),
                   {{"Data",
                     "<row r=\"1\"><c r=\"A1\"><v>3</v></c><c r=\"B1\"><v>2.5</v></c><c r=\"C1\" t=\"b\"><v>1</v></c>"
                     "<c r=\"D1\" s=\"1\"><v>45322</v></c><c r=\"E1\" s=\"2\"><v>0.5</v></c><c r=\"F1\" s=\"3\"><v>1.25</v></c>"
                     "<c r=\"G1\" t=\"s\"><v>0</v></c><c r=\"H1\" t=\"e\"><v>#DIV/0!</v></c><c r=\"I1\"><f>1+1</f><v>2</v></c>"
                     "<c r=\"J1\"><f>1+1</f></c><c r=\"K1\" t=\"str\"><f>A1</f><v>txt</v></c><c r=\"L1\" s=\"4\"><v>7</v></c>"
                     "<c r=\"M1\" s=\"5\"><v>0.25</v></c><c r=\"N1\"><v>1E-05</v></c><c r=\"O1\"><v>3.0</v></c>"
                     "<c r=\"P1\" t=\"inlineStr\"><is><r><t>in</t></r><r><t>line</t></r></is></c></row>",
                     ""}},
                   "<si><t xml:space=\"preserve\">  x  </t></si>", styles);
    Value got = OpenpyxlLoader().load(dir.file("v.xlsx"));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["metadata"]["raw_table"],
              Value::parse(R"([["3","2.5","True","2024-01-31 00:00:00","12:00:00","1 day, 6:00:00","  x  ","#DIV/0!","2","","txt","7","0.25","1e-05","3.0","inline"]])"));
    EXPECT_EQ(got[0]["metadata"]["sheet_name"], "Data");
    // Page numbers count sheets from 1.
    EXPECT_EQ(got[0]["metadata"]["page_number"], 1);
}

TEST(OpenpyxlLoader, SheetsMergesAndExtent) {
    qavo::testing::TempDir dir;
    // The merge B2:C3 fills all four cells with the origin's "Total", replacing C2's own 9. The
    // grid always starts at A1, so row 1 and column A appear empty.
    fx::write_xlsx(dir.file("m.xlsx"),
                   {{"Summary", "<row r=\"2\"><c r=\"B2\" t=\"inlineStr\"><is><t>Total</t></is></c><c r=\"C2\"><v>9</v></c></row>",
                     "<mergeCells count=\"1\"><mergeCell ref=\"B2:C3\"/></mergeCells>"},
                    {"Sheet2", "<row r=\"3\"><c r=\"C3\"><v>1</v></c></row>", ""},
                    {"Empty", "", ""},
                    // One formatted cell far away and an empty merge: no effect on the grid.
                    {"Far", "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"1048576\"><c r=\"XFD1048576\" s=\"0\"/></row>",
                     "<mergeCells count=\"1\"><mergeCell ref=\"D5:Z900\"/></mergeCells>"}});
    Value got = OpenpyxlLoader().load(dir.file("m.xlsx"));
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0]["metadata"]["raw_table"], Value::parse(R"([["","",""],["","Total","Total"],["","Total","Total"]])"));
    EXPECT_EQ(got[1]["metadata"]["raw_table"], Value::parse(R"([["","",""],["","",""],["","","1"]])"));
    EXPECT_EQ(got[2]["metadata"]["raw_table"], Value::array());
    EXPECT_EQ(got[3]["metadata"]["raw_table"], Value::parse(R"([["1"]])"));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i]["metadata"]["page_number"], i + 1);
    std::string md = got[1]["text"];
    // The text is a markdown table: its header labels columns by 0-based index, after a blank
    // index column.
    EXPECT_EQ(md.substr(0, md.find('\n')), "|    | 0   | 1   | 2   |");

    // A grid above the cell limit is refused, naming the file.
    fx::write_xlsx(dir.file("big.xlsx"), {{"S", "<row r=\"5000\"><c r=\"Z5000\"><v>1</v></c></row>", ""}});
    try {
        OpenpyxlLoader(1000).load(dir.file("big.xlsx"));
        FAIL();
    } catch (const qavo::support::ValueError& e) {
        EXPECT_NE(std::string(e.what()).find("big.xlsx"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("limit of 1000 cells"), std::string::npos);
    }
}

TEST(OpenpyxlLoader, ExtensionsAndBrokenFiles) {
    qavo::testing::TempDir dir;
    // None of these files exist, so the extension check must fail before any file is opened: .xlsm
    // and .xls are refused too.
    for (const char* bad : {"r.xlsm", "r.xls", "r.csv", "noext"})
        EXPECT_THROW(OpenpyxlLoader().load(dir.file(bad)), qavo_vodoziv::loader::exception::UnsupportedFileExtensionError);
    // A zip without workbook parts fails as a package, not as a bad extension.
    fx::write_zip(dir.file("bad.xlsx"), {{"hello.txt", "x"}});
    EXPECT_THROW(OpenpyxlLoader().load(dir.file("bad.xlsx")), qavo_vodoziv::loader::ooxml::PackageError);
    // The upper-case extension passes the check, so only the missing file is reported.
    EXPECT_THROW(OpenpyxlLoader().load(dir.file("missing.XLSX")), qavo::support::FileNotFoundError);
}

TEST(OpenpyxlLoader, MatchesOpenpyxlOnRealWorkbooks) {
    for (const char* name : {"office/poi_54288.xlsx", "office/poi_AverageTaxRates.xlsx", "office/docling_xlsx_01.xlsx",
                             "office/excelize_Book1.xlsx", "office/poi_TwoSheetsOneHidden.xlsx"}) {
        std::string path = qavo::testing::corpus_file(name);
        // GTEST_SKIP ends the whole test, so the workbooks after a missing one are not checked
        // either.
        if (path.empty()) GTEST_SKIP();
        // openpyxl's grid, with the trailing rows and columns that hold no value cut off.
        std::string expected = qavo::testing::run_python(
            "import sys,json,datetime,openpyxl\n"
            "from openpyxl.cell.cell import MergedCell\n"
            "wb=openpyxl.load_workbook(filename=sys.argv[1] if len(sys.argv)>1 else sys.stdin.read().strip(), data_only=True)\n"
            "out=[]\n"
            "for n in wb.sheetnames:\n"
            "    ws=wb[n]\n"
            "    ranges=list(ws.merged_cells.ranges)\n"
            "    def val(c):\n"
            "        if isinstance(c, MergedCell):\n"
            "            for r in ranges:\n"
            "                if c.coordinate in r: return ws[r.start_cell.coordinate].value\n"
            "        return c.value\n"
            "    g=[['' if val(c) is None else str(val(c)) for c in row] for row in ws.iter_rows()]\n"
            "    keep_r=max([i+1 for i,row in enumerate(g) if any(x!='' for x in row)] or [0])\n"
            "    keep_c=max([j+1 for row in g for j,x in enumerate(row) if x!=''] or [0])\n"
            "    out.append([n,[row[:keep_c] for row in g[:keep_r]]])\n"
            "print(json.dumps(out))\n",
            path);
        Value want = Value::parse(expected);
        Value got = OpenpyxlLoader().load(path);
        ASSERT_EQ(got.size(), want.size()) << name;
        for (size_t i = 0; i < got.size(); ++i) {
            // Sheet names must match in workbook order, hidden sheets included.
            EXPECT_EQ(got[i]["metadata"]["sheet_name"], want[i][0]) << name;
            // Our extent also keeps rows and columns that only a merge with an empty origin
            // or a covered value would add; compare the cut grid.
            Value grid = got[i]["metadata"]["raw_table"];
            EXPECT_EQ(grid, want[i][1]) << name << " sheet " << want[i][0];
        }
    }
}
