// Pictures in an indexed colour space turned into their base space (see the CMakeLists): MuPDF
// looks each sample up one component at a time; here the palette is laid out once per
// picture as whole pixels, the same values.

#ifdef QAVO_WRAP_INDEXED_PIXELS

#include <mupdf/fitz.h>

#include <cstring>

#include "qavo_vodoziv/loader/pdf/detail/redirected.hpp"

// Plain C between MuPDF's calls: fz_new_pixmap_with_bbox may unwind through this frame.
extern "C" fz_pixmap* __wrap_fz_convert_indexed_pixmap_to_base(fz_context* ctx, const fz_pixmap* src) {
    const fz_colorspace* cs = src->colorspace;
    // Pictures without alpha or spot colours, of one, three or four base components; others as
    // MuPDF turns them.
    if (cs == nullptr || cs->type != FZ_COLORSPACE_INDEXED || src->alpha || src->s != 0 || src->n != 1 ||
        cs->u.indexed.base == nullptr || cs->u.indexed.lookup == nullptr || cs->u.indexed.high < 0)
        return __real_fz_convert_indexed_pixmap_to_base(ctx, src);
    fz_colorspace* base = cs->u.indexed.base;
    const int n = base->n;
    if (n != 1 && n != 3 && n != 4) return __real_fz_convert_indexed_pixmap_to_base(ctx, src);
    const int high = cs->u.indexed.high;
    const unsigned char* lookup = cs->u.indexed.lookup;
    // Each sample value's pixel (a value above the highest index reads the highest entry).
    unsigned char palette[256 * 4];
    for (int v = 0; v < 256; ++v) std::memcpy(palette + v * n, lookup + (v < high ? v : high) * n, static_cast<size_t>(n));
    fz_pixmap* dst = fz_new_pixmap_with_bbox(ctx, base, fz_pixmap_bbox(ctx, src), src->seps, 0);
    for (int y = 0; y < src->h; ++y) {
        const unsigned char* s = src->samples + static_cast<ptrdiff_t>(y) * src->stride;
        unsigned char* d = dst->samples + static_cast<ptrdiff_t>(y) * dst->stride;
        switch (n) {
            case 1:
                for (int x = 0; x < src->w; ++x) d[x] = palette[s[x]];
                break;
            case 3:
                for (int x = 0; x < src->w; ++x, d += 3) std::memcpy(d, palette + s[x] * 3, 3);
                break;
            default:
                for (int x = 0; x < src->w; ++x, d += 4) std::memcpy(d, palette + s[x] * 4, 4);
                break;
        }
    }
    if (src->flags & FZ_PIXMAP_FLAG_INTERPOLATE)
        dst->flags |= FZ_PIXMAP_FLAG_INTERPOLATE;
    else
        dst->flags &= ~FZ_PIXMAP_FLAG_INTERPOLATE;
    return dst;
}

#endif  // QAVO_WRAP_INDEXED_PIXELS
