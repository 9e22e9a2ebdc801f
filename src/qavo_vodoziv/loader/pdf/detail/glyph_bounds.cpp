// Loose glyph boxes and remembered widths (see glyph_bounds.hpp). The link redirects MuPDF's
// fz_bound_glyph, pdf_tos_make_trm (which bounds each glyph shown), pdf_tos_move_after_char
// and pdf_load_pattern to the functions here. The glyph matrix and the move past a glyph are
// made as MuPDF makes them, with fewer calls; the glyph's box is loose, and the bounds of
// fz_bound_glyph too, while a LooseGlyphBounds is alive on the calling thread (a pattern's
// loading is also told to the thread's PaintWatch).

#include "qavo_vodoziv/loader/pdf/detail/glyph_bounds.hpp"

#include "qavo_vodoziv/loader/pdf/detail/draw_budget.hpp"
#include "qavo_vodoziv/loader/pdf/detail/rects.hpp"
#include "qavo_vodoziv/loader/pdf/detail/redirected.hpp"

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <algorithm>
#include <cmath>

namespace qavo_vodoziv::loader::pdf::detail {
namespace {
thread_local LooseGlyphBounds* tl_loose = nullptr;
thread_local RememberedWidths* tl_widths = nullptr;
}  // namespace

RememberedWidths::RememberedWidths(fz_context* ctx) noexcept : ctx_(ctx), on_thread_(tl_widths, this) {}

RememberedWidths::~RememberedWidths() {
    for (FontWidths& f : fonts_) pdf_drop_font(ctx_, f.font);
}

RememberedWidths::FontWidths* RememberedWidths::widths_of(pdf_font_desc* font) {
    if (last_ < fonts_.size() && fonts_[last_].font == font) return &fonts_[last_];
    for (size_t i = 0; i < fonts_.size(); ++i)
        if (fonts_[i].font == font) {
            last_ = i;
            return &fonts_[i];
        }
    fonts_.push_back(FontWidths{font, {}});
    pdf_keep_font(ctx_, font);
    last_ = fonts_.size() - 1;
    return &fonts_.back();
}

int RememberedWidths::width(pdf_font_desc* font, int cid) noexcept {
    if (cid < 0 || cid >= kRememberedCids) return pdf_lookup_hmtx(ctx_, font, cid).w;
    try {
        FontWidths* f = widths_of(font);
        const auto at = static_cast<size_t>(cid);
        if (at >= f->by_cid.size())
            f->by_cid.resize(std::min<size_t>(std::max<size_t>(at + 1, 2 * f->by_cid.size()), kRememberedCids),
                             kUnknownWidth);
        int& w = f->by_cid[at];
        if (w == kUnknownWidth) w = pdf_lookup_hmtx(ctx_, font, cid).w;
        return w;
    } catch (...) {
        return pdf_lookup_hmtx(ctx_, font, cid).w;
    }
}

LooseGlyphBounds::LooseGlyphBounds(fz_context* ctx) noexcept : widths_(ctx), on_thread_(tl_loose, this) {}

#ifdef QAVO_WRAP_GLYPH_BOUNDS
bool LooseGlyphBounds::available() noexcept { return true; }
#else
bool LooseGlyphBounds::available() noexcept { return false; }
#endif
// Tiling patterns are seen where their loading is redirected (below).
bool PaintWatch::sees_tiling() noexcept { return LooseGlyphBounds::available(); }

}  // namespace qavo_vodoziv::loader::pdf::detail

#ifdef QAVO_WRAP_GLYPH_BOUNDS

// The glyph's matrix, advance and box as MuPDF's own function makes them (its box measured and
// widened by a unit on every side; while loose bounds are alive on the thread, a box of one
// unit at the glyph's origin), without a call for the widening, and the widths remembered
// while RememberedWidths are alive on the thread.
extern "C" int __wrap_pdf_tos_make_trm(fz_context* ctx, pdf_text_object_state* tos, pdf_text_state* text,
                                      pdf_font_desc* fontdesc, int cid, fz_matrix* trm) {
    using qavo_vodoziv::loader::pdf::detail::tl_loose;
    using qavo_vodoziv::loader::pdf::detail::tl_widths;
    fz_matrix tsm;
    tsm.a = text->size * text->scale;
    tsm.b = 0;
    tsm.c = 0;
    tsm.d = text->size;
    tsm.e = 0;
    tsm.f = text->rise;
    if (fontdesc->wmode == 0) {
        const int w = tl_widths != nullptr ? tl_widths->width(fontdesc, cid) : pdf_lookup_hmtx(ctx, fontdesc, cid).w;
        const float w0 = w * 0.001f;
        tos->char_tx = (w0 * text->size + text->char_space) * text->scale;
        tos->char_ty = 0;
    }
    if (fontdesc->wmode == 1) {
        const pdf_vmtx v = pdf_lookup_vmtx(ctx, fontdesc, cid);
        const float w1 = v.w * 0.001f;
        tsm.e -= v.x * fabsf(text->size) * 0.001f;
        tsm.f -= v.y * text->size * 0.001f;
        tos->char_tx = 0;
        tos->char_ty = w1 * text->size + text->char_space;
    }
    *trm = fz_concat(tsm, tos->tm);
    tos->cid = cid;
    tos->gid = pdf_font_cid_to_gid(ctx, fontdesc, cid);
    tos->fontdesc = fontdesc;
    if (tl_loose != nullptr) {
        tos->char_bbox = fz_make_rect(trm->e, trm->f, trm->e + 1, trm->f + 1);
    } else {
        // fz_expand_rect(box, 1): an infinite box, or one whose corners are crossed (or not
        // numbers), stays as it is.
        fz_rect box = fz_bound_glyph(ctx, fontdesc->font, tos->gid, *trm);
        if (!fz_is_infinite_rect(box) && box.x1 >= box.x0 && box.y1 >= box.y0) {
            box.x0 -= 1;
            box.y0 -= 1;
            box.x1 += 1;
            box.y1 += 1;
        }
        tos->char_bbox = box;
    }
    return tos->gid;
}

// The text's box grown by the glyph's, and the text matrix moved past the glyph, as MuPDF's own
// function does it (the union inline).
extern "C" void __wrap_pdf_tos_move_after_char(fz_context* ctx, pdf_text_object_state* tos) {
    tos->text_bbox = qavo_vodoziv::loader::pdf::detail::union_rect(tos->text_bbox, tos->char_bbox);
    tos->tm = fz_pre_translate(tos->tm, tos->char_tx, tos->char_ty);
}

extern "C" fz_rect __wrap_fz_bound_glyph(fz_context* ctx, fz_font* font, int gid, fz_matrix trm) {
    using qavo_vodoziv::loader::pdf::detail::tl_loose;
    if (tl_loose != nullptr && font != nullptr) return fz_transform_rect(font->bbox, trm);
    return __real_fz_bound_glyph(ctx, font, gid, trm);
}

extern "C" pdf_pattern* __wrap_pdf_load_pattern(fz_context* ctx, pdf_document* doc, pdf_obj* obj) {
    using qavo_vodoziv::loader::pdf::detail::tl_loose;
    if (tl_loose != nullptr) tl_loose->note_pattern();
    qavo_vodoziv::loader::pdf::detail::PaintWatch::note_tiling();
    return __real_pdf_load_pattern(ctx, doc, obj);
}

#endif  // QAVO_WRAP_GLYPH_BOUNDS
