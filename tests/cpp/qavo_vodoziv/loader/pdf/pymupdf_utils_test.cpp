// Image redraw, link matching, page rendering and page elements.
#include "qavo_vodoziv/loader/pdf/pymupdf_utils.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jpeglib.h>

#include "pdf_fixture.hpp"
#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/loader/pdf/detail/mupdf.hpp"
#include "support/ids/ids.hpp"
#include "test_support.hpp"

namespace qavo_vodoziv::loader::pdf {
namespace {

using qavo::support::Value;

// The same noise image is redrawn twice. It goes once through the general form, which is the
// reference, and once through the upright form with each kernel. The two outputs are compared byte
// for byte over the whole buffer, row padding included, and the message names the first differing
// sample offset.
TEST(ImageRedraw, UprightPlacementsRedrawToTheSameBytesAsTheGeneralForm) {
    // Scales up and down, mirrors, sub-pixel and out-of-bounds shifts, and negative zeros
    // (which placements bring) on gray, gray-with-alpha, RGB and RGB-with-alpha pictures of
    // noise, small, wide and large, in every form of the kernel this processor runs.
    struct Case {
        // These are six transform entries passed unchanged to both redraw forms. In every case the
        // second and fourth entries are zero or negative zero. The first and fifth are the scales
        // that the skip test and the failure message read.
        double c[6];
        // For example, 1.07 on a 29-wide source gives static_cast<int>(31.03) = 31 output columns.
        double out_w, out_h;  // times the source's
    };
    const Case cases[] = {
        {{1, 0, 0, -0.0, 0.999966, 0}, 1, 1.1},     {{1, -0.0, 0, 0, 0.990446, 0}, 1.07, 1.4},
        {{0.5, 0, 0.25, 0, 0.5, -0.3}, 2, 2.2},     {{1.7, 0, 0, 0, 2.3, 0}, 0.6, 0.5},
        {{-1, 0, 29, 0, 1, 0}, 1, 1},               {{0.8, 0, -3.5, 0, -0.8, 21}, 1.4, 1.3},
        {{1.0001, 0, 0.4, 0, 0.9999, 1e-7}, 1, 1},  {{3, 0, -40, 0, 3, -40}, 0.7, 0.9},
        // Rows or columns read at pixel centres beside a stretched other axis.
        {{0.873, 0, 0, 0, 1, 0}, 1.2, 1},           {{1, 0, 0, 0, 0.61, 0}, 1, 1.7},
        {{0.873, 0, 0, 0, 1, 0}, 1.4, 1.1},         {{1, 0, -2, 0, 0.998, 0}, 1.1, 1.01},
        {{0.9994, 0, 0, 0, 1, -3}, 1.01, 1.2},      {{2, 0, 0.5, 0, 1, 0}, 0.5, 1},
    };
    detail::Context ctx;
    // One fixed seed for the whole test makes every run fill the same noise, so a reported failure
    // reproduces. Each source takes the next numbers in the sequence.
    std::srand(7);
    // There are four pixmap layouts: gray and RGB, each without and with an alpha channel, which
    // adds one to n.
    for (const auto& [cs, alpha] : {std::pair{fz_device_gray(ctx), 0}, std::pair{fz_device_gray(ctx), 1},
                                    std::pair{fz_device_rgb(ctx), 0}, std::pair{fz_device_rgb(ctx), 1}})
        for (const auto& [sw, sh] : {std::pair{29, 23}, std::pair{203, 41}, std::pair{640, 480}}) {
            detail::PixmapHandle src(ctx,
                                     detail::call(ctx, [&] { return fz_new_pixmap(ctx, cs, sw, sh, nullptr, alpha); }));
            // Every byte up to stride times h is filled, row padding included.
            for (int i = 0; i < src->stride * src->h; ++i) src->samples[i] = static_cast<unsigned char>(std::rand());
            for (const Case& c : cases) {
                // The large picture (its rows shared out among threads) for placements along one axis.
                if (sw > 300 && c.c[0] != 1 && c.c[4] != 1) continue;
                // Sizes are truncated: 2.2 on a 23-high source gives 50 rows.
                const int out_w = static_cast<int>(c.out_w * sw), out_h = static_cast<int>(c.out_h * sh);
                // Each call gets a fresh output pixmap with the same size, colour space and alpha,
                // starting from the same fill. The bytes are copied into a string before the
                // handle releases the pixmap.
                auto redraw = [&](auto fn) {
                    detail::PixmapHandle out(
                        ctx, detail::call(ctx, [&] { return fz_new_pixmap(ctx, cs, out_w, out_h, nullptr, alpha); }));
                    // Every sample is written.
                    std::memset(out->samples, 0xa5, static_cast<size_t>(out->stride) * out->h);
                    fn(src.get(), out.get());
                    return std::string(reinterpret_cast<const char*>(out->samples),
                                       static_cast<size_t>(out->stride) * out->h);
                };
                // This is computed once per case and serves as the reference for every kernel.
                const std::string general =
                    redraw([&](const fz_pixmap* s, fz_pixmap* o) { detail::affine_bicubic_general(s, o, c.c); });
                for (const auto kernel : qavo::support::cpus::kKernels) {
                    const std::string upright = redraw(
                        [&](const fz_pixmap* s, fz_pixmap* o) { detail::affine_bicubic_upright(s, o, c.c, kernel); });
                    // Both strings come from pixmaps of equal size, so they have equal length. An
                    // end iterator means no sample differs.
                    const auto differ = std::mismatch(upright.begin(), upright.end(), general.begin()).first;
                    EXPECT_TRUE(differ == upright.end())
                        << "sample " << differ - upright.begin() << " differs: n " << static_cast<int>(src->n)
                        << ", " << sw << " x " << sh << ", scale " << c.c[0] << " x " << c.c[4] << ", kernel "
                        << qavo::support::cpus::kernel_name(kernel);
                }
            }
        }
}

// A PNG of w x h RGB pixels; pixel (x, y) has red x, green y.
std::string make_png(int w, int h, bool cmyk_jpeg = false) {
    detail::Context ctx;
    // With cmyk_jpeg set, the pixmap is CMYK with a zero fourth channel, and the result is a JPEG
    // from write_jpeg_file rather than a PNG.
    fz_colorspace* cs = cmyk_jpeg ? fz_device_cmyk(ctx) : fz_device_rgb(ctx);
    detail::PixmapHandle pix(ctx, detail::call(ctx, [&] { return fz_new_pixmap(ctx, cs, w, h, nullptr, 0); }));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // For RGB (n 3), pixel (2, 1) starts at stride plus 6.
            unsigned char* p = pix->samples + y * pix->stride + x * pix->n;
            p[0] = static_cast<unsigned char>(x);
            p[1] = static_cast<unsigned char>(y);
            p[2] = 7;
            if (cmyk_jpeg) p[3] = 0;
        }
    if (!cmyk_jpeg) return detail::pixmap_to_png(ctx, pix.get());
    // Each row copies w times 4 bytes from the pixmap, leaving out any stride padding.
    return testing::write_jpeg_file(w, h, 4, JCS_CMYK, nullptr, [&](int y, unsigned char* row) {
        std::memcpy(row, pix->samples + static_cast<std::ptrdiff_t>(y) * pix->stride, static_cast<size_t>(w) * 4);
    });
}

// Holds samples packed row after row, w times n bytes each, with no padding, so two images compare
// as plain strings.
struct Decoded {
    int w = 0, h = 0, n = 0;
    std::string samples;
};

// Decodes any image bytes the engine reads, the JPEG output included, and drops each row's stride
// padding.
Decoded decode_png(const std::string& png) {
    detail::Context ctx;
    const detail::PixmapHandle pix = testing::engine_pixmap(ctx, testing::engine_image(ctx, png).get());
    Decoded d{pix->w, pix->h, pix->n, {}};
    for (int y = 0; y < pix->h; ++y)
        d.samples.append(reinterpret_cast<const char*>(pix->samples + y * pix->stride),
                         static_cast<size_t>(pix->w * pix->n));
    return d;
}

TEST(FixImageWithTransform, OutputSizeAndMapping) {
    const std::string img = make_png(200, 100);
    struct Case {
        std::vector<double> t;
        int w, h;
    };
    // Output size follows pixel density per point. 200x100 pixels over 100x50 points is 2 per
    // point on both axes, so the size is unchanged. A quarter turn swaps the sides to 100x200.
    const std::vector<Case> cases = {
        {{100, 0, 0, 50, 9, 9}, 200, 100},    // same density: unchanged
        {{100, 0, 0, -50, 0, 0}, 200, 100},   // upside down
        {{0, 100, -50, 0, 0, 0}, 100, 200},   // quarter turn
        {{0, 0, 0, 0, 0, 0}, 200, 100},       // degenerate: as decoded
        {{1e-7, 0, 0, 1e-6, 0, 0}, 200, 100}, // determinant 1e-13: as decoded
    };
    for (const Case& c : cases) {
        const Decoded d = decode_png(fix_image_with_transform(img, c.t));
        EXPECT_EQ(d.w, c.w) << c.t[0] << "," << c.t[1] << "," << c.t[2] << "," << c.t[3];
        EXPECT_EQ(d.h, c.h) << c.t[0] << "," << c.t[1] << "," << c.t[2] << "," << c.t[3];
    }
    // The shift entries (3, 4) leave every sample as decoded.
    const Decoded same = decode_png(fix_image_with_transform(img, {100, 0, 0, 50, 3, 4}));
    EXPECT_EQ(same.samples, decode_png(img).samples);
    const Decoded flipped = decode_png(fix_image_with_transform(img, {100, 0, 0, -50, 0, 0}));
    // row 0 of the output is the source's last row (green 99)
    EXPECT_EQ(static_cast<unsigned char>(flipped.samples[1]), 99);
    // Offset (99 * 200) * 3 + 1 is the green of the first pixel of the last output row. It is 0,
    // because that row is the source's first row.
    EXPECT_EQ(static_cast<unsigned char>(flipped.samples[(99 * 200) * 3 + 1]), 0);
    // 100x100 pixels over 200x50 points is 0.5 and 2 pixels per point. The test expects the higher
    // density on both axes: 200 times 2 = 400 wide, 50 times 2 = 100 high.
    const Decoded stretched = decode_png(fix_image_with_transform(make_png(100, 100), {200, 0, 0, 50, 0, 0}));
    EXPECT_EQ(stretched.w, 400);
    EXPECT_EQ(stretched.h, 100);
}

TEST(FixImageWithTransform, ErrorsCmykAndTheRedrawCap) {
    // A transform of five entries is refused.
    EXPECT_THROW(fix_image_with_transform(make_png(2, 2), {1, 0, 0, 1, 0}), qavo::support::ValueError);
    // Bytes that are no image fail in the engine.
    EXPECT_THROW(fix_image_with_transform("garbage", {1, 0, 0, 1, 0, 0}), detail::MuPdfError);
    // The CMYK JPEG with a degenerate transform still comes back with three channels.
    const Decoded rgb = decode_png(fix_image_with_transform(make_png(8, 8, true), {0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(rgb.n, 3);
    // 100 pixels over 0.001 points one way and 500 points the other: far beyond the cap
    qavo::platform::qavo_core::CapturingSink sink;
    // The image comes back at its decoded size, and exactly one warning is logged.
    const Decoded capped = decode_png(fix_image_with_transform(make_png(100, 100), {0.001, 0, 0, 500, 0, 0}));
    EXPECT_EQ(capped.w, 100);
    EXPECT_EQ(capped.h, 100);
    EXPECT_EQ(sink.messages("", qavo::platform::qavo_core::LogLevel::Warning).size(), 1u);
}

// For the link {0, 0, 100, 20}, the central eighty percent spans x 10 to 90 and y 2 to 18. A text
// from x 85 overlaps it, a text from x 95 lies right of it, and one from x 90 only touches it.
// Link z has x0 equal to x1, so it has no area to overlap.
TEST(FindRelatedLink, UsesTheCentralEightyPercent) {
    const std::vector<PageLink> links = {{{0, 0, 100, 20}, "a"}, {{0, 0, 100, 20}, "b"}, {{5, 5, 5, 30}, "z"}};
    struct Case {
        Rect text;
        std::optional<size_t> want;
    };
    const std::vector<Case> cases = {
        {{85, 5, 200, 15}, 0},            // overlaps the reduced area: the first link wins
        {{95, 0, 200, 20}, std::nullopt}, // right of the reduced area
        {{90, 0, 200, 20}, std::nullopt}, // touches its edge only
        {{0, 21, 5, 40}, std::nullopt},   // zero-width link never matches
    };
    for (const Case& c : cases) EXPECT_EQ(find_related_link(c.text, links), c.want);
    // With no links there is no match.
    EXPECT_EQ(find_related_link({1, 1, 2, 2}, {}), std::nullopt);
}

TEST(PageRendering, SizeFollowsDpiAndLayoutRoundsHalfToEven) {
    qavo::testing::TempDir dir;
    testing::FixturePage page;
    page.width = 300;
    page.height = 200;
    // One short text line gives the page content to render.
    page.content = "BT /F1 12 Tf 10 100 Td (x) Tj ET";
    qavo::testing::write_file(dir.file("p.pdf"), testing::build_pdf({page}));
    detail::Context ctx;
    auto doc = detail::open_document(ctx, dir.file("p.pdf"));
    auto handle = detail::load_page(ctx, doc.get(), 0);
    const PdfPage p{ctx.get(), handle.get()};
    // Pixel size is points times dpi over 72: 300x200 points at 144 dpi gives 600x400.
    for (auto [dpi, w, h] : {std::tuple{144, 600, 400}, std::tuple{72, 300, 200}}) {
        const Decoded d = decode_png(qavo::support::ids::base64_decode(convert_page_to_image_base64(p, dpi)));
        EXPECT_EQ(d.w, w);
        EXPECT_EQ(d.h, h);
    }
    const model::ElementMetadata base("s.pdf", "pdf", "2024-01-01 00:00:00");
    // Layout sizes round half to even. 612.5 becomes 612 and 613.5 becomes 614, while 595.28 and
    // 841.89 round to 595 and 842.
    for (auto [w, h, rw, rh] : {std::tuple{595.28, 841.89, 595, 842}, std::tuple{612.5, 613.5, 612, 614}}) {
        const model::Element e = create_page_element("QUJD", 7, w, h, base, model::PAGE);
        const Value md = e.metadata->dump();
        EXPECT_EQ(md["coordinates"], Value::array({0, rw, rh, 0}));
        EXPECT_EQ(md["layout_width"], rw);
        EXPECT_EQ(md["page_number"], 7);
        EXPECT_EQ(e.structure, "page");
        EXPECT_EQ(md["media"][0]["media_content"], "QUJD");
        // The element text is its media id in brackets.
        EXPECT_EQ(e.text, "[" + md["media"][0]["media_id"].get<std::string>() + "]");
    }
}

TEST(ExtractImageElement, EmptyBytesAndStoredFiles) {
    const model::ElementMetadata base("s.pdf", "pdf", "2024-01-01 00:00:00");
    TextBlock block;
    block.type = 1;
    block.bbox = {10, 20, 30.5, 41.5};
    // A block with no image bytes gives no element.
    EXPECT_FALSE(extract_image_element(block, 0, base, 600, 800).has_value());
    block.image = "stored-bytes-not-decoded";  // without a transform the bytes go on unaltered
    const auto e = extract_image_element(block, 0, base, 600, 800);
    ASSERT_TRUE(e.has_value());
    const Value md = e->metadata->dump();
    EXPECT_EQ(md["media"][0]["media_content"], qavo::support::ids::base64_encode("stored-bytes-not-decoded"));
    // The bbox {10, 20, 30.5, 41.5} becomes [x0, x1, y1, y0] rounded half to even: [10, 30, 42,
    // 20].
    EXPECT_EQ(md["coordinates"], Value::parse("[10, 30, 42, 20]"));
    // Page index 0 is reported as page number 1.
    EXPECT_EQ(md["page_number"], 1);
    EXPECT_EQ(e->structure, "image");
}

}  // namespace
}  // namespace qavo_vodoziv::loader::pdf

namespace qavo_vodoziv::loader::pdf {
namespace {

TEST(ElementMaps, EqualToListDictAndCopySharedMetadata) {
    auto shared = std::make_shared<model::ElementMetadata>("a.pdf", "pdf", "2024-01-01 00:00:00");
    shared->set("page_number", 2);
    shared->set("links", Value::array({"u"}));
    model::ElementMetadata own("b.pdf", "pdf", "2024-01-01 00:00:00");
    own.set("font_size", 10);
    // Two elements share one metadata object and one owns its own, so both kinds go through the
    // conversion.
    model::ElementList list = {model::Element("x", model::UNCATEGORIZED_TEXT, shared),
                               model::Element("y", model::PAGE, std::move(own)),
                               model::Element("z", model::IMAGE, shared)};
    // The expected value is taken before the list is moved into to_element_maps.
    const Value want = model::Element::to_list_dict(list);
    EXPECT_EQ(to_element_maps(std::move(list)).dump(), want.dump());
    // Moving the list into the conversion leaves the shared metadata object still holding its
    // fields.
    EXPECT_EQ(shared->get("page_number"), 2);  // shared metadata left intact
}

}  // namespace
}  // namespace qavo_vodoziv::loader::pdf
