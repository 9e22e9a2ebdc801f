// Pages of one document handled on several threads: each worker thread has a clone of the
// load's MuPDF context (sharing its store of decoded images, fonts and glyphs) and a
// document of its own opened from the same bytes, since MuPDF documents serve one thread
// at a time.
#pragma once

#include <functional>
#include <string>

#include "qavo_vodoziv/loader/pdf/detail/mupdf.hpp"

namespace qavo_vodoziv::loader::pdf::detail {

/// Calls `fn(ctx, doc, i)` once for each page i in [0, pages), from the calling thread (on
/// `ctx` and `doc`) and from up to `max_threads` - 1 workers. The first page is handled
/// alone; workers start when what it took, times the pages left, pays for opening the
/// document again. When pages fail, pages after the first failing one are not started and
/// that page's error is raised once all threads are done.
void for_each_page_concurrently(Context& ctx, fz_document* doc, const std::string& path, int pages,
                                const std::function<void(fz_context*, fz_document*, int)>& fn,
                                unsigned max_threads = 0);

}  // namespace qavo_vodoziv::loader::pdf::detail
