// MuPDF access layer: document opening errors, the guarded call, raw layout content.
#include "qavo_vodoziv/loader/pdf/detail/glyph_bounds.hpp"
#include "qavo_vodoziv/loader/pdf/detail/mupdf.hpp"
#include "qavo_vodoziv/loader/pdf/detail/page_workers.hpp"
#include "qavo_vodoziv/loader/pdf/detail/rects.hpp"
#include "qavo_vodoziv/loader/pdf/detail/redirected.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <fstream>
#include <chrono>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "pdf_fixture.hpp"
#include "test_support.hpp"

namespace qavo_vodoziv::loader::pdf::detail {
namespace {

using testing::build_pdf;
using testing::FixturePage;
using testing::write_file;

TEST(MuPdfCall, RethrowsCppExceptionsAndMapsMuPdfErrors) {
    Context ctx;
    // A C++ exception thrown inside call comes out with its own type, not turned into MuPdfError.
    EXPECT_THROW(call(ctx, [] { throw std::out_of_range("x"); }), std::out_of_range);
    try {
        // An error raised with fz_throw inside the call surfaces as MuPdfError, its message
        // prefixed.
        call(ctx, [&] { fz_throw(ctx, FZ_ERROR_GENERIC, "broken thing"); });
        FAIL() << "no exception";
    } catch (const MuPdfError& e) {
        EXPECT_EQ(e.message(), "MuPDF error: broken thing");
    }
    // A value returned by the function is handed back by call.
    EXPECT_EQ(call(ctx, [] { return 7; }), 7);
    // Within a load, the error names the file.
    Context load(options_or(nullptr, "dir/report.pdf"));
    try {
        call(load, [&] { fz_throw(load, FZ_ERROR_GENERIC, "broken thing"); });
        FAIL() << "no exception";
    } catch (const MuPdfError& e) {
        EXPECT_EQ(e.message(), "MuPDF error: broken thing (in 'dir/report.pdf')");
        EXPECT_EQ(e.reason(), "MuPDF error: broken thing");
    }
}

// Helpers read pages only where their share outweighs four times the setup each spends: at
// the start (how many to offer) and again when a thread takes one up (a helper that would find
// most pages read stays away). Pages of 1 ms, a setup of 2.5 ms.
TEST(PageHelpers, JoinOnlyWhileTheirShareOutweighsTheirSetup) {
    // 100 pages of 1 ms make 100 ms. Split over eight threads, each thread still reads 12.5 ms,
    // above four setups of 2.5 ms (10 ms), so the cap of 7 helpers is reached.
    EXPECT_EQ(helpers_worth(100, 0.001, 0.0025, 7), 7u);  // the most allowed
    EXPECT_EQ(helpers_worth(100, 0.001, 0.0025, 3), 3u);
    EXPECT_EQ(helpers_worth(25, 0.001, 0.0025, 7), 1u);  // 12.5 ms each for two threads, 8.3 for three
    EXPECT_EQ(helpers_worth(1, 1.0, 0.0025, 7), 0u);     // a single page is never shared
    struct Case {
        int left;
        unsigned reading;
        bool worth;
    } cases[] = {{45, 1, true}, {45, 3, true}, {45, 4, false}, {15, 1, false}, {0, 1, false}};
    // Each case matches one more thread joining those already reading. 45 pages with 3 reading
    // leave 11.25 ms each for four threads, above 10. With 4 reading it is 9 ms for five threads,
    // below 10. 15 pages with 1 reading give 7.5 ms.
    for (const Case& c : cases)
        EXPECT_EQ(helper_still_worth(c.left, c.reading, 0.001, 0.0025), c.worth) << c.left << " pages, " << c.reading;
}

// Helpers read the document the calling thread opened, not the file again: a file rewritten in
// place since (the same size, or another) gives no page of its new version.
TEST(PageHelpers, ReadTheDocumentOpenedNotTheFileAgain) {
    qavo::testing::TempDir dir;
    auto pages_saying = [](const std::string& word, int extra) {
        // Every page draws the same word, so any page read from the rewritten file would show
        // Bravo.
        std::vector<FixturePage> pages(24 + extra);
        for (auto& page : pages) page.content = "BT /F1 12 Tf 72 700 Td (" + word + ") Tj ET\n";
        return build_pdf(pages);
    };
    // With extra 0 the rewrite is the same size as the original, since both words have five
    // letters. With 3 more pages it is longer.
    for (const int extra : {0, 3}) {
        const std::string path = dir.file("pages.pdf");
        write_file(path, pages_saying("Alpha", 0));
        Context ctx;
        auto doc = open_document(ctx, path);
        const std::string rewrite = pages_saying("Bravo", extra);
        {
            // Opened for both reading and writing, the stream overwrites the file in place without
            // truncating it first.
            std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
            out.write(rewrite.data(), static_cast<std::streamsize>(rewrite.size()));
        }
        std::vector<std::string> words(24);
        std::atomic<int> by_helpers{0};
        // Each worker call gets a context, a document, the page index and a slot number. This test
        // treats slot 0 as the calling thread.
        for_each_page_concurrently(
            ctx, doc.get(), path, 24,
            PageFn([&](fz_context* c, fz_document* d, int i, unsigned slot) {
                if (slot == 0) {
                    // Leaves pages to helpers: waits for one to take a page, up to 200 ms a page
                    // (a loaded machine starts them late).
                    for (int ms = 0; ms < 200 && by_helpers.load() == 0; ++ms)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                } else {
                    by_helpers.fetch_add(1);
                }
                // Each page writes only its own entry of words, so no two threads touch the same
                // string.
                for (const LayoutChar& ch : extract_layout_page(c, d, i).chars) words[static_cast<size_t>(i)] += ch.text;
            }),
            4);
        // At least one page must have gone to a helper; otherwise the check below says nothing
        // about what helpers read.
        EXPECT_GT(by_helpers.load(), 0);
        // Every page, including those read by helpers, must show the word from before the rewrite.
        EXPECT_EQ(words, std::vector<std::string>(24, "Alpha")) << extra << " pages more";
    }
}

TEST(MuPdfOpen, ReportsMissingEmptyDamagedAndEncryptedFiles) {
    // Skipped when the external corpus of sample files is not available.
    QAVO_REQUIRE_CORPUS();
    qavo::testing::TempDir dir;
    Context ctx;
    // A missing file raises FileNotFoundError, unlike the failures below, which raise
    // PdfOpenError.
    EXPECT_THROW(open_document(ctx, dir.file("absent.pdf")), qavo::support::FileNotFoundError);

    write_file(dir.file("empty.pdf"), "");
    try {
        open_document(ctx, dir.file("empty.pdf"));
        FAIL();
    } catch (const PdfOpenError& e) {
        // The message names the empty file as the cause.
        EXPECT_NE(e.message().find("empty file"), std::string::npos);
    }
    write_file(dir.file("junk.pdf"), "this is not a pdf at all");
    EXPECT_THROW(open_document(ctx, dir.file("junk.pdf")), PdfOpenError);

    const std::string enc = qavo::testing::corpus_file("pdf/pdfplumber_password-example.pdf");
    ASSERT_FALSE(enc.empty());
    try {
        open_document(ctx, enc);
        FAIL();
    } catch (const PdfOpenError& e) {
        EXPECT_NE(e.message().find("encrypted and needs a password"), std::string::npos);
    }
    // The AES-256 encrypted file also fails to open; its message is not checked.
    EXPECT_THROW(open_document(ctx, qavo::testing::corpus_file("pdf/pdfminer_aes-256.pdf")), PdfOpenError);
    // A plain corpus file opens and reports at least one page.
    auto doc = open_document(ctx, qavo::testing::corpus_file("pdf/pdfminer_simple1.pdf"));
    EXPECT_GT(page_count(ctx, doc.get()), 0);
}

TEST(MuPdfLayout, CharsAndPathsInUprightPageCoordinates) {
    qavo::testing::TempDir dir;
    FixturePage page;
    // H and i in Helvetica at 12 points, then an X at 20 points in F2 with text render mode 3. A
    // 2-point blue stroked line and a red rectangle painted with B follow.
    page.content =
        "BT /F1 12 Tf 72 700 Td (Hi) Tj ET\n"
        "BT /F2 20 Tf 3 Tr 100 600 Td (X) Tj ET\n"
        "0 0 1 RG 2 w 72 650 m 300 650 l S\n"
        "1 0 0 rg 72 500 100 50 re B\n";
    write_file(dir.file("a.pdf"), build_pdf({page}));
    Context ctx;
    auto doc = open_document(ctx, dir.file("a.pdf"));
    LayoutPage lp = extract_layout_page(ctx, doc.get(), 0);
    EXPECT_DOUBLE_EQ(lp.width, 612);
    EXPECT_DOUBLE_EQ(lp.height, 792);
    ASSERT_EQ(lp.chars.size(), 3u);
    const LayoutChar& h = lp.chars[0];
    EXPECT_EQ(h.text, "H");
    EXPECT_EQ(h.fontname, "Helvetica");
    EXPECT_NEAR(h.x0, 72, 1e-3);
    // matrix[5] holds the baseline at 700. The glyph box reaches below it and is exactly the font
    // size tall.
    EXPECT_NEAR(h.matrix[5], 700, 1e-3);
    EXPECT_LT(h.y0, 700);
    EXPECT_NEAR(h.y1 - h.y0, 12, 1e-3);
    EXPECT_NEAR(h.size, 12, 1e-3);
    EXPECT_NEAR(h.x1 - h.x0, 12 * 0.722, 0.01);  // Helvetica 'H' advance is 722/1000
    EXPECT_TRUE(h.upright);
    // Characters follow on with no gap: i starts where H ends.
    EXPECT_NEAR(lp.chars[1].x0, h.x1, 1e-3);
    EXPECT_EQ(lp.chars[2].text, "X");
    EXPECT_EQ(lp.chars[2].fontname, "Times-Bold");
    EXPECT_TRUE(lp.chars[2].invisible);

    // Text makes no paths; the line and the rectangle make one path each.
    ASSERT_EQ(lp.paths.size(), 2u);
    // ops holds one letter per path operator. The stroked line is move then line; the rectangle
    // becomes move, three lines and close.
    EXPECT_EQ(lp.paths[0].ops, "ml");
    EXPECT_TRUE(lp.paths[0].stroke);
    EXPECT_FALSE(lp.paths[0].fill);
    EXPECT_DOUBLE_EQ(lp.paths[0].linewidth, 2);
    EXPECT_EQ(lp.paths[0].stroke_color, (std::vector<float>{0, 0, 1}));
    EXPECT_EQ(lp.paths[1].ops, "mlllh");
    EXPECT_TRUE(lp.paths[1].fill);
    EXPECT_TRUE(lp.paths[1].stroke);  // B paints once with both
    // Paths keep PDF's upward y: the rectangle drawn from y 500 with height 50 spans 500 to 550.
    EXPECT_DOUBLE_EQ(lp.paths[1].x0, 72);
    EXPECT_DOUBLE_EQ(lp.paths[1].y0, 500);
    EXPECT_DOUBLE_EQ(lp.paths[1].y1, 550);
}

TEST(MuPdfLayout, RotatedPageTurnsCoordinates) {
    qavo::testing::TempDir dir;
    FixturePage page;
    page.rotate = 90;
    page.content = "0 w 100 200 m 100 300 l S\n";
    write_file(dir.file("r.pdf"), build_pdf({page}));
    Context ctx;
    auto doc = open_document(ctx, dir.file("r.pdf"));
    LayoutPage lp = extract_layout_page(ctx, doc.get(), 0);
    // Width and height swap for a page turned by 90 degrees.
    EXPECT_EQ(lp.rotation, 90);
    EXPECT_DOUBLE_EQ(lp.width, 792);
    EXPECT_DOUBLE_EQ(lp.height, 612);
    ASSERT_EQ(lp.paths.size(), 1u);
    // (x, y) -> (y, 612 - x): a vertical line becomes horizontal at y = 512
    EXPECT_NEAR(lp.paths[0].points[0].first, 200, 1e-3);
    EXPECT_NEAR(lp.paths[0].points[0].second, 512, 1e-3);
    EXPECT_NEAR(lp.paths[0].points[1].first, 300, 1e-3);
}

TEST(MuPdfFonts, StripsOnlyASixLetterSubsetPrefix) {
    // Only a prefix of exactly six letters before a plus sign is removed. A shorter one stays part
    // of the name.
    EXPECT_EQ(strip_subset_prefix("ABCDEF+Arial-Bold"), "Arial-Bold");
    EXPECT_EQ(strip_subset_prefix("Arial"), "Arial");
    EXPECT_EQ(strip_subset_prefix("AB+Arial"), "AB+Arial");
}

}  // namespace
}  // namespace qavo_vodoziv::loader::pdf::detail

namespace qavo_vodoziv::loader::pdf {
namespace {

// MuPDF's blocks come from the context's own allocator, which keeps small freed blocks for
// reuse: a block keeps its bytes through growing and shrinking across size classes and into
// blocks of their own, and a block may be freed through another context's allocator, either
// context going first.
TEST(ContextMemory, BlocksKeepTheirBytesAndMayBeFreedThroughAnyContext) {
    // Two contexts, so that blocks can be freed through the one that did not allocate them.
    auto a = std::make_unique<detail::Context>();
    auto b = std::make_unique<detail::Context>();
    auto fill = [](unsigned char* p, size_t n, unsigned seed) {
        // Each byte holds the seed plus seven times its index, so a block's contents can be
        // checked later against the seed it was filled with.
        for (size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(seed + i * 7);
    };
    auto holds = [](const unsigned char* p, size_t n, unsigned seed) {
        for (size_t i = 0; i < n; ++i)
            if (p[i] != static_cast<unsigned char>(seed + i * 7)) return false;
        return true;
    };
    std::vector<std::pair<unsigned char*, size_t>> blocks;
    // Sizes either side of 16 and of 1024, plus one far larger. Each block is filled with a
    // pattern seeded by its size.
    for (size_t size : {size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{1000}, size_t{1024}, size_t{1025},
                        size_t{100000}}) {
        auto* p = static_cast<unsigned char*>(fz_malloc(*a, size));
        fill(p, size, static_cast<unsigned>(size));
        blocks.emplace_back(p, size);
    }
    for (auto& [p, size] : blocks) {
        // The three targets are worked out once from the starting size. For 16 they are 53, 9 and
        // 3000, keeping 16, then 9, then 9 bytes of the previous pattern.
        for (size_t to : {size * 3 + 5, size / 2 + 1, size_t{3000}}) {
            p = static_cast<unsigned char*>(fz_realloc(*a, p, to));
            const size_t kept = std::min(size, to);
            ASSERT_TRUE(holds(p, kept, static_cast<unsigned>(size))) << size << " -> " << to;
            // Refilled over its new size, seeded by that size, so the next step checks the latest
            // contents.
            fill(p, to, static_cast<unsigned>(to));
            size = to;
        }
    }
    // Half freed through the other context, which is dropped first; the rest through the first.
    for (size_t i = 0; i < blocks.size(); i += 2) fz_free(*b, blocks[i].first);
    b.reset();
    for (size_t i = 1; i < blocks.size(); i += 2) {
        EXPECT_TRUE(holds(blocks[i].first, blocks[i].second, static_cast<unsigned>(blocks[i].second))) << i;
        fz_free(*a, blocks[i].first);
    }
    // Kept blocks are handed out again, whole.
    for (int round = 0; round < 3; ++round) {
        std::vector<void*> many;
        for (int i = 0; i < 5000; ++i) {
            many.push_back(fz_malloc(*a, static_cast<size_t>(1 + i % 900)));
            std::memset(many.back(), round, static_cast<size_t>(1 + i % 900));
        }
        for (void* p : many) fz_free(*a, p);
    }
}

}  // namespace
}  // namespace qavo_vodoziv::loader::pdf

namespace qavo_vodoziv::loader::pdf {
namespace {

// The inline rectangle operations give MuPDF's results, whatever the boxes.
TEST(InlineRects, GiveTheEnginesResults) {
    // A fixed seed makes every run draw the same boxes, and the failing iteration is printed.
    std::mt19937 rng(11);
    // Zero of both signs, ones, a half step, MuPDF's infinite-rectangle bounds, NaN and both
    // infinities.
    const float specials[] = {0.0f, -0.0f, 1.0f, -1.0f, 2.5f, static_cast<float>(FZ_MIN_INF_RECT),
                              static_cast<float>(FZ_MAX_INF_RECT), std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    auto value = [&]() -> float {
        // A third of the values come from the special list; the rest are halves from -5 to 5.
        if (rng() % 3 == 0) return specials[rng() % (sizeof specials / sizeof specials[0])];
        return static_cast<float>(static_cast<int>(rng() % 21) - 10) / 2.0f;
    };
    auto rect = [&]() -> fz_rect {
        // One rectangle in eight is the infinite rectangle and one in eight the empty one; the
        // rest are random.
        switch (rng() % 8) {
            case 0: return fz_infinite_rect;
            case 1: return fz_empty_rect;
            default: return fz_make_rect(value(), value(), value(), value());
        }
    };
    // Compared byte for byte, so NaN results must match bit for bit, and 0 and -0 count as
    // different.
    auto same = [](fz_rect a, fz_rect b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    for (int i = 0; i < 200000; ++i) {
        const fz_rect a = rect(), b = rect();
        ASSERT_TRUE(same(detail::union_rect(a, b), fz_union_rect(a, b))) << i;
        ASSERT_EQ(detail::contains_rect(a, b), fz_contains_rect(a, b))
            << i << ": [" << a.x0 << " " << a.y0 << " " << a.x1 << " " << a.y1 << "] [" << b.x0 << " " << b.y0 << " "
            << b.x1 << " " << b.y1 << "]";
        // The quad's four corners draw from the same mix of values.
        const fz_quad q{{value(), value()}, {value(), value()}, {value(), value()}, {value(), value()}};
        ASSERT_TRUE(same(detail::rect_from_quad(q), fz_rect_from_quad(q))) << i;
    }
}


// Indexed pictures turn into their base colour space as the engine turns them: gray, RGB and
// CMYK palettes, short ones (samples past the highest index), with and without interpolation,
// and with alpha (left to the engine).
TEST(IndexedPixels, TurnIntoTheBaseSpaceAsTheEngineTurnsThem) {
    detail::Context ctx;
    std::mt19937 rng(3);
    int cases = 0;
    // 3 base spaces × 5 palette sizes × 2 alpha settings × 3 widths make the 90 cases counted at
    // the end.
    for (fz_colorspace* base : {fz_device_gray(ctx), fz_device_rgb(ctx), fz_device_cmyk(ctx)})
        for (int high : {0, 1, 15, 200, 255})
            for (bool alpha : {false, true})
                for (int w : {1, 7, 333}) {
                    const int n = fz_colorspace_n(ctx, base);
                    auto* lookup = static_cast<unsigned char*>(fz_malloc(ctx, static_cast<size_t>(n) * (high + 1)));
                    // A palette of high + 1 entries of n bytes each, filled at random.
                    for (int i = 0; i < n * (high + 1); ++i) lookup[i] = static_cast<unsigned char>(rng());
                    fz_colorspace* cs = fz_new_indexed_colorspace(ctx, base, high, lookup);
                    fz_pixmap* src = fz_new_pixmap(ctx, cs, w, 5, nullptr, alpha);
                    // Samples are random over 0 to 255, so with high below 255 many indices point
                    // past the palette.
                    for (int y = 0; y < src->h; ++y)
                        for (int x = 0; x < src->w * src->n; ++x)
                            src->samples[static_cast<ptrdiff_t>(y) * src->stride + x] = static_cast<unsigned char>(rng());
                    if (rng() % 2) src->flags |= FZ_PIXMAP_FLAG_INTERPOLATE;
                    fz_pixmap* ours = fz_convert_indexed_pixmap_to_base(ctx, src);
                    // The __real_ function is the engine's own; the plain name is the one under
                    // test.
                    fz_pixmap* engine = __real_fz_convert_indexed_pixmap_to_base(ctx, src);
                    EXPECT_EQ(ours->n, engine->n);
                    EXPECT_EQ(ours->alpha, engine->alpha);
                    EXPECT_EQ(ours->colorspace, engine->colorspace);
                    EXPECT_EQ(ours->flags, engine->flags);
                    EXPECT_EQ(ours->x, engine->x);
                    // Rows are compared over width × components only, leaving any padding at the
                    // end of the stride out.
                    for (int y = 0; y < src->h; ++y)
                        EXPECT_EQ(std::memcmp(ours->samples + static_cast<ptrdiff_t>(y) * ours->stride,
                                              engine->samples + static_cast<ptrdiff_t>(y) * engine->stride,
                                              static_cast<size_t>(ours->w) * ours->n),
                                  0)
                            << "high " << high << " n " << n << " row " << y;
                    fz_drop_pixmap(ctx, ours);
                    fz_drop_pixmap(ctx, engine);
                    fz_drop_pixmap(ctx, src);
                    fz_drop_colorspace(ctx, cs);
                    ++cases;
                }
    EXPECT_EQ(cases, 90);
}


// Whether a glyph lies wholly outside a box is answered as the engine answers it: upright,
// turned, mirrored, skewed and degenerate matrices, glyphs well inside, far outside and on the
// box's very edges (to the last bit either side), and boxes infinite, empty or not numbers.
TEST(GlyphOutside, AnsweredAsTheEngineAnswers) {
    detail::Context ctx;
    fz_context* c = ctx;
    // The built-in Times-Roman font, owned by FontHandle for the whole test.
    const detail::FontHandle font_owner(c, detail::call(c, [&] { return fz_new_base14_font(c, "Times-Roman"); }));
    fz_font* font = font_owner.get();
    std::mt19937 rng(23);
    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Sixteen page matrices: upright, flipped, scaled, quarter turns, odd angles, skewed, nearly
    // turned, collapsed to zero, huge, NaN and tiny.
    const std::vector<fz_matrix> matrices = {
        fz_identity, {1, 0, 0, -1, 0, 792}, {2, 0, 0, 2, 10, 10}, {0, 1, -1, 0, 612, 0}, {-1, 0, 0, -1, 612, 792},
        {0, -1, 1, 0, 0, 792}, fz_rotate(30), fz_rotate(-137.5f), {1, 0, 0.3f, 1, 0, 0}, {1, 1e-8f, -1e-8f, 1, 0, 0},
        {1e-8f, 1, -1, 1e-8f, 0, 0}, {-3, 0, 0, 0.5f, 5, 7}, {0, 0, 0, 0, 0, 0}, {1e20f, 0, 0, 1e20f, 0, 0},
        {nan, 0, 0, 1, 0, 0}, {0.001f, 0, 0, 0.001f, 0, 0}};
    // Five glyph matrices: plain 12 point, turned, mirrored, tiny and skewed.
    const std::vector<fz_matrix> glyph_matrices = {{12, 0, 0, 12, 0, 0}, {0, 9, -9, 0, 0, 0}, {-10, 0, 0, 10, 0, 0},
                                                   {1e-3f, 0, 0, 1e-3f, 0, 0}, {500, 0, 100, 500, 0, 0}};
    size_t cases = 0, outside = 0;
    for (const fz_matrix& ctm : matrices)
        for (const fz_matrix& trm : glyph_matrices)
            for (int i = 0; i < 400; ++i) {
                fz_text_span span{};
                span.font = font;
                span.trm = trm;
                // The position lies anywhere around and past the page, with a glyph id below 300.
                fz_text_item item{uniform(-200, 800), uniform(-200, 1000), static_cast<int>(rng() % 300), 'a'};
                // Every 50th glyph asks for id 100000, far past the ids used otherwise.
                if (i % 50 == 0) item.gid = 100000;
                fz_rect box{0, 0, 612, 792};
                // The glyph's box on the page as the engine makes it, to place edges on it.
                fz_rect on_page = fz_bound_glyph(c, font, item.gid, trm);
                on_page.x0 += item.x;
                on_page.y0 += item.y;
                on_page.x1 += item.x;
                on_page.y1 += item.y;
                on_page = fz_transform_rect(on_page, ctm);
                const float edges[] = {on_page.x0, on_page.y0, on_page.x1, on_page.y1};
                // Moves v up to two representable floats either way, or leaves it as it is.
                auto near = [&](float v) {
                    const int steps = static_cast<int>(rng() % 5) - 2;
                    for (int s = 0; s < std::abs(steps); ++s) v = std::nextafter(v, steps > 0 ? INFINITY : -INFINITY);
                    return v;
                };
                // Cases 1 to 4 put one box edge on the glyph's opposite edge, give or take two
                // floats, with the other edges far away: box x0 at glyph x1, y0 at y1, x1 at x0,
                // y1 at y0. Case 0 keeps the page box, and case 5 draws a random box, possibly
                // inverted.
                switch (i % 8) {
                    case 0: break;
                    case 1: box = {near(edges[2]), -1e6f, 1e6f, 1e6f}; break;
                    case 2: box = {-1e6f, near(edges[3]), 1e6f, 1e6f}; break;
                    case 3: box = {-1e6f, -1e6f, near(edges[0]), 1e6f}; break;
                    case 4: box = {-1e6f, -1e6f, 1e6f, near(edges[1])}; break;
                    case 5: box = {uniform(-100, 700), uniform(-100, 900), uniform(-100, 700), uniform(-100, 900)}; break;
                    // i % 8 == 6 means 6 or 14 mod 16: the first gets the infinite box, the second
                    // the empty one.
                    case 6: box = i % 16 == 6 ? fz_infinite_rect : fz_empty_rect; break;
                    default: box = {nan, 0, 612, 792}; break;
                }
                // Each function gets its own copies of the matrix and box it receives by pointer,
                // so both start from the same values.
                fz_matrix m1 = ctm, m2 = ctm;
                fz_rect b1 = box, b2 = box;
                const int ours = fz_glyph_entirely_outside_box(c, &m1, &span, &item, &b1);
                const int engine = __real_fz_glyph_entirely_outside_box(c, &m2, &span, &item, &b2);
                ASSERT_EQ(ours, engine) << "case " << cases << " gid " << item.gid << " at " << item.x << "," << item.y
                                        << " box [" << box.x0 << " " << box.y0 << " " << box.x1 << " " << box.y1 << "]";
                outside += engine != 0;
                ++cases;
            }
    // 16 × 5 × 400 = 32000.
    EXPECT_EQ(cases, 32000u);
    // Both answers must be common, so neither outcome goes untested.
    EXPECT_GT(outside, 3000u);
    EXPECT_LT(outside, 29000u);
}


// Byte comparison of n floats, so NaN and -0 must match exactly.
bool same_floats(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n * sizeof(float)) == 0; }

using FontDescHandle = detail::Handle<pdf_font_desc, pdf_drop_font>;

// A glyph's matrix, advance and box as the engine's own function makes them: simple fonts
// (built in, and with widths of their own), a CID font with ranges of widths, and a vertical
// one, under random text states and text matrices, with the widths remembered (for all the
// fonts at once, shown in turn and in runs, as on one page) and without; and the text's box
// and matrix moved past the glyph as the engine moves them.
TEST(GlyphMatrix, MadeAsTheEngineMakesIt) {
    // Objects 3 to 6 are the fonts under test: built-in Helvetica, Times-Roman with widths for
    // codes 32 to 40, and horizontal and vertical Identity fonts sharing CID font 7 with
    // descriptor 8. That CID font's /W gives CIDs 1 to 3 their own widths, 10 to 20 a common 450,
    // and 300 a width of 222. Its /W2 sets vertical metrics for CID 1.
    const std::string pdf = qavo::testing::raw_pdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [] /Count 0 >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /FirstChar 32 /LastChar 40 "
        "/Widths [250 333 408 500 500 833 778 180 333] >>",
        "<< /Type /Font /Subtype /Type0 /BaseFont /Foo /Encoding /Identity-H /DescendantFonts [7 0 R] >>",
        "<< /Type /Font /Subtype /Type0 /BaseFont /Foo /Encoding /Identity-V /DescendantFonts [7 0 R] >>",
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Foo /CIDSystemInfo << /Registry (Adobe) /Ordering "
        "(Identity) /Supplement 0 >> /FontDescriptor 8 0 R /DW 1000 /W [1 [500 600 700] 10 20 450 300 [222]] "
        "/W2 [1 [-900 300 880]] >>",
        "<< /Type /FontDescriptor /FontName /Foo /Flags 4 /FontBBox [0 -200 1000 900] /ItalicAngle 0 /Ascent 800 "
        "/Descent -200 /CapHeight 700 /StemV 80 >>",
    });
    detail::Context ctx;
    fz_context* c = ctx;
    const testing::StreamHandle file(c, detail::call(c, [&] {
        return fz_open_memory(c, reinterpret_cast<const unsigned char*>(pdf.data()), pdf.size());
    }));
    const testing::PdfDocumentHandle document(c, detail::call(c, [&] { return pdf_open_document_with_stream(c, file.get()); }));
    pdf_document* doc = document.get();
    std::mt19937 rng(31);
    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    std::vector<FontDescHandle> fonts;
    for (int num : {3, 4, 5, 6})
        fonts.emplace_back(c, detail::call(c, [&] {
            // An indirect reference to object num. It is dropped whether loading succeeds or
            // throws, and a failure is passed on.
            pdf_obj* dict = pdf_new_indirect(c, doc, num, 0);
            pdf_font_desc* f = nullptr;
            fz_try(c) { f = pdf_load_font(c, doc, nullptr, dict); }
            fz_always(c) { pdf_drop_obj(c, dict); }
            fz_catch(c) { fz_rethrow(c); }
            return f;
        }));
    int cases = 0;
    for (int remembered = 0; remembered < 2; ++remembered) {
        // On the second pass, one set of remembered widths stays active across all 12000 glyphs
        // and all four fonts.
        std::optional<detail::RememberedWidths> widths;
        if (remembered) widths.emplace(c);
        for (int i = 0; i < 12000; ++i) {
            // Even i pick a font at random. Odd i use i / 5 % 4, which holds for five i in a row,
            // so fonts recur in short runs: i 1 and 3 use object 3; i 5, 7 and 9 use object 4.
            const int num = 3 + (i % 2 == 0 ? static_cast<int>(rng() % 4) : i / 5 % 4);
            pdf_font_desc* font = fonts[static_cast<size_t>(num - 3)].get();
            pdf_text_state text{};
            // Each text-state field keeps a plain value every 3rd, 4th, 5th or 2nd case and is
            // random otherwise. The random values include negative scales and sizes.
            text.char_space = i % 3 == 0 ? 0 : uniform(-2, 5);
            text.scale = i % 4 == 0 ? 1 : uniform(-1.5f, 2);
            text.size = i % 5 == 0 ? 12 : uniform(-40, 1000);
            text.rise = i % 2 == 0 ? 0 : uniform(-5, 5);
            text.font = font;
            pdf_text_object_state a{};
            // A pure translation every third case; otherwise a rotation followed by a translation.
            a.tm = i % 3 == 0 ? fz_make_matrix(1, 0, 0, 1, uniform(0, 600), uniform(0, 800))
                              : fz_concat(fz_rotate(uniform(0, 360)), fz_translate(uniform(-50, 600), uniform(-50, 800)));
            const fz_rect boxes[] = {fz_empty_rect, fz_infinite_rect, {10, 20, 30, 40}, {5, 5, 5, 5}};
            // The text box going in cycles through empty, infinite, an ordinary box and a single
            // point.
            a.text_bbox = boxes[i % 4];
            pdf_text_object_state b = a;
            // Most CIDs fall in 0 to 319, covering the width ranges and Times-Roman's codes. Every
            // seventh reaches up to 69999, past them.
            const int cid = i % 7 == 0 ? static_cast<int>(rng() % 70000) : static_cast<int>(rng() % 320);
            fz_matrix trm_a{}, trm_b{};
            // Both run inside call, so an engine error becomes an exception on either side.
            const int gid_a = detail::call(c, [&] { return pdf_tos_make_trm(c, &a, &text, font, cid, &trm_a); });
            const int gid_b = detail::call(c, [&] { return __real_pdf_tos_make_trm(c, &b, &text, font, cid, &trm_b); });
            ASSERT_EQ(gid_a, gid_b) << num << " cid " << cid;
            ASSERT_TRUE(same_floats(&trm_a, &trm_b, 6)) << num << " cid " << cid;
            ASSERT_EQ(a.cid, b.cid);
            ASSERT_EQ(a.gid, b.gid);
            ASSERT_EQ(a.fontdesc, b.fontdesc);
            ASSERT_TRUE(same_floats(&a.char_tx, &b.char_tx, 1)) << num << " cid " << cid;
            ASSERT_TRUE(same_floats(&a.char_ty, &b.char_ty, 1)) << num << " cid " << cid;
            ASSERT_TRUE(same_floats(&a.char_bbox, &b.char_bbox, 4))
                << num << " cid " << cid << ": [" << a.char_bbox.x0 << " " << a.char_bbox.y0 << " " << a.char_bbox.x1
                << " " << a.char_bbox.y1 << "] [" << b.char_bbox.x0 << " " << b.char_bbox.y0 << " " << b.char_bbox.x1
                << " " << b.char_bbox.y1 << "]";
            // Moving past the glyph grows the text box and advances tm; both must match to the
            // bit.
            pdf_tos_move_after_char(c, &a);
            __real_pdf_tos_move_after_char(c, &b);
            ASSERT_TRUE(same_floats(&a.text_bbox, &b.text_bbox, 4)) << num << " cid " << cid;
            ASSERT_TRUE(same_floats(&a.tm, &b.tm, 6)) << num << " cid " << cid;
            ++cases;
        }
    }
    // Two passes of 12000 glyphs.
    EXPECT_EQ(cases, 24000);
}

}  // namespace
}  // namespace qavo_vodoziv::loader::pdf
