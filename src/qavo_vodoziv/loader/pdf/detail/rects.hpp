// MuPDF's rectangle operations that the text dictionary makes for every character, inline:
// the same results as fz_union_rect, fz_contains_rect and fz_rect_from_quad (which the tests
// check, empty, infinite and not-a-number boxes included), without a call each.
#pragma once

#include <mupdf/fitz.h>

namespace qavo_vodoziv::loader::pdf::detail {

// A box whose corners are not crossed (nor not a number); one of no area is valid. An invalid
// box adds nothing to a union, contains nothing and lies in any valid box; an infinite box
// takes in every box in a union.
inline bool valid_rect(fz_rect r) { return r.x0 <= r.x1 && r.y0 <= r.y1; }

inline fz_rect union_rect(fz_rect a, fz_rect b) {
    if (!valid_rect(b)) return a;
    if (!valid_rect(a)) return b;
    if (fz_is_infinite_rect(a)) return a;
    if (fz_is_infinite_rect(b)) return b;
    if (a.x0 > b.x0) a.x0 = b.x0;
    if (a.y0 > b.y0) a.y0 = b.y0;
    if (a.x1 < b.x1) a.x1 = b.x1;
    if (a.y1 < b.y1) a.y1 = b.y1;
    return a;
}

inline int contains_rect(fz_rect a, fz_rect b) {
    if (!valid_rect(a)) return 0;
    if (!valid_rect(b)) return 1;
    return a.x0 <= b.x0 && a.y0 <= b.y0 && a.x1 >= b.x1 && a.y1 >= b.y1;
}

inline float min4(float a, float b, float c, float d) {
    const float ab = a < b ? a : b, cd = c < d ? c : d;
    return ab < cd ? ab : cd;
}
inline float max4(float a, float b, float c, float d) {
    const float ab = a > b ? a : b, cd = c > d ? c : d;
    return ab > cd ? ab : cd;
}

inline fz_rect rect_from_quad(fz_quad q) {
    fz_rect r;
    r.x0 = min4(q.ll.x, q.lr.x, q.ul.x, q.ur.x);
    r.y0 = min4(q.ll.y, q.lr.y, q.ul.y, q.ur.y);
    r.x1 = max4(q.ll.x, q.lr.x, q.ul.x, q.ur.x);
    r.y1 = max4(q.ll.y, q.lr.y, q.ul.y, q.ur.y);
    return r;
}

}  // namespace qavo_vodoziv::loader::pdf::detail
