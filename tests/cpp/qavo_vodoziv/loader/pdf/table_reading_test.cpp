// One reading of each page for the text loader and the table loader after it: the loaders
// answer what they answer alone.

#include <gtest/gtest.h>

#include "layout_pdf_fixture.hpp"
#include "qavo_vodoziv/loader/pdf/pdfplumber_loader.hpp"
#include "qavo_vodoziv/loader/pdf/pymupdf_loader.hpp"
#include "qavo_vodoziv/loader/pdf/table_reading.hpp"
#include "test_support.hpp"

namespace qavo_vodoziv::loader::pdf {
namespace {

using qavo::testing::TempDir;
using testing::grid_op;
using testing::make_pdf;
using testing::text_op;
using testing::write_file;

Value without_times(Value elements) {
    for (Value& e : elements) e["metadata"].erase("loaded_datetime");
    return elements;
}

/// The two loaders alone, one after the other.
Value alone(const std::string& path, const Kwargs& kwargs = {}) {
    Value loaded = PyMuPDFLoader().load(path, Value::array(), kwargs);
    return without_times(PDFPlumberLoader().load(path, std::move(loaded), kwargs));
}

struct Paired {
    std::shared_ptr<TableReading> reading = std::make_shared<TableReading>();
    std::shared_ptr<PyMuPDFLoader> text = std::make_shared<PyMuPDFLoader>();
    std::shared_ptr<PDFPlumberLoader> tables = std::make_shared<PDFPlumberLoader>();
    Paired() {
        text->set_table_reading(reading);
        tables->set_table_reading(reading);
    }
};

// A 2 x 2 grid of cells with text in them, at x 100..300, PDF y 700..660.
std::string cell_texts() {
    return text_op(105, 686, "Name", 10) + text_op(205, 686, "Qty", 10) + text_op(105, 666, "Apple", 10) +
           text_op(205, 666, "3", 10);
}

// A table whose rules are a tiling pattern's cell (its bottom and left sides) repeated over the
// filled area, the right and top rules drawn apart.
std::string pattern_table_pdf() {
    return qavo::testing::raw_pdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R"
        " /Resources << /Font << /F1 4 0 R >> /Pattern << /P1 5 0 R >> >> >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        qavo::testing::pdf_stream("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 100 20] /XStep 100 /YStep 20"
                                  " /Matrix [1 0 0 1 100 660]",
                                  "0 0 m 100 0 l S 0 0 m 0 20 l S"),
        qavo::testing::pdf_stream("", "/Pattern cs /P1 scn 100 660 200 40 re f 0 G 100 700 m 300 700 l S 300 660 m 300 "
                                      "700 l S\n" +
                                          cell_texts()),
    });
}

TEST(TableReading, PairedLoadersAnswerWhatTheyAnswerAlone) {
    TempDir dir;
    // Rules as thin rectangles; area rectangles (which give no borders) beside them.
    std::string thin;
    for (int r = 0; r <= 2; ++r) thin += "100 " + std::to_string(700 - 20 * r) + " 200 0.5 re f\n";
    for (int c = 0; c <= 2; ++c) thin += std::to_string(100 + 100 * c) + " 660 0.5 40 re f\n";
    const std::string shaded = "0.9 g 100 680 100 20 re f 200 660 100 20 re f 0 g\n";
    const std::string heading = text_op(100, 750, "Heading", 10) + text_op(100, 500, "Footer", 10);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"lines.pdf", make_pdf({heading, grid_op(100, 700, 2, 2, 100, 20) + cell_texts() + heading})},
        {"thin.pdf", make_pdf({thin + cell_texts(), shaded + cell_texts()})},
        // Three segments (an underline and a corner) hold no table; a page without paths neither.
        {"few.pdf", make_pdf({"100 690 m 300 690 l S 100 700 m 100 660 l 300 660 l S\n" + cell_texts(), heading})},
        {"form.pdf", make_pdf({heading + "/Fm1 Do\n", heading}, 612, 792, grid_op(100, 700, 2, 2, 100, 20) + cell_texts())},
        {"pattern.pdf", pattern_table_pdf()},
    };
    for (const auto& [name, bytes] : cases) {
        const std::string path = dir.file(name);
        write_file(path, bytes);
        Paired paired;
        Value loaded = paired.text->load(path);
        EXPECT_EQ(without_times(loaded), without_times(PyMuPDFLoader().load(path))) << name;
        EXPECT_EQ(without_times(paired.tables->load(path, std::move(loaded), Kwargs())), alone(path)) << name;
    }
    // The tables were there to be found, and found once per page that holds one.
    Paired paired;
    paired.text->load(dir.file("lines.pdf"));
    auto pages = paired.reading->take(dir.file("lines.pdf"), PdfLimits{});
    ASSERT_TRUE(pages.has_value());
    ASSERT_EQ(pages->size(), 2u);
    EXPECT_TRUE((*pages)[0].tables.empty());
    ASSERT_EQ((*pages)[1].tables.size(), 1u);
    EXPECT_EQ((*pages)[1].tables[0].grid, (TableGrid{{"Name", "Qty"}, {"Apple", "3"}}));
    size_t found = 0;
    for (const Value& e : alone(dir.file("pattern.pdf"))) found += e["structure"] == "table";
    EXPECT_EQ(found, 1u);
}

TEST(TableReading, ServesOnlyTheSameFileUnderTheSameLimits) {
    TempDir dir;
    const std::string a = dir.file("a.pdf"), b = dir.file("b.pdf");
    write_file(a, make_pdf({grid_op(100, 700, 2, 2, 100, 20) + cell_texts()}));
    write_file(b, make_pdf({text_op(100, 700, "B", 10), grid_op(100, 600, 1, 2, 100, 20) + text_op(105, 586, "x", 10)}));
    {
        // The table loader reads another file than the text loader did: it reads it itself.
        Paired paired;
        paired.text->load(a);
        EXPECT_EQ(without_times(paired.tables->load(b, PyMuPDFLoader().load(b), Kwargs())), alone(b));
        // The reading served no load and is given up: the next load of `a` reads `a` again.
        EXPECT_EQ(without_times(paired.tables->load(a, PyMuPDFLoader().load(a), Kwargs())), alone(a));
    }
    {
        // Other limits: the table loader's own (here, too few pages for `b`) decide.
        Paired paired;
        Kwargs one_page;
        one_page.set("max_pages", 1);
        paired.text->load(b);
        EXPECT_THROW(paired.tables->load(b, Value::array(), one_page), PdfLimitError);
    }
}

TEST(TableReading, CorpusTablesAreThoseTheLoadersFindAlone) {
    QAVO_REQUIRE_CORPUS();
    for (const char* name : {"camelot_us-030.pdf", "pdfplumber_issue-140-example.pdf", "tabula_spanning_cells.pdf",
                             "pdfplumber_table-curves-example.pdf"}) {
        const std::string path = qavo::testing::corpus_file("pdf/" + std::string(name));
        if (path.empty()) continue;
        Paired paired;
        Value loaded = paired.text->load(path);
        EXPECT_EQ(without_times(paired.tables->load(path, std::move(loaded), Kwargs())), alone(path)) << name;
    }
}

}  // namespace
}  // namespace qavo_vodoziv::loader::pdf
