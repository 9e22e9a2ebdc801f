// The paths of a page as drawn: sub-path operators and points walked into page coordinates,
// fill then stroke of one path folded together.
#include <algorithm>
#include <exception>
#include <initializer_list>
#include <utility>

#include "qavo_vodoziv/loader/pdf/detail/mupdf_call.hpp"
#include "qavo_vodoziv/loader/pdf/detail/page_content_device.hpp"

namespace qavo_vodoziv::loader::pdf::detail {

namespace {

// `fz_walk_path` calls back through C, where no exception may pass, so the first one a step throws
// is kept here and the later steps do nothing.
struct PathWalk {
    LayoutPath* path;
    fz_matrix ctm;
    std::exception_ptr error;
    void add(char op, std::initializer_list<fz_point> pts) {
        if (error) return;
        try {
            path->ops.push_back(op);
            for (fz_point p : pts) {
                p = fz_transform_point(p, ctm);
                path->points.emplace_back(p.x, p.y);
            }
        } catch (...) {
            error = std::current_exception();
        }
    }
};

void walk_move(fz_context*, void* a, float x, float y) {
    static_cast<PathWalk*>(a)->add('m', {fz_make_point(x, y)});
}
void walk_line(fz_context*, void* a, float x, float y) {
    static_cast<PathWalk*>(a)->add('l', {fz_make_point(x, y)});
}
void walk_curve(fz_context*, void* a, float x1, float y1, float x2, float y2, float x3, float y3) {
    static_cast<PathWalk*>(a)->add(
        'c', {fz_make_point(x1, y1), fz_make_point(x2, y2), fz_make_point(x3, y3)});
}
void walk_close(fz_context*, void* a) { static_cast<PathWalk*>(a)->add('h', {}); }
// A rectangle is written as four corners and a close: (0, 0)-(10, 5) gives m l l l h over (0, 0),
// (10, 0), (10, 5), (0, 5).
void walk_rect(fz_context*, void* a, float x1, float y1, float x2, float y2) {
    auto* w = static_cast<PathWalk*>(a);
    w->add('m', {fz_make_point(x1, y1)});
    w->add('l', {fz_make_point(x2, y1)});
    w->add('l', {fz_make_point(x2, y2)});
    w->add('l', {fz_make_point(x1, y2)});
    w->add('h', {});
}

// The quadratic and shorthand curve entries are left null, and MuPDF then hands those segments to
// `walk_curve` as cubics.
const fz_path_walker kWalker = {walk_move, walk_line, walk_curve, walk_close,
                                nullptr,   nullptr,   nullptr,    walk_rect};

void add_path(fz_context* ctx, LayoutDevice* dev, const fz_path* path, fz_matrix ctm,
              bool stroke, bool even_odd, const fz_stroke_state* st, fz_colorspace* cs,
              const float* color) {
    LayoutPage& page = *dev->out;
    // Folds only when this stroke repaints the same path object as the last entry recorded, and
    // that entry was filled but not yet stroked.
    if (stroke && path == dev->last_path && !page.paths.empty() && page.paths.back().fill &&
        !page.paths.back().stroke) {
        // fill then stroke of one path (B, b operators) is one painted path
        LayoutPath& p = page.paths.back();
        p.stroke = true;
        // Without a stroke state a stroke is given width 1, while a fill alone gets 0 below.
        p.linewidth = st ? st->linewidth : 1.0;
        p.stroke_color = color_of(ctx, cs, color);
        return;
    }
    LayoutPath p;
    PathWalk walk{&p, ctm, nullptr};
    call(ctx, [&] { fz_walk_path(ctx, path, &kWalker, &walk); });
    // Rethrown here so that `guard` keeps it as the device's error.
    if (walk.error) std::rethrow_exception(walk.error);
    // A path with no points gives no entry and leaves `last_path` unchanged, so a later stroke of
    // it is recorded on its own.
    if (p.points.empty()) return;
    p.stroke = stroke;
    p.fill = !stroke;
    p.even_odd = even_odd;
    p.linewidth = st ? st->linewidth : 0.0;
    (stroke ? p.stroke_color : p.fill_color) = color_of(ctx, cs, color);
    p.x0 = p.x1 = p.points[0].first;
    p.y0 = p.y1 = p.points[0].second;
    for (const auto& [x, y] : p.points) {
        p.x0 = std::min(p.x0, x), p.x1 = std::max(p.x1, x);
        p.y0 = std::min(p.y0, y), p.y1 = std::max(p.y1, y);
    }
    page.paths.push_back(std::move(p));
    dev->last_path = path;
}

void dev_fill_path(fz_context* ctx, fz_device* d, const fz_path* path, int even_odd, fz_matrix ctm,
                   fz_colorspace* cs, const float* color, float, fz_color_params) {
    auto* dev = self_of(d);
    guard(dev, [&] { add_path(ctx, dev, path, ctm, false, even_odd != 0, nullptr, cs, color); });
}
void dev_stroke_path(fz_context* ctx, fz_device* d, const fz_path* path, const fz_stroke_state* st,
                     fz_matrix ctm, fz_colorspace* cs, const float* color, float,
                     fz_color_params) {
    auto* dev = self_of(d);
    guard(dev, [&] { add_path(ctx, dev, path, ctm, true, false, st, cs, color); });
}

}  // namespace

void set_path_callbacks(fz_device& dev) {
    dev.fill_path = dev_fill_path;
    dev.stroke_path = dev_stroke_path;
}

}  // namespace qavo_vodoziv::loader::pdf::detail
