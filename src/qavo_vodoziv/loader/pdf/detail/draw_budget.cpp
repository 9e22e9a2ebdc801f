// Counting pass-through device (see draw_budget.hpp).
#include "qavo_vodoziv/loader/pdf/detail/draw_budget.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

namespace qavo_vodoziv::loader::pdf::detail {

namespace {

// The watch of the drawing on this thread, or null; PaintWatch's constructor hands it and itself
// to on_thread_, and the device's path and tile calls report to whatever it holds.
thread_local PaintWatch* tl_watch = nullptr;

// The walker adds one to the long long passed as its argument for each line, curve and close, and
// nothing for a move, so a path of one move and three lines counts 3.
void count_segment(fz_context*, void* arg, float, float) { ++*static_cast<long long*>(arg); }
void count_curve(fz_context*, void* arg, float, float, float, float, float, float) { ++*static_cast<long long*>(arg); }
void count_close(fz_context*, void* arg) { ++*static_cast<long long*>(arg); }
void skip_move(fz_context*, void*, float, float) {}
const fz_path_walker kSegmentCounter = {skip_move, count_segment, count_curve, count_close,
                                        nullptr,   nullptr,       nullptr,     nullptr};

}  // namespace

PaintWatch::PaintWatch() noexcept : on_thread_(tl_watch, this) {}

// Counting saturates: once segments_ reaches kEnoughSegments, later paths are not walked at all.
// For example, with segments_ at kEnoughSegments - 3 and a path of 10 segments, the min stores
// kEnoughSegments.
void PaintWatch::note_path(fz_context* ctx, const fz_path* path) noexcept {
    if (segments_ >= kEnoughSegments || path == nullptr) return;
    long long n = 0;
    // A walk that throws leaves n as it was, so the catch replaces it with kEnoughSegments and the
    // sum saturates.
    fz_try(ctx) { fz_walk_path(ctx, path, &kSegmentCounter, &n); }
    fz_catch(ctx) { n = kEnoughSegments; }  // not walked: counted as enough
    segments_ = std::min(kEnoughSegments, segments_ + n);
}

// This is static and acts on the current thread's watch, so the device can call it without holding
// a watch; with none set it does nothing.
void PaintWatch::note_tiling() noexcept {
    if (tl_watch != nullptr) tl_watch->tiling_ = true;
}

namespace {

// super must stay the first member: self() and DrawBudget cast the fz_device pointer straight to
// this struct. exceeded is the one flag every call checks; pictures_exceeded, glyphs_exceeded and
// large_w tell check() which limit set it.
struct CountingDevice {
    fz_device super;
    fz_device* target;
    fz_cookie* cookie;
    long long used;
    long long limit;
    bool exceeded;
    bool raster;
    long long picture_pixels;  // pixels of the pictures drawn (raster targets)
    long long picture_limit;
    bool pictures_exceeded;
    long long one_picture_limit;  // pixels one picture drawn may decode to
    int large_w, large_h;         // a picture over that, once met
    long long glyphs;  // glyphs of the text runs drawn
    long long glyph_limit;
    bool glyphs_exceeded;
};

CountingDevice* self(fz_device* d) { return reinterpret_cast<CountingDevice*>(d); }

// Counts one call; past the limit the page is stopped: the interpreter sees an abort (and
// the cookie asks it to read no further), every later call fails at once.
fz_device* charge(fz_context* ctx, fz_device* d) {
    CountingDevice* c = self(d);
    if (!c->exceeded && ++c->used > c->limit) {
        c->exceeded = true;
        c->cookie->abort = 1;
    }
    // This is reached both when this call crossed the limit and when a text or picture check just
    // before set exceeded.
    if (c->exceeded) fz_throw(ctx, FZ_ERROR_ABORT, "drawing budget of the page spent");
    return c->target;
}

void fill_path(fz_context* ctx, fz_device* d, const fz_path* p, int eo, fz_matrix m, fz_colorspace* cs,
               const float* c, float a, fz_color_params cp) {
    if (tl_watch != nullptr) tl_watch->note_path(ctx, p);
    fz_fill_path(ctx, charge(ctx, d), p, eo, m, cs, c, a, cp);
}
void stroke_path(fz_context* ctx, fz_device* d, const fz_path* p, const fz_stroke_state* st, fz_matrix m,
                 fz_colorspace* cs, const float* c, float a, fz_color_params cp) {
    if (tl_watch != nullptr) tl_watch->note_path(ctx, p);
    fz_stroke_path(ctx, charge(ctx, d), p, st, m, cs, c, a, cp);
}
void clip_path(fz_context* ctx, fz_device* d, const fz_path* p, int eo, fz_matrix m, fz_rect r) {
    fz_clip_path(ctx, charge(ctx, d), p, eo, m, r);
}
void clip_stroke_path(fz_context* ctx, fz_device* d, const fz_path* p, const fz_stroke_state* st, fz_matrix m,
                      fz_rect r) {
    fz_clip_stroke_path(ctx, charge(ctx, d), p, st, m, r);
}
// Counts a text run once and its glyphs against the glyph limit.
fz_device* charge_text(fz_context* ctx, fz_device* d, const fz_text* text) {
    CountingDevice* c = self(d);
    if (!c->exceeded && text != nullptr) {
        for (const fz_text_span* span = text->head; span != nullptr; span = span->next) c->glyphs += span->len;
        if (c->glyphs > c->glyph_limit) {
            c->exceeded = c->glyphs_exceeded = true;
            c->cookie->abort = 1;
        }
    }
    return charge(ctx, d);
}

void fill_text(fz_context* ctx, fz_device* d, const fz_text* t, fz_matrix m, fz_colorspace* cs, const float* c,
               float a, fz_color_params cp) {
    fz_fill_text(ctx, charge_text(ctx, d, t), t, m, cs, c, a, cp);
}
void stroke_text(fz_context* ctx, fz_device* d, const fz_text* t, const fz_stroke_state* st, fz_matrix m,
                 fz_colorspace* cs, const float* c, float a, fz_color_params cp) {
    fz_stroke_text(ctx, charge_text(ctx, d, t), t, st, m, cs, c, a, cp);
}
void clip_text(fz_context* ctx, fz_device* d, const fz_text* t, fz_matrix m, fz_rect r) {
    fz_clip_text(ctx, charge_text(ctx, d, t), t, m, r);
}
void clip_stroke_text(fz_context* ctx, fz_device* d, const fz_text* t, const fz_stroke_state* st, fz_matrix m,
                      fz_rect r) {
    fz_clip_stroke_text(ctx, charge_text(ctx, d, t), t, st, m, r);
}
void ignore_text(fz_context* ctx, fz_device* d, const fz_text* t, fz_matrix m) {
    fz_ignore_text(ctx, charge_text(ctx, d, t), t, m);
}
void fill_shade(fz_context* ctx, fz_device* d, fz_shade* s, fz_matrix m, float a, fz_color_params cp) {
    fz_fill_shade(ctx, charge(ctx, d), s, m, a, cp);
}
// Counts a picture's pixels for a raster target, which reads them at each drawing.
fz_device* charge_picture(fz_context* ctx, fz_device* d, const fz_image* image) {
    CountingDevice* c = self(d);
    if (c->raster && !c->exceeded) {
        const long long pixels = static_cast<long long>(image->w) * image->h;
        // A single picture over max_pixels is recorded with its size, and its pixels are still
        // added to the total. check() reports the size first.
        if (pixels > c->one_picture_limit) {
            // The rasteriser decodes a picture whole before it scales it down.
            c->exceeded = true;
            c->large_w = image->w;
            c->large_h = image->h;
            c->cookie->abort = 1;
        }
        c->picture_pixels += pixels;
        // The total is checked on its own, so many pictures each under the single limit can still
        // stop the page.
        if (c->picture_pixels > c->picture_limit) {
            c->exceeded = c->pictures_exceeded = true;
            c->cookie->abort = 1;
        }
    }
    return charge(ctx, d);
}

void fill_image(fz_context* ctx, fz_device* d, fz_image* i, fz_matrix m, float a, fz_color_params cp) {
    fz_fill_image(ctx, charge_picture(ctx, d, i), i, m, a, cp);
}
void fill_image_mask(fz_context* ctx, fz_device* d, fz_image* i, fz_matrix m, fz_colorspace* cs, const float* c,
                     float a, fz_color_params cp) {
    fz_fill_image_mask(ctx, charge_picture(ctx, d, i), i, m, cs, c, a, cp);
}
void clip_image_mask(fz_context* ctx, fz_device* d, fz_image* i, fz_matrix m, fz_rect r) {
    fz_clip_image_mask(ctx, charge_picture(ctx, d, i), i, m, r);
}
// Closing calls are not charged: they end what a charged call began.
void pop_clip(fz_context* ctx, fz_device* d) { fz_pop_clip(ctx, self(d)->target); }
void begin_mask(fz_context* ctx, fz_device* d, fz_rect r, int lum, fz_colorspace* cs, const float* bc,
                fz_color_params cp) {
    fz_begin_mask(ctx, charge(ctx, d), r, lum, cs, bc, cp);
}
void end_mask(fz_context* ctx, fz_device* d) { fz_end_mask(ctx, self(d)->target); }
void begin_group(fz_context* ctx, fz_device* d, fz_rect r, fz_colorspace* cs, int iso, int ko, int bm, float a) {
    fz_begin_group(ctx, charge(ctx, d), r, cs, iso, ko, bm, a);
}
void end_group(fz_context* ctx, fz_device* d) { fz_end_group(ctx, self(d)->target); }
// Tiling is noted before the charge, so the watch learns of a tile even when this call is the one
// that throws.
int begin_tile(fz_context* ctx, fz_device* d, fz_rect area, fz_rect view, float xs, float ys, fz_matrix m, int id) {
    PaintWatch::note_tiling();
    return fz_begin_tile_id(ctx, charge(ctx, d), area, view, xs, ys, m, id);
}
void end_tile(fz_context* ctx, fz_device* d) { fz_end_tile(ctx, self(d)->target); }
// Flag and colour space settings only pass settings on, so they are forwarded without being
// charged.
void render_flags(fz_context* ctx, fz_device* d, int set, int clear) { fz_render_flags(ctx, self(d)->target, set, clear); }
void set_default_colorspaces(fz_context* ctx, fz_device* d, fz_default_colorspaces* cs) {
    fz_set_default_colorspaces(ctx, self(d)->target, cs);
}
void begin_layer(fz_context* ctx, fz_device* d, const char* name) { fz_begin_layer(ctx, charge(ctx, d), name); }
void end_layer(fz_context* ctx, fz_device* d) { fz_end_layer(ctx, self(d)->target); }
void close_device(fz_context*, fz_device*) {}  // the owner of the target closes it

}  // namespace

DrawBudget::DrawBudget(fz_context* ctx, fz_device* target, int page_number, bool raster)
    : ctx_(ctx), page_number_(page_number) {
    // Every field of the derived device is set below before dev_ is stored, so exceeded() and
    // check() never read a field that was left unset.
    CountingDevice* d = call(ctx, [&] { return fz_new_derived_device(ctx, CountingDevice); });
    d->target = target;
    d->cookie = &cookie_;
    d->used = 0;
    d->limit = options_of(ctx).limits.max_draw_operations;
    d->exceeded = false;
    d->raster = raster;
    d->picture_pixels = 0;
    const long long max_pixels = options_of(ctx).limits.max_pixels;
    // The total picture limit is max_pixels times kPictureReads. When that product would pass
    // INT64_MAX, INT64_MAX is used instead so the multiplication cannot overflow.
    d->picture_limit = max_pixels > INT64_MAX / kPictureReads ? INT64_MAX : max_pixels * kPictureReads;
    d->pictures_exceeded = false;
    // A single picture may decode to max_pixels and no more, matching the check in charge_picture.
    d->one_picture_limit = max_pixels;
    d->large_w = d->large_h = 0;
    d->glyphs = 0;
    d->glyph_limit = options_of(ctx).limits.max_glyphs;
    d->glyphs_exceeded = false;
    // Each drawing entry is pointed at a forwarding function above, and only the opening calls
    // charge. An entry that is not set here is left as fz_new_derived_device made it.
    d->super.close_device = close_device;
    d->super.fill_path = fill_path;
    d->super.stroke_path = stroke_path;
    d->super.clip_path = clip_path;
    d->super.clip_stroke_path = clip_stroke_path;
    d->super.fill_text = fill_text;
    d->super.stroke_text = stroke_text;
    d->super.clip_text = clip_text;
    d->super.clip_stroke_text = clip_stroke_text;
    d->super.ignore_text = ignore_text;
    d->super.fill_shade = fill_shade;
    d->super.fill_image = fill_image;
    d->super.fill_image_mask = fill_image_mask;
    d->super.clip_image_mask = clip_image_mask;
    d->super.pop_clip = pop_clip;
    d->super.begin_mask = begin_mask;
    d->super.end_mask = end_mask;
    d->super.begin_group = begin_group;
    d->super.end_group = end_group;
    d->super.begin_tile = begin_tile;
    d->super.end_tile = end_tile;
    d->super.render_flags = render_flags;
    d->super.set_default_colorspaces = set_default_colorspaces;
    d->super.begin_layer = begin_layer;
    d->super.end_layer = end_layer;
    // dev_ is stored last, so if the device could not be made, the destructor finds it null and
    // does nothing.
    dev_ = &d->super;
}

// A failure while closing is caught and ignored, so the device is still dropped and the destructor
// throws nothing.
DrawBudget::~DrawBudget() {
    if (!dev_) return;
    fz_try(ctx_) { fz_close_device(ctx_, dev_); }
    fz_catch(ctx_) {}
    fz_drop_device(ctx_, dev_);
}

bool DrawBudget::exceeded() const { return reinterpret_cast<const CountingDevice*>(dev_)->exceeded; }

// When the budget is spent, the reason is reported in a fixed order: first a single oversized
// picture, then the picture total, then glyphs, and otherwise the count of drawing operations.
// page_number_ counts from zero but is shown counting from one.
void DrawBudget::check() const {
    const CountingDevice* d = reinterpret_cast<const CountingDevice*>(dev_);
    if (!d->exceeded) return;
    // large_w is nonzero only after charge_picture met a picture over the single limit, because a
    // picture of zero width never passes that test.
    if (d->large_w > 0) {
        throw_limit(options_of(ctx_).source,
                    "page " + std::to_string(page_number_ + 1) + " draws a picture of " + std::to_string(d->large_w) +
                        " x " + std::to_string(d->large_h) + " pixels",
                    "max_pixels", d->one_picture_limit);
    }
    if (d->pictures_exceeded) {
        const long long max_pixels = options_of(ctx_).limits.max_pixels;
        throw_limit(options_of(ctx_).source,
                    "the image of page " + std::to_string(page_number_ + 1) + " draws pictures of more than " +
                        std::to_string(d->picture_limit) + " pixels in all (" + std::to_string(kPictureReads) +
                        " times the pixel limit)",
                    "max_pixels", max_pixels);
    }
    if (d->glyphs_exceeded) {
        throw_limit(options_of(ctx_).source,
                    "page " + std::to_string(page_number_ + 1) + " draws more than " + std::to_string(d->glyph_limit) +
                        " glyphs",
                    "max_glyphs", d->glyph_limit);
    }
    // The operation count is the case left when none of the flags above is set.
    throw_limit(options_of(ctx_).source,
                "page " + std::to_string(page_number_ + 1) + " makes more than " + std::to_string(d->limit) +
                    " drawing operations",
                "max_draw_operations", d->limit);
}

}  // namespace qavo_vodoziv::loader::pdf::detail
