// Block and span loaders on small PDFs written by the tests.
#include "qavo_vodoziv/loader/pdf/pymupdf_loader.hpp"
#include "qavo_vodoziv/loader/pdf/pymupdf_span_loader.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "pdf_fixture.hpp"
#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/loader/exception/loader_exceptions.hpp"
#include "qavo_vodoziv/loader/pdf/detail/mupdf.hpp"
#include "support/regex/pyre.hpp"
#include "test_support.hpp"

namespace qavo_vodoziv::loader::pdf {
namespace {

using qavo::support::Kwargs;
using qavo::support::Value;
using testing::build_pdf;
using testing::FixturePage;
using testing::write_file;

// Every pixel gets the same three bytes, so a 4 x 2 picture is 24 bytes.
std::string solid_rgb(int w, int h) {
    std::string s;
    for (int i = 0; i < w * h; ++i) s += std::string("\xff\x20\x10", 3);
    return s;
}

/// A page that draws a 4 x 2 picture of the RGB samples `rgb` as `content` says.
FixturePage picture_page(std::string content, std::string rgb = solid_rgb(4, 2)) {
    // The image is always 4 x 2 samples; the size it is drawn at comes from the cm operator in the
    // content.
    FixturePage page;
    page.content = std::move(content);
    page.image_rgb = std::move(rgb);
    page.image_w = 4;
    page.image_h = 2;
    return page;
}

class PyMuPDFLoaderTest : public ::testing::Test {
protected:
    // Writes the pages under the given name in the temporary directory and returns the full path.
    // The base name is what appears as the metadata source.
    std::string write(const std::vector<FixturePage>& pages, const std::string& name = "doc.pdf") {
        const std::string path = dir_.file(name);
        write_file(path, build_pdf(pages));
        return path;
    }
    qavo::testing::TempDir dir_;
};

TEST_F(PyMuPDFLoaderTest, BlockTextFontStyleAndMetadata) {
    FixturePage page;
    // one block: a 10pt Helvetica line of 14 characters, then an 18pt Times-Bold line of 5
    page.content =
        "BT /F1 10 Tf 72 700 Td (abcdefghij-klm) Tj ET\n"
        "BT /F2 18 Tf 0 0 1 rg 72 684 Td (Large) Tj ET\n";
    // An empty Value means there are no earlier elements to merge into.
    const Value out = PyMuPDFLoader().load(write({page}), Value(), Kwargs());
    ASSERT_EQ(out.size(), 1u);
    // Both lines form one block, and their texts are joined with a single space.
    EXPECT_EQ(out[0]["text"], "abcdefghij-klm Large");
    EXPECT_EQ(out[0]["structure"], "uncategorized");
    const Value& md = out[0]["metadata"];
    std::vector<std::string> keys;
    for (auto& [k, v] : md.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"source", "source_type", "loaded_datetime", "font_size",
                                              "font_family", "font_color", "coordinates", "links",
                                              "layout_width", "layout_height", "page_number",
                                              "sorted_element_format"}));
    EXPECT_EQ(md["source"], "doc.pdf");
    EXPECT_EQ(md["source_type"], "pdf");
    // The element-level font size, family and colour come from the first line, the 10-point black
    // Helvetica.
    EXPECT_EQ(md["font_size"], 10);
    EXPECT_EQ(md["font_family"], "Helvetica");
    EXPECT_EQ(md["font_color"], "#000000");
    // Each distinct format in the block is listed in order; the second line's "0 0 1 rg" shows up
    // as #0000ff.
    EXPECT_EQ(md["sorted_element_format"],
              Value::parse(R"([[10, "Helvetica", "#000000"], [18, "Times-Bold", "#0000ff"]])"));
    EXPECT_EQ(md["layout_width"], 612);
    EXPECT_EQ(md["layout_height"], 792);
    EXPECT_EQ(md["page_number"], 1);
    // The first coordinate is the left edge, the x of the text start.
    EXPECT_EQ(md["coordinates"][0], 72);
    EXPECT_EQ(md["links"], Value::array());
}

TEST_F(PyMuPDFLoaderTest, LinksAreTakenOnceAndWrittenAsMarkdown) {
    FixturePage page;
    page.content =
        "BT /F1 12 Tf 72 700 Td (Visit) Tj ET\n"
        "BT /F1 12 Tf 72 400 Td (Again) Tj ET\n";
    // one link over the first word only, then one over the second word twice
    page.links = {{"70 695 110 712", "https://example.com/a"},
                  {"70 395 110 412", "https://example.com/b"},
                  {"70 395 110 412", ""}};
    const std::string path = write({page});
    const Value out = PyMuPDFLoader().load(path, Value(), Kwargs());
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0]["text"], "[Visit](https://example.com/a)");
    EXPECT_EQ(out[0]["metadata"]["links"], Value::array({"https://example.com/a"}));
    EXPECT_EQ(out[1]["text"], "[Again](https://example.com/b)");

    Kwargs plain;
    // With Markdown off, the text stays plain, but the link is still recorded in metadata.
    plain.set("hyperlink_as_markdown", false);
    const Value out2 = PyMuPDFLoader().load(path, Value(), plain);
    EXPECT_EQ(out2[0]["text"], "Visit");
    EXPECT_EQ(out2[0]["metadata"]["links"], Value::array({"https://example.com/a"}));

    // spans: the second span inside an already-taken link stays plain
    FixturePage two;
    // Two spans on one line, both under a single link rectangle.
    two.content = "BT /F1 12 Tf 72 700 Td (One) Tj /F2 12 Tf ( Two) Tj ET\n";
    two.links = {{"60 690 200 715", "https://example.com/c"}};
    const Value spans = PyMuPDFSpanLoader().load(write({two}, "two.pdf"), Value(), Kwargs());
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0]["text"], "[One](https://example.com/c)");
    EXPECT_EQ(spans[1]["text"], " Two");
    // The link is used by the first span, so the second gets plain text and an empty link list.
    EXPECT_EQ(spans[1]["metadata"]["links"], Value::array());
    EXPECT_EQ(spans[1]["metadata"]["font_family"], "Times-Bold");
    // Span elements carry no sorted_element_format.
    EXPECT_FALSE(spans[1]["metadata"].contains("sorted_element_format"));
}

TEST_F(PyMuPDFLoaderTest, LinksOfARotatedPageMeetTheirSpans) {
    // Spans are reported on the unrotated page; link areas are brought to the same frame.
    FixturePage page;
    // A 90-degree rotation swaps the reported layout, so the 612 x 792 page reports a width of
    // 792.
    page.rotate = 90;
    page.content = "BT /F1 12 Tf 72 700 Td (Visit) Tj ET\n";
    page.links = {{"70 695 110 712", "https://example.com/r"}};
    const Value out = PyMuPDFSpanLoader().load(write({page}), Value(), Kwargs());
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]["text"], "[Visit](https://example.com/r)");
    EXPECT_EQ(out[0]["metadata"]["layout_width"], 792);
}

/// Every medium's id in a load, in order.
std::vector<std::string> media_ids(const Value& elements) {
    std::vector<std::string> out;
    for (const Value& e : elements)
        for (const Value& m : e["metadata"].value("media", Value::array())) out.push_back(m["media_id"]);
    return out;
}

TEST_F(PyMuPDFLoaderTest, MediaIdsComeFromThePictureAndItsPlace) {
    // One picture drawn at two places, another picture, and a page with nothing but its image.
    const std::string twice = "q 100 0 0 50 72 600 cm /Im1 Do Q\nq 100 0 0 50 300 300 cm /Im1 Do Q\n";
    // The second page draws the same places with different samples, so ids must also tell pictures
    // apart by content.
    const FixturePage pictures = picture_page(twice), other = picture_page(twice, std::string(4 * 2 * 3, '\x40'));
    FixturePage blank;
    // This page has only white space, so it falls back to one image of the whole page.
    blank.content = "BT /F1 12 Tf 72 700 Td (   ) Tj ET\n";
    const std::string path = write({pictures, other, blank});
    const Value first = PyMuPDFLoader().load(path, Value(), Kwargs());
    const std::vector<std::string> ids = media_ids(first);
    // Two ids on each picture page plus one for the blank page make five.
    ASSERT_EQ(ids.size(), 5u);
    // All ids are distinct, including the same picture drawn at two places on one page.
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
    for (const std::string& id : ids) EXPECT_TRUE(qavo::support::pyre::fullmatch("image_[0-9a-f]{32}", id).has_value()) << id;
    // The same file gives the same ids, also loaded under another name.
    EXPECT_EQ(media_ids(PyMuPDFLoader().load(path, Value(), Kwargs())), ids);
    // The same bytes under another file name give the same ids, so the name is not part of the id.
    write_file(dir_.file("copy.pdf"), build_pdf({pictures, other, blank}));
    EXPECT_EQ(media_ids(PyMuPDFLoader().load(dir_.file("copy.pdf"), Value(), Kwargs())), ids);
}

TEST_F(PyMuPDFLoaderTest, ImagesAndWholePageFallback) {
    const FixturePage with_image = picture_page("q 100 0 0 50 72 600 cm /Im1 Do Q\n");
    FixturePage blank;
    blank.content = "BT /F1 12 Tf 72 700 Td (   ) Tj ET\n";  // only white space
    blank.width = 300;
    blank.height = 200;
    const std::string path = write({with_image, blank});

    const Value out = PyMuPDFLoader().load(path, Value(), Kwargs());
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0]["structure"], "image");
    const Value& media = out[0]["metadata"]["media"];
    ASSERT_EQ(media.size(), 1u);
    EXPECT_EQ(out[0]["text"], "[" + media[0]["media_id"].get<std::string>() + "]");
    // The image spans x 72..172 and PDF y 600..650. On a 792 page, the top is 792 - 650 = 142 and
    // the bottom 792 - 600 = 192.
    EXPECT_EQ(out[0]["metadata"]["coordinates"], Value::parse("[72, 172, 192, 142]"));
    EXPECT_EQ(out[0]["metadata"]["page_number"], 1);

    EXPECT_EQ(out[1]["structure"], "image");
    // The whole-page fallback spans the full 300 x 200 page: [0, 300, 200, 0].
    EXPECT_EQ(out[1]["metadata"]["coordinates"], Value::parse("[0, 300, 200, 0]"));
    EXPECT_EQ(out[1]["metadata"]["page_number"], 2);
    std::vector<std::string> keys;
    for (auto& [k, v] : out[1]["metadata"].items()) keys.push_back(k);
    // The media key comes fourth, right after source, source_type and loaded_datetime.
    EXPECT_EQ(keys[3], "media");

    EXPECT_EQ(PyMuPDFLoader(false).load(path, Value(), Kwargs()).size(), 1u);

    // the span loader keeps a white-space span as it is
    FixturePage spaced;
    // The second span is only spaces in Times-Bold.
    spaced.content = "BT /F1 12 Tf 72 700 Td (Word) Tj /F2 12 Tf (   ) Tj ET\n";
    const Value spans = PyMuPDFSpanLoader().load(write({spaced}, "spaced.pdf"), Value(), Kwargs());
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[1]["text"], "   ");
    EXPECT_EQ(spans[1]["metadata"]["font_family"], "Times-Bold");
}

TEST_F(PyMuPDFLoaderTest, WithoutPicturesImagesKeepTheirPlacesAndNothingIsDecoded) {
    FixturePage with_image;
    with_image.content = "BT /F1 12 Tf 72 700 Td (Caption) Tj ET\nq 100 0 0 50 72 600 cm /Im1 Do Q\n";
    with_image.image_rgb = solid_rgb(4, 2);
    with_image.image_w = 4;
    with_image.image_h = 2;
    FixturePage blank;
    blank.content = "BT /F1 12 Tf 72 700 Td (   ) Tj ET\n";
    blank.width = 300;
    blank.height = 200;
    FixturePage broken;  // a picture that cannot be decoded: never tried
    broken.content = "q 0 50 -100 0 172 600 cm /Im1 Do Q\n";
    broken.image_rgb = "not a jpeg at all";
    broken.image_filter = "DCTDecode";
    broken.image_w = 4;
    broken.image_h = 2;
    const std::string path = write({with_image, blank, broken});

    PyMuPDFLoader loader;
    // Pictures are not read, so no image is decoded and the broken one raises no warning.
    loader.set_read_pictures(false);
    qavo::platform::qavo_core::CapturingSink sink;
    const Value off = loader.load(path, Value(), Kwargs());
    EXPECT_TRUE(sink.messages("qavo_vodoziv.loader.pdf.pymupdf_utils", qavo::platform::qavo_core::LogLevel::Warning).empty());
    const Value on = PyMuPDFLoader().load(path, Value(), Kwargs());
    ASSERT_EQ(off.size(), 4u);
    ASSERT_EQ(on.size(), 4u);
    // Only the first three elements are compared, because the fourth differs: the full read
    // replaces the broken picture with a whole-page element.
    for (size_t i = 0; i < 3; ++i) {  // text, image and page element as the full read gives them
        EXPECT_EQ(off[i]["structure"], on[i]["structure"]) << i;
        Value a = off[i]["metadata"], b = on[i]["metadata"];
        // The load time and the media content differ between the two reads by nature, so both are
        // removed before comparing.
        for (Value* m : {&a, &b}) m->erase("loaded_datetime"), m->erase("media");
        EXPECT_EQ(a, b) << i;
    }
    EXPECT_EQ(off[0]["text"], "Caption");
    for (size_t i : {1, 2, 3}) {
        EXPECT_EQ(off[i]["structure"], "image");
        // Without reading pictures, each image element still has a media entry, but its content is
        // empty.
        EXPECT_EQ(off[i]["metadata"]["media"][0]["media_content"], "") << i;
    }
    // The undecodable picture keeps its own place (the full read drops it and draws the page).
    EXPECT_EQ(off[3]["metadata"]["coordinates"], Value::parse("[72, 172, 192, 142]"));
    EXPECT_EQ(off[3]["metadata"]["page_number"], 3);
    // The picture switch does not show in the loader's attributes.
    EXPECT_TRUE(loader.attributes() == PyMuPDFLoader().attributes());  // not a setting of the stage
}

TEST_F(PyMuPDFLoaderTest, UndecodableImageIsSkippedAndThePageFallsBack) {
    FixturePage page;
    // The matrix (0 50 -100 0) rotates the image, so it must be redrawn and therefore decoded; the
    // JPEG bytes are not valid.
    page.content = "q 0 50 -100 0 172 600 cm /Im1 Do Q\n";  // rotated: the image is redrawn
    page.image_rgb = "not a jpeg at all";
    page.image_filter = "DCTDecode";
    page.image_w = 4;
    page.image_h = 2;
    qavo::platform::qavo_core::CapturingSink sink;
    const Value out = PyMuPDFLoader().load(write({page}), Value(), Kwargs());
    const auto warnings = sink.messages("qavo_vodoziv.loader.pdf.pymupdf_utils",
                                        qavo::platform::qavo_core::LogLevel::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    // rfind at position 0 returning 0 checks that the warning starts with this prefix.
    EXPECT_EQ(warnings[0].rfind("Skipping an image on page 1 that cannot be decoded", 0), 0u);
    ASSERT_EQ(out.size(), 1u);
    // With its only image skipped, the page falls back to a whole-page element on the 612 x 792
    // page.
    EXPECT_EQ(out[0]["metadata"]["coordinates"], Value::parse("[0, 612, 792, 0]"));
}

TEST_F(PyMuPDFLoaderTest, SortOriginalSourceAndEmptyDocument) {
    FixturePage page;
    page.content =
        "BT /F1 12 Tf 72 700 Td (First) Tj ET\n"
        "BT /F1 12 Tf 72 300 Td (Second) Tj ET\n";
    const std::string path = write({page});
    Kwargs kw;
    // The sort hook receives the element list and returns the order to use; here it reverses it.
    kw.set_handle("sort_elements", std::make_shared<SortElementsFunction>([](model::ElementList l) {
                      std::reverse(l.begin(), l.end());
                      return l;
                  }));
    // The original source replaces the file path in every element's source.
    kw.set("original_source", "/elsewhere/report.pdf");
    const Value out = PyMuPDFLoader().load(path, Value::array({Value::object()}), kw);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0]["text"], "Second");
    EXPECT_EQ(out[0]["metadata"]["source"], "/elsewhere/report.pdf");

    // A PDF with no pages gives an empty array.
    EXPECT_EQ(PyMuPDFLoader().load(write({}, "none.pdf"), Value(), Kwargs()), Value::array());
}

TEST_F(PyMuPDFLoaderTest, RejectsWrongExtensionAndBadFiles) {
    QAVO_REQUIRE_CORPUS();
    try {
        PyMuPDFSpanLoader().load("notes.txt", Value(), Kwargs());
        FAIL();
    } catch (const exception::UnsupportedFileExtensionError& e) {
        EXPECT_EQ(e.message(), "File extension 'txt' is not supported for 'PyMuPDF Span Loader'");
    }
    EXPECT_THROW(PyMuPDFLoader().load("x.docx", Value(), Kwargs()),
                 exception::UnsupportedFileExtensionError);
    // The extension check ignores case, so ".PDF" is accepted.
    EXPECT_NO_THROW(PyMuPDFLoader().load(write({FixturePage{}}, "UPPER.PDF"), Value(), Kwargs()));
    write_file(dir_.file("zero.pdf"), "");
    // An empty file passes the extension check but fails to open.
    EXPECT_THROW(PyMuPDFLoader().load(dir_.file("zero.pdf"), Value(), Kwargs()), detail::PdfOpenError);
    const std::string enc = qavo::testing::corpus_file("pdf/pdfplumber_password-example.pdf");
    // The encrypted sample is tested only when the corpus holds it.
    if (!enc.empty()) {
        EXPECT_THROW(PyMuPDFSpanLoader().load(enc, Value(), Kwargs()), detail::PdfOpenError);
    }
}

TEST_F(PyMuPDFLoaderTest, ConcurrentLoadsGiveTheSameAnswer) {
    FixturePage page;
    page.content = "BT /F1 12 Tf 72 700 Td (Same on every thread) Tj ET\n";
    const std::string path = write({page, page, page});
    const Value want = PyMuPDFSpanLoader().load(path, Value(), Kwargs());
    // Results are sized before the threads start, so each thread writes only its own slot.
    std::vector<Value> got(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < got.size(); ++i)
        threads.emplace_back([&, i] { got[i] = PyMuPDFSpanLoader().load(path, Value(), Kwargs()); });
    for (auto& t : threads) t.join();
    for (const Value& g : got) {
        ASSERT_EQ(g.size(), want.size());
        for (size_t i = 0; i < g.size(); ++i) {
            EXPECT_EQ(g[i]["text"], want[i]["text"]);
            EXPECT_EQ(g[i]["metadata"]["coordinates"], want[i]["metadata"]["coordinates"]);
        }
    }
}

TEST(PyMuPDFLoaderCorpus, ReadsARegulationEndToEnd) {
    QAVO_REQUIRE_CORPUS();
    const std::string path = qavo::testing::corpus_file("regulation_pdf/Permenkominfo_14_2021_Perubahan.pdf");
    ASSERT_FALSE(path.empty());
    const Value out = PyMuPDFLoader().load(path, Value(), Kwargs());
    size_t images = 0, texts = 0;
    long long last_page = 0;
    for (const Value& e : out) {
        (e["structure"] == "image" ? images : texts)++;
        // Page numbers must never go down through the output, so elements stay in page order.
        EXPECT_GE(e["metadata"]["page_number"].get<long long>(), last_page);
        last_page = e["metadata"]["page_number"].get<long long>();
    }
    EXPECT_GT(texts, 20u);
    EXPECT_GT(images, 0u);
    // The last element must come from page 5.
    EXPECT_EQ(last_page, 5);
}

// The regulation road's setting keeps where each line of a block starts; the text is the same.
TEST_F(PyMuPDFLoaderTest, KeepsLineStartsOnlyWhenAsked) {
    // Three lines close enough to form one block.
    FixturePage page;
    page.content =
        "BT /F1 10 Tf 72 700 Td (Rencana Induk Jaringan Jalan) Tj ET\n"
        "BT /F1 10 Tf 72 688 Td (Pasal 14) Tj ET\n"
        "BT /F1 10 Tf 72 676 Td (\\(1\\) Untuk mewujudkan) Tj ET\n";
    const std::string path = write({page});
    PyMuPDFLoader keeping;
    keeping.keep_line_starts = true;
    const Value with = keeping.load(path, Value(), Kwargs());
    const Value without = PyMuPDFLoader().load(path, Value(), Kwargs());
    ASSERT_EQ(with.size(), 1u);
    ASSERT_EQ(without.size(), 1u);
    EXPECT_EQ(with[0]["text"], without[0]["text"]);
    EXPECT_EQ(with[0]["text"], "Rencana Induk Jaringan Jalan Pasal 14 (1) Untuk mewujudkan");
    // The offsets are into the joined text. "Rencana Induk Jaringan Jalan" is 28 characters, so
    // with the joining space the second line starts at 29. "Pasal 14" is 8 characters, so the
    // third line starts at 29 + 8 + 1 = 38.
    EXPECT_EQ(with[0]["metadata"][LINE_STARTS_KEY], Value::array({29, 38}));
    EXPECT_FALSE(without[0]["metadata"].contains(LINE_STARTS_KEY));
}

}  // namespace
}  // namespace qavo_vodoziv::loader::pdf
