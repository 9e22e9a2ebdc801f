// Pages rendered into RGB pixmaps within the pixel limit, and pixmaps written as PNG (straight
// colour, gray or RGB), whole or row by row in place.
#include "qavo_vodoziv/loader/pdf/detail/mupdf_render.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "qavo_vodoziv/loader/pdf/detail/mupdf_call.hpp"
#include "qavo_vodoziv/loader/pdf/detail/mupdf_context.hpp"
#include "qavo_vodoziv/loader/pdf/detail/mupdf_document.hpp"
#include "qavo_vodoziv/utils/png_writer.hpp"

namespace qavo_vodoziv::loader::pdf::detail {

PixmapHandle render_page(fz_context* ctx, fz_page* page, fz_matrix ctm) {
    const fz_rect bounds = call(ctx, [&] { return fz_bound_page(ctx, page); });
    const fz_irect area = fz_round_rect(fz_transform_rect(bounds, ctm));
    const double w = static_cast<double>(area.x1) - area.x0, h = static_cast<double>(area.y1) - area.y0;
    const LoadOptions& o = options_of(ctx);
    if (w * h > static_cast<double>(o.limits.max_pixels))
        throw_limit(o.source,
                    "the image of page " + std::to_string(page->number + 1) + " would have " +
                        std::to_string(static_cast<long long>(w)) + " x " + std::to_string(static_cast<long long>(h)) +
                        " pixels",
                    "max_pixels", o.limits.max_pixels);
    // The rasteriser takes a picture decoded earlier in this context, at a finer scale, in place
    // of decoding it at the scale this page draws it (which its kept copy then resamples to
    // other pixels): what earlier pages of the context drew would show in this page's image. The
    // page is drawn from an empty store of decoded resources.
    call(ctx, [&] { fz_empty_store(ctx); });
    PixmapHandle pix(ctx, call(ctx, [&] {
                         return fz_new_pixmap_with_bbox(ctx, fz_device_rgb(ctx), area, nullptr, 0);
                     }));
    call(ctx, [&] { fz_clear_pixmap_with_value(ctx, pix.get(), 0xFF); });
    DeviceHandle dev(ctx, call(ctx, [&] { return fz_new_draw_device(ctx, ctm, pix.get()); }));
    run_page_bounded(ctx, page, dev.get(), fz_identity, /*raster=*/true);
    call(ctx, [&] { fz_close_device(ctx, dev.get()); });
    return pix;
}

std::string buffer_bytes(fz_context* ctx, fz_buffer* buf) {
    unsigned char* data = nullptr;
    size_t len = fz_buffer_storage(ctx, buf, &data);
    return std::string(reinterpret_cast<const char*>(data), len);
}

namespace {

// PNG bytes of the given rows; the writer's failures (libpng's want of memory) are MuPDF
// errors here, which the loaders answer.
std::string encode_png(const std::vector<const unsigned char*>& rows, int w, int n, bool alpha) {
    try {
        return qavo_vodoziv::utils::encode_png_rows(rows, w, n, alpha);
    } catch (const qavo_vodoziv::utils::PngWriteError& e) {
        throw MuPdfError(e.what());
    }
}

std::string encode_png(const unsigned char* samples, std::ptrdiff_t stride, int w, int h, int n, bool alpha) {
    std::vector<const unsigned char*> rows(static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) rows[static_cast<size_t>(y)] = samples + static_cast<std::ptrdiff_t>(y) * stride;
    return encode_png(rows, w, n, alpha);
}

/// Whether PNG takes the pixmap's samples as they are: gray or RGB without alpha.
bool encodes_directly(fz_context* ctx, const fz_pixmap* pix) {
    fz_colorspace* cs = pix->colorspace;
    const int colors = pix->n - pix->alpha;
    return !pix->alpha && cs && (fz_colorspace_is_gray(ctx, cs) || fz_colorspace_is_rgb(ctx, cs)) &&
           (colors == 1 || colors == 3);
}

}  // namespace

std::string pixmap_to_png(fz_context* ctx, fz_pixmap* pix) {
    PixmapHandle converted;
    fz_colorspace* cs = pix->colorspace;
    const int colors = pix->n - pix->alpha;
    if (!cs || !(fz_colorspace_is_gray(ctx, cs) || fz_colorspace_is_rgb(ctx, cs)) ||
        (colors != 1 && colors != 3)) {
        converted = PixmapHandle(ctx, call(ctx, [&] {
                                     return fz_convert_pixmap(ctx, pix, fz_device_rgb(ctx), nullptr,
                                                              nullptr, fz_default_color_params, 1);
                                 }));
        pix = converted.get();
    }
    const int w = pix->w, h = pix->h, n = pix->n;
    if (!pix->alpha) return encode_png(pix->samples, pix->stride, w, h, n, false);
    // pixmaps hold premultiplied colour; PNG holds it straight
    std::string straight(static_cast<size_t>(w) * n * h, '\0');
    auto* dst = reinterpret_cast<unsigned char*>(straight.data());
    for (int y = 0; y < h; ++y) {
        const unsigned char* s = pix->samples + static_cast<std::ptrdiff_t>(y) * pix->stride;
        unsigned char* d = dst + static_cast<std::ptrdiff_t>(y) * w * n;
        for (int x = 0; x < w; ++x, s += n, d += n) {
            const int a = s[n - 1];
            if (a == 255) {  // opaque: the colour as it is, which the division below also gives
                std::memcpy(d, s, static_cast<size_t>(n));
                continue;
            }
            for (int k = 0; k < n - 1; ++k)
                d[k] = a == 0 ? 0 : static_cast<unsigned char>(std::min(255, (s[k] * 255 + a / 2) / a));
            d[n - 1] = static_cast<unsigned char>(a);
        }
    }
    return encode_png(dst, static_cast<std::ptrdiff_t>(w) * n, w, h, n, true);
}

std::optional<PixmapHandle> pixmap_as_png_stores(fz_context* ctx, fz_pixmap* pix) {
    if (pix->w <= 0 || pix->h <= 0 || pix->s != 0 || pix->colorspace == nullptr) return std::nullopt;
    PixmapHandle converted;
    if (pix->colorspace != fz_device_gray(ctx) && pix->colorspace != fz_device_rgb(ctx)) {
        converted = PixmapHandle(ctx, call(ctx, [&] {
                                     return fz_convert_pixmap(ctx, pix, fz_device_rgb(ctx), nullptr, nullptr,
                                                              fz_default_color_params, 1);
                                 }));
        pix = converted.get();
    }
    if (pix->s != 0 || pix->n - pix->alpha != (pix->colorspace == fz_device_gray(ctx) ? 1 : 3)) return std::nullopt;
    if (!pix->alpha && converted) return converted;
    // A pixmap of our own (the decoded one may be the engine's cached copy), filled row by row.
    PixmapHandle out(ctx, call(ctx, [&] {
                         return fz_new_pixmap(ctx, pix->colorspace, pix->w, pix->h, nullptr, pix->alpha);
                     }));
    const int n = pix->n;
    const size_t row_bytes = static_cast<size_t>(pix->w) * n;
    for (int y = 0; y < pix->h; ++y) {
        const unsigned char* s = pix->samples + static_cast<std::ptrdiff_t>(y) * pix->stride;
        unsigned char* d = out->samples + static_cast<std::ptrdiff_t>(y) * out->stride;
        if (!pix->alpha) {
            std::memcpy(d, s, row_bytes);
            continue;
        }
        for (int x = 0; x < pix->w; ++x, s += n, d += n) {
            const int a = s[n - 1];
            const int inverse = a != 0 ? 256 * 255 / a : 0;
            for (int k = 0; k < n - 1; ++k) d[k] = static_cast<unsigned char>((s[k] * inverse + 128) >> 8);
            d[n - 1] = static_cast<unsigned char>(a);
        }
    }
    return out;
}

void premultiply_as_png_reader(fz_pixmap* pix) {
    if (!pix->alpha) return;
    const int n = pix->n;
    for (int y = 0; y < pix->h; ++y) {
        unsigned char* s = pix->samples + static_cast<std::ptrdiff_t>(y) * pix->stride;
        for (int x = 0; x < pix->w; ++x, s += n) {
            const int a = s[n - 1];
            for (int k = 0; k < n - 1; ++k) s[k] = static_cast<unsigned char>(fz_mul255(s[k], a));
        }
    }
}

std::string straight_pixmap_to_png(fz_pixmap* pix) {
    return encode_png(pix->samples, pix->stride, pix->w, pix->h, pix->n, pix->alpha != 0);
}

std::optional<std::string> pixmap_rows_to_png(fz_context* ctx, const fz_pixmap* pix, int first_column, int width,
                                              const std::vector<int>& rows) {
    if (!encodes_directly(ctx, pix) || first_column < 0 || width <= 0 || first_column + width > pix->w) return std::nullopt;
    const int n = pix->n;
    const std::vector<unsigned char> blank(static_cast<size_t>(width) * n, 0);
    std::vector<const unsigned char*> lines;
    lines.reserve(rows.size());
    for (int sy : rows) {
        if (sy >= pix->h) return std::nullopt;
        lines.push_back(sy < 0 ? blank.data()
                               : pix->samples + static_cast<std::ptrdiff_t>(sy) * pix->stride +
                                     static_cast<std::ptrdiff_t>(first_column) * n);
    }
    return encode_png(lines, width, n, false);
}

}  // namespace qavo_vodoziv::loader::pdf::detail
