// Whether a glyph lies wholly outside the page (see the CMakeLists). MuPDF's structured text
// asks this of every character shown: it bounds the glyph, moves the box to the glyph's
// origin, transforms it by the page's matrix (a general transform of four corners, each a call)
// and compares it with the page. Here the transform is made in doubles, and where every
// comparison is clear by far more than a float's rounding could change, that is the answer;
// a glyph near an edge, or any box or matrix out of the ordinary, is answered by MuPDF.

#ifdef QAVO_WRAP_GLYPH_OUTSIDE

#include <mupdf/fitz.h>

#include <algorithm>
#include <cmath>

#include "qavo_vodoziv/loader/pdf/detail/redirected.hpp"

namespace {

// Coordinates past this are MuPDF's infinite or empty boxes, or near enough to them to be
// left to MuPDF.
constexpr double kLarge = 1e15;

bool ordinary(float v) { return std::fabs(v) < kLarge; }  // false for not-a-number too

// -1 when a < b clearly, 1 when a > b clearly, 0 when too close to tell (by `tolerance`).
int compare(double a, double b, double tolerance) { return a < b - tolerance ? -1 : a > b + tolerance ? 1 : 0; }

}  // namespace

extern "C" int __wrap_fz_glyph_entirely_outside_box(fz_context* ctx, fz_matrix* ctm, fz_text_span* span,
                                                    fz_text_item* item, fz_rect* box) {
    // The glyph's box at its origin, as MuPDF makes it (in floats).
    fz_rect r = fz_bound_glyph(ctx, span->font, item->gid, span->trm);
    r.x0 += item->x;
    r.y0 += item->y;
    r.x1 += item->x;
    r.y1 += item->y;
    const fz_matrix m = *ctm;
    const fz_rect b = *box;
    const bool usual = r.x0 <= r.x1 && r.y0 <= r.y1 && ordinary(r.x0) && ordinary(r.y0) && ordinary(r.x1) &&
                       ordinary(r.y1) && ordinary(m.a) && ordinary(m.b) && ordinary(m.c) && ordinary(m.d) &&
                       ordinary(m.e) && ordinary(m.f) && ordinary(b.x0) && ordinary(b.y0) && ordinary(b.x1) &&
                       ordinary(b.y1);
    // MuPDF transforms a box by an upright or quarter-turned matrix through two corners, and
    // by any other through four; a matrix only nearly upright (a skew below a float's
    // precision) is left to it.
    const double scale = std::max(std::fabs(m.a), std::fabs(m.d)), skew = std::max(std::fabs(m.b), std::fabs(m.c));
    if (!usual || !((m.b == 0 && m.c == 0) || (skew >= 1e-6 && (scale >= 1e-6 || (m.a == 0 && m.d == 0)))))
        return __real_fz_glyph_entirely_outside_box(ctx, ctm, span, item, box);
    // The box's corners transformed exactly enough (a float transform rounds each product and
    // sum, by at most a few parts in 10^7 of their size): x a + y c + e is least, and most, with
    // each of its terms least, and most.
    const double ax0 = r.x0 * static_cast<double>(m.a), ax1 = r.x1 * static_cast<double>(m.a);
    const double cy0 = r.y0 * static_cast<double>(m.c), cy1 = r.y1 * static_cast<double>(m.c);
    const double bx0 = r.x0 * static_cast<double>(m.b), bx1 = r.x1 * static_cast<double>(m.b);
    const double dy0 = r.y0 * static_cast<double>(m.d), dy1 = r.y1 * static_cast<double>(m.d);
    const double x0 = m.e + std::min(ax0, ax1) + std::min(cy0, cy1), x1 = m.e + std::max(ax0, ax1) + std::max(cy0, cy1);
    const double y0 = m.f + std::min(bx0, bx1) + std::min(dy0, dy1), y1 = m.f + std::max(bx0, bx1) + std::max(dy0, dy1);
    const double size = std::fabs(m.e) + std::fabs(m.f) + std::max(std::fabs(ax0), std::fabs(ax1)) +
                        std::max(std::fabs(cy0), std::fabs(cy1)) + std::max(std::fabs(bx0), std::fabs(bx1)) +
                        std::max(std::fabs(dy0), std::fabs(dy1));
    const double tolerance = 1e-5 * (1 + size + std::fabs(b.x0) + std::fabs(b.y0) + std::fabs(b.x1) + std::fabs(b.y1));
    // Outside when the page's left edge is at or past the glyph's right, and so on.
    const int tests[] = {compare(b.x0, x1, tolerance), compare(b.y0, y1, tolerance), compare(x0, b.x1, tolerance),
                         compare(y0, b.y1, tolerance)};
    bool unclear = false;
    for (int t : tests) {
        if (t > 0) return 1;
        unclear = unclear || t == 0;
    }
    if (unclear) return __real_fz_glyph_entirely_outside_box(ctx, ctm, span, item, box);
    return 0;
}

#endif  // QAVO_WRAP_GLYPH_OUTSIDE
