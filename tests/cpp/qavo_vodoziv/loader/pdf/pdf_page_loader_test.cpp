// Page loader: page elements, grouping of earlier elements, media deduplication.
#include "qavo_vodoziv/loader/pdf/pdf_page_loader.hpp"

#include <gtest/gtest.h>

#include "pdf_fixture.hpp"
#include "qavo_vodoziv/loader/exception/loader_exceptions.hpp"
#include "test_support.hpp"

namespace qavo_vodoziv::loader::pdf {
namespace {

using qavo::support::Kwargs;
using qavo::support::Value;

// Builds an element like one produced by an earlier loader; a null page or null media leaves that
// key out of the metadata.
Value earlier(const std::string& text, Value page, Value media = Value()) {
    Value md = {{"source", "a.pdf"}, {"source_type", "pdf"}, {"loaded_datetime", "2024-01-01 00:00:00"}};
    if (!page.is_null()) md["page_number"] = page;
    if (!media.is_null()) md["media"] = media;
    return {{"text", text}, {"structure", "uncategorized"}, {"metadata", md}};
}

// The page element's text starts with this bracketed id of its first media entry, the page image.
std::string media_ref(const Value& element) {
    return "[" + element["metadata"]["media"][0]["media_id"].get<std::string>() + "]";
}

class PDFPageLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Three default 612 x 792 pages, with the middle one at A4 size to check rounding.
        std::vector<testing::FixturePage> pages(3);
        pages[1].width = 595.28;
        pages[1].height = 841.89;
        path_ = dir_.file("three.pdf");
        qavo::testing::write_file(path_, testing::build_pdf(pages));
    }
    qavo::testing::TempDir dir_;
    std::string path_;
};

TEST_F(PDFPageLoaderTest, OnePageElementPerPage) {
    // With no earlier elements each page yields one element. Both a null input and an empty array
    // give 3.
    const Value out = PDFPageLoader(72).load(path_, Value(), Kwargs());
    ASSERT_EQ(out.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(out[i]["structure"], "page");
        EXPECT_EQ(out[i]["metadata"]["page_number"], i + 1);
        EXPECT_EQ(out[i]["metadata"]["media"].size(), 1u);
        EXPECT_EQ(out[i]["text"], media_ref(out[i]));
    }
    // At 72 dpi one point is one pixel, so 595.28 x 841.89 rounds to 595 x 842.
    EXPECT_EQ(out[1]["metadata"]["coordinates"], Value::parse("[0, 595, 842, 0]"));
    EXPECT_EQ(PDFPageLoader(72).load(path_, Value::array(), Kwargs()).size(), 3u);
}

TEST_F(PDFPageLoaderTest, CollectsEachPagesTextsAndMedia) {
    const Value img = Value::array({{{"media_id", "m1"}}, {{"media_id", "m1"}}, {{"other", 1}}, {{"other", 2}}});
    const Value in = Value::array({earlier("A", 1), earlier("loose", Value()), earlier("B", 1, img)});
    const Value copy = in;
    const Value out = PDFPageLoader(72).load(path_, in, Kwargs());
    // The input value must stay unchanged.
    EXPECT_EQ(in, copy);
    ASSERT_EQ(out.size(), 6u);
    // Each page element is followed by the earlier elements of its page. Page 1 joins "A" and "B"
    // after a blank line but not "loose", which has no page number and stays in place.
    EXPECT_EQ(out[0]["text"], media_ref(out[0]) + "\n\nA\nB");
    const Value& media = out[0]["metadata"]["media"];
    ASSERT_EQ(media.size(), 4u);  // page image, m1 once, both entries without an id
    EXPECT_EQ(media[1]["media_id"], "m1");
    EXPECT_EQ(out[1]["text"], "A");
    EXPECT_EQ(out[2]["text"], "loose");
    EXPECT_EQ(out[3]["text"], "B");
    // Page 2 has no earlier texts, yet the blank-line separator is still appended.
    EXPECT_EQ(out[4]["text"], media_ref(out[4]) + "\n\n");
    EXPECT_EQ(out[5]["structure"], "page");
}

TEST_F(PDFPageLoaderTest, OutOfOrderElementsJoinTheirOwnPage) {
    // pages 1, 3, 2 and one beyond the last page: each page still collects its own
    const Value in = Value::array({earlier("one", 1), earlier("three", 3), earlier("two", 2), earlier("nine", 9)});
    const Value out = PDFPageLoader(72).load(path_, in, Kwargs());
    std::vector<std::string> texts;
    // Page elements become "P" so that only the order is compared.
    for (const Value& e : out) texts.push_back(e["structure"] == "page" ? "P" : e["text"].get<std::string>());
    EXPECT_EQ(texts, (std::vector<std::string>{"P", "one", "P", "two", "P", "three", "nine"}));
    EXPECT_EQ(out[2]["text"], media_ref(out[2]) + "\n\ntwo");
    EXPECT_EQ(out[4]["text"], media_ref(out[4]) + "\n\nthree");
}

TEST_F(PDFPageLoaderTest, ErrorsAndOriginalSource) {
    try {
        // The extension is checked before the file exists and is quoted exactly as given ("PNG").
        PDFPageLoader().load("a.PNG", Value(), Kwargs());
        FAIL();
    } catch (const exception::UnsupportedFileExtensionError& e) {
        EXPECT_EQ(e.message(), "File extension 'PNG' is not supported for 'PDF Page Loader'");
    }
    EXPECT_THROW(PDFPageLoader().load(dir_.file("missing.pdf"), Value(), Kwargs()),
                 qavo::support::FileNotFoundError);
    Kwargs kw;
    kw.set("original_source", "origin.pdf");
    EXPECT_EQ(PDFPageLoader(36).load(path_, Value(), kw)[0]["metadata"]["source"], "origin.pdf");
    kw.set("original_source", "");
    // An empty original_source falls back to the file's base name, not the full temp path.
    EXPECT_EQ(PDFPageLoader(36).load(path_, Value(), kw)[0]["metadata"]["source"], "three.pdf");
}

TEST(PDFPageLoaderMedia, DeduplicatesByIdKeepingEntriesWithoutOne) {
    const Value in = Value::parse(R"([{"media_id": "a"}, {"media_id": ""}, {"media_id": "a", "x": 1},
                                      {}, {"media_id": "b"}, {"media_id": ""}])");
    // The first entry for each non-empty media_id is kept, so the later "a" is dropped even though
    // it has extra fields. Entries with an empty or missing id are all kept, and the order is
    // preserved.
    EXPECT_EQ(PDFPageLoader()._deduplicate_media(in),
              Value::parse(R"([{"media_id": "a"}, {"media_id": ""}, {}, {"media_id": "b"}, {"media_id": ""}])"));
}

}  // namespace
}  // namespace qavo_vodoziv::loader::pdf
