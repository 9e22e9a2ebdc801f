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

extern "C" int __real_fz_glyph_entirely_outside_box(fz_context* ctx, fz_matrix* ctm, fz_text_span* span,
                                                    fz_text_item* item, fz_rect* box);
extern "C" int __wrap_fz_glyph_entirely_outside_box(fz_context* ctx, fz_matrix* ctm, fz_text_span* span,
                                                    fz_text_item* item, fz_rect* box);

namespace {

// Coordinates past this are MuPDF's infinite or empty boxes, or near enough to them to be
// left to MuPDF.
constexpr double kLarge = 1e15;

bool ordinary(double v) { return std::fabs(v) < kLarge; }  // false for not-a-number too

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
    const double values[] = {r.x0, r.y0, r.x1, r.y1, m.a, m.b, m.c, m.d, m.e, m.f, b.x0, b.y0, b.x1, b.y1};
    bool usual = r.x0 <= r.x1 && r.y0 <= r.y1;
    for (double v : values) usual = usual && ordinary(v);
    // MuPDF transforms a box by an upright or quarter-turned matrix through two corners, and
    // by any other through four; a matrix only nearly upright (a skew below a float's
    // precision) is left to it.
    const double scale = std::max(std::fabs(m.a), std::fabs(m.d)), skew = std::max(std::fabs(m.b), std::fabs(m.c));
    usual = usual && ((m.b == 0 && m.c == 0) || (skew >= 1e-6 && (scale >= 1e-6 || (m.a == 0 && m.d == 0))));
    if (!usual) return __real_fz_glyph_entirely_outside_box(ctx, ctm, span, item, box);
    // The box's corners transformed exactly enough (a float transform rounds each product and
    // sum, by at most a few parts in 10^7 of their size).
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY, size = 0;
    for (double x : {static_cast<double>(r.x0), static_cast<double>(r.x1)})
        for (double y : {static_cast<double>(r.y0), static_cast<double>(r.y1)}) {
            const double tx = x * m.a + y * m.c + m.e;
            const double ty = x * m.b + y * m.d + m.f;
            x0 = std::min(x0, tx);
            x1 = std::max(x1, tx);
            y0 = std::min(y0, ty);
            y1 = std::max(y1, ty);
            size = std::max({size, std::fabs(x * m.a) + std::fabs(y * m.c) + std::fabs(m.e),
                             std::fabs(x * m.b) + std::fabs(y * m.d) + std::fabs(m.f)});
        }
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
