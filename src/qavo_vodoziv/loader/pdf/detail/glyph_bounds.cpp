// Loose glyph boxes (see glyph_bounds.hpp). The link redirects MuPDF's fz_bound_glyph and
// pdf_load_pattern to the functions here, which defer to MuPDF's own unless a
// LooseGlyphBounds is alive on the calling thread.

#include "qavo_vodoziv/loader/pdf/detail/glyph_bounds.hpp"

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

namespace qavo_vodoziv::loader::pdf::detail {
namespace {
thread_local LooseGlyphBounds* tl_loose = nullptr;
}  // namespace

LooseGlyphBounds::LooseGlyphBounds() noexcept : saved_(tl_loose) { tl_loose = this; }
LooseGlyphBounds::~LooseGlyphBounds() { tl_loose = saved_; }

#ifdef QAVO_WRAP_GLYPH_BOUNDS
bool LooseGlyphBounds::available() noexcept { return true; }
#else
bool LooseGlyphBounds::available() noexcept { return false; }
#endif

}  // namespace qavo_vodoziv::loader::pdf::detail

#ifdef QAVO_WRAP_GLYPH_BOUNDS

extern "C" fz_rect __real_fz_bound_glyph(fz_context* ctx, fz_font* font, int gid, fz_matrix trm);
extern "C" fz_rect __wrap_fz_bound_glyph(fz_context* ctx, fz_font* font, int gid, fz_matrix trm);
extern "C" pdf_pattern* __real_pdf_load_pattern(fz_context* ctx, pdf_document* doc, pdf_obj* obj);
extern "C" pdf_pattern* __wrap_pdf_load_pattern(fz_context* ctx, pdf_document* doc, pdf_obj* obj);

extern "C" fz_rect __wrap_fz_bound_glyph(fz_context* ctx, fz_font* font, int gid, fz_matrix trm) {
    using qavo_vodoziv::loader::pdf::detail::tl_loose;
    if (tl_loose != nullptr && font != nullptr) return fz_transform_rect(font->bbox, trm);
    return __real_fz_bound_glyph(ctx, font, gid, trm);
}

extern "C" pdf_pattern* __wrap_pdf_load_pattern(fz_context* ctx, pdf_document* doc, pdf_obj* obj) {
    using qavo_vodoziv::loader::pdf::detail::tl_loose;
    if (tl_loose != nullptr) tl_loose->note_pattern();
    return __real_pdf_load_pattern(ctx, doc, obj);
}

#endif  // QAVO_WRAP_GLYPH_BOUNDS
