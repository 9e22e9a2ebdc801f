// The loader decodes pictures that the PDF keeps as raw samples (scans: CCITT, JBIG2,
// deflated bitmaps, pictures with soft masks or in other colour spaces) once, straight from
// the document, and encodes them with its own PNG settings; the pixels must be those of the
// longer road through the engine's PNG and the redraw of that file, byte for byte.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "pdf_fixture.hpp"
#include "qavo_vodoziv/loader/pdf/detail/jpeg_pixels.hpp"
#include "qavo_vodoziv/loader/pdf/detail/mupdf.hpp"
#include "qavo_vodoziv/loader/pdf/pymupdf_loader.hpp"
#include "qavo_vodoziv/loader/pdf/pymupdf_utils.hpp"
#include "support/ids/ids.hpp"
#include "test_support.hpp"

using qavo::testing::raw_pdf;

namespace qavo_vodoziv::loader::pdf {
namespace {

using detail::call;
using qavo::support::Kwargs;
using qavo::support::Value;

struct Pixels {
    int w = 0, h = 0, n = 0;
    std::string samples;
    bool operator==(const Pixels&) const = default;
};

// The samples the PNG file stores (alpha straight, as image readers give them), read by libpng.
Pixels decode_png(const std::string& png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size())) << image.message;
    Pixels out{static_cast<int>(image.width), static_cast<int>(image.height),
               static_cast<int>(PNG_IMAGE_PIXEL_CHANNELS(image.format)), {}};
    out.samples.resize(PNG_IMAGE_SIZE(image));
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, out.samples.data(), 0, nullptr)) << image.message;
    return out;
}

std::string media_png(const Value& element) {
    return qavo::support::ids::base64_decode(element["metadata"]["media"][0]["media_content"].get<std::string>());
}

// The image elements of each page as the longer road makes them: the engine's PNG of the
// decoded samples, redrawn from that file.
std::vector<std::string> reference_images(const std::string& path, int max_pages) {
    detail::Context ctx;
    detail::DocumentHandle doc = detail::open_document(ctx, path);
    const int pages = std::min(max_pages, detail::page_count(ctx, doc.get()));
    std::vector<std::string> out;
    const model::ElementMetadata base("x", "pdf", "t");
    for (int i = 0; i < pages; ++i) {
        detail::PageHandle page = detail::load_page(ctx, doc.get(), i);
        const TextDict dict = get_text_dict(PdfPage{ctx.get(), page.get()});
        for (const TextBlock& block : dict.blocks)
            if (block.type == 1)
                if (auto e = extract_image_element(block, i, base, 0, 0)) out.push_back(media_png(e->to_dict()));
    }
    return out;
}

void expect_same_pixels(const std::string& path, int max_pages) {
    const std::vector<std::string> reference = reference_images(path, max_pages);
    const Value loaded = PyMuPDFLoader().load(path, Value(), Kwargs());
    std::vector<std::string> ours;
    for (const Value& e : loaded)
        if (e["structure"] == "image" && e["metadata"]["page_number"].get<int>() <= max_pages) ours.push_back(media_png(e));
    ASSERT_EQ(ours.size(), reference.size());
    ASSERT_FALSE(ours.empty());
    for (size_t i = 0; i < ours.size(); ++i) {
        const Pixels a = decode_png(ours[i]), b = decode_png(reference[i]);
        EXPECT_EQ(a.w, b.w) << i;
        EXPECT_EQ(a.h, b.h) << i;
        EXPECT_EQ(a.n, b.n) << i;
        EXPECT_TRUE(a.samples == b.samples) << "image " << i << " differs";
    }
}


std::string image_object(int w, int h, const std::string& colorspace, int bpc, const std::string& samples,
                         const std::string& extra = "") {
    return "<< /Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " + std::to_string(h) +
           " /ColorSpace /" + colorspace + " /BitsPerComponent " + std::to_string(bpc) + extra + " /Length " +
           std::to_string(samples.size()) + " >>\nstream\n" + samples + "\nendstream";
}

TEST(ImagePixels, RawPicturesKeepTheirPixelsWhateverThePlacement) {
    // A 1-bit scan, an 8-bit gray ramp, an RGB picture, RGB and gray pictures with soft masks
    // on a matte (the engine gives them an alpha band) and a CMYK one, each drawn upright,
    // mirrored, stretched, turned and at its own size.
    const int w = 64, h = 48;
    std::string bits(static_cast<size_t>((w + 7) / 8) * h, '\0');
    for (size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<char>((i * 37) ^ (i >> 3));
    std::string gray(static_cast<size_t>(w) * h, '\0'), rgb(static_cast<size_t>(w) * h * 3, '\0');
    std::string cmyk(static_cast<size_t>(w) * h * 4, '\0'), mask(static_cast<size_t>(w) * h, '\0');
    for (size_t i = 0; i < gray.size(); ++i) gray[i] = static_cast<char>((i * 5) & 0xff);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<char>((i * 11 + i / 7) & 0xff);
    for (size_t i = 0; i < cmyk.size(); ++i) cmyk[i] = static_cast<char>((i * 13 + i / 5) & 0xff);
    for (size_t i = 0; i < mask.size(); ++i) mask[i] = static_cast<char>((i * 7 + i / 64) & 0xff);
    const char* placements[] = {"64 0 0 48 10 10", "-64 0 0 48 300 10", "64 0 0 -48 10 300",
                                "100 0 0 30 100 400", "40 30 -30 40 300 500", "64 0 0 49 200 600"};
    std::string content;
    for (const char* image : {"/A", "/B", "/C", "/D", "/E", "/F"})
        for (const char* p : placements) content += std::string("q ") + p + " cm " + image + " Do Q\n";
    const std::string pdf = raw_pdf(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
         "/Resources << /XObject << /A 5 0 R /B 6 0 R /C 7 0 R /D 8 0 R /E 9 0 R /F 10 0 R >> >> >>",
         "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
         image_object(w, h, "DeviceGray", 1, bits), image_object(w, h, "DeviceGray", 8, gray),
         image_object(w, h, "DeviceRGB", 8, rgb), image_object(w, h, "DeviceRGB", 8, rgb, " /SMask 11 0 R"),
         image_object(w, h, "DeviceGray", 8, gray, " /SMask 12 0 R"), image_object(w, h, "DeviceCMYK", 8, cmyk),
         image_object(w, h, "DeviceGray", 8, mask, " /Matte [0 0 0]"),
         image_object(w, h, "DeviceGray", 8, mask, " /Matte [1]")});
    qavo::testing::TempDir dir;
    const std::string path = dir.file("pictures.pdf");
    std::ofstream(path, std::ios::binary) << pdf;
    expect_same_pixels(path, 1);
}

// How many rows of two pixmaps of the same size and samples per pixel hold other samples.
size_t differing_rows(const fz_pixmap* a, const fz_pixmap* b) {
    size_t differing = 0;
    for (int y = 0; y < a->h; ++y)
        differing += std::memcmp(a->samples + static_cast<std::ptrdiff_t>(y) * a->stride,
                                 b->samples + static_cast<std::ptrdiff_t>(y) * b->stride,
                                 static_cast<size_t>(a->w) * a->n) != 0;
    return differing;
}

// A pixmap with every colour sample against every alpha level (premultiplied colours up to
// the alpha and, as damaged data may hold, above it) in gray and in RGB, and a CMYK one.
std::vector<detail::PixmapHandle> odd_pixmaps(fz_context* ctx) {
    std::vector<detail::PixmapHandle> out;
    for (fz_colorspace* cs : {fz_device_gray(ctx), fz_device_rgb(ctx)}) {
        detail::PixmapHandle pix(ctx, call(ctx, [&] { return fz_new_pixmap(ctx, cs, 256, 256, nullptr, 1); }));
        for (int a = 0; a < 256; ++a)
            for (int c = 0; c < 256; ++c) {
                unsigned char* p = pix->samples + static_cast<std::ptrdiff_t>(a) * pix->stride + c * pix->n;
                for (int k = 0; k < pix->n - 1; ++k)
                    p[k] = static_cast<unsigned char>(k == 1 ? std::min(c, a) : c >> k);
                p[pix->n - 1] = static_cast<unsigned char>(a);
            }
        out.push_back(std::move(pix));
    }
    detail::PixmapHandle cmyk(ctx,
                              call(ctx, [&] { return fz_new_pixmap(ctx, fz_device_cmyk(ctx), 97, 53, nullptr, 0); }));
    for (int i = 0; i < 97 * 53 * 4; ++i) cmyk->samples[i] = static_cast<unsigned char>(i * 29 + i / 11);
    out.push_back(std::move(cmyk));
    return out;
}

TEST(ImagePixels, PixmapsTakeTheSamplesOfTheEnginesPngWithoutWritingIt) {
    // The engine's PNG of a pixmap stores the samples `pixmap_as_png_stores` answers, and the
    // engine reads that PNG back to what `premultiply_as_png_reader` makes of them.
    detail::Context ctx;
    for (const detail::PixmapHandle& pix : odd_pixmaps(ctx)) {
        SCOPED_TRACE(pix->n);
        detail::BufferHandle buf(ctx, call(ctx, [&] {
                                     return fz_new_buffer_from_pixmap_as_png(ctx, pix.get(), fz_default_color_params);
                                 }));
        const std::string engine_png = detail::buffer_bytes(ctx, buf.get());
        std::optional<detail::PixmapHandle> stored = detail::pixmap_as_png_stores(ctx, pix.get());
        ASSERT_TRUE(stored.has_value());
        EXPECT_TRUE(decode_png(detail::straight_pixmap_to_png(stored->get())) == decode_png(engine_png));

        detail::PixmapHandle back = testing::engine_pixmap(ctx, testing::engine_image(ctx, engine_png).get());
        detail::premultiply_as_png_reader(stored->get());
        ASSERT_EQ(back->n, (*stored)->n);
        ASSERT_EQ(back->h, (*stored)->h);
        EXPECT_EQ(differing_rows(back.get(), stored->get()), 0u) << "rows read back otherwise";
    }
}

// A JPEG file of noise-and-gradient samples written by libjpeg with the given settings.
struct JpegCase {
    const char* name;
    int w, h, n;
    J_COLOR_SPACE stored;  // the colour space the data are stored in
    bool adobe, jfif, progressive, full_chroma;
    int restart_rows;
};

std::string write_jpeg(const JpegCase& c) {
    std::mt19937 rng(3);
    return testing::write_jpeg_file(
        c.w, c.h, c.n, c.n == 1 ? JCS_GRAYSCALE : JCS_RGB,
        [&](jpeg_compress_struct& cinfo) {
            jpeg_set_colorspace(&cinfo, c.stored);
            cinfo.write_Adobe_marker = c.adobe ? TRUE : FALSE;
            cinfo.write_JFIF_header = c.jfif ? TRUE : FALSE;
            cinfo.restart_in_rows = c.restart_rows;
            if (c.full_chroma && c.n == 3) cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = 1;
            if (c.progressive) jpeg_simple_progression(&cinfo);
        },
        [&](int y, unsigned char* row) {
            for (size_t i = 0; i < static_cast<size_t>(c.w) * c.n; ++i)
                row[i] = static_cast<unsigned char>((i * 3 + static_cast<size_t>(y) * 2) / 4 + rng() % 64);
        });
}

TEST(ImagePixels, JpegFilesDecodeAsTheEngineDecodesThem) {
    // Subsampled and full colour, progressive, with restart markers, gray, stored as RGB with an
    // Adobe marker saying so or with none (the engine takes three components for YCbCr then),
    // odd sizes; a truncated file is left to the engine.
    const JpegCase cases[] = {
        {"YCbCr 4:2:0", 97, 61, 3, JCS_YCbCr, false, true, false, false, 0},
        {"YCbCr 4:4:4 progressive", 64, 33, 3, JCS_YCbCr, false, true, true, true, 0},
        {"restart markers", 130, 77, 3, JCS_YCbCr, false, true, false, false, 1},
        {"gray", 45, 50, 1, JCS_GRAYSCALE, false, true, false, false, 0},
        {"RGB, Adobe transform 0", 40, 40, 3, JCS_RGB, true, false, false, true, 0},
        {"YCbCr, Adobe transform 1", 41, 39, 3, JCS_YCbCr, true, false, false, false, 0},
        {"RGB without a marker", 38, 35, 3, JCS_RGB, false, false, false, true, 0},
    };
    detail::Context ctx;
    for (const JpegCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string jpeg = write_jpeg(c);
        detail::ImageHandle img = testing::engine_image(ctx, jpeg);
        detail::PixmapHandle engine = testing::engine_pixmap(ctx, img.get());
        std::optional<detail::PixmapHandle> ours = detail::decode_jpeg_as_mupdf(ctx, img.get(), jpeg);
        ASSERT_TRUE(ours.has_value());
        ASSERT_EQ((*ours)->n, engine->n);
        ASSERT_EQ((*ours)->colorspace, engine->colorspace);
        EXPECT_EQ(differing_rows(engine.get(), ours->get()), 0u);
        if (c.restart_rows == 0 && !c.progressive) {
            const std::string cut = jpeg.substr(0, jpeg.size() - 100);  // the end of the scan data
            detail::ImageHandle cut_img = testing::engine_image(ctx, cut);
            EXPECT_FALSE(detail::decode_jpeg_as_mupdf(ctx, cut_img.get(), cut).has_value()) << "damaged data";
        }
    }
}

TEST(ImagePixels, ScannedLawKeepsItsPixels) {
    QAVO_REQUIRE_CORPUS();
    const std::string path = qavo::testing::corpus_file("regulation_pdf/UU_19_2016_Perubahan_UU_ITE.pdf");
    ASSERT_FALSE(path.empty());
    expect_same_pixels(path, 2);
}

}  // namespace
}  // namespace qavo_vodoziv::loader::pdf
