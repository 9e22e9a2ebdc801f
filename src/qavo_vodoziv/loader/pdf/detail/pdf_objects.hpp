// Page objects for the layout engine and the table finder, taken from MuPDF's page content
// in the shapes pdfminer.six reports them (characters, lines, rectangles, curves).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "qavo_vodoziv/loader/pdf/detail/layout.hpp"
#include "qavo_vodoziv/loader/pdf/detail/mupdf.hpp"
#include "qavo_vodoziv/loader/pdf/detail/table_finder.hpp"

namespace qavo_vodoziv::loader::pdf::detail {

/// The characters the layout analysis groups: those drawn outside figures, in drawing
/// order; unmapped glyphs read "(cid:N)".
std::vector<LayoutGlyph> layout_glyphs(const LayoutPage& page);
/// The same, taking the characters' texts and font names over from `page`.
std::vector<LayoutGlyph> layout_glyphs(LayoutPage&& page);

/// Every character of the page (figures included) in top-left-origin coordinates.
std::vector<PlumberChar> plumber_chars(const LayoutPage& page);

/// The page's paths as lines, rectangles and curves (sub-paths split, a closed axis-aligned
/// four-sided path a rectangle, a two-point path a line), top-left origin. With
/// `drop_area_rects`, rectangles at least 1 point wide and 1 point high are left out.
std::vector<PlumberShape> plumber_shapes(const LayoutPage& page, bool drop_area_rects);

/// The characters (with the Form XObject that drew them, as figures) and painted paths of
/// page `number`, from the page contents only. Lighter than `extract_layout_page`: colours,
/// images and render modes are not recorded.
LayoutPage extract_page_objects(fz_context* ctx, fz_document* doc, int number);
/// The same into `out`, whose character storage is reused (for walks over many pages);
/// without `with_paths`, painted paths are not recorded (`out.paths` stays empty). With
/// `glyphs`, the characters go there instead as `layout_glyphs` would make them (replacing
/// what it held, whose storage is reused), and `out.chars` stays empty.
void extract_page_objects(fz_context* ctx, fz_document* doc, int number, LayoutPage& out, bool with_paths = true,
                          std::vector<LayoutGlyph>* glyphs = nullptr);

/// Opens the PDF at `path` in a context of its own and calls `fn` for each page in order.
void for_each_layout_page(const std::string& path, const std::function<void(const LayoutPage&)>& fn,
                          std::shared_ptr<const LoadOptions> options = nullptr);

/// The number of pages of the PDF at `path`.
int pdf_page_count(const std::string& path, std::shared_ptr<const LoadOptions> options = nullptr);

}  // namespace qavo_vodoziv::loader::pdf::detail
