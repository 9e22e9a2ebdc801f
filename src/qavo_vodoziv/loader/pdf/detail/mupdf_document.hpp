// PDF documents and their pages through MuPDF: opening with clear errors, the number of pages
// to read, loading a page, its structured text, and running it within the drawing budget.
#pragma once

#include <mupdf/fitz.h>

#include <string>

#include "qavo_vodoziv/loader/pdf/detail/mupdf_handle.hpp"

namespace qavo_vodoziv::loader::pdf::detail {

/// Opens the PDF at `path`. Raises FileNotFoundError ("No such file: '<path>'") when it
/// does not exist, PdfOpenError when it is empty, not a PDF, damaged beyond repair, or
/// encrypted with a user password (an empty user password is tried first).
DocumentHandle open_document(fz_context* ctx, const std::string& path);

/// Opens a PDF held in memory (`bytes` must outlive the document); same errors. With
/// `allow_locked`, a PDF that needs a password opens without one: its content stays locked,
/// but its pages can be counted.
DocumentHandle open_document_from_memory(fz_context* ctx, const std::string& bytes,
                                         const std::string& display_name = "<memory>",
                                         bool allow_locked = false);

/// The number of pages to read: the count MuPDF reports, unless the page tree holds fewer
/// pages than the file declares (a /Count of two billion over one page), then the pages
/// the tree holds. PdfLimitError when it exceeds the load's `max_pages`.
int page_count(fz_context* ctx, fz_document* doc);
PageHandle load_page(fz_context* ctx, fz_document* doc, int number);

/// The flags of the text dictionary: ligatures, whitespace and images preserved,
/// characters outside the page dropped.
inline constexpr int kTextDictFlags = FZ_STEXT_PRESERVE_LIGATURES | FZ_STEXT_PRESERVE_WHITESPACE |
                                      FZ_STEXT_PRESERVE_IMAGES | FZ_STEXT_MEDIABOX_CLIP;

/// The structured text of a page (annotations included). With `unrotated`, a rotated PDF
/// page is read as if its rotation were 0: positions relative to the unrotated crop box.
StextPageHandle load_stext_page(fz_context* ctx, fz_page* page, int flags = kTextDictFlags,
                                bool unrotated = false);

/// For a rotated PDF page: the matrix from page space to the unrotated page (the frame of
/// the text dictionary) and the unrotated page box; identity and the page bounds otherwise.
fz_matrix unrotated_frame(fz_context* ctx, fz_page* page, fz_rect* bounds);

/// Runs `page` (contents, annotations and widgets) into `dev` through `ctm`, within the
/// load's drawing budget: PdfLimitError when the page draws more than `max_draw_operations`.
/// With `raster` (a device that draws pixels), the pixels of the pictures it draws are
/// bounded too (see DrawBudget).
void run_page_bounded(fz_context* ctx, fz_page* page, fz_device* dev, fz_matrix ctm, bool raster = false);

}  // namespace qavo_vodoziv::loader::pdf::detail
