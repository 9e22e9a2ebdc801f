// Ruled-table loaders on small PDFs: grids, Markdown, rectangles, merging, word injection.

#include <gtest/gtest.h>

#include "layout_pdf_fixture.hpp"
#include "qavo_vodoziv/loader/exception/loader_exceptions.hpp"
#include "qavo_vodoziv/loader/pdf/pdfminer_loader.hpp"
#include "qavo_vodoziv/loader/pdf/pdfplumber_loader.hpp"
#include "qavo_vodoziv/loader/pdf/text_inject_pdfplumber_loader.hpp"
#include "test_support.hpp"

namespace qavo_vodoziv::loader::pdf {
namespace {

using qavo::testing::TempDir;
using testing::grid_op;
using testing::make_pdf;
using testing::text_op;
using testing::write_file;

// Expected Markdown for the 2 x 2 grid: the table gets a right-aligned numeric index column and
// numeric column headers 0 and 1. The PDF's first row ("Name", "Qty") is therefore data row 0, not
// the header.
const char* kNameQty =
    "|    | 0     | 1   |\n"
    "|---:|:------|:----|\n"
    "|  0 | Name  | Qty |\n"
    "|  1 | Apple | 3   |";

// A 2 x 2 ruled grid at x 100..300, PDF y 700..660 (top 92 from the page top), with a
// heading above and a footer below.
std::string name_qty_page() {
    // Cell width 100 and height 20 put the rows at PDF y 700..680 and 680..660. Baselines 686 and
    // 666 therefore land one row each, and x 105 and 205 land one column each. The heading at y
    // 750 and the footer at y 500 lie outside the grid, so they stay plain text.
    return grid_op(100, 700, 2, 2, 100, 20) + text_op(105, 686, "Name", 10) + text_op(205, 686, "Qty", 10) +
           text_op(105, 666, "Apple", 10) + text_op(205, 666, "3", 10) + text_op(100, 750, "Heading", 10) +
           text_op(100, 500, "Footer", 10);
}

// Pulls each element's "text" in order, so tests can compare reading order as a plain list of
// strings.
std::vector<std::string> texts(const Value& elements) {
    std::vector<std::string> out;
    for (const Value& e : elements) out.push_back(e["text"]);
    return out;
}

TEST(PDFPlumberLoader, TableElementWithMarkdownGridAndPosition) {
    TempDir dir;
    std::string path = dir.file("t.pdf");
    // The empty first page makes the table land on page 2. The half-point page size exercises
    // rounding.
    write_file(path, make_pdf({"", name_qty_page()}, 595.5, 842.5));
    Value got = PDFPlumberLoader().load(path);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["text"], kNameQty);
    EXPECT_EQ(got[0]["structure"], "table");
    // Coordinates are [left, right, bottom, top], measured down from the page top. Top is 842.5 -
    // 700 = 142.5 and bottom is 842.5 - 660 = 182.5.
    const Value& m = got[0]["metadata"];
    EXPECT_EQ(m["coordinates"], Value::parse("[100, 300, 182, 142]"));  // 142.5 and 182.5 round to even
    // The layout size rounds the same way: 595.5 goes to the even 596, and 842.5 goes to the even
    // 842.
    EXPECT_EQ(m["layout_width"], 596);
    EXPECT_EQ(m["layout_height"], 842);
    EXPECT_EQ(m["page_number"], 2);
    // The raw table keeps the cell strings without the index column or headers the Markdown adds.
    EXPECT_EQ(m["raw_table"], Value::parse(R"([["Name", "Qty"], ["Apple", "3"]])"));
    // The key order of the metadata is checked as well as the values, so insertion order is part
    // of what the loader returns.
    std::vector<std::string> keys;
    for (auto& [k, v] : m.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"source", "source_type", "loaded_datetime", "coordinates", "layout_width",
                                              "layout_height", "page_number", "raw_table"}));
}

// Page 1 has only filled shaded boxes; page 2 draws the same grid with rules made of 0.5-point
// filled rectangles. Only page 2 yields a table for this loader.
TEST(PDFPlumberLoader, AreaRectanglesGiveNoBordersThinOnesDo) {
    TempDir dir;
    // Shaded cells: filled boxes only.
    std::string shaded = "0.9 g 100 680 100 20 re f 200 680 100 20 re f 100 660 100 20 re f 200 660 100 20 re f 0 g\n" +
                         text_op(105, 686, "A", 10) + text_op(205, 666, "B", 10);
    // The same grid drawn with rules as 0.5-point rectangles.
    std::string thin;
    // Horizontal rules: r = 0, 1, 2 gives y = 700, 680 and 660, each 200 wide from x 100.
    for (int r = 0; r <= 2; ++r) thin += "100 " + std::to_string(700 - 20 * r) + " 200 0.5 re f\n";
    // Vertical rules: c = 0, 1, 2 gives x = 100, 200 and 300, each 40 high from y 660.
    for (int c = 0; c <= 2; ++c) thin += std::to_string(100 + 100 * c) + " 660 0.5 40 re f\n";
    thin += text_op(105, 686, "A", 10) + text_op(205, 666, "B", 10);
    write_file(dir.file("r.pdf"), make_pdf({shaded, thin}));
    Value got = PDFPlumberLoader().load(dir.file("r.pdf"));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["metadata"]["page_number"], 2);
    // "A" sits in the top-left cell and "B" in the bottom-right; the untouched cells come back as
    // empty strings.
    EXPECT_EQ(got[0]["metadata"]["raw_table"], Value::parse(R"([["A", ""], ["", "B"]])"));
    // The word-injecting loader sees the shaded boxes' sides too.
    EXPECT_EQ(TextInjectPDFPlumberLoader().load(dir.file("r.pdf")).size(), 2u);
}

TEST(PDFPlumberLoader, BlankTablesAndNoTables) {
    TempDir dir;
    // The grid's cells get no text; the only word sits at x 72, left of the grid.
    write_file(dir.file("b.pdf"), make_pdf({grid_op(100, 700, 2, 2, 100, 20), text_op(72, 700, "no table")}));
    EXPECT_TRUE(PDFPlumberLoader().load(dir.file("b.pdf")).empty());
    Value earlier = PDFMinerLoader().load(dir.file("b.pdf"));
    // With earlier elements passed in and no table found, the earlier list comes back unchanged.
    EXPECT_EQ(PDFPlumberLoader().load(dir.file("b.pdf"), earlier, Kwargs()), earlier);
}

TEST(PDFPlumberLoader, MergesIntoEarlierTextsInReadingOrder) {
    TempDir dir;
    std::string path = dir.file("m.pdf");
    write_file(path, make_pdf({name_qty_page()}));
    Value earlier = PDFMinerLoader().load(path);
    // The earlier load lists the four cell words as separate elements between heading and footer.
    ASSERT_EQ(texts(earlier), (std::vector<std::string>{"Heading", "Name", "Qty", "Apple", "3", "Footer"}));
    Value got = PDFPlumberLoader().load(path, earlier, Kwargs());
    // The four cell words are replaced by one table element in their place, while heading and
    // footer keep their order around it.
    EXPECT_EQ(texts(got), (std::vector<std::string>{"Heading", kNameQty, "Footer"}));
    // The merged table element carries a font size and family of 10 and Helvetica, matching the
    // text_op words in its cells.
    EXPECT_EQ(got[1]["metadata"]["font_size"], 10);
    EXPECT_EQ(got[1]["metadata"]["font_family"], "Helvetica");
}

// The file need not exist: the extension error is raised on the name alone. Only the last suffix,
// "txt", is named in the message, along with the loader's display name.
TEST(TableLoaders, RejectWrongExtensionsWithTheirNames) {
    struct Case {
        BaseLoader* loader;
        const char* name;
    };
    PDFPlumberLoader plumber;
    TextInjectPDFPlumberLoader inject;
    for (const Case& c : {Case{&plumber, "PDF Plumber Loader"}, Case{&inject, "Text Inject PDF Plumber Loader"}}) {
        try {
            c.loader->load("table.pdf.txt");
            FAIL() << c.name;
        } catch (const exception::UnsupportedFileExtensionError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("File extension 'txt' is not supported for '") + c.name + "'");
        }
    }
}

TEST(TextInjectPDFPlumberLoader, PlacesWordsByCentreAndDropsOversizedWords) {
    TempDir dir;
    std::string path = dir.file("w.pdf");
    // Two rows by two columns of 100 x 20. "one two" sits in the top-left cell, and "Straddling"
    // starts at x 170 in the bottom row. The 30-point "BIG" sits in the bottom-right cell, and the
    // body text at y 600 lies below the grid.
    std::string page = grid_op(100, 700, 2, 2, 100, 20) + text_op(105, 686, "one two", 10) +
                       text_op(170, 666, "Straddling", 10) +  // crosses x = 200, centre left of it
                       text_op(250, 666, "BIG", 30) + text_op(72, 600, "body text words here", 10);
    // The second page has text but no grid, so it adds no table.
    write_file(path, make_pdf({page, text_op(105, 686, "other page", 10)}));
    Value got = TextInjectPDFPlumberLoader().load(path);
    ASSERT_EQ(got.size(), 1u);
    // Under default settings "BIG" is dropped by size. The right column is left empty and the
    // table comes out one column wide.
    EXPECT_EQ(got[0]["metadata"]["raw_table"], Value::parse(R"([["one two"], ["Straddling"]])"));

    Kwargs kw;
    // A threshold of 40 keeps the 30-point word, so the right column fills and both columns
    // appear.
    kw.set("font_size_threshold", 40);
    got = TextInjectPDFPlumberLoader().load(path, Value(), kw);
    EXPECT_EQ(got[0]["metadata"]["raw_table"], Value::parse(R"([["one two", ""], ["Straddling", "BIG"]])"));
}

TEST(TextInjectPDFPlumberLoader, EmptyGridIsNotATableAndSwallowsNothing) {
    TempDir dir;
    std::string path = dir.file("e.pdf");
    // The grid is empty and the only text is at y 300, far below it.
    write_file(path, make_pdf({grid_op(100, 700, 2, 2, 100, 20) + text_op(72, 300, "outside")}));
    EXPECT_TRUE(TextInjectPDFPlumberLoader().load(path).empty());
    Value earlier = PDFMinerLoader().load(path);
    // No table means no cell swallows an earlier element, and the earlier list comes back
    // unchanged.
    EXPECT_EQ(TextInjectPDFPlumberLoader().load(path, earlier, Kwargs()), earlier);
}

TEST(TextInjectPDFPlumberLoader, ParagraphSizeAndOutlierFilter) {
    auto word = [](Value size) {
        model::ElementMetadata m("a", "pdf", "t");
        if (!size.is_null()) m.set("font_size", size);
        return model::Element("w", model::UNCATEGORIZED_TEXT, std::move(m));
    };
    // Two words of size 12 and two of size 10 tie at two each. The last word has no font size.
    model::ElementList words = {word(12), word(10), word(10), word(12), word(nullptr)};
    EXPECT_EQ(TextInjectPDFPlumberLoader()._get_paragraph_font_size(words), 12);  // tie: first seen
    // An empty word list gives a paragraph size of 0.
    EXPECT_EQ(TextInjectPDFPlumberLoader()._get_paragraph_font_size({}), 0);
    // With threshold 10 the two 12-point words are dropped. The word without a size is kept.
    EXPECT_EQ(TextInjectPDFPlumberLoader()._filter_outlier_elements(words, 10).size(), 3u);  // 10, 10, missing
}

}  // namespace
}  // namespace qavo_vodoziv::loader::pdf
