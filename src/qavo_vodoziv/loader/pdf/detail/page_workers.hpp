// Pages of one document handled on several threads of the process's pool: each helper has
// a MuPDF context of its own and a document of its own opened from the same bytes, since
// MuPDF documents serve one thread at a time. Helpers join only when the pages left pay for
// opening the document again.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "qavo_vodoziv/loader/pdf/detail/mupdf.hpp"

namespace qavo_vodoziv::loader::pdf::detail {

/// The pages of one load shared out among its threads: each thread takes the next page until
/// none is left. Pages after the first failing one are not started, and `rethrow` raises that
/// page's error once every thread is done.
class PageQueue {
public:
    explicit PageQueue(int pages);
    /// Runs the next page, if any, on the calling thread: `fn(i)` (a page failing for memory
    /// raises the loader's error naming `source` and the page).
    void run_next(const std::string& source, const std::function<void(int)>& fn);
    /// Runs pages on the calling thread until none is left.
    void drain(const std::string& source, const std::function<void(int)>& fn);
    bool failed() const { return first_failed_.load() < pages_; }
    /// Pages not yet taken by any thread.
    int left() const { return std::max(0, pages_ - next_.load()); }
    /// Raises the error of the first failing page, if one failed.
    void rethrow() const;

private:
    void run(const std::string& source, int i, const std::function<void(int)>& fn);

    int pages_;
    std::atomic<int> next_{0};
    std::atomic<int> first_failed_;
    std::vector<std::exception_ptr> errors_;
};

/// What a page is handed to: the context and document of the thread that reads it, the
/// page number, and the thread's slot (0 for `ctx` and `doc`, then 1, 2, ... for helpers;
/// below the thread count, so per-thread storage can be kept by slot).
using PageFn = std::function<void(fz_context*, fz_document*, int page, unsigned slot)>;

/// Helpers worth starting for `pages_left` pages that take `page_seconds` each, when a helper
/// takes `setup_seconds` before its first page and at most `most` may join.
unsigned helpers_worth(int pages_left, double page_seconds, double setup_seconds, unsigned most);

/// Whether a helper that gets a thread when `pages_left` pages are left, and `reading` threads
/// read them already, still pays for its setup (by the rule of `helpers_worth`).
bool helper_still_worth(int pages_left, unsigned reading, double page_seconds, double setup_seconds);

/// Calls `fn` once for each page i in [0, pages): from the calling thread on `ctx` and `doc`,
/// and from helpers of the pool. The first pages are read alone, and their times tell how many
/// helpers pay for themselves (each opens the document and loads its fonts again); `threads`
/// > 0 asks for that many threads from the start instead. Never more threads than the CPUs
/// the process may use and the pages. When pages fail, pages after the first failing one are
/// not started and that page's error is raised once all threads are done.
void for_each_page_concurrently(Context& ctx, fz_document* doc, const std::string& path, int pages,
                                const PageFn& fn, unsigned threads = 0);

/// The same for a `fn` that keeps nothing per thread.
void for_each_page_concurrently(Context& ctx, fz_document* doc, const std::string& path, int pages,
                                const std::function<void(fz_context*, fz_document*, int)>& fn);

}  // namespace qavo_vodoziv::loader::pdf::detail
