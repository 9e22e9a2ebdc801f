// PDFMiner paragraph and word loaders on small PDFs, checked against pdfminer.six itself.

#include <gtest/gtest.h>

#include <tuple>

#include "layout_pdf_fixture.hpp"
#include "qavo_vodoziv/loader/exception/loader_exceptions.hpp"
#include "qavo_vodoziv/loader/pdf/detail/glyph_advances.hpp"
#include "qavo_vodoziv/loader/pdf/detail/layout_pages.hpp"
#include "qavo_vodoziv/loader/pdf/detail/pdf_objects.hpp"
#include "qavo_vodoziv/loader/pdf/pdfminer_loader.hpp"
#include "support/json/pyjson.hpp"
#include "test_support.hpp"

namespace qavo_vodoziv::loader::pdf {
namespace {

using qavo::testing::TempDir;
using testing::make_pdf;
using testing::text_op;
using testing::write_file;

std::string sample_pdf(const TempDir& dir) {
    std::string page1 = text_op(72, 700, "Hello", 12) + text_op(72, 686, "World", 12) +
                        text_op(300, 500, "Right   box", 10.5, 2) + text_op(72, 500, "Left box", 11.5);
    std::string path = dir.file("sample.pdf");
    // Page 1 also draws a form whose text is a figure's: never grouped into boxes.
    write_file(path, make_pdf({page1 + "/Fm1 Do\n", "", text_op(72, 700, "Third page end. co-operate")}, 612, 792,
                              text_op(72, 400, "Inside a figure", 12)));
    return path;
}

// The paragraph loader's answer computed by pdfminer.six with the same rules.
const char* kPdfminerParagraphs = R"(
import json, sys
from pdfminer.high_level import extract_pages
from pdfminer.layout import LTTextContainer, LTChar
out = []
for n, page in enumerate(extract_pages(sys.argv[1])):
    w = round(page.bbox[2] - page.bbox[0]); h = round(page.bbox[3] - page.bbox[1])
    for el in sorted(page, key=lambda e: (-e.y1, e.x0)):
        if not isinstance(el, LTTextContainer): continue
        t = el.get_text().replace("\n", " ").replace("  ", " ").strip()
        if not t: continue
        counts = {}
        for line in el:
            if isinstance(line, LTTextContainer):
                for c in line:
                    if isinstance(c, LTChar):
                        k = (round(c.size), c.fontname); counts[k] = counts.get(k, 0) + 1
        styles = [list(k) for k, _ in sorted(counts.items(), key=lambda kv: -kv[1])]
        out.append([t, [round(el.x0), round(el.x1), round(abs(h - el.y0)), round(abs(h - el.y1))], w, h, n + 1, styles])
print(json.dumps(out))
)";

// The layout glyphs of the first page of the PDF `pdf`, read as the PDFMiner loaders read them.
std::vector<detail::LayoutGlyph> first_page_glyphs(const std::string& pdf) {
    TempDir dir;
    const std::string path = dir.file("page.pdf");
    write_file(path, pdf);
    detail::Context ctx;
    detail::DocumentHandle doc = detail::open_document(ctx, path);
    detail::LayoutPage page;
    std::vector<detail::LayoutGlyph> glyphs;
    detail::extract_page_objects(ctx, doc.get(), 0, page, false, &glyphs);
    return glyphs;
}

// A font built into the library, held for the test.
detail::FontHandle builtin_font(detail::Context& ctx, const char* name) {
    return detail::FontHandle(ctx, detail::call(ctx, [&] { return fz_new_base14_font(ctx, name); }));
}

TEST(PDFMinerLoader, MatchesPdfminerOnASmallDocument) {
    TempDir dir;
    std::string path = sample_pdf(dir);
    bool oracle = true;
    try {
        qavo::testing::run_python("import pdfminer.high_level");
    } catch (const std::exception&) {
        oracle = false;
    }
    QAVO_REQUIRE_PREREQUISITE(oracle, "pdfminer.six (python3-pdfminer) is not installed");
    Value expected = qavo::support::pyjson::loads(
        qavo::testing::run_python(std::string("import sys; sys.argv=['x', '") + path + "']\n" + kPdfminerParagraphs));
    Value got = PDFMinerLoader().load(path);
    ASSERT_EQ(got.size(), expected.size()) << got.dump();
    for (size_t i = 0; i < got.size(); ++i) {
        const Value& m = got[i]["metadata"];
        EXPECT_EQ(got[i]["text"], expected[i][0]);
        EXPECT_EQ(got[i]["structure"], "uncategorized");
        EXPECT_EQ(m["coordinates"], expected[i][1]) << got[i]["text"];
        EXPECT_EQ(m["layout_width"], expected[i][2]);
        EXPECT_EQ(m["layout_height"], expected[i][3]);
        EXPECT_EQ(m["page_number"], expected[i][4]);
        EXPECT_EQ(m["sorted_element_format"], expected[i][5]);
        EXPECT_EQ(m["font_size"], expected[i][5][0][0]);
    }
}

TEST(PDFMinerLoader, ParagraphTextsMetadataOrderAndPages) {
    TempDir dir;
    Value got = PDFMinerLoader().load(sample_pdf(dir));
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0]["text"], "Hello World");
    EXPECT_EQ(got[1]["text"], "Left box");  // same top edge: left first
    EXPECT_EQ(got[2]["text"], "Right  box");  // three spaces keep two
    EXPECT_EQ(got[1]["metadata"]["font_size"], 12);  // 11.5 rounds to 12
    EXPECT_EQ(got[2]["metadata"]["font_size"], 10);  // 10.5 rounds to 10
    EXPECT_EQ(got[2]["metadata"]["font_family"], "Helvetica-Bold");
    EXPECT_EQ(got[3]["metadata"]["page_number"], 3);  // the empty page still counts
    std::vector<std::string> keys;
    for (auto& [k, v] : got[0]["metadata"].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"source", "source_type", "loaded_datetime", "font_size", "font_family",
                                              "coordinates", "layout_width", "layout_height", "page_number",
                                              "sorted_element_format"}));
    EXPECT_EQ(got[0]["metadata"]["source"], "sample.pdf");

    // The figure's characters are there, marked as a figure's.
    int in_figure = 0;
    detail::for_each_layout_page(dir.file("sample.pdf"), [&](const detail::LayoutPage& page) {
        for (const auto& c : page.chars) in_figure += c.figure >= 0;
    });
    EXPECT_EQ(in_figure, 15);  // "Inside a figure"
}

TEST(PDFMinerLoaders, ManyPagesComeOutInPageOrder) {
    // Pages are analysed on several threads: the answer still follows the document.
    TempDir dir;
    std::vector<std::string> pages;
    for (int i = 1; i <= 23; ++i) {
        std::string ops = text_op(72, 700, "Page " + std::to_string(i) + " top", 12);
        if (i % 4 == 0) ops.clear();  // empty pages still count
        for (int k = 0; k < i % 3; ++k) ops += text_op(72, 400 - 40 * k, "line " + std::to_string(k), 12);
        pages.push_back(ops);
    }
    const std::string path = dir.file("many.pdf");
    write_file(path, make_pdf(pages));

    std::vector<std::pair<std::string, int>> expected;
    for (int i = 1; i <= 23; ++i) {
        if (i % 4 != 0) expected.emplace_back("Page " + std::to_string(i) + " top", i);
        for (int k = 0; k < i % 3; ++k) expected.emplace_back("line " + std::to_string(k), i);
    }
    for (int run = 0; run < 3; ++run) {
        std::vector<std::pair<std::string, int>> got;
        for (const auto& e : PDFMinerLoader().load(path))
            got.emplace_back(e["text"].get<std::string>(), e["metadata"]["page_number"].get<int>());
        EXPECT_EQ(got, expected);
    }
    const Value words = PDFMinerWordLoader().load(path);
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(words[0]["text"], "Page");
    EXPECT_EQ(words.back()["metadata"]["page_number"], 23);

    // Pages read on four threads (as many as the machine has, when fewer) give what one
    // thread reading them in order gives.
    auto summary = [](const detail::AnalysedPage& page) {
        std::string s = std::to_string(page.number) + ":";
        for (const auto& box : page.boxes) s += detail::box_text(box, page.glyphs) + "|";
        return s;
    };
    std::vector<std::string> in_order;
    detail::for_each_analysed_page(path, [&](detail::AnalysedPage& page) { in_order.push_back(summary(page)); });
    EXPECT_EQ(in_order.size(), 23u);
    EXPECT_EQ(detail::map_analysed_pages(path, summary, 4), in_order);
}

TEST(PDFMinerLoaders, GlyphsMadeDirectlyMatchThoseMadeFromCharacters) {
    QAVO_REQUIRE_CORPUS();
    // The loaders have the page device make layout glyphs itself; they must be what the
    // recorded characters give (figures left out, unmapped glyphs and ligatures included).
    TempDir dir;
    std::vector<std::string> files{sample_pdf(dir)};
    for (const char* name : {"pdf/pymupdf_text-find-ligatures.pdf", "pdf/pymupdf_chinese-tables.pdf", "pdf/camelot_us-030.pdf"}) {
        const std::string path = qavo::testing::corpus_file(name);
        if (!path.empty()) files.push_back(path);
    }
    auto fields = [](const std::vector<detail::LayoutGlyph>& glyphs) {
        std::vector<std::tuple<std::string, std::string, double, double, double, double, double>> out;
        for (const auto& g : glyphs) out.emplace_back(g.text, g.fontname, g.x0, g.y0, g.x1, g.y1, g.size);
        return out;
    };
    for (const std::string& path : files) {
        detail::Context ctx;
        detail::DocumentHandle doc = detail::open_document(ctx, path);
        for (int i = 0; i < detail::page_count(ctx, doc.get()); ++i) {
            detail::LayoutPage page;
            std::vector<detail::LayoutGlyph> direct;
            detail::extract_page_objects(ctx, doc.get(), i, page, false, &direct);
            EXPECT_TRUE(page.chars.empty());
            EXPECT_EQ(fields(direct), fields(detail::layout_glyphs(detail::extract_page_objects(ctx, doc.get(), i))))
                << path << " page " << i;
        }
    }
}

TEST(PDFMinerLoaders, PatternFilledTextRepeatsItsCellOverTheMeasuredGlyph) {
    // Text filled with a tiling pattern shows the pattern's cell (here holding a "p") once per
    // step its box touches, the box being the glyphs' measured outlines: a 48-point "T" at
    // (100, 605) spans two of the 60-point steps across and one up (its font's box would
    // make it one tile of several steps, drawn once).
    const std::string pdf = qavo::testing::raw_pdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R"
        " /Resources << /Font << /F1 4 0 R >> /Pattern << /P1 5 0 R >> >> >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        qavo::testing::pdf_stream("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 60 60] /XStep 60 /YStep 60"
                                  " /Resources << /Font << /F1 4 0 R >> >>",
                                  "BT /F1 6 Tf 2 2 Td (p) Tj ET"),
        qavo::testing::pdf_stream("", "/Pattern cs /P1 scn BT /F1 48 Tf 100 605 Td (T) Tj ET"),
    });
    size_t cells = 0, texts = 0;
    for (const auto& g : first_page_glyphs(pdf)) (g.text == "p" ? cells : texts) += 1;
    EXPECT_EQ(texts, 1u);
    EXPECT_EQ(cells, 2u);
}

TEST(PDFMinerLoaders, CompositeFontCharactersComeFromItsToUnicodeMap) {
    // An Identity-H font whose ToUnicode map gives single characters, a run of them and a
    // ligature's three.
    const std::string to_unicode =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Base def\n"
        "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
        "2 beginbfchar <0003> <0041> <0104> <006600660069> endbfchar\n"
        "1 beginbfrange <2010> <2012> <0061> endbfrange\n"
        "endcmap CMapName currentdict /CMap defineresource pop end end";
    const std::string pdf = qavo::testing::raw_pdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R /Resources << /Font << /F1 4 0 R >> >> >>",
        "<< /Type /Font /Subtype /Type0 /BaseFont /Sample /Encoding /Identity-H /ToUnicode 5 0 R /DescendantFonts"
        " [<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Sample"
        " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /DW 500"
        " /FontDescriptor << /Type /FontDescriptor /FontName /Sample /Flags 32 /FontBBox [0 -200 1000 800]"
        " /ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 >> >>] >>",
        qavo::testing::pdf_stream("", to_unicode),
        qavo::testing::pdf_stream("", "BT /F1 12 Tf 72 700 Td <0003010420102011201200032012> Tj ET"),
    });
    std::vector<std::string> texts;
    for (const auto& g : first_page_glyphs(pdf)) texts.push_back(g.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"A", "ffi", "a", "b", "c", "A", "c"}));
}

TEST(PDFMinerLoaders, GlyphAdvancesAreMuPdfsOwn) {
    // Every glyph of fonts of several kinds, measured one at a time and out of order, has
    // the advance MuPDF's block-wise measuring gives.
    detail::Context ctx;
    for (const char* name : {"Helvetica", "Times-BoldItalic", "Courier", "Symbol", "ZapfDingbats"}) {
        SCOPED_TRACE(name);
        const detail::FontHandle font = builtin_font(ctx, name);
        detail::GlyphAdvances advances(ctx);
        ASSERT_TRUE(detail::GlyphAdvances::serves(font.get()));
        for (int gid = font->glyph_count + 2; gid-- > 0;) {
            const float mine = advances.horizontal(font.get(), gid);
            EXPECT_EQ(mine, detail::call(ctx, [&] { return fz_advance_glyph(ctx, font.get(), gid, 0); })) << gid;
        }
    }
}

// FreeType's measuring, as the library's code calls it (redirected to the process-wide memo
// of the built-in fonts' advances where the build does that) and as FreeType answers itself.
extern "C" int FT_Get_Advance(void* face, unsigned glyph, int32_t flags, long* advance);
#ifdef __linux__
extern "C" int __real_FT_Get_Advance(void* face, unsigned glyph, int32_t flags, long* advance);
#endif
// FreeType's lookup of a glyph by name, likewise, and a glyph's name.
extern "C" unsigned FT_Get_Name_Index(void* face, const char* name);
extern "C" int FT_Get_Glyph_Name(void* face, unsigned glyph, void* buffer, unsigned size);
// FreeType's measuring and lookup are redirected on Linux only: elsewhere these tests do not apply.
#ifdef __linux__
extern "C" unsigned __real_FT_Get_Name_Index(void* face, const char* name);

TEST(PDFMinerLoaders, BuiltInFontAdvancesAreFreeTypesOwn) {
    // Asked twice (the second time from memory), in two contexts, with and without the
    // flags MuPDF's width loading adds.
    for (int round = 0; round < 2; ++round) {
        detail::Context ctx;
        for (const char* name : {"Helvetica-Bold", "Times-Roman", "Symbol"}) {
            SCOPED_TRACE(name);
            const detail::FontHandle font = builtin_font(ctx, name);
            for (int32_t flags : {1 | 2 | 2048, 1 | 2 | 8 | 2048}) {  // NO_SCALE, NO_HINTING, (NO_BITMAP,) IGNORE_TRANSFORM
                for (int gid = 0; gid < font->glyph_count; ++gid) {
                    long mine = -1, theirs = -2;
                    const int mine_err = FT_Get_Advance(font->ft_face, static_cast<unsigned>(gid), flags, &mine);
                    const int their_err = __real_FT_Get_Advance(font->ft_face, static_cast<unsigned>(gid), flags, &theirs);
                    ASSERT_EQ(mine_err, their_err) << gid;
                    if (their_err == 0) {
                        ASSERT_EQ(mine, theirs) << gid;
                    }
                }
            }
        }
    }
}

TEST(PDFMinerLoaders, BuiltInFontGlyphsByNameAreFreeTypesOwn) {
    // Every glyph name of built-in fonts, and a name none has, in two contexts (the second
    // reading the table the first made).
    for (int round = 0; round < 2; ++round) {
        detail::Context ctx;
        for (const char* name : {"Courier-Oblique", "Times-Italic"}) {
            SCOPED_TRACE(name);
            const detail::FontHandle font = builtin_font(ctx, name);
            EXPECT_EQ(FT_Get_Name_Index(font->ft_face, "no-such-glyph"), 0u);
            for (int gid = 0; gid < font->glyph_count; ++gid) {
                char glyph_name[256] = "";
                if (FT_Get_Glyph_Name(font->ft_face, static_cast<unsigned>(gid), glyph_name, sizeof glyph_name) != 0) continue;
                ASSERT_EQ(FT_Get_Name_Index(font->ft_face, glyph_name), __real_FT_Get_Name_Index(font->ft_face, glyph_name))
                    << glyph_name;
            }
        }
    }
}
#endif

TEST(PDFMinerWordLoader, SplitsWordsAtInsertedAndRealSpaces) {
    TempDir dir;
    Value got = PDFMinerWordLoader().load(sample_pdf(dir));
    std::vector<std::string> words;
    for (const Value& e : got) words.push_back(e["text"]);
    EXPECT_EQ(words, (std::vector<std::string>{"Hello", "World", "Left", "box", "Right", "box", "Third", "page", "end.",
                                               "co-operate"}));
    const Value& hello = got[0]["metadata"];
    EXPECT_EQ(hello["font_size"], 12);
    EXPECT_EQ(hello["font_family"], "Helvetica");
    EXPECT_EQ(hello["sorted_element_format"], Value::parse(R"([[12, "Helvetica"]])"));
    // "Left" ends before "box" starts; bottom > top with y measured from the page top.
    const Value& left = got[2]["metadata"]["coordinates"];
    const Value& box = got[3]["metadata"]["coordinates"];
    EXPECT_LT(left[1].get<int>(), box[0].get<int>());
    EXPECT_GT(left[2].get<int>(), left[3].get<int>());
    EXPECT_EQ(left[0], 72);
}

TEST(PDFMinerLoaders, GuardAndSourceAndErrors) {
    TempDir dir;
    std::string path = sample_pdf(dir);
    try {
        PDFMinerLoader().load(dir.file("scan.txt"));
        FAIL();
    } catch (const exception::UnsupportedFileExtensionError& e) {
        EXPECT_STREQ(e.what(), "File extension 'txt' is not supported for 'PDF Miner Loader'");
    }
    try {
        PDFMinerWordLoader().load(dir.file("scan.docx"));
        FAIL();
    } catch (const exception::UnsupportedFileExtensionError& e) {
        EXPECT_STREQ(e.what(), "File extension 'docx' is not supported for 'PDF Miner Word Loader'");
    }
    EXPECT_THROW(PDFMinerLoader().load(dir.file("missing.PDF")), qavo::support::FileNotFoundError);
    write_file(dir.file("broken.pdf"), "not a pdf at all");
    EXPECT_THROW(PDFMinerLoader().load(dir.file("broken.pdf")), qavo::support::Error);

    Kwargs kw;
    kw.set("original_source", "report.pdf");
    EXPECT_EQ(PDFMinerWordLoader().load(path, Value(), kw)[0]["metadata"]["source"], "report.pdf");
    kw.set("original_source", "");
    EXPECT_EQ(PDFMinerLoader().load(path, Value::array({Value::object()}), kw)[0]["metadata"]["source"], "sample.pdf");
}

}  // namespace
}  // namespace qavo_vodoziv::loader::pdf
