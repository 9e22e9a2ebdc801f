// The text dictionary against python3-fitz (the same MuPDF engine) on real PDFs: blocks,
// spans, fonts, sizes, flags, colours and boxes must be equal.
#include <gtest/gtest.h>

#include <cmath>

#include "qavo_vodoziv/loader/pdf/detail/mupdf.hpp"
#include "qavo_vodoziv/loader/pdf/pymupdf_utils.hpp"
#include "support/value.hpp"
#include "test_support.hpp"

namespace qavo_vodoziv::loader::pdf {
namespace {

using qavo::support::Value;

// Python oracle: it reads a PDF path from standard input and prints a JSON list of pages, each
// with its blocks and URI links. It prints "null" when fitz cannot be imported. Image blocks
// report the byte length of their image, their extension and transform; text blocks report lines
// and spans with text, size, font, flags, colour and box.
const char* kOracle = R"PY(
import sys, json
try:
    import fitz
except ImportError:
    print("null"); sys.exit(0)
doc = fitz.open(sys.stdin.read().strip())
pages = []
for page in doc:
    blocks = []
    for b in page.get_text("dict")["blocks"]:
        if b["type"] == 1:
            blocks.append({"type": 1, "bbox": list(b["bbox"]), "size": len(b["image"]),
                           "ext": b["ext"], "transform": list(b["transform"])})
            continue
        lines = []
        for l in b["lines"]:
            lines.append({"bbox": list(l["bbox"]), "spans": [
                {"text": s["text"], "size": s["size"], "font": s["font"], "flags": s["flags"],
                 "color": s["color"], "bbox": list(s["bbox"])} for s in l["spans"]]})
        blocks.append({"type": 0, "bbox": list(b["bbox"]), "lines": lines})
    links = [[list(l["from"]), l["uri"]] for l in page.get_links() if l.get("uri")]
    pages.append({"blocks": blocks, "links": links})
print(json.dumps(pages))
)PY";

// Collects the first few differences between the engine's dictionary and ours.
struct Diff {
    // Capped at ten notes so a file that is badly off still gives a short, readable failure.
    std::vector<std::string> notes;
    void add(const std::string& where, const std::string& what) {
        if (notes.size() < 10) notes.push_back(where + ": " + what);
    }
};

// A box differing in any of its four numbers by more than 1e-3 adds a single note showing both
// boxes. The early return keeps it to one note per box.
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

// Walks pages, blocks, lines and spans in step. At each level, a count or type mismatch records a
// note and skips the deeper comparison, since indices would no longer line up.
void compare_file(const std::string& relative) {
    const std::string path = qavo::testing::corpus_file(relative);
    ASSERT_FALSE(path.empty());
    const Value want = Value::parse(qavo::testing::run_python(kOracle, path));
    // A "null" answer from the oracle means fitz is missing, so the test is reported as lacking a
    // prerequisite rather than as failing.
    QAVO_REQUIRE_PREREQUISITE(!want.is_null(), "PyMuPDF (python3-fitz) is not installed");

    detail::Context ctx;
    auto doc = detail::open_document(ctx, path);
    // Page counts must agree before pages are indexed by the oracle's list.
    ASSERT_EQ(static_cast<size_t>(detail::page_count(ctx, doc.get())), want.size());
    Diff d;
    for (size_t p = 0; p < want.size(); ++p) {
        auto handle = detail::load_page(ctx, doc.get(), static_cast<int>(p));
        // The page view is built from the raw pointers of ctx and handle, both of which live until
        // the end of this iteration.
        const PdfPage page{ctx.get(), handle.get()};
        const TextDict got = get_text_dict(page);
        const Value& wb = want[p]["blocks"];
        const std::string pw = relative + " p" + std::to_string(p);
        // A block-count mismatch skips the whole page, including its link comparison.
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
            // Image blocks are compared by bytes length and extension only; the oracle's transform
            // is not checked.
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
                for (size_t s = 0; s < ws.size(); ++s) {
                    const TextSpan& gs = gb.lines[l].spans[s];
                    const std::string sw = lw + " s" + std::to_string(s);
                    if (ws[s]["text"] != gs.text) d.add(sw, "text " + ws[s]["text"].dump() + " vs " + gs.text);
                    if (ws[s]["font"] != gs.font) d.add(sw, "font " + ws[s]["font"].dump() + " vs " + gs.font);
                    // Font size allows a 1e-4 difference; text, font, flags and colour must match
                    // exactly.
                    if (std::fabs(ws[s]["size"].get<double>() - gs.size) > 1e-4) d.add(sw, "size");
                    if (ws[s]["flags"] != gs.flags) d.add(sw, "flags");
                    if (ws[s]["color"] != gs.color) d.add(sw, "color");
                    compare_rect(d, sw, ws[s]["bbox"], gs.bbox);
                }
            }
        }
        // Links are compared pairwise up to the shorter list. In each oracle pair, index 0 is the
        // rectangle and index 1 the URI.
        const Value& wlinks = want[p]["links"];
        const auto glinks = get_links(page);
        if (wlinks.size() != glinks.size()) d.add(pw, "link count");
        for (size_t i = 0; i < std::min(wlinks.size(), glinks.size()); ++i) {
            if (wlinks[i][1] != glinks[i].uri) d.add(pw, "link uri");
            compare_rect(d, pw + " link", wlinks[i][0], glinks[i].from);
        }
    }
    std::string all;
    for (const auto& n : d.notes) all += n + "\n";
    // All collected notes are printed together, one per line, when any difference was found.
    EXPECT_TRUE(d.notes.empty()) << all;
}

class TextDictMatchesFitz : public ::testing::TestWithParam<const char*> {};

// Each corpus path in the list below becomes its own test case.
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

}  // namespace
}  // namespace qavo_vodoziv::loader::pdf
