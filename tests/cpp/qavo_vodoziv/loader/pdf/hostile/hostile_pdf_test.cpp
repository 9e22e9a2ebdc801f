// Small hostile PDFs, written by the tests: each once asked for gigabytes or minutes, and now
// gets a clear error naming the file and the limit (which a keyword argument raises), or
// loads what it holds.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/loader/pdf/detail/layout.hpp"
#include "qavo_vodoziv/loader/pdf/pdf_limits.hpp"
#include "qavo_vodoziv/loader/pdf/pdf_page_loader.hpp"
#include "qavo_vodoziv/loader/pdf/pdfminer_loader.hpp"
#include "qavo_vodoziv/loader/pdf/pdfplumber_loader.hpp"
#include "qavo_vodoziv/loader/pdf/pymupdf_loader.hpp"
#include "test_support.hpp"

using qavo::testing::raw_pdf;
using qavo::testing::pdf_stream;

namespace qavo_vodoziv::loader::pdf {
namespace {

using qavo::support::Kwargs;
using qavo::support::Value;
namespace qc = qavo::platform::qavo_core;



const char* kCatalog = "<< /Type /Catalog /Pages 2 0 R >>";
const char* kFont = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

// One page whose content calls a form that calls the next `fan` times, `levels` deep; the
// last form shows a word: fan^(levels-1) words from a few hundred bytes.
std::string fanned_out_forms(int levels, int fan) {
    std::vector<std::string> o = {kCatalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R "
                                  "/Resources << /Font << /F1 4 0 R >> /XObject << /X 6 0 R >> >> >>",
                                  kFont, pdf_stream("", "/X Do")};
    for (int l = 0; l < levels; ++l) {
        const int self = 6 + l;
        std::string content, resources;
        if (l == levels - 1) {
            content = "BT /F1 12 Tf 100 100 Td (Hi) Tj ET";
            resources = "<< /Font << /F1 4 0 R >> >>";
        } else {
            for (int k = 0; k < fan; ++k) content += "/X Do ";
            resources = "<< /XObject << /X " + std::to_string(self + 1) + " 0 R >> >>";
        }
        o.push_back(pdf_stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources " + resources, content));
    }
    return raw_pdf(o);
}

// `refs` references to one blank page of `size` points square.
std::string one_page_many_times(int refs, int size) {
    std::string kids;
    for (int i = 0; i < refs; ++i) kids += "3 0 R ";
    return raw_pdf({kCatalog, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(refs) + " >>",
                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(size) + " " +
                        std::to_string(size) + "] >>"});
}

// One page of text under a page tree that declares `count` pages.
std::string declared_count(const std::string& count) {
    return raw_pdf({kCatalog, "<< /Type /Pages /Kids [3 0 R] /Count " + count + " >>",
                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                    "/Resources << /Font << /F1 5 0 R >> >> >>",
                    pdf_stream("", "BT /F1 12 Tf 100 700 Td (Hello world) Tj ET"), kFont});
}

// One gray picture of w x w pixels drawn `draws` times at the same size.
std::string one_image_many_draws(int draws, int w) {
    std::string pixels(static_cast<size_t>(w) * w, '\0');
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<char>((i * 7) & 0xff);
    std::string content;
    for (int i = 0; i < draws; ++i)
        content += "q 20 0 0 20 " + std::to_string(20 + (i % 20) * 25) + " " + std::to_string(20 + (i / 20) * 25) +
                   " cm /I Do Q\n";
    return raw_pdf({kCatalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                    "/Resources << /XObject << /I 5 0 R >> >> >>",
                    pdf_stream("", content),
                    pdf_stream("/Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " +
                               std::to_string(w) + " /ColorSpace /DeviceGray /BitsPerComponent 8",
                           pixels)});
}

class HostilePdfTest : public ::testing::Test {
protected:
    std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = dir_.file(name);
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    qavo::testing::TempDir dir_;
};

// The error names the file, the limit and the keyword that raises it.
void expect_limit(const std::function<void()>& load, const std::string& path, const std::string& keyword) {
    try {
        load();
        FAIL() << "no error for " << keyword;
    } catch (const PdfLimitError& e) {
        EXPECT_NE(e.message().find(path), std::string::npos) << e.message();
        EXPECT_NE(e.message().find("limit " + keyword + "="), std::string::npos) << e.message();
        EXPECT_STREQ(e.kind_name(), "ValueError");
    }
}

TEST_F(HostilePdfTest, FormsFannedOutStopAtTheDrawingBudget) {
    // 4^11 (four million) words asked for by 3 KB; every loader family stops at the budget.
    const std::string path = write("fan.pdf", fanned_out_forms(12, 4));
    EXPECT_LT(fanned_out_forms(12, 4).size(), 4000u);
    Kwargs small(Value{{"max_draw_operations", 20000}});
    expect_limit([&] { PyMuPDFLoader().load(path, Value(), small); }, path, "max_draw_operations");
    expect_limit([&] { PDFMinerLoader().load(path, Value(), small); }, path, "max_draw_operations");
    expect_limit([&] { PDFPlumberLoader().load(path, Value(), small); }, path, "max_draw_operations");
    expect_limit([&] { PDFPageLoader(10).load(path, Value(), small); }, path, "max_draw_operations");
    // With the default budget too (a few seconds of work at most, never the whole fan).
    expect_limit([&] { PDFMinerLoader().load(path, Value(), Kwargs()); }, path, "max_draw_operations");

    // A fan within the budget loads whole: 4^3 words.
    const std::string fine = write("fan_small.pdf", fanned_out_forms(4, 4));
    EXPECT_TRUE(PDFPlumberLoader().load(fine, Value(), small).is_array());
    const Value out = PyMuPDFLoader().load(fine, Value(), small);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]["text"].get<std::string>().substr(0, 5), "Hi Hi");
}

TEST_F(HostilePdfTest, HugePageImagesStopAtThePixelLimit) {
    // Eight references to one 14,400-point page: 30,000 x 30,000 pixels each at 150 dpi.
    const std::string path = write("huge.pdf", one_page_many_times(8, 14400));
    expect_limit([&] { PDFPageLoader().load(path, Value(), Kwargs()); }, path, "max_pixels");
    expect_limit([&] { PyMuPDFLoader().load(path, Value(), Kwargs()); }, path, "max_pixels");

    // The limit is the user's: lowered, a small page stops; raised, it loads.
    const std::string small = write("small.pdf", one_page_many_times(2, 300));  // 625 x 625 at 150 dpi
    expect_limit([&] { PDFPageLoader().load(small, Value(), Kwargs(Value{{"max_pixels", 100000}})); }, small,
                 "max_pixels");
    EXPECT_EQ(PDFPageLoader().load(small, Value(), Kwargs(Value{{"max_pixels", 400000}})).size(), 2u);
    EXPECT_THROW(PDFPageLoader().load(small, Value(), Kwargs(Value{{"max_pixels", 0}})), qavo::support::ValueError);
    EXPECT_THROW(PDFPageLoader().load(small, Value(), Kwargs(Value{{"max_pixels", "many"}})),
                 qavo::support::TypeError);
}

TEST_F(HostilePdfTest, DeclaredPageCountIsNotTrusted) {
    const std::string path = write("count.pdf", declared_count("2147483647"));
    for (const Value& out : {PDFPageLoader().load(path, Value(), Kwargs()), PDFMinerLoader().load(path, Value(), Kwargs()),
                             PyMuPDFLoader().load(path, Value(), Kwargs())}) {
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0]["metadata"]["page_number"], 1);
    }
    EXPECT_EQ(PDFMinerLoader().load(path, Value(), Kwargs())[0]["text"], "Hello world");

    // More pages than the limit: refused before any is read.
    const std::string many = write("many.pdf", one_page_many_times(5, 100));
    expect_limit([&] { PDFMinerLoader().load(many, Value(), Kwargs(Value{{"max_pages", 3}})); }, many, "max_pages");
    EXPECT_EQ(PDFPageLoader(10).load(many, Value(), Kwargs(Value{{"max_pages", 5}})).size(), 5u);
}

TEST_F(HostilePdfTest, OnePictureDrawnManyTimesIsRedrawnOnce) {
    const std::string path = write("drawn.pdf", one_image_many_draws(60, 200));
    const Value out = PyMuPDFLoader().load(path, Value(), Kwargs());
    ASSERT_EQ(out.size(), 60u);
    const Value& first = out[0]["metadata"]["media"][0]["media_content"];
    std::set<std::string> ids;
    for (const Value& e : out) {
        EXPECT_EQ(e["structure"], "image");
        EXPECT_EQ(e["metadata"]["media"][0]["media_content"], first);
        ids.insert(e["metadata"]["media"][0]["media_id"].get<std::string>());
    }
    EXPECT_EQ(ids.size(), 60u);  // each element still has media of its own
    // A picture larger than the pixel limit is refused.
    Kwargs few_pixels(Value{{"max_pixels", 30000}});
    expect_limit([&] { PyMuPDFLoader().load(path, Value(), few_pixels); }, path, "max_pixels");
    // A page image reads each picture at every drawing: 60 x 40,000 pixels exceed eight
    // times the limit, though the image itself (85 x 110 at 10 dpi) is within it.
    expect_limit([&] { PDFPageLoader(10).load(path, Value(), few_pixels); }, path, "max_pixels");
    EXPECT_EQ(PDFPageLoader(10).load(path, Value(), Kwargs(Value{{"max_pixels", 400000}})).size(), 1u);
}

TEST_F(HostilePdfTest, DamagedFileWarningsReachTheLoadersLogger) {
    std::string bytes = declared_count("1");
    bytes.resize(bytes.find("xref"));  // no cross-reference table: the file is repaired
    const std::string path = write("cut.pdf", bytes);
    qc::CapturingSink sink(qc::LogLevel::Warning);
    const Value out = PyMuPDFLoader().load(path, Value(), Kwargs());
    ASSERT_EQ(out.size(), 1u);
    const auto logged = sink.messages("qavo_vodoziv.loader.pdf.pymupdf_loader", qc::LogLevel::Warning);
    ASSERT_FALSE(logged.empty());
    EXPECT_NE(logged[0].find("MuPDF warning while reading '" + path + "'"), std::string::npos) << logged[0];

    sink.clear();
    PDFMinerLoader().load(path, Value(), Kwargs());
    EXPECT_FALSE(sink.messages("qavo_vodoziv.loader.pdf.pdfminer_loader", qc::LogLevel::Warning).empty());
}

TEST_F(HostilePdfTest, DenseOverlappingTextIsGroupedOrStopsAtTheComparisonBound) {
    std::string content = "BT /F1 12 Tf\n";
    for (int l = 0; l < 400; ++l)
        content += "1 0 0 1 " + std::to_string(50 + (l % 7) * 0.3) + " " + std::to_string(400 + (l % 5) * 0.2) +
                   " Tm (ABCDEFGHIJKLMNOPQRSTUVWXYZ) Tj\n";
    content += "ET";
    const std::string path =
        write("dense.pdf", raw_pdf({kCatalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                                    "/Resources << /Font << /F1 5 0 R >> >> >>",
                                    pdf_stream("", content), kFont}));
    const Value out = PDFMinerLoader().load(path, Value(), Kwargs());
    ASSERT_EQ(out.size(), 1u);  // one box of 400 lines
    EXPECT_EQ(out[0]["text"].get<std::string>().substr(0, 26), "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    expect_limit([&] { PDFMinerWordLoader().load(path, Value(), Kwargs(Value{{"max_layout_comparisons", 5000}})); },
                 path, "max_layout_comparisons");
}

TEST(DenseTextLayout, OverlappingLinesGroupInLinearMemory) {
    // 3000 lines of 30 characters drawn over one another, each a neighbour of every other:
    // grouping once took the square of the lines for every line.
    std::vector<detail::LayoutGlyph> glyphs;
    for (int l = 0; l < 3000; ++l)
        for (int c = 0; c < 30; ++c) {
            detail::LayoutGlyph g;
            g.x0 = 50 + c * 6 + (l % 7) * 0.3;
            g.x1 = g.x0 + 6;
            g.y0 = 400 + (l % 5) * 0.2;
            g.y1 = g.y0 + 10;
            g.size = 10;
            g.text = "x";
            g.fontname = "Helvetica";
            glyphs.push_back(g);
        }
    const double page[4] = {0, 0, 612, 792};
    const detail::PageLayout layout = detail::analyze_layout(glyphs, page);
    ASSERT_EQ(layout.boxes.size(), 1u);
    EXPECT_EQ(layout.boxes[0].lines.size(), 3000u);
}

}  // namespace
}  // namespace qavo_vodoziv::loader::pdf

namespace qavo_vodoziv::loader::pdf {
namespace {

TEST(PdfMemory, OutOfMemoryOnAPageNamesTheFileAndPage) {
    try {
        with_page_memory_error("big.pdf", 2, [] { throw std::bad_alloc(); });
        FAIL() << "no error";
    } catch (const PdfMemoryError& e) {
        EXPECT_EQ(e.message(), "Cannot load 'big.pdf': out of memory reading page 3");
        EXPECT_STREQ(e.kind_name(), "MemoryError");
    }
    EXPECT_EQ(with_page_memory_error("a.pdf", 0, [] { return 7; }), 7);
}

}  // namespace
}  // namespace qavo_vodoziv::loader::pdf
