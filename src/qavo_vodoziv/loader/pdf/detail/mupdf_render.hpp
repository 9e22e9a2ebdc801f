// Pages rendered to pixels, and pixels and buffers turned into bytes (PNG or as they are).
#pragma once

#include <mupdf/fitz.h>

#include <optional>
#include <string>
#include <vector>

#include "qavo_vodoziv/loader/pdf/detail/mupdf_handle.hpp"

namespace qavo_vodoziv::loader::pdf::detail {

/// Renders a page through `ctm` into an RGB pixmap without alpha; PdfLimitError when the
/// image would exceed the load's `max_pixels` or the page its drawing budget.
PixmapHandle render_page(fz_context* ctx, fz_page* page, fz_matrix ctm);

/// Encodes a pixmap as PNG bytes.
std::string pixmap_to_png(fz_context* ctx, fz_pixmap* pix);
/// The PNG bytes `pixmap_to_png` makes of an image `width` pixels wide whose row y is row
/// `rows[y]` of `pix` from column `first_column` on (a blank row for -1), read in place; nullopt
/// when the pixmap's samples are not PNG's as they stand (alpha, or neither gray nor RGB).
std::optional<std::string> pixmap_rows_to_png(fz_context* ctx, const fz_pixmap* pix, int first_column, int width,
                                              const std::vector<int>& rows);

/// The pixmap whose samples MuPDF's own PNG writer stores for `pix`: its colours in device gray
/// or RGB (converted as that writer converts them) and any alpha straight, each colour sample
/// c of alpha a written as (c * (255 * 256 / a) + 128) >> 8 (0 where a is 0). nullopt for
/// pixmaps that writer refuses (spot colours, no colourspace, empty).
std::optional<PixmapHandle> pixmap_as_png_stores(fz_context* ctx, fz_pixmap* pix);
/// Premultiplies a straight alpha pixmap in place as MuPDF's PNG reader does (fz_mul255).
void premultiply_as_png_reader(fz_pixmap* pix);
/// PNG bytes of a gray or RGB pixmap's samples as they stand (alpha, if any, straight).
std::string straight_pixmap_to_png(fz_pixmap* pix);

/// The bytes of a MuPDF buffer.
std::string buffer_bytes(fz_context* ctx, fz_buffer* buf);

}  // namespace qavo_vodoziv::loader::pdf::detail
