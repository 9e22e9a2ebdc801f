// CCITT group 4 pictures decoded by our own reader give the pixmap the engine's decoder gives:
// every such picture of the corpus, the same data read with other settings, and damaged copies
// of it (which the reader either declines or reads to the engine's very pixels).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qavo_vodoziv/loader/pdf/detail/fax_pixels.hpp"
#include "qavo_vodoziv/loader/pdf/detail/mupdf.hpp"
#include "qavo_vodoziv/loader/pdf/pymupdf_utils.hpp"
#include "pdf_fixture.hpp"
#include "test_support.hpp"

namespace qavo_vodoziv::loader::pdf {
namespace {

using detail::call;

// The changing elements of each row read.
std::vector<std::vector<int>> rows_of(const detail::FaxPicture& picture) {
    std::vector<std::vector<int>> rows;
    for (size_t y = 0; y + 1 < picture.starts.size(); ++y)
        rows.emplace_back(picture.changes.begin() + picture.starts[y], picture.changes.begin() + picture.starts[y + 1]);
    return rows;
}

std::string bits_to_bytes(const std::string& bits) {
    std::string out((bits.size() + 7) / 8, '\0');
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == '1') out[i / 8] = static_cast<char>(out[i / 8] | (0x80 >> (i % 8)));
    return out;
}

TEST(FaxPixels, ReadsTheModesOfGroup4) {
    struct Case {
        const char* what;
        const char* bits;
        int columns, rows;
        std::vector<std::vector<int>> changes;  // empty with ok false
        bool ok;
    };
    const Case cases[] = {
        {"white row", "1", 8, 1, {{}}, true},
        // horizontal: white 3 (1000), black 2 (11); then V0 onto the white reference's end
        {"horizontal", "001" "1000" "11" "1", 8, 1, {{3, 5}}, true},
        // the row above as reference: V0 at 3, V0 at 5, V0 at the end
        {"vertical on the row above", "001100011" "1" "1" "1" "1", 8, 2, {{3, 5}, {3, 5}}, true},
        // against the row above: VR1 twice (4 = 3 + 1, 6 = 5 + 1), then VL1 twice (2, 4)
        {"vertical right", "0011000111" "011" "011" "1", 8, 2, {{3, 5}, {4, 6}}, true},
        {"vertical left", "0011000111" "010" "010" "1", 8, 2, {{3, 5}, {2, 4}}, true},
        // VR1 then VL1 meet at 4: a black run of no pixels, no change at all
        {"runs of no pixels", "0011000111" "011" "010" "1", 8, 2, {{3, 5}, {}}, true},
        // pass: the reference's black run 3..5 lies wholly right of a0, passed over to 5
        {"pass", "0011000111" "0001" "1", 8, 2, {{3, 5}, {}}, true},
        // white 1,800 (extended make-up 1,792 and 8), black 136 (make-up 128 and 8)
        {"make-up codes", "001" "00000001000" "10011" "000011001000" "000101" "1", 2000, 1, {{1800, 1936}}, true},
        {"run past the row's end", "001" "1000" "11", 4, 1, {}, false},
        {"end of block before the last row", "1" "000000000001000000000001", 8, 2, {}, false},
        {"data ends before the last row", "1", 8, 40, {}, false},
        {"uncompressed mode", "0000001111", 8, 1, {}, false},
        // V0 to 3, then VL3 from b1 = 5 to 2, left of a0
        {"vertical left of a0", "0011000111" "1" "0000010", 8, 2, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string data = bits_to_bytes(c.bits);
        detail::FaxPicture read;
        const bool ok = detail::read_group4(reinterpret_cast<const unsigned char*>(data.data()), data.size(), c.columns,
                                            c.rows, read);
        ASSERT_EQ(ok, c.ok);
        if (ok) {
            EXPECT_EQ(rows_of(read), c.changes);
        }
    }
}

// A group 4 image of `data` with the given settings, as a PDF would make it.
detail::ImageHandle fax_image(detail::Context& ctx, const std::string& data, int w, int h, bool black_is_1,
                              const float* decode) {
    return detail::ImageHandle(ctx, call(ctx, [&] {
                                   fz_compressed_buffer* cb = fz_malloc_struct(ctx, fz_compressed_buffer);
                                   cb->buffer = fz_new_buffer_from_copied_data(
                                       ctx, reinterpret_cast<const unsigned char*>(data.data()), data.size());
                                   cb->params.type = FZ_IMAGE_FAX;
                                   cb->params.u.fax.columns = w;
                                   cb->params.u.fax.rows = h;
                                   cb->params.u.fax.k = -1;
                                   cb->params.u.fax.end_of_block = 1;
                                   cb->params.u.fax.black_is_1 = black_is_1;
                                   return fz_new_image_from_compressed_buffer(ctx, w, h, 1, fz_device_gray(ctx), 96, 96,
                                                                              0, 0, const_cast<float*>(decode), nullptr,
                                                                              cb, nullptr);
                               }));
}

// Whether our reading of `image` declines it or gives the engine's pixmap; counts readings.
void expect_engine_pixels(fz_context* ctx, fz_image* image, int& read) {
    std::optional<detail::PixmapHandle> ours;
    if (std::optional<detail::FaxPicture> picture = detail::read_fax_picture(ctx, image))
        ours = picture->pixmap(ctx, image->colorspace);
    detail::PixmapHandle engine;
    try {
        engine = detail::PixmapHandle(ctx, call(ctx, [&] {
                                          return fz_get_pixmap_from_image(ctx, image, nullptr, nullptr, nullptr, nullptr);
                                      }));
    } catch (const detail::MuPdfError&) {
    }
    if (!ours) return;
    ++read;
    ASSERT_TRUE(engine) << "read where the engine fails";
    const fz_pixmap* a = ours->get();
    const fz_pixmap* b = engine.get();
    ASSERT_EQ(a->w, b->w);
    ASSERT_EQ(a->h, b->h);
    ASSERT_EQ(a->n, b->n);
    ASSERT_EQ(a->alpha, b->alpha);
    ASSERT_EQ(a->colorspace, b->colorspace);
    EXPECT_EQ(a->xres, b->xres);
    EXPECT_EQ(a->yres, b->yres);
    for (int y = 0; y < a->h; ++y)
        ASSERT_EQ(std::memcmp(a->samples + static_cast<std::ptrdiff_t>(y) * a->stride,
                              b->samples + static_cast<std::ptrdiff_t>(y) * b->stride, static_cast<size_t>(a->w)),
                  0)
            << "row " << y;
}


// Calls `fn(ctx, doc, num, obj)` for each CCITT picture object of the corpus PDFs, each PDF
// in a context of its own.
template <class Fn>
void for_each_corpus_fax(Fn&& fn) {
    for (const char* folder : {"pdf", "regulation_pdf", "regulation_pdf_more"})
        for (const std::string& name : qavo::testing::corpus_files(folder, ".pdf")) {
            SCOPED_TRACE(std::string(folder) + "/" + name);
            detail::Context ctx;
            fz_context* c = ctx;
            const std::string path = qavo::testing::corpus_dir() + "/" + folder + "/" + name;
            pdf_document* doc = nullptr;
            try {
                doc = call(c, [&] { return pdf_open_document(c, path.c_str()); });
            } catch (const detail::MuPdfError&) {
                continue;  // encrypted or damaged samples hold none we can read
            }
            const int count = pdf_xref_len(c, doc);
            for (int num = 1; num < count; ++num) {
                pdf_obj* obj = nullptr;
                try {
                    obj = call(c, [&] { return pdf_new_indirect(c, doc, num, 0); });
                } catch (const detail::MuPdfError&) {
                    continue;
                }
                if (pdf_is_stream(c, obj) && pdf_name_eq(c, pdf_dict_get(c, obj, PDF_NAME(Filter)), PDF_NAME(CCITTFaxDecode)) &&
                    pdf_name_eq(c, pdf_dict_get(c, obj, PDF_NAME(Subtype)), PDF_NAME(Image)))
                    fn(c, doc, num, obj);
                pdf_drop_obj(c, obj);
            }
            pdf_drop_document(c, doc);
        }
}

struct CorpusFax {
    int w, h;
    bool black_is_1;
    std::string data;
};

// The first `most` group 4 pictures of the corpus: their data and settings.
std::vector<CorpusFax> corpus_group4(size_t most) {
    std::vector<CorpusFax> pictures;
    for_each_corpus_fax([&](fz_context* c, pdf_document* doc, int num, pdf_obj* obj) {
        pdf_obj* parms = pdf_dict_get(c, obj, PDF_NAME(DecodeParms));
        if (pictures.size() >= most || pdf_dict_get_int(c, parms, PDF_NAME(K)) >= 0) return;
        CorpusFax f{pdf_dict_get_int(c, obj, PDF_NAME(Width)), pdf_dict_get_int(c, obj, PDF_NAME(Height)),
                    pdf_dict_get_bool(c, parms, PDF_NAME(BlackIs1)) != 0, {}};
        detail::BufferHandle raw(c, call(c, [&] { return pdf_load_raw_stream_number(c, doc, num); }));
        f.data = detail::buffer_bytes(c, raw.get());
        if (f.w > 0 && f.h > 0) pictures.push_back(std::move(f));
    });
    return pictures;
}

TEST(FaxPixels, CorpusPicturesDecodeToTheEnginesPixels) {
    QAVO_REQUIRE_CORPUS();
    // The pictures as the PDF places them (their own image objects, with their colour spaces,
    // masks and decode arrays): ours reads the plain gray ones, each to the engine's pixels.
    int images = 0, read = 0;
    for_each_corpus_fax([&](fz_context* c, pdf_document* doc, int, pdf_obj* obj) {
        fz_image* image = nullptr;
        try {
            image = call(c, [&] { return pdf_load_image(c, doc, obj); });
        } catch (const detail::MuPdfError&) {
            return;
        }
        ++images;
        expect_engine_pixels(c, image, read);
        fz_drop_image(c, image);
    });
    EXPECT_GE(images, 200);
    EXPECT_GE(read, 180);  // all but masks and indexed pictures
}

TEST(FaxPixels, OtherSettingsAndDamagedDataDecodeAsTheEngineDoes) {
    QAVO_REQUIRE_CORPUS();
    const std::vector<CorpusFax> pictures = corpus_group4(40);
    ASSERT_GE(pictures.size(), 20u);
    detail::Context ctx;
    const float inverted[2] = {1, 0}, plain[2] = {0, 1};
    int read = 0;
    std::mt19937 rng(7);
    for (const CorpusFax& f : pictures) {
        // BlackIs1 either way, with and without a Decode array inverting the samples
        for (bool black_is_1 : {false, true})
            for (const float* decode : {static_cast<const float*>(nullptr), plain, inverted})
                expect_engine_pixels(ctx, fax_image(ctx, f.data, f.w, f.h, black_is_1, decode).get(), read);
        // Damaged copies: bits flipped, the data cut short, bytes of it dropped.
        for (int k = 0; k < 6; ++k) {
            std::string data = f.data;
            if (data.empty()) break;
            const size_t at = rng() % data.size();
            if (k % 3 == 0)
                data[at] = static_cast<char>(data[at] ^ (1 << (rng() % 8)));
            else if (k % 3 == 1)
                data.resize(at);
            else
                data.erase(at, 1 + rng() % 4);
            int damaged_read = 0;
            expect_engine_pixels(ctx, fax_image(ctx, data, f.w, f.h, f.black_is_1, nullptr).get(), damaged_read);
        }
    }
    EXPECT_GE(read, static_cast<int>(pictures.size()) * 6);
}

// The samples of PNG bytes, with the size, as the engine decodes them.
std::string png_samples(detail::Context& ctx, const std::string& png, int& w, int& h) {
    const detail::PixmapHandle pix = testing::engine_pixmap(ctx, testing::engine_image(ctx, png).get());
    w = pix->w;
    h = pix->h;
    std::string out;
    for (int y = 0; y < pix->h; ++y)
        out.append(reinterpret_cast<const char*>(pix->samples) + static_cast<std::ptrdiff_t>(y) * pix->stride,
                   static_cast<size_t>(pix->w) * pix->n);
    return out;
}

TEST(FaxPixels, PlacedScansWrittenFromRunsKeepTheRedrawsPixels) {
    QAVO_REQUIRE_CORPUS();
    const std::vector<CorpusFax> pictures = corpus_group4(6);
    ASSERT_GE(pictures.size(), 3u);
    detail::Context ctx;
    int from_runs = 0;
    for (const CorpusFax& f : pictures) {
        detail::ImageHandle image = fax_image(ctx, f.data, f.w, f.h, f.black_is_1, nullptr);
        std::optional<detail::FaxPicture> picture = detail::read_fax_picture(ctx, image.get());
        ASSERT_TRUE(picture);
        const detail::PixmapHandle pix = picture->pixmap(ctx, fz_device_gray(ctx));
        // As stored, a hair wider or taller (drawn a column or row past the source), both, then
        // resampled: wider by a pixel, mirrored, turned, scaled (these go to the redraw).
        const double w = f.w, h = f.h;
        const std::vector<std::vector<double>> placements = {
            {w, 0, 0, h, 0, 0},          {w + 1e-4, 0, 0, h, 0, 0}, {w, 0, 0, h + 1e-4, 0, 0},
            {w + 1e-4, 0, 0, h + 1e-4, 0, 0}, {w + 1, 0, 0, h, 0, 0}, {-w, 0, 0, h, 0, 0},
            {0, h, -w, 0, 0, 0},         {w / 2, 0, 0, h / 3, 0, 0},
        };
        for (const std::vector<double>& t : placements) {
            SCOPED_TRACE(::testing::PrintToString(t));
            const std::string redrawn = redraw_pixmap_as_png(ctx, pix.get(), t);
            std::optional<std::string> runs = fax_picture_png(ctx, *picture, &t);
            if (!runs) continue;
            ++from_runs;
            int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
            const std::string a = png_samples(ctx, redrawn, w1, h1), b = png_samples(ctx, *runs, w2, h2);
            ASSERT_EQ(w1, w2);
            ASSERT_EQ(h1, h2);
            ASSERT_TRUE(a == b);
        }
        std::optional<std::string> as_stored = fax_picture_png(ctx, *picture, nullptr);
        ASSERT_TRUE(as_stored);
        int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
        EXPECT_TRUE(png_samples(ctx, detail::pixmap_to_png(ctx, pix.get()), w1, h1) == png_samples(ctx, *as_stored, w2, h2));
    }
    EXPECT_EQ(from_runs, static_cast<int>(pictures.size()) * 4);
}

}  // namespace
}  // namespace qavo_vodoziv::loader::pdf
