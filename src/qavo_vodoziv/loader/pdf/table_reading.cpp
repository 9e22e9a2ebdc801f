// Tables found while the text loader reads the pages (see table_reading.hpp).
#include "qavo_vodoziv/loader/pdf/table_reading.hpp"

#include "qavo_vodoziv/loader/pdf/detail/draw_budget.hpp"
#include "qavo_vodoziv/loader/pdf/detail/pdf_objects.hpp"

namespace qavo_vodoziv::loader::pdf {

// Resets the whole reading under the lock; clearing `finished_` means an earlier finished reading
// can no longer be taken. A negative `pages` gives an empty vector, so `read_page` then ignores
// every page.
void TableReading::begin(const std::string& source, const PdfLimits& limits, int pages) {
    std::lock_guard lock(mutex_);
    finished_ = false;
    source_ = source;
    limits_ = limits;
    pages_.assign(static_cast<size_t>(std::max(pages, 0)), detail::PageTables{});
}

// A page can hold a table when it painted at least `kEnoughSegments` path segments or a tiling
// pattern. When `PaintWatch` cannot see tiling at all, the answer is always true, since tiling
// cannot be ruled out.
bool TableReading::may_hold_table(const detail::PaintWatch& watch) {
    return watch.path_segments() >= detail::PaintWatch::kEnoughSegments || watch.tiling_seen() ||
           !detail::PaintWatch::sees_tiling();
}

// Takes no lock: each call writes only its own page's slot, and pages outside the range given to
// `begin` are ignored.
void TableReading::read_page(fz_context* ctx, fz_document* doc, int page, bool may_hold_table) {
    if (page < 0 || static_cast<size_t>(page) >= pages_.size()) return;
    detail::PageTables& out = pages_[static_cast<size_t>(page)];
    // The number is set even for a skipped page, so every slot handed on names its page.
    out.number = page;
    if (!may_hold_table) return;
    try {
        with_page_memory_error(source_, page, [&] {
            const detail::LayoutPage objects = detail::extract_page_objects(ctx, doc, page);
            out.width = objects.width;
            out.height = objects.height;
            out.tables = detail::find_page_tables(objects);
        });
    } catch (...) {
        // Any failure leaves the page with no tables and its exception stored, to be raised later
        // by the taker.
        out.tables.clear();
        out.error = std::current_exception();
    }
}

void TableReading::finish() {
    std::lock_guard lock(mutex_);
    finished_ = true;
}

std::optional<std::vector<detail::PageTables>> TableReading::take(const std::string& source, const PdfLimits& limits) {
    std::lock_guard lock(mutex_);
    // The reading is usable only when finished and begun with the same source and limits. The
    // state is reset whether or not it is used, so a second `take` gets nothing.
    const bool usable = finished_ && source == source_ && limits == limits_;
    finished_ = false;
    source_.clear();
    std::vector<detail::PageTables> pages = std::move(pages_);
    pages_.clear();
    if (!usable) return std::nullopt;
    return pages;
}

}  // namespace qavo_vodoziv::loader::pdf
