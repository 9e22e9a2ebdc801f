// Glyph advances measured one glyph at a time (see glyph_advances.hpp).
#include "qavo_vodoziv/loader/pdf/detail/glyph_advances.hpp"

#include "qavo_vodoziv/loader/pdf/detail/mupdf_context.hpp"
#include "qavo_vodoziv/loader/pdf/detail/redirected.hpp"

#include <cmath>
#include <limits>

#ifdef QAVO_HAVE_FREETYPE
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

// MuPDF's text for a FreeType error code.
extern "C" const char* ft_error_string(int err);
#endif

namespace qavo_vodoziv::loader::pdf::detail {
namespace {

#ifdef QAVO_HAVE_FREETYPE

// One glyph's advance as MuPDF measures it for fz_advance_glyph in horizontal writing: the
// PDF's widths for a font stretched to them, else FreeType's unscaled advance over the units
// per em (with the widths again when FreeType fails).
float measure(fz_context* ctx, fz_font* font, int gid) {
    auto pdf_width = [&] { return (gid < font->width_count ? font->width_table[gid] : font->width_default) / 1000.0f; };
    if (font->flags.ft_stretch && font->width_table != nullptr) return pdf_width();
    FT_Fixed adv = 0;
    const FT_Int32 mask = FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_IGNORE_TRANSFORM;
    // The fonts are the context's own and the context is used by one thread: no lock is taken.
    const FT_Error err = FT_Get_Advance(static_cast<FT_Face>(font->ft_face), static_cast<FT_UInt>(gid), mask, &adv);
    if (err != 0 && err != FT_Err_Invalid_Argument) {
        fz_warn(ctx, "FT_Get_Advance(%s,%d): %s", font->name, gid, ft_error_string(err));
        if (font->width_table != nullptr) return pdf_width();
    }
    return static_cast<float>(adv) / static_cast<FT_Face>(font->ft_face)->units_per_EM;
}
#else
float measure(fz_context* ctx, fz_font* font, int gid) { return fz_advance_glyph(ctx, font, gid, 0); }
#endif

}  // namespace

bool GlyphAdvances::serves(const fz_font* font) noexcept {
#ifdef QAVO_HAVE_FREETYPE
    return font != nullptr && font->ft_face != nullptr;
#else
    (void)font;
    return false;
#endif
}

GlyphAdvances::~GlyphAdvances() {
    for (auto& [font, advances] : fonts_) fz_drop_font(ctx_, font);
}

float GlyphAdvances::horizontal(fz_font* font, int gid) {
    if (gid >= font->glyph_count) return measure(ctx_, font, gid);
    if (font != last_font_) {
        auto it = fonts_.find(font);
        if (it == fonts_.end()) {
            std::vector<float> unmeasured(static_cast<size_t>(font->glyph_count),
                                          std::numeric_limits<float>::quiet_NaN());
            it = fonts_.emplace(font, std::move(unmeasured)).first;
            fz_keep_font(ctx_, font);  // held, so that its address names no other font meanwhile
        }
        last_font_ = font;
        last_ = &it->second;
    }
    float& advance = (*last_)[static_cast<size_t>(gid)];
    if (std::isnan(advance)) advance = measure(ctx_, font, gid);
    return advance;
}

}  // namespace qavo_vodoziv::loader::pdf::detail

#if defined(QAVO_WRAP_ADVANCE_GLYPH) && defined(QAVO_HAVE_FREETYPE)
// MuPDF's structured text asks for the advance of every character it reads; the first glyph
// asked of a block of 256 has FreeType load all 256 (an outline load each for fonts without
// metrics tables), mostly for glyphs the document never shows. Within a load's context the
// advances in horizontal writing are measured one glyph at a time instead, to the same values.
extern "C" float __wrap_fz_advance_glyph(fz_context* ctx, fz_font* font, int gid, int wmode) {
    using qavo_vodoziv::loader::pdf::detail::Context;
    using qavo_vodoziv::loader::pdf::detail::GlyphAdvances;
    if (wmode == 0 && gid >= 0 && ctx != nullptr && GlyphAdvances::serves(font)) {
        if (auto* owner = static_cast<Context*>(fz_user_context(ctx))) {
            try {
                return owner->glyph_advances().horizontal(font, gid);
            } catch (...) {
                // out of memory: MuPDF measures it, raising in its own way if it must
            }
        }
    }
    return __real_fz_advance_glyph(ctx, font, gid, wmode);
}
#endif  // QAVO_WRAP_ADVANCE_GLYPH
