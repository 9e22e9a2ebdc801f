// Glyph boxes the interpreter needs not measure while a page's characters are read.
#pragma once

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <limits>
#include <vector>

#include "support/core/thread_scope.hpp"

namespace qavo_vodoziv::loader::pdf::detail {

/// While alive on the calling thread, the horizontal widths MuPDF's interpreter looks up for
/// each character shown (pdf_lookup_hmtx, a search of the font's width ranges) are remembered
/// per font, each font held until this ends (so that its address names no other font
/// meanwhile). Without the redirection of the interpreter's glyph matrix, nothing is
/// remembered.
class RememberedWidths {
public:
    explicit RememberedWidths(fz_context* ctx) noexcept;
    ~RememberedWidths();
    RememberedWidths(const RememberedWidths&) = delete;
    RememberedWidths& operator=(const RememberedWidths&) = delete;

    /// The horizontal width pdf_lookup_hmtx gives character `cid` of `font`.
    int width(pdf_font_desc* font, int cid) noexcept;

private:
    struct FontWidths {
        pdf_font_desc* font;
        std::vector<int> by_cid;  // kUnknownWidth where not yet looked up
    };
    static constexpr int kUnknownWidth = std::numeric_limits<int>::min();
    // Characters whose widths are remembered (the codes of simple fonts and most CIDs).
    static constexpr int kRememberedCids = 1 << 16;

    FontWidths* widths_of(pdf_font_desc* font);

    fz_context* ctx_;
    qavo::support::ThreadScope<RememberedWidths*> on_thread_;  // this thread's: this one
    std::vector<FontWidths> fonts_;
    size_t last_ = 0;
};

/// While alive on the calling thread, MuPDF's interpreter bounds each glyph it shows by a
/// unit box at its origin (and clipping text by the font's box) instead of measuring the
/// glyph's outline (which loads the outline through FreeType). The readers of characters take
/// their boxes from the fonts' widths and descents; the interpreter's text boxes only set the
/// areas of groups and clips, and the area a tiling pattern is repeated over. So tiling
/// patterns are noted: a page that loaded one is to be read again with measured glyphs, for
/// the same cells as before. The widths are remembered meanwhile.
class LooseGlyphBounds {
public:
    explicit LooseGlyphBounds(fz_context* ctx) noexcept;

    /// True when a tiling pattern was loaded on this thread while this was alive.
    bool pattern_seen() const noexcept { return pattern_seen_; }
    /// False when the build cannot redirect the measuring (the glyphs are measured then).
    static bool available() noexcept;

    /// Called when a tiling pattern is loaded.
    void note_pattern() noexcept { pattern_seen_ = true; }

private:
    RememberedWidths widths_;
    qavo::support::ThreadScope<LooseGlyphBounds*> on_thread_;  // this thread's: this one
    bool pattern_seen_ = false;
};

}  // namespace qavo_vodoziv::loader::pdf::detail
