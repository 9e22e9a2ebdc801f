// One reading of a PDF's pages for the text loader and the table loader that follows it: the
// ruled tables are found while the text loader reads each page, and handed on.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qavo_vodoziv/loader/pdf/detail/page_tables.hpp"
#include "qavo_vodoziv/loader/pdf/pdf_limits.hpp"

// MuPDF's types, named here only through pointers: its headers stay with the sources.
struct fz_context;
struct fz_document;

namespace qavo_vodoziv::loader::pdf {

namespace detail {
class PaintWatch;
}  // namespace detail

/// The ruled tables of a document, found by a PyMuPDFLoader while it reads the pages (in the
/// same document, with the fonts and objects it loaded), for the PDFPlumberLoader that loads
/// the same file next under the same limits. A page's content is read again for its tables
/// only when what it painted could hold one (four path segments or more, or a tiling
/// pattern); a page that painted less holds none. Both loaders answer what they answer alone:
/// this is an arrangement of a C++ host that runs the two on each file, not a setting of the
/// stages. Give both loaders the same instance.
class TableReading {
public:
    // The text loader's side.

    /// Starts the reading of `source` (`pages` pages) under `limits`, dropping any other.
    void begin(const std::string& source, const PdfLimits& limits, int pages);
    /// False when what a page painted while `watch` was alive (its whole reading) holds no
    /// ruled table wherever it stands: fewer path segments than a cell has sides, no tiling
    /// pattern.
    static bool may_hold_table(const detail::PaintWatch& watch);
    /// Finds the tables of page `page` of `doc` (opened in `ctx`, whose load has the limits
    /// given to `begin`), reading its objects when it `may_hold_table`. An error of this
    /// reading is kept for the table loader, which raises it where it would have.
    void read_page(fz_context* ctx, fz_document* doc, int page, bool may_hold_table);
    /// Every page was read.
    void finish();

    // The table loader's side.

    /// The pages' tables in page order, when a finished reading of `source` under `limits` is
    /// held; the reading is given up either way, so that it serves one load.
    std::optional<std::vector<detail::PageTables>> take(const std::string& source, const PdfLimits& limits);

private:
    std::mutex mutex_;  // begin, finish and take; pages are filled by their own threads
    std::string source_;
    PdfLimits limits_;
    std::vector<detail::PageTables> pages_;
    bool finished_ = false;
};

}  // namespace qavo_vodoziv::loader::pdf
