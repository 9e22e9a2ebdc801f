// Hostile input to the office and text loaders: paths that are no files, packages of the
// wrong kind, spans and merges that would blow up, limits on what a small file can make the
// loader hold, decoding errors with Python's arguments, and stopping on request.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "office_fixtures.hpp"
#include "qavo_vodoziv/loader/csv/pandas_loader.hpp"
#include "qavo_vodoziv/loader/docx/docx2python_loader.hpp"
#include "qavo_vodoziv/loader/docx/docx_reader.hpp"
#include "qavo_vodoziv/loader/docx/python_docx_loader.hpp"
#include "qavo_vodoziv/loader/ooxml/package.hpp"
#include "qavo_vodoziv/loader/pptx/python_pptx_loader.hpp"
#include "qavo_vodoziv/loader/txt/txt_loader.hpp"
#include "qavo_vodoziv/loader/xlsx/openpyxl_loader.hpp"
#include "support/core/errors.hpp"
#include "support/system/fs.hpp"
#include "support/system/interrupt.hpp"
#include "test_support.hpp"

using qavo::support::Value;
namespace fx = qavo::testing::office;
namespace loader = qavo_vodoziv::loader;
namespace support = qavo::support;

namespace {

// Builds one table cell holding one paragraph with one run of `text`. The w:tcPr wrapper is added
// only when `props` is non-empty, so tc("A") has no properties while tc("", cont) is a cell that
// carries only a vertical-merge mark. The text is inserted unescaped.
std::string tc(const std::string& text, const std::string& props = "") {
    return "<w:tc>" + (props.empty() ? "" : "<w:tcPr>" + props + "</w:tcPr>") + "<w:p><w:r><w:t>" + text +
           "</w:t></w:r></w:p></w:tc>";
}

using qavo::testing::write_file;

/// The error text of `fn`, or "" when it does not throw an error of type E.
template <class E, class Fn>
std::string error_of(Fn&& fn) {
    // Only E is caught. Any other exception type leaves error_of and fails the test as an uncaught
    // exception instead of turning into "".
    try {
        fn();
    } catch (const E& e) {
        return e.what();
    }
    // Reached when fn returns normally. Since "" contains no non-empty part, contains() checks on
    // this result fail as well.
    return "";
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

/// The raw table of the one table element among `elements`.
Value table_of(const Value& elements) {
    // Returns the raw_table of the first element whose structure is "table". Any later tables are
    // not looked at.
    for (const Value& e : elements)
        if (e["structure"] == "table") return e["metadata"]["raw_table"];
    // ADD_FAILURE is non-fatal, so the test keeps running. The empty array returned makes the
    // caller's size or index checks fail too.
    ADD_FAILURE() << "no table";
    return Value::array();
}

}  // namespace

// Paths that name no regular file are refused at once, with what is wrong, by every loader.
TEST(LoaderHardening, RefusesPathsThatAreNoRegularFiles) {
    // Three kinds of path that are not regular files, all under a .csv name, so only the file's
    // type, not its name, can make the loaders refuse them.
    qavo::testing::TempDir dir;
    const std::string fifo = dir.file("pipe.csv");
    // POSIX open of a FIFO for reading blocks until a writer appears. With no writer in this test,
    // the refusal has to come before any read, or the test hangs.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string zero = dir.file("zero.csv");
    // The link resolves to /dev/zero, which yields zero bytes without end, so a read through it
    // never meets end of file.
    ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
    const std::string folder = dir.file("folder.csv");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);

    for (const std::string& path : {fifo, zero}) {
        // The exact text follows Python's OSError format "[Errno N] message: 'path'", here with
        // errno 22 (EINVAL).
        const std::string text = error_of<support::OSError>([&] { support::fs::InputFile in(path); });
        EXPECT_EQ(text, "[Errno 22] Not a regular file: '" + path + "'");
        EXPECT_TRUE(contains(error_of<support::OSError>([&] { loader::csv::PandasLoader().load(path); }),
                             "Not a regular file"));
        // For the same paths, is_text_file answers false rather than throwing.
        EXPECT_FALSE(loader::txt::TXTLoader().is_text_file(path));
    }
    // A /dev/zero link under each OOXML extension must be refused by Package itself with the same
    // reason.
    for (const char* ext : {"docx", "xlsx", "pptx"}) {
        const std::string link = dir.file(std::string("zero.") + ext);
        ASSERT_EQ(::symlink("/dev/zero", link.c_str()), 0);
        EXPECT_TRUE(contains(error_of<support::OSError>([&] { loader::ooxml::Package pkg(link, "X"); }),
                             "Not a regular file"));
    }
    // Directories raise their own error type with errno 21 (EISDIR), and missing files raise errno
    // 2 (ENOENT), each with Python's wording.
    EXPECT_EQ(error_of<support::IsADirectoryError>([&] { support::fs::InputFile in(folder); }),
              "[Errno 21] Is a directory: '" + folder + "'");
    EXPECT_EQ(error_of<support::FileNotFoundError>([&] { support::fs::read_file(dir.file("none.txt")); }),
              "[Errno 2] No such file or directory: '" + dir.file("none.txt") + "'");

    // The text loader keeps its fixed message and gives the reason as the cause.
    try {
        // The caught ValueError carries only the fixed message. The OSError is reachable only
        // through cause().
        loader::txt::TXTLoader().load(fifo);
        FAIL();
    } catch (const support::ValueError& e) {
        EXPECT_EQ(e.message(), "File is not a text file.");
        ASSERT_TRUE(e.cause());
        // rethrow_exception turns the stored exception_ptr back into a thrown OSError, so error_of
        // can read its text.
        EXPECT_TRUE(contains(error_of<support::OSError>([&] { std::rethrow_exception(e.cause()); }), "Not a regular file"));
    }
}

// A NUL inside a path must raise Python's "embedded null byte" ValueError. Cutting the path at the
// NUL would instead open the file "a", which holds "secret", through a name that ends in .csv or
// .docx.
TEST(LoaderHardening, RefusesEmbeddedNulInPaths) {
    qavo::testing::TempDir dir;
    write_file(dir.file("a"), "secret");
    // The explicit length 5 is needed: without it the constructor stops at the NUL and the tail
    // would be empty.
    const std::string path = dir.file("a") + std::string("\0.csv", 5);
    EXPECT_EQ(error_of<support::ValueError>([&] { loader::csv::PandasLoader().load(path); }), "embedded null byte");
    EXPECT_EQ(error_of<support::ValueError>([&] { loader::txt::TXTLoader().is_text_file(path); }), "embedded null byte");
    const std::string docx = dir.file("a") + std::string("\0.docx", 6);
    EXPECT_EQ(error_of<support::ValueError>([&] { loader::docx::PythonDOCXLoader().load(docx); }), "embedded null byte");
}

// A package of another kind under the loader's extension is refused, not read as empty.
TEST(LoaderHardening, RefusesPackagesOfAnotherKind) {
    // Each file is a well-formed package of one kind saved under another kind's extension, for
    // example a DOCX named doc.xlsx or a workbook named book.pptx.
    qavo::testing::TempDir dir;
    fx::write_docx(dir.file("doc.xlsx"), "<w:p/>");
    fx::write_docx(dir.file("doc.pptx"), "<w:p/>");
    fx::write_xlsx(dir.file("book.pptx"), {{"S", "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>", ""}});
    fx::write_pptx(dir.file("deck.xlsx"), {{"", "", ""}});
    // Both the Word package and the presentation must get the XLSX loader's package error, naming
    // the expected kind.
    for (const char* name : {"doc.xlsx", "deck.xlsx"})
        EXPECT_TRUE(contains(error_of<loader::ooxml::PackageError>([&] { loader::xlsx::OpenpyxlLoader().load(dir.file(name)); }),
                             "is not a valid XLSX package"))
            << name;
    for (const char* name : {"doc.pptx", "book.pptx"})
        EXPECT_TRUE(contains(error_of<loader::ooxml::PackageError>([&] { loader::pptx::PythonPPTXLoader().load(dir.file(name)); }),
                             "is not a valid PPTX package"))
            << name;
}

// Vertical merges resolve through chains and broken chains as before, in one pass per
// table: a 3000-row merged column loads at once (it took minutes when each cell walked up).
TEST(LoaderHardening, VerticalMergesResolveLinearly) {
    // The table has row 0 starting merges in columns 0 and 2, then row 1 and 3000 more rows
    // continuing them, then two edge-case rows: 1 + 1 + 3000 + 2 = 3004 rows.
    qavo::testing::TempDir dir;
    const std::string restart = "<w:vMerge w:val=\"restart\"/>", cont = "<w:vMerge/>";
    std::string body = "<w:tbl>";
    body += "<w:tr>" + tc("A", restart) + tc("B") + tc("C", restart) + "</w:tr>";
    body += "<w:tr>" + tc("", cont) + tc("D") + tc("", cont) + "</w:tr>";
    for (int r = 0; r < 3000; ++r) body += "<w:tr>" + tc("", cont) + tc("x") + tc("", cont) + "</w:tr>";
    // E spans grid columns 0 and 1, so the following continuation cell falls at grid column 2 and
    // still extends C's merge. The span repeats E in both columns, giving {"E", "E", "C"}.
    body += "<w:tr>" + tc("E", "<w:gridSpan w:val=\"2\"/>") + tc("", cont) + "</w:tr>";
    // A continuation with no cell starting at its grid column above shows itself.
    body += "<w:tr><w:trPr><w:gridBefore w:val=\"1\"/></w:trPr>" + tc("F", cont) + tc("", cont) + "</w:tr>";
    body += "</w:tbl>";
    fx::write_docx(dir.file("m.docx"), body);

    const Value raw = table_of(loader::docx::PythonDOCXLoader().load(dir.file("m.docx")));
    ASSERT_EQ(raw.size(), 3004u);
    // Row 1 takes A and C from row 0 through the merge, while D is its own text.
    EXPECT_EQ(raw[1], Value({"A", "D", "C"}));
    // The last of the 3000 continuation rows still resolves to row 0's text.
    EXPECT_EQ(raw[3001], Value({"A", "x", "C"}));
    EXPECT_EQ(raw[3002], Value({"E", "E", "C"}));
    // Column 0 is empty because gridBefore skipped it. F keeps its own text, since no cell above
    // starts at grid column 1 (E began at column 0), and column 2 still continues C.
    EXPECT_EQ(raw[3003], Value({"", "F", "C"}));
}

// A gigantic gridSpan is read as browsers read colspan: at most 1000 columns.
TEST(LoaderHardening, ClampsGridSpans) {
    // The span of 2000000000 is clamped to 1000 columns, and the following "b" cell makes row 0
    // 1001 columns wide.
    qavo::testing::TempDir dir;
    fx::write_docx(dir.file("s.docx"), "<w:tbl><w:tr>" + tc("wide", "<w:gridSpan w:val=\"2000000000\"/>") + tc("b") +
                                           "</w:tr><w:tr>" + tc("c") + tc("d") + "</w:tr></w:tbl>");
    EXPECT_EQ(table_of(loader::docx::PythonDOCXLoader().load(dir.file("s.docx")))[0].size(), 1001u);
    // The DOCX2Python loader must also finish on the same file; only a non-empty result is
    // checked.
    const Value d2p = loader::docx::DOCX2PythonLoader().load(dir.file("s.docx"));
    EXPECT_FALSE(d2p.empty());

    // Many clamped spans still cannot list more cells than the document's limit.
    std::string rows;
    // 50 rows, each spanning 900 grid columns, give 50 × 900 = 45000 positions. That lies between
    // the two limits used below: over 10000, within 50000.
    for (int r = 0; r < 50; ++r) rows += "<w:tr>" + tc("w", "<w:gridSpan w:val=\"900\"/>") + "</w:tr>";
    fx::write_docx(dir.file("w.docx"), "<w:tbl>" + rows + "</w:tbl>");
    // Both Word loaders must report the file name and the cell limit in the same wording.
    for (const std::string& text :
         {error_of<support::ValueError>([&] { loader::docx::PythonDOCXLoader(10000).load(dir.file("w.docx")); }),
          error_of<support::ValueError>([&] { loader::docx::DOCX2PythonLoader(true, 1 << 20, 10000).load(dir.file("w.docx")); })})
        EXPECT_TRUE(contains(text, "w.docx") && contains(text, "limit of 10000 cells")) << text;
    EXPECT_FALSE(loader::docx::PythonDOCXLoader(50000).load(dir.file("w.docx")).empty());
}

// The cell limit covers the whole workbook and the text its cells expand to.
TEST(LoaderHardening, BoundsWhatAWorkbookExpandsTo) {
    qavo::testing::TempDir dir;
    // A single 100000-character shared string.
    std::string big(100000, 'x');
    std::string cells;
    for (int i = 1; i <= 200; ++i) cells += "<c r=\"A" + std::to_string(i) + "\" t=\"s\"><v>0</v></c>";
    std::string rows;
    // Each of the 200 rows holds one cell, A1 to A200, of type "s" pointing at shared string 0.
    // Every cell therefore expands to the 100000-character text: 200 × 100000 = 20000000 bytes,
    // over the 10000000-byte limit and within 30000000.
    for (int i = 1; i <= 200; ++i) rows += "<row r=\"" + std::to_string(i) + "\"><c r=\"A" + std::to_string(i) + "\" t=\"s\"><v>0</v></c></row>";
    fx::write_xlsx(dir.file("s.xlsx"), {{"S", rows, ""}}, "<si><t>" + big + "</t></si>");
    const std::string text = error_of<support::ValueError>([&] { loader::xlsx::OpenpyxlLoader(1000, 10'000'000).load(dir.file("s.xlsx")); });
    EXPECT_TRUE(contains(text, "s.xlsx") && contains(text, "limit of 10000000 bytes")) << text;
    // The workbook loads as one element once the byte limit allows it.
    EXPECT_EQ(loader::xlsx::OpenpyxlLoader(1000, 30'000'000).load(dir.file("s.xlsx")).size(), 1u);

    std::vector<fx::Sheet> sheets;
    // Each of the 30 sheets holds only one real cell, at J10, so passing at 3000 but failing at
    // 2000 means each sheet counts as its A1:J10 extent: 10 × 10 = 100 cells, and 30 × 100 = 3000
    // in all.
    for (int i = 0; i < 30; ++i) sheets.push_back({"S" + std::to_string(i), "<row r=\"10\"><c r=\"J10\"><v>1</v></c></row>", ""});
    fx::write_xlsx(dir.file("many.xlsx"), sheets);
    const std::string many = error_of<support::ValueError>([&] { loader::xlsx::OpenpyxlLoader(2000).load(dir.file("many.xlsx")); });
    EXPECT_TRUE(contains(many, "many.xlsx") && contains(many, "limit of 2000 cells")) << many;
    EXPECT_EQ(loader::xlsx::OpenpyxlLoader(3000).load(dir.file("many.xlsx")).size(), 30u);
}

TEST(LoaderHardening, BoundsColumnsAndCellsOfDelimitedText) {
    qavo::testing::TempDir dir;
    std::string header;
    // 20000 columns, over the 16384 columns named in the expected error.
    for (int i = 0; i < 20000; ++i) header += (i ? "," : "") + std::string("c");
    write_file(dir.file("wide.csv"), header + "\n1\n2\n");
    // The immediately called lambda builds the keyword arguments inline, passing sep="," the way
    // pandas takes it.
    const std::string text = error_of<support::ValueError>([&] { loader::csv::PandasLoader().load(dir.file("wide.csv"), Value(), [] {
        qavo::support::Kwargs kw;
        kw.set("sep", ",");
        return kw;
    }()); });
    EXPECT_TRUE(contains(text, "wide.csv") && contains(text, "limit of 16384 columns")) << text;

    // A header plus 100 data rows of two fields: at least 200 cells, over 50 and within 1000.
    write_file(dir.file("long.csv"), "a,b\n" + [] {
        std::string s;
        for (int i = 0; i < 100; ++i) s += "1,2\n";
        return s;
    }());
    const std::string cells = error_of<support::ValueError>([&] { loader::csv::PandasLoader(16384, 50).load(dir.file("long.csv")); });
    EXPECT_TRUE(contains(cells, "long.csv") && contains(cells, "limit of 50 cells")) << cells;
    // A CSV that fits loads as a single element.
    EXPECT_EQ(loader::csv::PandasLoader(16384, 1000).load(dir.file("long.csv")).size(), 1u);
}

// Image bytes are counted per document, every placement included; an image placed many
// times is read once.
TEST(LoaderHardening, BoundsImageBytesPerDocument) {
    qavo::testing::TempDir dir;
    // A 10000-byte image placed ten times on one slide. If each placement counts, that is 100000
    // bytes: over 50000 and exactly at 100000, which passes, so reaching the limit is allowed.
    const std::string image(10000, 'I');
    const std::string pic = "<p:pic><p:nvPicPr><p:cNvPr id=\"4\" name=\"p\"/><p:cNvPicPr/><p:nvPr/></p:nvPicPr>"
                            "<p:blipFill><a:blip r:embed=\"rI\"/></p:blipFill><p:spPr/></p:pic>";
    const std::string rel = "<Relationship Id=\"rI\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                            "relationships/image\" Target=\"../media/image1.png\"/>";
    std::string shapes;
    for (int i = 0; i < 10; ++i) shapes += pic;
    fx::write_pptx(dir.file("d.pptx"), {{shapes, "", rel}}, {{"ppt/media/image1.png", image}});
    const std::string text = error_of<support::ValueError>([&] { loader::pptx::PythonPPTXLoader(false, 50000).load(dir.file("d.pptx")); });
    EXPECT_TRUE(contains(text, "d.pptx") && contains(text, "limit of 50000 bytes of images")) << text;
    // The slide yields one element per placement, ten in all.
    EXPECT_EQ(loader::pptx::PythonPPTXLoader(false, 100000).load(dir.file("d.pptx")).size(), 10u);

    const std::string run = "<w:p><w:r><w:drawing><wp:inline><a:graphic><a:graphicData><pic:pic><pic:blipFill><a:blip r:embed=\"rImg\"/>"
                            "</pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>";
    // Three placements of the same image: 3 × 10000 = 30000 bytes, over 25000 and exactly at the
    // 30000 that loads.
    fx::write_docx(dir.file("d.docx"), run + run + run, {{"word/media/image1.png", image}},
                   "<Relationship Id=\"rImg\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
                   "Target=\"media/image1.png\"/>");
    const std::string docx = error_of<support::ValueError>([&] { loader::docx::DOCX2PythonLoader(true, 25000).load(dir.file("d.docx")); });
    EXPECT_TRUE(contains(docx, "d.docx") && contains(docx, "limit of 25000 bytes of images")) << docx;
    EXPECT_FALSE(loader::docx::DOCX2PythonLoader(true, 30000).load(dir.file("d.docx")).empty());
}

// Decoding errors carry Python's five arguments.
TEST(LoaderHardening, DecodeErrorsCarryPythonsArguments) {
    qavo::testing::TempDir dir;
    // After 9000 ASCII bytes, E2 starts a three-byte UTF-8 sequence and 82 continues it, but 'x'
    // cannot. Python then reports bytes 9000 and 9001 (end 9002, exclusive), and the object is all
    // 9003 bytes.
    write_file(dir.file("t.txt"), std::string(9000, 'a') + "\xe2\x82x");
    try {
        loader::txt::TXTLoader().load(dir.file("t.txt"));
        FAIL();
    } catch (const support::UnicodeDecodeError& e) {
        ASSERT_TRUE(e.has_arguments());
        EXPECT_EQ(e.encoding(), "utf-8");
        EXPECT_EQ(e.start(), 9000u);
        EXPECT_EQ(e.end(), 9002u);
        EXPECT_EQ(e.reason(), "invalid continuation byte");
        EXPECT_EQ(e.object().size(), 9003u);
        // The message shows the inclusive range end - 1 and appends the file name in parentheses.
        EXPECT_EQ(e.message(), "'utf-8' codec can't decode bytes in position 9000-9001: invalid continuation byte (in '" +
                                   dir.file("t.txt") + "')");
        EXPECT_EQ(e.file(), dir.file("t.txt"));
    }
}

// An installed interrupt check stops a long load.
TEST(LoaderHardening, StopsWhenInterrupted) {
    qavo::testing::TempDir dir;
    // 200000 newlines, long enough that the load reaches an interrupt check. Without a check, each
    // line becomes its own element.
    write_file(dir.file("t.txt"), std::string(200000, '\n'));
    // This check asks to stop every time it is called.
    support::set_interrupt_check([] { return true; });
    EXPECT_THROW(loader::txt::TXTLoader().load(dir.file("t.txt")), support::Interrupted);
    // The hook is process-wide. Clearing it here keeps the load below, and any later test in the
    // process, from being interrupted.
    support::set_interrupt_check(nullptr);
    EXPECT_EQ(loader::txt::TXTLoader().load(dir.file("t.txt")).size(), 200000u);
}
