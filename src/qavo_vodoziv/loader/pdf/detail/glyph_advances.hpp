// Glyph advances of fonts measured one glyph at a time.
#pragma once

#include <mupdf/fitz.h>

#include <unordered_map>
#include <vector>

namespace qavo_vodoziv::loader::pdf::detail {

/// The horizontal advances of the glyphs of FreeType fonts, each glyph measured when first
/// asked for and remembered while this lives: the values fz_advance_glyph gives, without its
/// measuring every glyph of a block of 256 the first time one of them is asked for (a
/// FreeType glyph load each, for glyphs a document mostly never shows). The fonts met are held
/// until this is destroyed, which must happen before their context is dropped.
class GlyphAdvances {
public:
    explicit GlyphAdvances(fz_context* ctx) noexcept : ctx_(ctx) {}
    ~GlyphAdvances();
    GlyphAdvances(const GlyphAdvances&) = delete;
    GlyphAdvances& operator=(const GlyphAdvances&) = delete;

    /// True for the fonts `horizontal` serves: those FreeType reads (none when the build
    /// cannot call FreeType itself).
    static bool serves(const fz_font* font) noexcept;
    /// The advance of glyph `gid` (>= 0) of `font` (one `serves` accepts) in horizontal
    /// writing, in units of the font size. Raises only std::bad_alloc.
    float horizontal(fz_font* font, int gid);

private:
    fz_context* ctx_;
    std::unordered_map<fz_font*, std::vector<float>> fonts_;
    // The font asked for last and its advances (map nodes stay where they are).
    const fz_font* last_font_ = nullptr;
    std::vector<float>* last_ = nullptr;
};

}  // namespace qavo_vodoziv::loader::pdf::detail
