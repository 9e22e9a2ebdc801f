// The raw content of a PDF page for layout analysis and table finding: characters, paths,
// images and figures as drawn, in the coordinates of the laid-out page.
#pragma once

#include <mupdf/fitz.h>

#include <string>
#include <utility>
#include <vector>

namespace qavo_vodoziv::loader::pdf::detail {

/// A font name as shown to users: the part after a six-capital-letter subset prefix
/// ("ABCDEF+Arial" -> "Arial"); other names unchanged.
std::string strip_subset_prefix(const std::string& name);

// Coordinates are those of the laid-out page as pdfminer reports them: the media box's
// lower-left corner at the origin, y growing upwards, and the page rotation applied (so a
// page rotated by 90 degrees is as wide as its media box is tall). `top` in pdfplumber's
// terms is `page.height - y1`.

/// One glyph as drawn.
struct LayoutChar {
    /// UTF-8 text of the glyph; empty when the font maps it to no character (a layout
    /// engine writes "(cid:N)" with `cid` then).
    std::string text;
    /// Character identifier for unmapped glyphs: the glyph id MuPDF drew, which equals the
    /// CID for the usual Identity-encoded fonts.
    int cid = 0;
    /// Font name without a subset prefix, and as the PDF names it (with the prefix).
    std::string fontname;
    std::string raw_fontname;
    /// pdfminer's size: the box height for upright text, its width otherwise.
    double size = 0;
    /// The font size set by Tf, times the text matrix scale (MuPDF's glyph size).
    double font_size = 0;
    /// Box: horizontal advance by ascent-to-descent along the text direction, computed as
    /// pdfminer does from the two corners (0, descent) and (advance, descent + 1) in glyph
    /// space.
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    /// Glyph space to page space (a, b, c, d, e, f), with (e, f) the glyph origin.
    double matrix[6] = {1, 0, 0, 1, 0, 0};
    /// Advance width in page units along the baseline.
    double adv = 0;
    /// True when the text runs left to right without mirroring (pdfminer's `upright`).
    bool upright = true;
    /// Vertical writing mode.
    bool vertical = false;
    /// Painted with fill (true) or only stroked / invisible (render modes 1, 3, 7).
    bool filled = true;
    bool stroked = false;
    bool invisible = false;
    /// Colour components in the colour space of the drawing call (0..1), and that space's
    /// component count (1 gray, 3 RGB, 4 CMYK). Empty when not filled / not stroked.
    std::vector<float> fill_color;
    std::vector<float> stroke_color;
    /// Index into `LayoutPage::figures` of the Form XObject that drew it, or -1. Figures
    /// are not detected yet: always -1 for now.
    int figure = -1;
};

/// A path as drawn: sub-path operators with their points in page coordinates.
struct LayoutPath {
    /// One operator per entry: 'm' move, 'l' line, 'c' cubic curve (three points),
    /// 'h' close. A rectangle appears as m l l l h.
    std::string ops;
    /// Points in order: one per 'm'/'l', three per 'c', none per 'h'.
    std::vector<std::pair<double, double>> points;
    bool stroke = false;
    bool fill = false;
    bool even_odd = false;
    /// Line width in user units as set by `w` (unscaled, as pdfplumber reports it).
    double linewidth = 0;
    std::vector<float> stroke_color;
    std::vector<float> fill_color;
    /// Bounding box of the points (y up).
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int figure = -1;
};

/// An image drawn on the page: its box in page coordinates and its pixel size.
struct LayoutImage {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int width = 0, height = 0;
    int figure = -1;
};

/// A Form XObject drawn on the page (pdfminer's figure): its box after its matrix.
struct LayoutFigure {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

/// Everything a layout engine or a table finder reads from one page, in drawing order
/// within each list.
struct LayoutPage {
    int number = 0;  // zero-based
    /// Laid-out page size (rotation applied) and the boxes as the PDF gives them.
    double width = 0, height = 0;
    double mediabox[4] = {0, 0, 0, 0};
    double cropbox[4] = {0, 0, 0, 0};
    int rotation = 0;
    std::vector<LayoutChar> chars;
    std::vector<LayoutPath> paths;
    std::vector<LayoutImage> images;
    std::vector<LayoutFigure> figures;
};

/// Rounds `page.rotation` down to a multiple of 90 in [0, 360), sets the laid-out size from
/// the media box and answers the matrix from PDF user space to the laid-out page.
fz_matrix set_layout_frame(LayoutPage& page);

/// Collects the characters, paths and images of page `number` (page contents only, no
/// annotations, as pdfminer reads them).
LayoutPage extract_layout_page(fz_context* ctx, fz_document* doc, int number);

}  // namespace qavo_vodoziv::loader::pdf::detail
