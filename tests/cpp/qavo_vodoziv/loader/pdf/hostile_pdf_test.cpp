// Small hostile PDFs, written by the tests: each once asked for gigabytes or minutes, and now
// gets a clear error naming the file and the limit (which a keyword argument raises), or
// loads what it holds.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <filesystem>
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

// A generic region of JBIG2 data: `w` x `h` pixels whose top row is row `y` of the page.
struct Jbig2Region {
    std::uint32_t w, h, y;
};

// JBIG2 data (embedded, as in a PDF) of one page `page_w` x `page_h` (0xffffffff: a height
// known only from its stripes) holding generic regions, every row white: coded with MMR, a
// row takes one bit, so a picture of 100,000 rows is 12.5 KB before the Flate filter, and a
// few dozen bytes after it.
std::string jbig2_data(std::uint32_t page_w, std::uint32_t page_h, const std::vector<Jbig2Region>& regions) {
    auto be32 = [](std::string& out, std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
    };
    auto segment = [&](std::uint32_t number, int type, const std::string& data) {
        std::string out;
        be32(out, number);
        out += static_cast<char>(type);
        out += '\0';  // refers to no segment
        out += '\1';  // page 1
        be32(out, static_cast<std::uint32_t>(data.size()));
        return out + data;
    };
    std::string page;
    for (std::uint32_t v : {page_w, page_h, 0u, 0u}) be32(page, v);
    page += std::string(3, '\0');  // flags, striping
    std::string out = segment(0, 48, page);
    std::uint32_t number = 1;
    for (const Jbig2Region& r : regions) {
        std::string region;
        for (std::uint32_t v : {r.w, r.h, 0u, r.y}) be32(region, v);
        region += '\0';  // combination operator
        region += '\1';  // generic region coded with MMR
        region += std::string((r.h + 7) / 8, '\xff');
        out += segment(number++, 38, region);
    }
    return out + segment(number, 49, "");
}

// The same with one region at the top of the page.
std::string jbig2_data(std::uint32_t page_w, std::uint32_t page_h, std::uint32_t region_w, std::uint32_t region_h) {
    return jbig2_data(page_w, page_h, {{region_w, region_h, 0}});
}

std::string deflated(const std::string& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
              static_cast<uLong>(data.size()), 9);
    out.resize(size);
    return out;
}

// One page drawing a 1-bit gray picture whose dictionary declares `w` x `h` and whose JBIG2 data
// are `jbig2`, under a line of text.
std::string jbig2_picture(int w, int h, const std::string& jbig2) {
    return raw_pdf({kCatalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                    "/Resources << /Font << /F1 6 0 R >> /XObject << /Im 5 0 R >> >> >>",
                    pdf_stream("", "BT /F1 12 Tf 72 720 Td (Above the picture) Tj ET q 200 0 0 200 72 400 cm /Im Do Q"),
                    pdf_stream("/Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " +
                                   std::to_string(h) +
                                   " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter [/FlateDecode /JBIG2Decode]",
                               deflated(jbig2)),
                    kFont});
}

// One page whose content stream itself is filtered through JBIG2Decode.
std::string jbig2_content(const std::string& jbig2) {
    return raw_pdf({kCatalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
                    pdf_stream("/Filter [/FlateDecode /JBIG2Decode]", deflated(jbig2))});
}

// One page drawing `count` different gray pictures of `w` x `w` pixels.
std::string many_pictures(int count, int w) {
    std::string content, xobjects;
    std::vector<std::string> o = {kCatalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", "", ""};
    for (int i = 0; i < count; ++i) {
        content += "q 40 0 0 40 " + std::to_string(20 + i * 45) + " 300 cm /I" + std::to_string(i) + " Do Q\n";
        xobjects += "/I" + std::to_string(i) + " " + std::to_string(5 + i) + " 0 R ";
        std::string pixels(static_cast<size_t>(w) * w, static_cast<char>(i * 20));
        pixels[0] = '\x7f';
        o.push_back(pdf_stream("/Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " +
                                   std::to_string(w) + " /ColorSpace /DeviceGray /BitsPerComponent 8",
                               pixels));
    }
    o[2] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /XObject << " +
           xobjects + ">> >> >>";
    o[3] = pdf_stream("", content);
    return raw_pdf(o);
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

TEST_F(HostilePdfTest, PicturesThatDecodeToMorePixelsThanTheLimitStopBeforeDecoding) {
    // JBIG2 data that ask the decoder for 10^10 pixels (minutes and gigabytes) behind a picture
    // that declares 100 x 100: its page, a region larger than its page, a page of unknown
    // height grown by its region.
    constexpr std::uint32_t kUnknown = 0xffffffffu;
    const struct {
        const char* name;
        std::uint32_t page_w, page_h, region_w, region_h;
        const char* size;
    } cases[] = {
        {"page", 100000, 100000, 100000, 100000, "100000 x 100000"},
        {"region", 100, 100, 100000, 100000, "100000 x 100000"},
        {"stripes", 100000, kUnknown, 100000, 100000, "100000 x 100000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string jbig2 = jbig2_data(c.page_w, c.page_h, c.region_w, c.region_h);
        const std::string path = write(std::string(c.name) + ".pdf", jbig2_picture(100, 100, jbig2));
        EXPECT_LT(std::filesystem::file_size(path), 2000u);
        for (const std::function<Value()>& load : std::vector<std::function<Value()>>{
                 [&] { return PyMuPDFLoader().load(path, Value(), Kwargs()); },
                 [&] { return PDFPageLoader().load(path, Value(), Kwargs()); }}) {
            try {
                load();
                ADD_FAILURE() << "no error";
            } catch (const PdfLimitError& e) {
                EXPECT_EQ(e.message(), "Cannot load '" + path + "': a JBIG2 picture on page 1 decodes to " + c.size +
                                           " pixels (limit max_pixels=178956970; pass a larger max_pixels to allow it)");
            }
        }
    }
    // A page of unknown height grows to the bottom of its lowest region: 20 regions of
    // 10000 x 1000, each within the limit, stacked one below the other.
    std::vector<Jbig2Region> stacked;
    for (std::uint32_t i = 0; i < 20; ++i) stacked.push_back({10000, 1000, i * 1000});
    const std::string tall = write("stacked.pdf", jbig2_picture(100, 100, jbig2_data(10000, kUnknown, stacked)));
    try {
        PyMuPDFLoader().load(tall, Value(), Kwargs());
        ADD_FAILURE() << "no error";
    } catch (const PdfLimitError& e) {
        EXPECT_EQ(e.message(), "Cannot load '" + tall + "': a JBIG2 picture on page 1 decodes to 10000 x 20000 pixels "
                               "(limit max_pixels=178956970; pass a larger max_pixels to allow it)");
    }
    // A content stream filtered through JBIG2Decode is decoded by every loader.
    const std::string content = write("content.pdf", jbig2_content(jbig2_data(100000, 100000, 100000, 100000)));
    expect_limit([&] { PDFMinerLoader().load(content, Value(), Kwargs()); }, content, "max_pixels");
    expect_limit([&] { PDFPlumberLoader().load(content, Value(), Kwargs()); }, content, "max_pixels");
    expect_limit([&] { PyMuPDFLoader().load(content, Value(), Kwargs()); }, content, "max_pixels");

    // Within the limit the picture is decoded; the limit is the user's to lower or raise.
    const std::string fine = write("fine.pdf", jbig2_picture(2000, 2000, jbig2_data(2000, 2000, 2000, 2000)));
    const Value out = PyMuPDFLoader().load(fine, Value(), Kwargs());
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1]["structure"], "image");
    const Kwargs low(Value{{"max_pixels", 1000000}});
    expect_limit([&] { PyMuPDFLoader().load(fine, Value(), low); }, fine, "max_pixels");
    expect_limit([&] { PDFPageLoader().load(fine, Value(), low); }, fine, "max_pixels");
    EXPECT_EQ(PyMuPDFLoader().load(fine, Value(), Kwargs(Value{{"max_pixels", 4000000}})).size(), 2u);
    // The text loaders decode no picture: a picture over the limit costs them nothing.
    EXPECT_EQ(PDFMinerLoader().load(fine, Value(), low)[0]["text"], "Above the picture");
}

TEST_F(HostilePdfTest, ThePicturesOfOnePageDecodeWithinABoundTogether) {
    // Nine pictures of 200 x 200 pixels, each within a limit of 40,000, together over eight
    // times it.
    const std::string path = write("nine.pdf", many_pictures(9, 200));
    const Kwargs limit(Value{{"max_pixels", 40000}});
    try {
        PyMuPDFLoader().load(path, Value(), limit);
        ADD_FAILURE() << "no error";
    } catch (const PdfLimitError& e) {
        EXPECT_EQ(e.message(), "Cannot load '" + path +
                                   "': the pictures of page 1 decode to more than 320000 pixels in all (8 times the "
                                   "pixel limit) (limit max_pixels=40000; pass a larger max_pixels to allow it)");
    }
    EXPECT_EQ(PyMuPDFLoader().load(write("eight.pdf", many_pictures(8, 200)), Value(), limit).size(), 8u);
    // One picture over the limit, drawn into a page image or decoded for its element.
    const Kwargs lower(Value{{"max_pixels", 30000}});
    try {
        PDFPageLoader(10).load(path, Value(), lower);
        ADD_FAILURE() << "no error";
    } catch (const PdfLimitError& e) {
        EXPECT_NE(e.message().find("page 1 draws a picture of 200 x 200 pixels"), std::string::npos) << e.message();
    }
    try {
        PyMuPDFLoader().load(path, Value(), lower);
        ADD_FAILURE() << "no error";
    } catch (const PdfLimitError& e) {
        EXPECT_NE(e.message().find("an image on page 1 of 200 x 200 pixels"), std::string::npos) << e.message();
    }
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
