// Redraws an embedded picture the way its page places it (affine, bicubic), as PNG.
#include <algorithm>
#include <cmath>
#include <optional>
#include <cstring>
#include <vector>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/loader/pdf/detail/bicubic_rows.hpp"
#include "qavo_vodoziv/loader/pdf/detail/fax_pixels.hpp"
#include "qavo_vodoziv/loader/pdf/detail/jpeg_pixels.hpp"
#include "qavo_vodoziv/loader/pdf/detail/mupdf.hpp"
#include "qavo_vodoziv/loader/pdf/pymupdf_utils.hpp"
#include "qavo_vodoziv/utils/image_utils.hpp"
#include "qavo_vodoziv/utils/png_writer.hpp"
#include "support/system/parallel.hpp"

namespace qavo_vodoziv::loader::pdf {

using detail::call;

namespace {

// Image bytes as handed to the decoder: a PNG goes through the shared repair (zTXt chunk
// removal); other formats (JPEG 2000, JBIG2, ...) go to the decoder as they are, since the
// shared check only knows how to decode PNG and JPEG.
std::string prepare_image_bytes(const std::string& bytes) {
    if (bytes.compare(0, utils::PNG_SIGNATURE.size(), utils::PNG_SIGNATURE) != 0) return bytes;
    try {
        return utils::prepare_image_bytes_for_pil(bytes);
    } catch (const qavo::support::Error&) {
        return bytes;  // the decoder below gives the error its own words, or manages anyway
    }
}


}  // namespace

void check_image_pixels(fz_context* ctx, const fz_image* image) {
    const detail::LoadOptions& o = detail::options_of(ctx);
    if (static_cast<double>(image->w) * image->h <= static_cast<double>(o.limits.max_pixels)) return;
    const auto* owner = static_cast<const detail::Context*>(fz_user_context(ctx));
    const std::string where = owner && owner->page() >= 0 ? " on page " + std::to_string(owner->page() + 1) : "";
    throw_limit(o.source,
                "an image" + where + " of " + std::to_string(image->w) + " x " + std::to_string(image->h) + " pixels",
                "max_pixels", o.limits.max_pixels);
}

namespace {

detail::PixmapHandle decode(fz_context* ctx, const std::string& bytes) {
    detail::BufferHandle buf(ctx, call(ctx, [&] {
                                 return fz_new_buffer_from_copied_data(
                                     ctx, reinterpret_cast<const unsigned char*>(bytes.data()),
                                     bytes.size());
                             }));
    detail::ImageHandle img(ctx, call(ctx, [&] { return fz_new_image_from_buffer(ctx, buf.get()); }));
    check_image_pixels(ctx, img.get());
    std::optional<detail::PixmapHandle> jpeg = detail::decode_jpeg_as_mupdf(ctx, img.get(), bytes);
    detail::PixmapHandle pix = jpeg ? std::move(*jpeg) : detail::PixmapHandle(ctx, call(ctx, [&] {
                                   return fz_get_pixmap_from_image(ctx, img.get(), nullptr, nullptr, nullptr, nullptr);
                               }));
    fz_colorspace* cs = pix->colorspace;
    const bool gray_or_rgb = cs && (fz_colorspace_is_gray(ctx, cs) || fz_colorspace_is_rgb(ctx, cs));
    if (!gray_or_rgb) {
        // CMYK and other spaces become RGB (alpha kept)
        detail::PixmapHandle rgb(ctx, call(ctx, [&] {
                                     return fz_convert_pixmap(ctx, pix.get(), fz_device_rgb(ctx),
                                                              nullptr, nullptr,
                                                              fz_default_color_params, 1);
                                 }));
        return rgb;
    }
    return pix;
}

}  // namespace

namespace detail {

// Affine resampling with a bicubic kernel: output pixel centre (X + .5, Y + .5) reads the
// source at (c0 X' + c1 Y' + c2, c3 X' + c4 Y' + c5). Positions outside the source stay 0.
void affine_bicubic_general(const fz_pixmap* src, fz_pixmap* dst, const double c[6]) {
    const int n = src->n;
    const int sw = src->w, sh = src->h;
    const unsigned char* in = src->samples;
    const std::ptrdiff_t sstride = src->stride;
    unsigned char* out = dst->samples;
    auto xclip = [&](int x) { return x < 0 ? 0 : (x < sw ? x : sw - 1); };
    auto yclip = [&](int y) { return y < 0 ? 0 : (y < sh ? y : sh - 1); };
    std::memset(out, 0, static_cast<size_t>(dst->stride) * dst->h);
    for (int y = 0; y < dst->h; ++y) {
        unsigned char* row = out + static_cast<std::ptrdiff_t>(y) * dst->stride;
        for (int x = 0; x < dst->w; ++x) {
            double xin = c[0] * (x + 0.5) + c[1] * (y + 0.5) + c[2];
            double yin = c[3] * (x + 0.5) + c[4] * (y + 0.5) + c[5];
            if (xin < 0.0 || xin >= sw || yin < 0.0 || yin >= sh) continue;
            xin -= 0.5;
            yin -= 0.5;
            int ix = static_cast<int>(std::floor(xin));
            int iy = static_cast<int>(std::floor(yin));
            const double dx = xin - ix, dy = yin - iy;
            --ix;
            --iy;
            const int x0 = xclip(ix) * n, x1 = xclip(ix + 1) * n, x2 = xclip(ix + 2) * n,
                      x3 = xclip(ix + 3) * n;
            for (int b = 0; b < n; ++b) {
                auto row_value = [&](int yy) {
                    const unsigned char* r = in + yclip(yy) * sstride + b;
                    return cubic(r[x0], r[x1], r[x2], r[x3], dx);
                };
                const double v1 = row_value(iy);
                const double v2 = (iy + 1 >= 0 && iy + 1 < sh) ? row_value(iy + 1) : v1;
                const double v3 = (iy + 2 >= 0 && iy + 2 < sh) ? row_value(iy + 2) : v2;
                const double v4 = (iy + 3 >= 0 && iy + 3 < sh) ? row_value(iy + 3) : v3;
                row[x * n + b] = sample_of(cubic(v1, v2, v3, v4, dy));
            }
        }
    }
}

// Samples of a redraw worth a thread of their own.
constexpr size_t kRedrawSamplesPerThread = size_t{256} << 10;

// The same for a placement that neither rotates nor shears (c1 = c3 = 0): a sample's column
// depends on x alone and its row on y alone, so each source row is interpolated along x once
// for all the output rows that read it, with the very operations of the general form, and
// the output is the same to the bit. Where the kernel reads at a pixel centre (a fraction of
// 0) it answers that pixel, v2 + 0 * (...): the sample is taken as it is, and an output row
// read at a source row's centre needs that source row alone. Placements that read one axis at
// pixel centres (most pictures are drawn one pixel wider or taller than stored) interpolate
// along the other axis alone, straight from the source's samples to the output's.
void affine_bicubic_upright(const fz_pixmap* src, fz_pixmap* dst, const double c[6], Kernel kernel) {
    const int n = src->n;
    const int sw = src->w, sh = src->h;
    const unsigned char* in = src->samples;
    const std::ptrdiff_t sstride = src->stride;
    auto xclip = [&](int x) { return x < 0 ? 0 : (x < sw ? x : sw - 1); };
    auto yclip = [&](int y) { return y < 0 ? 0 : (y < sh ? y : sh - 1); };
    // Per output column: the fraction and the four columns read. The columns inside the source
    // are one run [first, last), since the position read moves one way along the row.
    std::vector<BicubicColumn> columns(static_cast<size_t>(dst->w));
    int first = dst->w, last = 0;
    for (int x = 0; x < dst->w; ++x) {
        BicubicColumn& col = columns[static_cast<size_t>(x)];
        double xin = c[0] * (x + 0.5) + c[2];
        if (!(xin < 0.0 || xin >= sw)) {
            first = std::min(first, x);
            last = std::max(last, x + 1);
        }
        xin -= 0.5;
        int ix = static_cast<int>(std::floor(xin));
        col.d = xin - ix;
        --ix;
        col.left = ix;
        for (int k = 0; k < 4; ++k) col.x[k] = xclip(ix + k) * n;
    }
    if (first >= last) {
        std::memset(dst->samples, 0, static_cast<size_t>(dst->stride) * dst->h);
        return;
    }
    // Per output row inside the source: the first of the four rows read (before clipping) and
    // the fraction.
    struct RowRead {
        int y, iy;
        double d;
    };
    std::vector<RowRead> reads;
    bool rows_centred = true;  // every row inside is read at a source row's centre
    for (int y = 0; y < dst->h; ++y) {
        double yin = c[4] * (y + 0.5) + c[5];
        if (yin < 0.0 || yin >= sh) continue;
        yin -= 0.5;
        const int iy = static_cast<int>(std::floor(yin));
        reads.push_back(RowRead{y, iy - 1, yin - iy});
        rows_centred = rows_centred && yin == iy;
    }
    // Positions outside the source stay 0: rows not read, and the columns beside [first, last)
    // of those read (the rest of which is written below).
    {
        size_t r = 0;
        for (int y = 0; y < dst->h; ++y) {
            unsigned char* row = dst->samples + static_cast<std::ptrdiff_t>(y) * dst->stride;
            if (r < reads.size() && reads[r].y == y) {
                ++r;
                std::memset(row, 0, static_cast<size_t>(first) * n);
                const size_t written = static_cast<size_t>(last) * n;
                std::memset(row + written, 0, static_cast<size_t>(dst->stride) - written);
            } else {
                std::memset(row, 0, static_cast<size_t>(dst->stride));
            }
        }
    }
    // The rows of source row iy + k of a read, a row past the source repeating the one before it.
    auto source_rows = [&](int iy, const unsigned char* r[4]) {
        r[0] = in + yclip(iy) * sstride;
        for (int k = 1; k < 4; ++k) r[k] = (iy + k >= 0 && iy + k < sh) ? in + (iy + k) * sstride : r[k - 1];
    };
    const size_t from = static_cast<size_t>(first) * n, to = static_cast<size_t>(last) * n;
    bool centred = true;  // every column inside is read at a pixel centre, next to the one before
    for (int x = first; x < last && centred; ++x)
        centred = columns[static_cast<size_t>(x)].d == 0.0 &&
                  columns[static_cast<size_t>(x)].x[1] == columns[static_cast<size_t>(first)].x[1] + (x - first) * n;
    // Rows of a large picture read along one axis alone are shared out among the process's
    // threads, in blocks.
    const size_t blocks = qavo::support::parallel::threads_for(reads.size() * (to - from), kRedrawSamplesPerThread, 8);
    if (centred) {
        // Along y alone, from the source's samples at the columns read.
        const size_t at = static_cast<size_t>(columns[static_cast<size_t>(first)].x[1]);
        qavo::support::parallel::for_each_block(reads.size(), blocks, [&](size_t r0, size_t r1, size_t) {
            for (size_t r = r0; r < r1; ++r) {
                const RowRead& read = reads[r];
                unsigned char* row = dst->samples + static_cast<std::ptrdiff_t>(read.y) * dst->stride + from;
                if (read.d == 0.0) {
                    std::memcpy(row, in + yclip(read.iy + 1) * sstride + at, to - from);
                    continue;
                }
                const unsigned char* rows[4];
                source_rows(read.iy, rows);
                bicubic_down(rows[0] + at, rows[1] + at, rows[2] + at, rows[3] + at, read.d, row, to - from, kernel);
            }
        });
        return;
    }
    if (rows_centred) {
        // Along x alone, from the source row each output row reads at its centre.
        qavo::support::parallel::for_each_block(reads.size(), blocks, [&](size_t r0, size_t r1, size_t) {
            BicubicAcross across(columns, first, last, sw, n, kernel);
            for (size_t r = r0; r < r1; ++r)
                across.run(in + yclip(reads[r].iy + 1) * sstride,
                           dst->samples + static_cast<std::ptrdiff_t>(reads[r].y) * dst->stride);
        });
        return;
    }
    BicubicAcross across(columns, first, last, sw, n, kernel);
    // Source rows interpolated along x, kept in a few slots: consecutive output rows read
    // neighbouring source rows.
    constexpr int kSlots = 8;
    const size_t row_values = static_cast<size_t>(dst->w) * n;
    // Each slot has a spare value at its end, which the vector forms may write past the last column.
    const size_t slot_size = row_values + 1;
    std::vector<double> slots(slot_size * kSlots);
    int slot_row[kSlots];
    std::fill(slot_row, slot_row + kSlots, -1);
    auto interpolated = [&](int yy) -> const double* {
        const int row = yclip(yy);
        double* out = slots.data() + static_cast<size_t>(row % kSlots) * slot_size;
        if (slot_row[row % kSlots] == row) return out;
        across.run(in + row * sstride, out);
        slot_row[row % kSlots] = row;
        return out;
    };
    for (const RowRead& read : reads) {
        unsigned char* row = dst->samples + static_cast<std::ptrdiff_t>(read.y) * dst->stride;
        const int iy = read.iy;
        if (read.d == 0.0) {
            // Read at the centre of source row iy + 1 (the first or last row repeats past the
            // edge, as below).
            const double* h2 = interpolated(iy + 1);
            for (size_t k = from; k < to; ++k) row[k] = sample_of(h2[k]);
            continue;
        }
        // As in the general form: a row past the source repeats the one before it.
        const double* h1 = interpolated(iy);
        const double* h2 = (iy + 1 >= 0 && iy + 1 < sh) ? interpolated(iy + 1) : h1;
        const double* h3 = (iy + 2 >= 0 && iy + 2 < sh) ? interpolated(iy + 2) : h2;
        const double* h4 = (iy + 3 >= 0 && iy + 3 < sh) ? interpolated(iy + 3) : h3;
        // The slots read stay put: four rows at most, in distinct slots of eight.
        bicubic_down(h1, h2, h3, h4, read.d, row, from, to, kernel);
    }
}

}  // namespace detail

namespace {

void affine_bicubic(const fz_pixmap* src, fz_pixmap* dst, const double c[6]) {
    if (c[1] == 0.0 && c[3] == 0.0)
        detail::affine_bicubic_upright(src, dst, c);
    else
        detail::affine_bicubic_general(src, dst, c);
}

// Source pixel index read by each output position along one axis when the placement maps
// pixel centres onto pixel centres (scale +-1, whole-pixel shift): -1 outside the source.
// Empty when some position falls between pixels. Placements at nearly the image's own
// density drift by a few thousandths of a pixel over the whole image; such samples count
// as centred (the kernel would move the value by less than one level in most cases).
constexpr double kGridTolerance = 5e-3;

std::vector<int> grid_indices(int out_len, int src_len, double scale, double offset) {
    std::vector<int> idx(static_cast<size_t>(out_len));
    for (int i = 0; i < out_len; ++i) {
        const double pos = scale * (i + 0.5) + offset;
        const double fl = std::floor(pos);
        if (std::fabs(pos - fl - 0.5) > kGridTolerance) return {};
        idx[static_cast<size_t>(i)] = (pos < 0.0 || pos >= src_len) ? -1 : static_cast<int>(fl);
    }
    return idx;
}

// The columns (or rows) that a placement reads on the grid when it reads each source pixel
// at its own place: the redraw is the source itself.
bool identity_indices(const std::vector<int>& idx, int src_len) {
    if (idx.size() != static_cast<size_t>(src_len)) return false;
    for (size_t i = 0; i < idx.size(); ++i)
        if (idx[i] != static_cast<int>(i)) return false;
    return true;
}

// The source column and row each output position reads when a placement moves pixels on the
// grid only (no turn or shear, a scale of +-1 up to the drift `grid_indices` tolerates, whole
// pixel shifts): -1 outside the source. Nothing for any other placement.
struct GridReads {
    std::vector<int> xs, ys;
};

std::optional<GridReads> grid_reads(int src_w, int src_h, int out_w, int out_h, const double c[6]) {
    constexpr double kEps = 1e-9;
    if (std::fabs(c[1]) > kEps || std::fabs(c[3]) > kEps) return std::nullopt;
    if (std::fabs(std::fabs(c[0]) - 1) > 1e-3 || std::fabs(std::fabs(c[4]) - 1) > 1e-3) return std::nullopt;
    GridReads reads{grid_indices(out_w, src_w, c[0], c[2]), grid_indices(out_h, src_h, c[4], c[5])};
    if (reads.xs.empty() || reads.ys.empty()) return std::nullopt;
    return reads;
}

// Output columns that read one span of the source: `lead` columns outside it, then `inside`
// source columns from `first` on, one after another, then `after` columns outside it again.
struct ColumnSpan {
    int lead = 0, first = 0, inside = 0, after = 0;
};

std::optional<ColumnSpan> column_span(const std::vector<int>& xs) {
    ColumnSpan span;
    size_t x = 0;
    while (x < xs.size() && xs[x] < 0) ++x;
    span.lead = static_cast<int>(x);
    span.first = x < xs.size() ? xs[x] : 0;
    while (x < xs.size() && xs[x] == span.first + static_cast<int>(x) - span.lead) ++x;
    span.inside = static_cast<int>(x) - span.lead;
    while (x < xs.size() && xs[x] < 0) ++x;
    if (x != xs.size()) return std::nullopt;
    span.after = static_cast<int>(xs.size()) - span.lead - span.inside;
    return span;
}

// True when the placement keeps every pixel where it is, up to the rounding noise that
// `grid_indices` tolerates: the bicubic redraw would copy the image unchanged.
bool same_on_grid(const fz_pixmap* src, int out_w, int out_h, const double c[6]) {
    if (out_w != src->w || out_h != src->h || c[0] <= 0 || c[4] <= 0) return false;
    const std::optional<GridReads> reads = grid_reads(src->w, src->h, out_w, out_h, c);
    return reads && identity_indices(reads->xs, src->w) && identity_indices(reads->ys, src->h);
}

// The bicubic redraw for placements that only mirror or shift whole pixels: every sample
// lands on a pixel centre, where the kernel reads that pixel alone, so pixels are copied.
/// Where a placement on the grid reads each output row when every row is one run of source
/// pixels from the same column on (`copy_on_grid` would copy whole rows): the redraw is then
/// those source rows (-1 for a blank one), and nothing need be copied.
struct RowPlacement {
    int first_column;
    std::vector<int> rows;
};

std::optional<RowPlacement> rows_on_grid(const fz_pixmap* src, int out_w, int out_h, const double c[6]) {
    std::optional<GridReads> reads = grid_reads(src->w, src->h, out_w, out_h, c);
    if (!reads) return std::nullopt;
    const std::optional<ColumnSpan> span = column_span(reads->xs);
    if (!span || span->lead != 0 || span->after != 0) return std::nullopt;
    return RowPlacement{span->first, std::move(reads->ys)};
}

bool copy_on_grid(const fz_pixmap* src, fz_pixmap* dst, const double c[6]) {
    const std::optional<GridReads> reads = grid_reads(src->w, src->h, dst->w, dst->h, c);
    if (!reads) return false;
    const std::vector<int>& xs = reads->xs;
    const std::vector<int>& ys = reads->ys;
    // The columns as runs: consecutive source pixels are copied together, positions outside
    // the source cleared.
    struct Run {
        int x, sx, len;  // sx < 0: outside the source
    };
    std::vector<Run> runs;
    for (int x = 0; x < dst->w; ++x) {
        const int sx = xs[static_cast<size_t>(x)];
        if (!runs.empty()) {
            Run& last = runs.back();
            const bool follows = sx < 0 ? last.sx < 0 : (last.sx >= 0 && sx == last.sx + last.len);
            if (follows) {
                ++last.len;
                continue;
            }
        }
        runs.push_back(Run{x, sx, 1});
    }
    const int n = src->n;
    for (int y = 0; y < dst->h; ++y) {
        unsigned char* row = dst->samples + static_cast<std::ptrdiff_t>(y) * dst->stride;
        const int sy = ys[static_cast<size_t>(y)];
        if (sy < 0) {
            std::memset(row, 0, static_cast<size_t>(dst->w) * n);
            continue;
        }
        const unsigned char* srow = src->samples + static_cast<std::ptrdiff_t>(sy) * src->stride;
        for (const Run& r : runs) {
            if (r.sx < 0)
                std::memset(row + static_cast<std::ptrdiff_t>(r.x) * n, 0, static_cast<size_t>(r.len) * n);
            else
                std::memcpy(row + static_cast<std::ptrdiff_t>(r.x) * n, srow + static_cast<std::ptrdiff_t>(r.sx) * n,
                            static_cast<size_t>(r.len) * n);
        }
    }
    return true;
}

}  // namespace

RedrawPlan plan_redraw(int width_px, int height_px, const std::vector<double>& transform) {
    RedrawPlan plan;
    plan.out_width = width_px;
    plan.out_height = height_px;
    const double a = transform[0], b = transform[1], c = transform[2], d = transform[3];
    const double width = width_px, height = height_px;
    const double determinant = a * d - b * c;
    const double scale_u = std::sqrt(a * a + b * b);
    const double scale_v = std::sqrt(c * c + d * d);
    if (std::fabs(determinant) < 1e-12 || scale_u == 0 || scale_v == 0) {
        plan.keep_pixels = true;
        return plan;
    }
    const double m00 = a / width, m01 = c / height, m10 = b / width, m11 = d / height;
    const double ppp = std::max(width / scale_u, height / scale_v);
    const double corners[4][2] = {{0, 0}, {width, 0}, {0, height}, {width, height}};
    double min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
    for (const auto& p : corners) {
        const double ox = (m00 * p[0] + m01 * p[1]) * ppp;
        const double oy = (m10 * p[0] + m11 * p[1]) * ppp;
        min_x = std::min(min_x, ox), max_x = std::max(max_x, ox);
        min_y = std::min(min_y, oy), max_y = std::max(max_y, oy);
    }
    const double out_w = std::max(1.0, std::ceil(max_x - min_x));
    const double out_h = std::max(1.0, std::ceil(max_y - min_y));
    if (out_w * out_h > static_cast<double>(kMaxRedrawPixels)) {
        plan.over_limit = true;
        plan.keep_pixels = true;
        plan.out_width = static_cast<int>(std::min(out_w, 2e9));
        plan.out_height = static_cast<int>(std::min(out_h, 2e9));
        return plan;
    }
    const double mdet = m00 * m11 - m01 * m10;
    const double i00 = m11 / mdet, i01 = -m01 / mdet, i10 = -m10 / mdet, i11 = m00 / mdet;
    const double bx = min_x / ppp, by = min_y / ppp;
    const double coeffs[6] = {i00 / ppp, i01 / ppp, i00 * bx + i01 * by,
                              i10 / ppp, i11 / ppp, i10 * bx + i11 * by};
    std::copy(coeffs, coeffs + 6, plan.coeffs);
    plan.out_width = static_cast<int>(out_w);
    plan.out_height = static_cast<int>(out_h);
    // An upright placement at the image's own density samples every source pixel at its
    // centre (up to rounding noise): the pixels come back unchanged.
    constexpr double kEps = 1e-9;
    plan.keep_pixels = std::fabs(coeffs[0] - 1) < kEps && std::fabs(coeffs[1]) < kEps &&
                       std::fabs(coeffs[3]) < kEps && std::fabs(coeffs[4] - 1) < kEps &&
                       std::fabs(coeffs[2]) < 1e-6 && std::fabs(coeffs[5]) < 1e-6 &&
                       plan.out_width == width_px && plan.out_height == height_px;
    return plan;
}

std::string redraw_pixmap_as_png(fz_context* ctx, fz_pixmap* pix, const std::vector<double>& transform) {
    const RedrawPlan plan = plan_redraw(pix->w, pix->h, transform);
    if (plan.over_limit) {
        qavo::platform::qavo_core::LoggerManager()
            .get_logger("qavo_vodoziv.loader.pdf.pymupdf_utils")
            ->warningf("Image redraw of %d x %d pixels exceeds the limit; keeping the image unresampled",
                       {static_cast<long long>(plan.out_width), static_cast<long long>(plan.out_height)});
    }
    if (plan.keep_pixels || same_on_grid(pix, plan.out_width, plan.out_height, plan.coeffs))
        return detail::pixmap_to_png(ctx, pix);
    const detail::LoadOptions& o = detail::options_of(ctx);
    if (static_cast<double>(plan.out_width) * plan.out_height > static_cast<double>(o.limits.max_pixels))
        throw_limit(o.source,
                    "an image redrawn as the page places it would have " + std::to_string(plan.out_width) + " x " +
                        std::to_string(plan.out_height) + " pixels",
                    "max_pixels", o.limits.max_pixels);
    if (auto placed = rows_on_grid(pix, plan.out_width, plan.out_height, plan.coeffs))
        if (auto png = detail::pixmap_rows_to_png(ctx, pix, placed->first_column, plan.out_width, placed->rows))
            return std::move(*png);
    detail::PixmapHandle out(ctx, call(ctx, [&] {
                                 return fz_new_pixmap(ctx, pix->colorspace, plan.out_width,
                                                      plan.out_height, nullptr, pix->alpha);
                             }));
    if (!copy_on_grid(pix, out.get(), plan.coeffs)) affine_bicubic(pix, out.get(), plan.coeffs);
    return detail::pixmap_to_png(ctx, out.get());
}

std::optional<std::string> fax_picture_png(fz_context* ctx, const detail::FaxPicture& picture,
                                           const std::vector<double>* transform) {
    const int w = picture.w, h = picture.h;
    int out_w = w, out_h = h;
    // Output column x reads source column x - lead + first inside the span; output row y reads
    // source row rows[y], or none (-1).
    ColumnSpan span{0, 0, w, 0};
    std::vector<int> rows;
    const RedrawPlan plan = transform ? plan_redraw(w, h, *transform) : RedrawPlan{};
    if (plan.over_limit) return std::nullopt;
    if (transform == nullptr || plan.keep_pixels) {
        rows.resize(static_cast<size_t>(h));
        for (int y = 0; y < h; ++y) rows[static_cast<size_t>(y)] = y;
    } else {
        const detail::LoadOptions& o = detail::options_of(ctx);
        if (static_cast<double>(plan.out_width) * plan.out_height > static_cast<double>(o.limits.max_pixels))
            return std::nullopt;
        out_w = plan.out_width;
        out_h = plan.out_height;
        std::optional<GridReads> reads = grid_reads(w, h, out_w, out_h, plan.coeffs);
        if (!reads) return std::nullopt;
        const std::optional<ColumnSpan> columns = column_span(reads->xs);
        if (!columns) return std::nullopt;
        span = *columns;
        rows = std::move(reads->ys);
    }
    return utils::encode_png_gray_runs(out_w, out_h, [&](int y, utils::SampleRuns& runs) {
        const int sy = rows[static_cast<size_t>(y)];
        if (sy < 0) {
            runs.emplace_back(0, static_cast<std::uint32_t>(out_w));
            return;
        }
        if (span.lead > 0) runs.emplace_back(0, static_cast<std::uint32_t>(span.lead));
        if (span.inside > 0) picture.append_runs(sy, span.first, span.inside, runs);
        if (span.after > 0) runs.emplace_back(0, static_cast<std::uint32_t>(span.after));
    });
}

std::string fix_image_with_transform(fz_context* ctx, const std::string& image_bytes,
                                     const std::vector<double>& transform) {
    if (transform.size() != 6)
        throw qavo::support::ValueError("transform must hold six numbers, got " +
                                        std::to_string(transform.size()));
    detail::PixmapHandle pix;
    try {
        pix = decode(ctx, prepare_image_bytes(image_bytes));
    } catch (const detail::MuPdfError& e) {
        throw detail::MuPdfError("cannot identify image file (" + e.reason() + ")", detail::options_of(ctx).source);
    }
    return redraw_pixmap_as_png(ctx, pix.get(), transform);
}

std::string fix_image_with_transform(const std::string& image_bytes,
                                     const std::vector<double>& transform) {
    if (transform.size() != 6)
        throw qavo::support::ValueError("transform must hold six numbers, got " +
                                        std::to_string(transform.size()));
    detail::Context ctx;
    return fix_image_with_transform(ctx, image_bytes, transform);
}

}  // namespace qavo_vodoziv::loader::pdf
