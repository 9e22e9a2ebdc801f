// The text dictionary against python3-fitz (the same MuPDF engine) on real PDFs and on small
// ones made here: blocks, spans, fonts, sizes, flags, colours, boxes and links must be equal.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "qavo_vodoziv/loader/pdf/detail/mupdf.hpp"
#include "qavo_vodoziv/loader/pdf/pymupdf_utils.hpp"
#include "pdf_fixture.hpp"
#include "support/core/value.hpp"
#include "test_support.hpp"

namespace qavo_vodoziv::loader::pdf {
namespace {

using qavo::support::Value;

const char* kOracle = R"PY(
import sys, json
try:
    import fitz
except ImportError:
    print("null"); sys.exit(0)
# Surrogates (which MuPDF leaves apart where a CMap maps a glyph to several UTF-16 units) as
# UTF-16 reads them: a high and a low one are the character they spell, a lone one U+FFFD.
def utf16(text):
    return text.encode("utf-16-le", "surrogatepass").decode("utf-16-le", "replace")
def pages_of(path):
    pages = []
    for page in fitz.open(path):
        blocks = []
        for b in page.get_text("dict")["blocks"]:
            if b["type"] == 1:
                blocks.append({"type": 1, "bbox": list(b["bbox"]), "size": len(b["image"]),
                               "ext": b["ext"], "transform": list(b["transform"])})
                continue
            lines = []
            for l in b["lines"]:
                lines.append({"bbox": list(l["bbox"]), "spans": [
                    {"text": utf16(s["text"]), "size": s["size"], "font": utf16(s["font"]), "flags": s["flags"],
                     "color": s["color"], "bbox": list(s["bbox"])} for s in l["spans"]]})
            blocks.append({"type": 0, "bbox": list(b["bbox"]), "lines": lines})
        links = [[list(l["from"]), l["uri"]] for l in page.get_links() if l.get("uri")]
        pages.append({"rotation": page.rotation, "blocks": blocks, "links": links})
    return pages
# One list of pages per path given (a line each).
print(json.dumps([pages_of(p) for p in sys.stdin.read().split("\n") if p]))
)PY";

// The engine's pages of each PDF at `paths`, or null when PyMuPDF is missing.
Value oracle_pages(const std::vector<std::string>& paths) {
    std::string input;
    for (const std::string& p : paths) input += p + "\n";
    return Value::parse(qavo::testing::run_python(kOracle, input));
}

// Collects the first few differences between the engine's dictionary and ours.
struct Diff {
    std::vector<std::string> notes;
    void add(const std::string& where, const std::string& what) {
        if (notes.size() < 10) notes.push_back(where + ": " + what);
    }
};

void compare_rect(Diff& d, const std::string& where, const Value& want, const Rect& got) {
    for (int i = 0; i < 4; ++i) {
        if (std::fabs(want[i].get<double>() - got[i]) > 1e-3) {
            d.add(where, "bbox " + want.dump() + " vs [" + std::to_string(got[0]) + "," +
                             std::to_string(got[1]) + "," + std::to_string(got[2]) + "," +
                             std::to_string(got[3]) + "]");
            return;
        }
    }
}

// Notes in `d` where the text dictionary of a page of the PDF at `path` (called `relative`
// in them) differs from the engine's pages `want`; answers the number of spans compared.
size_t compare_pages(const std::string& path, const std::string& relative, const Value& want, Diff& d) {
    detail::Context ctx;
    auto doc = detail::open_document(ctx, path);
    if (static_cast<size_t>(detail::page_count(ctx, doc.get())) != want.size()) {
        d.add(relative, "page count");
        return 0;
    }
    size_t spans = 0;
    for (size_t p = 0; p < want.size(); ++p) {
        auto handle = detail::load_page(ctx, doc.get(), static_cast<int>(p));
        const PdfPage page{ctx.get(), handle.get()};
        const TextDict got = get_text_dict(page);
        const Value& wb = want[p]["blocks"];
        const std::string pw = relative + " p" + std::to_string(p);
        if (wb.size() != got.blocks.size()) {
            d.add(pw, "block count " + std::to_string(wb.size()) + " vs " + std::to_string(got.blocks.size()));
            continue;
        }
        for (size_t b = 0; b < wb.size(); ++b) {
            const TextBlock& gb = got.blocks[b];
            const std::string bw = pw + " b" + std::to_string(b);
            if (wb[b]["type"] != gb.type) {
                d.add(bw, "type");
                continue;
            }
            compare_rect(d, bw, wb[b]["bbox"], gb.bbox);
            if (gb.type == 1) {
                if (wb[b]["size"] != gb.image.size()) d.add(bw, "image size");
                if (wb[b]["ext"] != gb.ext) d.add(bw, "ext " + wb[b]["ext"].dump() + " vs " + gb.ext);
                continue;
            }
            const Value& wl = wb[b]["lines"];
            if (wl.size() != gb.lines.size()) {
                d.add(bw, "line count");
                continue;
            }
            for (size_t l = 0; l < wl.size(); ++l) {
                const std::string lw = bw + " l" + std::to_string(l);
                compare_rect(d, lw, wl[l]["bbox"], gb.lines[l].bbox);
                const Value& ws = wl[l]["spans"];
                if (ws.size() != gb.lines[l].spans.size()) {
                    d.add(lw, "span count");
                    continue;
                }
                for (size_t s = 0; s < ws.size(); ++s, ++spans) {
                    const TextSpan& gs = gb.lines[l].spans[s];
                    const std::string sw = lw + " s" + std::to_string(s);
                    if (ws[s]["text"] != gs.text) d.add(sw, "text " + ws[s]["text"].dump() + " vs " + gs.text);
                    if (ws[s]["font"] != gs.font) d.add(sw, "font " + ws[s]["font"].dump() + " vs " + gs.font);
                    if (std::fabs(ws[s]["size"].get<double>() - gs.size) > 1e-4) d.add(sw, "size");
                    if (ws[s]["flags"] != gs.flags) d.add(sw, "flags");
                    if (ws[s]["color"] != gs.color) d.add(sw, "color");
                    compare_rect(d, sw, ws[s]["bbox"], gs.bbox);
                }
            }
        }
        // The links of a rotated page are in the frame of its text here, in the rotated page there.
        if (want[p]["rotation"] != 0) continue;
        const Value& wlinks = want[p]["links"];
        const auto glinks = get_links(page);
        if (wlinks.size() != glinks.size()) d.add(pw, "link count");
        for (size_t i = 0; i < std::min(wlinks.size(), glinks.size()); ++i) {
            if (wlinks[i][1] != glinks[i].uri) d.add(pw, "link uri");
            compare_rect(d, pw + " link", wlinks[i][0], glinks[i].from);
        }
    }
    return spans;
}

std::string notes_of(const Diff& d) {
    std::string all;
    for (const auto& n : d.notes) all += n + "\n";
    return all;
}

// Compares the text dictionary of every page of the PDF at `path` (called `relative` in the
// notes) with the engine's.
void compare_path(const std::string& path, const std::string& relative) {
    const Value want = oracle_pages({path});
    QAVO_REQUIRE_PREREQUISITE(!want.is_null(), "PyMuPDF (python3-fitz) is not installed");
    Diff d;
    compare_pages(path, relative, want[0], d);
    EXPECT_TRUE(d.notes.empty()) << notes_of(d);
}

void compare_file(const std::string& relative) {
    const std::string path = qavo::testing::corpus_file(relative);
    ASSERT_FALSE(path.empty());
    compare_path(path, relative);
}

class TextDictMatchesFitz : public qavo::testing::CorpusSuite {};

TEST_P(TextDictMatchesFitz, OnCorpusFile) { compare_file(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Corpus, TextDictMatchesFitz,
                         ::testing::Values("pdf/pymupdf_text-find-ligatures.pdf",
                                           "pdf/pdfminer_font-size-test.pdf",
                                           "pdf/pdfplumber_annotations.pdf",
                                           "pdf/docling_picture_classification.pdf",
                                           "pdf/pdfminer_issue-449-vertical.pdf",
                                           "pdf/pymupdf_chinese-tables.pdf",
                                           "regulation_pdf/Permenkominfo_14_2021_Perubahan.pdf",
                                           "pdf/docling_right_to_left_01.pdf",
                                           "pdf/pdfplumber_issue-140-example.pdf",
                                           "regulation_pdf/Pergub_Bali_Perubahan.pdf"));

// A one-page PDF: the page dictionary's entries besides its parent, contents, resources and
// links (`page`), its fonts (entries of the font resources), its content stream, and a link
// over [100 100 300 140] of the page's space.
std::string one_page_pdf(const std::string& page, const std::string& fonts, const std::string& content) {
    return qavo::testing::raw_pdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R " + page + " /Contents 4 0 R /Resources << /Font << " + fonts +
            " >> >> /Annots [5 0 R] >>",
        qavo::testing::pdf_stream("", content),
        "<< /Type /Annot /Subtype /Link /Rect [100 100 300 140] /A << /S /URI /URI (https://example.com/) >> >>",
    });
}

// Text of three sizes and colours, a picture (drawn inline, 2 x 2 pixels) and a link, on a page
// of `page`'s entries.
std::string page_with_text_and_picture(const std::string& page) {
    return one_page_pdf(page, "/F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                        "BT /F1 24 Tf 72 540 Td (Placed by the unit) Tj ET "
                        "BT /F1 10 Tf 1 0 0 rg 120 110 Td (Linked text) Tj ET "
                        "BT /F1 7 Tf 0 0 1 rg 300 300 Td (Small) Tj ET "
                        "q 100 0 0 50 300 400 cm BI /W 2 /H 2 /CS /RGB /BPC 8 ID \xff\x01\x01\x01\xff\x01\x01\x01\xff\x80\x80\x80 EI Q");
}

// The names of simple fonts that the engine substitutes, as `BaseFont` names (PDF syntax):
// UTF-8 and GBK bytes, a subset prefix, escapes PyMuPDF reads as characters, and a name
// past what the engine keeps of one, cut within a UTF-8 sequence.
std::string page_with_font_names() {
    const std::vector<std::string> names = {
        "/#E5#BE#AE#E8#BD#AF#E9#9B#85#E9#BB#91",      // 微软雅黑 in UTF-8
        "/#CE#A2#C8#ED#D1#C5#BA#DA,Bold",              // 微软雅黑,Bold in GBK
        "/ABCDEF+#C3#9Cn#C3#AFc#C3#B8d#C3#A9",         // Ünïcødé with a subset prefix
        "/a#5Cu0041b#5CU0001F600c",                    // escapes
        "/#5Cu00G1#5C#5Cu0041d#5Cx#5CU00110000",       // escapes cut short, escaped, out of range
        "/Longer-than-the-engine-keeps-x#C3#A9",       // cut between the bytes of é
        "/Tail#5Cu00",                                 // an escape cut short by the end
    };
    std::string fonts, content = "BT 72 700 Td ";
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string f = "/F" + std::to_string(i + 1);
        fonts += f + " << /Type /Font /Subtype /TrueType /BaseFont " + names[i] + " >> ";
        content += f + " 12 Tf (Font " + std::to_string(i + 1) + ") Tj 0 -20 Td ";
    }
    return one_page_pdf("/MediaBox [0 0 612 792]", fonts, content + "ET");
}

// A one-page PDF whose page has `page`'s entries and `content`, with the fonts /T1, a Type 3
// font of a Bhaiksuki-like script: "a" a consonant (U+11C0F) 600 units wide, "c" a conjunct of
// that consonant and a vowel sign (two characters, UTF-16 surrogates in its CMap), and "b", "d"
// and "e" vowel signs (U+11C30, U+11C31, U+11C3D) of no width, drawn over the glyph before them;
// /F1 Helvetica, /F2 Times-Bold and /F3 a font named in GBK bytes; and a link.
std::string pdf_with_marks(const std::string& page, const std::string& content) {
    const std::string to_unicode =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Marks def\n"
        "1 begincodespacerange <00> <FF> endcodespacerange\n"
        "5 beginbfchar <61> <D807DC0F> <62> <D807DC30> <63> <D807DC0FD807DC30> <64> <D807DC31> <65> <D807DC3D> "
        "endbfchar\nendcmap CMapName currentdict /CMap defineresource pop end end";
    return qavo::testing::raw_pdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R " + page + " /Contents 4 0 R /Resources << /Font << /T1 5 0 R "
            "/F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> "
            "/F2 << /Type /Font /Subtype /Type1 /BaseFont /Times-Bold >> "
            "/F3 << /Type /Font /Subtype /TrueType /BaseFont /#CE#A2#C8#ED#D1#C5#BA#DA,Bold >> >> >> "
            "/Annots [9 0 R] >>",
        qavo::testing::pdf_stream("", content),
        "<< /Type /Font /Subtype /Type3 /FontBBox [-300 -200 700 900] /FontMatrix [0.001 0 0 0.001 0 0] "
        "/CharProcs << /a 6 0 R /mark 7 0 R >> /Encoding << /Type /Encoding /Differences [97 /a /mark /a /mark "
        "/mark] >> /FirstChar 97 /LastChar 101 /Widths [600 0 600 0 0] /ToUnicode 8 0 R /Resources << >> >>",
        qavo::testing::pdf_stream("", "600 0 0 0 600 700 d1 0 0 600 700 re f"),
        qavo::testing::pdf_stream("", "0 0 -250 750 -50 900 d1 -250 750 200 150 re f"),
        qavo::testing::pdf_stream("", to_unicode),
        "<< /Type /Annot /Subtype /Link /Rect [100 100 300 140] /A << /S /URI /URI (https://example.com/) >> >>",
    });
}

// Runs of vowel signs alone (in another colour, size or raised) within lines and at their
// ends, and conjuncts of two characters.
std::string page_with_zero_width_marks() {
    return pdf_with_marks("/MediaBox [0 0 612 792]",
                          "BT /T1 20 Tf 72 700 Td (a) Tj 1 0 0 rg (bd) Tj ET "
                          "BT 0 g /T1 20 Tf 72 600 Td (a) Tj 5 Ts (b) Tj ET "
                          "BT 0 g /T1 20 Tf 72 500 Td (aa) Tj /T1 12 Tf (e) Tj /T1 20 Tf (ab) Tj /T1 12 Tf (e) Tj ET "
                          "BT /T1 20 Tf 72 400 Td (b) Tj 0 0 1 rg (d) Tj 0 g (acbc) Tj ET");
}

// A page of random text: the fonts of `pdf_with_marks` at sizes large and small, placed
// anywhere on or off the page, turned, raised, spaced, scaled, coloured and painted in every
// way, on pages of other sizes, crops, rotations and user units.
std::string random_page(std::mt19937& rng) {
    auto pick = [&](std::initializer_list<const char*> options) {
        return std::string(options.begin()[rng() % options.size()]);
    };
    auto number = [&](double lo, double hi) {
        return std::to_string(std::uniform_real_distribution<double>(lo, hi)(rng));
    };
    std::string content;
    for (int object = 0, objects = 1 + static_cast<int>(rng() % 4); object < objects; ++object) {
        content += "BT 1 0 0 1 " + pick({"72", "300", "0", "611.9", "-5"}) + " " + pick({"700", "400", "5", "791", "-2"}) +
                   " Tm ";
        for (int op = 0, ops = 1 + static_cast<int>(rng() % 12); op < ops; ++op) {
            switch (rng() % 10) {
                case 0: content += pick({"1 0 0 rg ", "0 g ", "0 0 1 rg ", ".5 .5 0 rg "}); break;
                case 1: content += pick({"0 Ts ", "3 Ts ", "-3 Ts ", "8 Ts "}); break;
                case 2: content += "1 0 0 1 " + number(-20, 640) + " " + number(-20, 810) + " Tm "; break;
                case 3: content += pick({"0 Tc ", "1 Tc ", "-2 Tc ", "150 Tz ", "100 Tz ", "0 -1 1 0 300 300 Tm "}); break;
                case 4: content += pick({"0 Tr ", "1 Tr ", "2 Tr ", "3 Tr ", "7 Tr "}); break;
                default: {
                    const std::string size = pick({"20", "20", "12", "8", "0.5"});
                    if (rng() % 2 == 0) {
                        std::string text;
                        for (int i = 0, n = 1 + static_cast<int>(rng() % 5); i < n; ++i) text += "abcde "[rng() % 6];
                        content += "/T1 " + size + " Tf [(" + text + ") " + pick({"300", "-300", "600", "0"}) + " (" +
                                   "bde"[rng() % 3] + ")] TJ ";
                    } else {
                        std::string text;
                        for (int i = 0, n = 1 + static_cast<int>(rng() % 6); i < n; ++i) text += "Ab x.\351"[rng() % 6];
                        content += pick({"/F1 ", "/F2 ", "/F3 "}) + size + " Tf (" + text + ") Tj ";
                    }
                }
            }
        }
        content += "ET ";
    }
    const std::string page = pick({"/MediaBox [0 0 612 792]", "/MediaBox [0 0 792 612]", "/MediaBox [10 20 600 800]"}) +
                             pick({"", "", " /Rotate 90", " /Rotate 180", " /Rotate 270"}) +
                             pick({"", "", " /UserUnit 1.5", " /UserUnit 0.75"}) +
                             pick({"", "", " /CropBox [20 30 500 700]"});
    return pdf_with_marks(page, content);
}

// Small PDFs made here, each showing a case where the text dictionary once differed from the
// engine's.
TEST(MadeTextDict, MatchesFitz) {
    const qavo::testing::TempDir dir;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"user_unit_1_5", page_with_text_and_picture("/MediaBox [0 0 792 612] /UserUnit 1.5")},
        {"user_unit_0_75", page_with_text_and_picture("/MediaBox [0 0 612 792] /UserUnit 0.75")},
        {"user_unit_rotated", page_with_text_and_picture("/MediaBox [0 0 612 792] /UserUnit 1.5 /Rotate 90")},
        {"user_unit_cropped_rotated",
         page_with_text_and_picture("/MediaBox [0 0 612 792] /CropBox [50 60 560 700] /UserUnit 0.75 /Rotate 270")},
        {"font_names", page_with_font_names()},
        {"zero_width_marks", page_with_zero_width_marks()},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(name + ".pdf");
        qavo::testing::write_file(path, bytes);
        compare_path(path, name);
    }
}

// Pages of random text, none like another, give the engine's spans.
TEST(MadeTextDict, RandomPagesMatchFitz) {
    const qavo::testing::TempDir dir;
    std::mt19937 rng(95);
    std::vector<std::string> paths;
    for (int i = 0; i < 400; ++i) {
        paths.push_back(dir.file("random_" + std::to_string(i) + ".pdf"));
        qavo::testing::write_file(paths.back(), random_page(rng));
    }
    const Value want = oracle_pages(paths);
    QAVO_REQUIRE_PREREQUISITE(!want.is_null(), "PyMuPDF (python3-fitz) is not installed");
    size_t spans = 0, differing = 0;
    Diff d;
    for (size_t i = 0; i < paths.size(); ++i) {
        Diff one;
        spans += compare_pages(paths[i], "random_" + std::to_string(i), want[i], one);
        differing += !one.notes.empty();
        if (!one.notes.empty()) d.add(one.notes.front(), std::to_string(one.notes.size()) + " notes");
    }
    EXPECT_EQ(differing, 0u) << notes_of(d);
    EXPECT_GT(spans, 1000u);
}

}  // namespace
}  // namespace qavo_vodoziv::loader::pdf
