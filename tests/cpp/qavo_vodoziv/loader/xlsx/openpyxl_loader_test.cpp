// XLSX loader: cell text forms, merges, extent, sheet order; openpyxl as oracle on real files.
#include <gtest/gtest.h>

#include <algorithm>

#include "office_fixtures.hpp"
#include "qavo_vodoziv/loader/exception/loader_exceptions.hpp"
#include "qavo_vodoziv/loader/ooxml/package.hpp"
#include "qavo_vodoziv/loader/xlsx/cell_text.hpp"
#include "qavo_vodoziv/loader/xlsx/openpyxl_loader.hpp"
#include "test_support.hpp"

using qavo::support::Value;
using qavo_vodoziv::loader::xlsx::OpenpyxlLoader;
namespace fx = qavo::testing::office;

TEST(OpenpyxlLoader, CellTextForms) {
    qavo::testing::TempDir dir;
    const std::string styles =
        "<numFmts count=\"2\"><numFmt numFmtId=\"164\" formatCode=\"yyyy-mm-dd\"/>"
        "<numFmt numFmtId=\"165\" formatCode=\"&quot;d&quot;0.00\"/></numFmts>"
        "<cellXfs count=\"6\"><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/><xf numFmtId=\"21\"/><xf numFmtId=\"46\"/>"
        "<xf numFmtId=\"165\"/><xf numFmtId=\"9\"/></cellXfs>";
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
    EXPECT_EQ(got[0]["metadata"]["page_number"], 1);
}

TEST(OpenpyxlLoader, SheetsMergesAndExtent) {
    qavo::testing::TempDir dir;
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

// A merged range repeats a short label into every cell it covers but keeps a long text once,
// and a sheet that padding would multiply is written unpadded.
TEST(OpenpyxlLoader, MergedTextAndPaddingNeverMultiplyASheet) {
    qavo::testing::TempDir dir;
    const std::string note(150, 'n');
    std::string rows = "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" + note + "</t></is></c>"
                       "<c r=\"C1\" t=\"inlineStr\"><is><t>" + std::string(3000, 'w') + "</t></is></c></row>";
    for (int r = 2; r <= 300; ++r) rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"C" + std::to_string(r) + "\"><v>" +
                                        std::to_string(r) + "</v></c></row>";
    fx::write_xlsx(dir.file("m.xlsx"), {{"S", rows, "<mergeCells count=\"1\"><mergeCell ref=\"A1:B2\"/></mergeCells>"}});
    Value got = OpenpyxlLoader().load(dir.file("m.xlsx"));
    const Value& grid = got[0]["metadata"]["raw_table"];
    EXPECT_EQ(grid[0][0], note);
    EXPECT_EQ(grid[0][1], "");
    EXPECT_EQ(grid[1][0], "");
    const std::string text = got[0]["text"];
    EXPECT_LT(text.size(), 20000u) << "padding multiplied the sheet";
    EXPECT_NE(text.find("\n| 1 |  |  | 2 |"), std::string::npos);
}

TEST(OpenpyxlLoader, ExtensionsAndBrokenFiles) {
    qavo::testing::TempDir dir;
    for (const char* bad : {"r.xlsm", "r.xls", "r.csv", "noext"})
        EXPECT_THROW(OpenpyxlLoader().load(dir.file(bad)), qavo_vodoziv::loader::exception::UnsupportedFileExtensionError);
    fx::write_zip(dir.file("bad.xlsx"), {{"hello.txt", "x"}});
    EXPECT_THROW(OpenpyxlLoader().load(dir.file("bad.xlsx")), qavo_vodoziv::loader::ooxml::PackageError);
    EXPECT_THROW(OpenpyxlLoader().load(dir.file("missing.XLSX")), qavo::support::FileNotFoundError);
}

TEST(OpenpyxlLoader, MatchesOpenpyxlOnRealWorkbooks) {
    QAVO_REQUIRE_CORPUS();
    for (const char* name : {"office/poi_54288.xlsx", "office/poi_AverageTaxRates.xlsx", "office/docling_xlsx_01.xlsx",
                             "office/excelize_Book1.xlsx", "office/poi_TwoSheetsOneHidden.xlsx"}) {
        std::string path = qavo::testing::corpus_file(name);
        if (path.empty()) continue;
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
            EXPECT_EQ(got[i]["metadata"]["sheet_name"], want[i][0]) << name;
            // Our extent also keeps rows and columns that only a merge with an empty origin
            // or a covered value would add; compare the cut grid.
            Value grid = got[i]["metadata"]["raw_table"];
            EXPECT_EQ(grid, want[i][1]) << name << " sheet " << want[i][0];
        }
    }
}

namespace {

const char* const kMixedStrings[] = {"alpha", "١٢", "\u00a0 7 \u2003", "café", "  padded  ", "1_000", "日本語 text"};

/// Cell `r`, `c` (0-based) of a sheet that mixes every kind of stored value, one kind per
/// column: ints, reals, dates, durations, shared and inline strings, booleans, blanks,
/// errors and numbers written with non-ASCII digits and blanks.
std::string mixed_cell(long r, long c, long row_number) {
    std::string ref = std::string(1, static_cast<char>('A' + c)) + std::to_string(row_number);
    switch (c) {
        case 0: return "<c r=\"" + ref + "\"><v>" + std::to_string(r * 37 - 500) + "</v></c>";
        case 1: return "<c r=\"" + ref + "\"><v>" + std::to_string(r % 40) + "." + std::to_string(125 * (r % 7 + 1)) + "</v></c>";
        case 2: return "<c r=\"" + ref + "\" s=\"1\"><v>" + std::to_string(40000 + r * 3) + "." + std::to_string(r % 4 * 25) + "</v></c>";
        case 3: return "<c r=\"" + ref + "\" s=\"2\"><v>" + std::to_string(r % 3) + ".0" + std::to_string(r % 9 + 1) + "</v></c>";
        case 4: return "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string(r % 7) + "</v></c>";
        case 5: return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>in " + std::to_string(r) + "</t></is></c>";
        case 6: return "<c r=\"" + ref + "\" t=\"b\"><v>" + std::to_string(r % 2) + "</v></c>";
        case 7: return r % 3 == 0 ? "<c r=\"" + ref + "\" s=\"0\"/>" : "<c r=\"" + ref + "\"><v>" + std::to_string(r) + "</v></c>";
        case 8: return r % 5 == 0 ? "<c r=\"" + ref + "\" t=\"e\"><v>#N/A</v></c>" : "<c r=\"" + ref + "\" t=\"str\"><v>f" + std::to_string(r) + "</v></c>";
        default: return r % 4 == 0 ? "<c r=\"" + ref + "\" t=\"s\"><v>1</v></c>" : "<c r=\"" + ref + "\" t=\"s\"><v>2</v></c>";
    }
}

constexpr long kMixedCols = 10;

/// `rows` rows of mixed cells; row r repeats row r % `period`. The rows are written out
/// of order once (rows 3 and 4 swapped), as some writers do.
std::string mixed_sheet_data(long rows, long period) {
    std::vector<std::string> lines;
    for (long r = 0; r < rows; ++r) {
        std::string row = "<row r=\"" + std::to_string(r + 1) + "\">";
        for (long c = 0; c < kMixedCols; ++c) row += mixed_cell(r % period, c, r + 1);
        lines.push_back(row + "</row>");
    }
    if (rows > 4) std::swap(lines[2], lines[3]);
    std::string data;
    for (const auto& l : lines) data += l;
    return data;
}

/// A one-sheet workbook that openpyxl opens too (it needs the content types).
void write_mixed_xlsx(const std::string& path, long rows, long period, const std::string& merges) {
    const std::string ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    const std::string ct = "application/vnd.openxmlformats-officedocument.spreadsheetml.";
    std::string shared = "<sst " + ns + ">";
    for (const char* s : kMixedStrings) shared += std::string("<si><t xml:space=\"preserve\">") + s + "</t></si>";
    auto rels = [](const std::string& inner) {
        return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" + inner + "</Relationships>";
    };
    auto relation = [&](const char* id, const char* type, const char* target) {
        return std::string("<Relationship Id=\"") + id + "\" Type=\"" + rel + type + "\" Target=\"" + target + "\"/>";
    };
    fx::write_zip(
        path,
        {{"[Content_Types].xml",
          "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
          "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
          "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
          "<Override PartName=\"/xl/workbook.xml\" ContentType=\"" + ct + "sheet.main+xml\"/>"
          "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"" + ct + "worksheet+xml\"/>"
          "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"" + ct + "sharedStrings+xml\"/>"
          "<Override PartName=\"/xl/styles.xml\" ContentType=\"" + ct + "styles+xml\"/></Types>"},
         {"_rels/.rels", rels(relation("rId1", "officeDocument", "xl/workbook.xml"))},
         {"xl/workbook.xml", "<workbook " + ns + "><sheets><sheet name=\"Mixed\" sheetId=\"1\" r:id=\"s1\"/></sheets></workbook>"},
         {"xl/_rels/workbook.xml.rels", rels(relation("s1", "worksheet", "worksheets/sheet1.xml") +
                                             relation("ss", "sharedStrings", "sharedStrings.xml") +
                                             relation("st", "styles", "styles.xml"))},
         {"xl/worksheets/sheet1.xml", "<worksheet " + ns + "><sheetData>" + mixed_sheet_data(rows, period) + "</sheetData>" + merges + "</worksheet>"},
         {"xl/sharedStrings.xml", shared + "</sst>"},
         {"xl/styles.xml", "<styleSheet " + ns + "><numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"[h]:mm:ss\"/></numFmts>"
                           "<cellXfs count=\"3\"><xf numFmtId=\"0\"/><xf numFmtId=\"22\"/><xf numFmtId=\"164\"/></cellXfs></styleSheet>"}});
}

/// The lines of a table text without their row-number cells.
std::vector<std::string> lines_without_row_numbers(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        out.push_back(line.substr(line.find('|', 1)));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return out;
}

}  // namespace

// Every kind of cell value, merges and rows out of order: the grid is openpyxl's, the text
// pandas' rendering of that grid.
TEST(OpenpyxlLoader, MixedSheetMatchesOpenpyxlAndPandas) {
    qavo::testing::TempDir dir;
    write_mixed_xlsx(dir.file("mixed.xlsx"), 60, 60,
                     "<mergeCells count=\"2\"><mergeCell ref=\"A5:B6\"/><mergeCell ref=\"E10:G10\"/></mergeCells>");
    std::string expected = qavo::testing::run_python(
        "import sys,json,openpyxl,pandas\n"
        "from openpyxl.cell.cell import MergedCell\n"
        "ws=openpyxl.load_workbook(filename=sys.stdin.read().strip(), data_only=True)['Mixed']\n"
        "ranges=list(ws.merged_cells.ranges)\n"
        "def val(c):\n"
        "    if isinstance(c, MergedCell):\n"
        "        for r in ranges:\n"
        "            if c.coordinate in r: return ws[r.start_cell.coordinate].value\n"
        "    return c.value\n"
        "g=[['' if val(c) is None else str(val(c)) for c in row] for row in ws.iter_rows()]\n"
        "print(json.dumps([g, pandas.DataFrame(g).to_markdown()]))\n",
        dir.file("mixed.xlsx"));
    Value want = Value::parse(expected);
    Value got = OpenpyxlLoader().load(dir.file("mixed.xlsx"));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["metadata"]["raw_table"], want[0]);
    EXPECT_EQ(got[0]["text"], want[1]);
}

// A sheet big enough to be inflated, copied and rendered on several threads reads exactly as
// the small sheet whose rows it repeats.
TEST(OpenpyxlLoader, LargeSheetReadsAsTheRowsItRepeats) {
    qavo::testing::TempDir dir;
    const long period = 50, rows = 15000;
    write_mixed_xlsx(dir.file("small.xlsx"), period, period, "");
    write_mixed_xlsx(dir.file("large.xlsx"), rows, period, "");
    Value small = OpenpyxlLoader().load(dir.file("small.xlsx"));
    Value large = OpenpyxlLoader().load(dir.file("large.xlsx"));
    ASSERT_EQ(large.size(), 1u);
    const Value& small_grid = small[0]["metadata"]["raw_table"];
    const Value& large_grid = large[0]["metadata"]["raw_table"];
    ASSERT_EQ(large_grid.size(), static_cast<size_t>(rows));
    for (long r = 0; r < rows; ++r) ASSERT_EQ(large_grid[r], small_grid[r % period]) << "row " << r;
    std::vector<std::string> small_lines = lines_without_row_numbers(small[0]["text"]);
    std::vector<std::string> large_lines = lines_without_row_numbers(large[0]["text"]);
    ASSERT_EQ(large_lines.size(), static_cast<size_t>(rows + 2));
    EXPECT_EQ(large_lines[0], small_lines[0]);
    EXPECT_EQ(large_lines[1].substr(large_lines[1].find('|')), small_lines[1].substr(small_lines[1].find('|')));
    for (long r = 0; r < rows; ++r) ASSERT_EQ(large_lines[r + 2], small_lines[r % period + 2]) << "row " << r;
}

namespace {

const std::string kSheetNs = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                             "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
const std::string kRels = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

struct SheetEntry {
    std::string name, rid, data;
};

/// A workbook openpyxl opens: content types, relationships and worksheet i + 1 for entry i
/// (listed with the entry's relationship id, whose own is "rId" + (i + 1)); `replace` swaps
/// whole parts or adds them, a shared strings table "xl/sharedStrings.xml" declared and related
/// as a writer does.
void write_workbook(const std::string& path, const std::vector<SheetEntry>& sheets, const fx::Parts& replace = {}) {
    auto relationships = [](const std::string& inner) {
        return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" + inner + "</Relationships>";
    };
    std::string list, rels, overrides;
    fx::Parts parts;
    for (size_t i = 0; i < sheets.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        list += "<sheet name=\"" + sheets[i].name + "\" sheetId=\"" + n + "\" r:id=\"" + sheets[i].rid + "\"/>";
        rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + kRels + "worksheet\" Target=\"worksheets/sheet" + n + ".xml\"/>";
        overrides += "<Override PartName=\"/xl/worksheets/sheet" + n +
                     ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
        parts.emplace_back("xl/worksheets/sheet" + n + ".xml",
                           "<worksheet " + kSheetNs + "><sheetData>" + sheets[i].data + "</sheetData></worksheet>");
    }
    for (const auto& part : replace)
        if (part.first == "xl/sharedStrings.xml") {
            rels += "<Relationship Id=\"strings\" Type=\"" + kRels + "sharedStrings\" Target=\"sharedStrings.xml\"/>";
            overrides += "<Override PartName=\"/xl/sharedStrings.xml\" "
                         "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>";
        }
    parts.emplace_back("[Content_Types].xml",
                       "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                       "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                       "<Default Extension=\"xml\" ContentType=\"application/xml\"/><Override PartName=\"/xl/workbook.xml\" "
                       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>" +
                           overrides + "</Types>");
    parts.emplace_back("_rels/.rels",
                       relationships("<Relationship Id=\"rId1\" Type=\"" + kRels + "officeDocument\" Target=\"xl/workbook.xml\"/>"));
    parts.emplace_back("xl/workbook.xml", "<workbook " + kSheetNs + "><sheets>" + list + "</sheets></workbook>");
    parts.emplace_back("xl/_rels/workbook.xml.rels", relationships(rels));
    for (const auto& [name, data] : replace) {
        auto at = std::find_if(parts.begin(), parts.end(), [&](const auto& part) { return part.first == name; });
        if (at == parts.end()) parts.emplace_back(name, data);
        else at->second = data;
    }
    fx::write_zip(path, parts);
}

/// [[sheet name, grid], ...] as openpyxl reads the workbook (`iter_rows` unbounded, values as text).
Value openpyxl_reading(const std::string& path) {
    return Value::parse(qavo::testing::run_python(
        "import sys,json,warnings,openpyxl\n"
        "warnings.simplefilter('ignore')\n"
        "wb=openpyxl.load_workbook(filename=sys.stdin.read().strip(), data_only=True)\n"
        "print(json.dumps([[n,[['' if c.value is None else str(c.value) for c in r] for r in wb[n].iter_rows()]] for n in wb.sheetnames]))\n",
        path));
}

}  // namespace

// Workbooks that break a rule of the format in ways openpyxl reads past: each reads as
// openpyxl reads it, sheet for sheet and cell for cell.
TEST(OpenpyxlLoader, ReadsTheWorkbooksOpenpyxlReadsPastFaults) {
    qavo::testing::TempDir dir;
    const std::string one = "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>", two = "<row r=\"1\"><c r=\"A1\"><v>2</v></c></row>";
    const std::string early_uri = "http://schemas.openxmlformats.org/spreadsheetml/2006/5/main";
    const std::string early_ns = "xmlns=\"" + early_uri + "\" "
                                 "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/5/relationships\"";
    const std::string early_sheet = "<worksheet " + early_ns + "><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c>"
                                    "<c r=\"B1\"><v>5</v></c></row></sheetData>"
                                    "<mergeCells count=\"1\"><mergeCell ref=\"A1:C3\"/></mergeCells></worksheet>";
    const struct {
        const char* name;
        std::vector<SheetEntry> sheets;
        fx::Parts replace;
        const char* expected;  // [[sheet name, grid], ...]
    } cases[] = {
        // A sheet entry without a relationship id is left out; the sheets after it count on.
        {"empty relationship id", {{"One", "rId1", one}, {"Two", "", two}, {"Three", "rId3", one}}, {},
         R"([["One",[["1"]]],["Three",[["1"]]]])"},
        // Cells of row 0 are shown in no row, but a value there widens the sheet; a cell
        // without a reference follows the column of one with a reference.
        {"row zero",
         {{"Mixed", "rId1",
           "<row r=\"0\"><c r=\"A0\"><v>5</v></c><c r=\"D0\"><v>6</v></c><c><v>7</v></c></row>"
           "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B0\"><v>9</v></c><c><v>8</v></c></row>"},
          {"OnlyRowZero", "rId2", "<row r=\"0\"><c r=\"A0\"><v>5</v></c></row>"}},
         {},
         R"([["Mixed",[["1","","8","",""]]],["OnlyRowZero",[]]])"},
        // The workbook is found where the content types declare it.
        {"malformed package relationships", {{"One", "rId1", one}, {"Two", "rId2", two}},
         {{"_rels/.rels", "<Relationships xmlns=\"x\"><Relationship Id=\"a\" </Relationships>"}},
         R"([["One",[["1"]]],["Two",[["2"]]]])"},
        // A workbook of an early draft of the format: its sheets name their parts in another
        // namespace, so no sheet is read.
        {"early format", {{"One", "rId1", one}},
         {{"xl/workbook.xml", "<workbook " + early_ns + "><sheets><sheet name=\"One\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"}},
         "[]"},
        {"declared workbook holding another root", {{"One", "rId1", one}},
         {{"xl/workbook.xml", "<document " + early_ns + "><body/></document>"}}, "[]"},
        // No package relationships to follow, and the content types declare the workbook by a
        // default for every ".xml" part: the workbook is "xl/workbook.xml".
        {"workbook declared by a default type", {{"One", "rId1", one}, {"Two", "rId2", two}},
         {{"_rels/.rels", "<Relationships"},
          {"[Content_Types].xml",
           "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
           "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
           "<Default Extension=\"xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
           "</Types>"}},
         R"([["One",[["1"]]],["Two",[["2"]]]])"},
        // A workbook of the current format whose sheets and shared strings an early draft wrote:
        // their cells (strings, numbers, merges) are in a namespace no sheet has now, so every
        // sheet is there and holds no value.
        {"sheets and strings of an early draft",
         {{"One", "rId1", ""}, {"Two", "rId2", ""}, {"Three", "rId3", ""}},
         {{"xl/worksheets/sheet1.xml", early_sheet}, {"xl/worksheets/sheet2.xml", early_sheet},
          {"xl/worksheets/sheet3.xml", early_sheet},
          {"xl/sharedStrings.xml", "<sst " + early_ns + "><si><t>early</t></si></sst>"}},
         R"([["One",[]],["Two",[]],["Three",[]]])"},
        // The same sheets with no strings table the workbook names: their string cells name none.
        {"sheets of an early draft without their strings", {{"One", "rId1", ""}, {"Two", "rId2", ""}},
         {{"xl/worksheets/sheet1.xml", early_sheet}, {"xl/worksheets/sheet2.xml", early_sheet}},
         R"([["One",[]],["Two",[]]])"},
        // Shared strings the content types declare, though the workbook does not relate them.
        {"shared strings declared only", {{"One", "rId1", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>"}},
         {{"xl/_rels/workbook.xml.rels",
           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
           "Type=\"" + kRels + "worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
          {"xl/sharedStrings.xml", "<sst " + kSheetNs + "><si><t>declared</t></si></sst>"}},
         R"([["One",[["declared"]]]])"},
        // Within the sheet's own rows every element is a cell, whatever its name; only the
        // sheet's own <v> holds its value, and rows and merges of another namespace are none.
        {"cells and rows of other namespaces",
         {{"Mixed", "rId1",
           "<row r=\"1\"><e:c xmlns:e=\"" + early_uri + "\" r=\"A1\"><v>7</v></e:c>"
           "<c r=\"B1\"><e:v xmlns:e=\"" + early_uri + "\">5</e:v></c><extra/><c><v>9</v></c></row>"
           "<e:row xmlns:e=\"" + early_uri + "\" r=\"2\"><c r=\"A2\"><v>1</v></c></e:row><c r=\"A3\"><v>3</v></c>"
           "<e:mergeCells xmlns:e=\"" + early_uri + "\"><e:mergeCell ref=\"A1:D1\"/></e:mergeCells>"}},
         {},
         R"([["Mixed",[["7","","","9"]]]])"},
        // The same with the other namespace declared once for a whole row, so that its
        // elements and the sheet's alternate under one declaration; and elements whose names
        // only begin as a value's or a row's do are neither.
        {"another namespace declared once, and names that begin as the sheet's",
         {{"Mixed", "rId1",
           "<row r=\"1\" xmlns:e=\"" + early_uri + "\"><e:c r=\"A1\"><v>7</v></e:c><c r=\"B1\"><e:v>5</e:v></c>"
           "<c r=\"C1\"><value>8</value><v>9</v></c><c r=\"D1\"><e:v>4</e:v><v>6</v></c></row>"
           "<rows r=\"2\"><c r=\"A2\"><v>1</v></c></rows>"}},
         {},
         R"([["Mixed",[["7","","9","6"]]]])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".xlsx");
        write_workbook(path, c.sheets, c.replace);
        Value got = Value::array();
        long long page = 0;
        for (const auto& e : OpenpyxlLoader().load(path)) {
            got.push_back(Value::array({e["metadata"]["sheet_name"], e["metadata"]["raw_table"]}));
            EXPECT_EQ(e["metadata"]["page_number"], ++page);
        }
        EXPECT_EQ(got, Value::parse(c.expected));
        EXPECT_EQ(got, openpyxl_reading(path));
    }
}

// What openpyxl refuses stays refused, with an error naming the file and the fault.
TEST(OpenpyxlLoader, RefusesWhatOpenpyxlRefuses) {
    qavo::testing::TempDir dir;
    const std::string one = "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>";
    const std::string word_types =
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Override PartName=\"/xl/workbook.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>";
    const struct {
        const char* name;
        std::vector<SheetEntry> sheets;
        fx::Parts replace;
        const char* message;
    } cases[] = {
        {"dangling relationship id", {{"One", "rId9", one}}, {}, "lists a sheet 'One' without a part"},
        {"document under a workbook's name", {{"One", "rId1", one}},
         {{"[Content_Types].xml", word_types},
          {"xl/workbook.xml", "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"/>"}},
         "is not a valid XLSX package: its main part holds no workbook"},
        {"malformed relationships, no declared workbook", {{"One", "rId1", one}},
         {{"[Content_Types].xml", "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
          {"_rels/.rels", "<Relationships"}},
         "has a malformed XML part '_rels/.rels'"},
        // The sheet's cells name shared strings that only an early draft's namespace holds.
        {"strings of an early draft", {{"One", "rId1", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>"}},
         {{"xl/sharedStrings.xml", "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/5/main\">"
                                   "<si><t>early</t></si></sst>"}},
         "refers to a shared string 0 that does not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".xlsx");
        write_workbook(path, c.sheets, c.replace);
        EXPECT_EQ(qavo::testing::run_python("import sys,warnings,openpyxl\n"
                                            "warnings.simplefilter('ignore')\n"
                                            "try: openpyxl.load_workbook(filename=sys.stdin.read().strip(), data_only=True)\n"
                                            "except Exception: print('refused')\n",
                                            path),
                  "refused\n");
        try {
            OpenpyxlLoader().load(path);
            ADD_FAILURE() << "no error";
        } catch (const qavo_vodoziv::loader::ooxml::PackageError& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}
