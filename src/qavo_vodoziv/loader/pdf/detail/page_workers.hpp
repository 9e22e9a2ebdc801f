// Pages of one document handled on several threads: each worker thread has a clone of the
// load's MuPDF context (sharing its store of decoded images, fonts and glyphs) and a
// document of its own opened from the same bytes, since MuPDF documents serve one thread
// at a time.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <thread>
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
    /// Raises the error of the first failing page, if one failed.
    void rethrow() const;

private:
    void run(const std::string& source, int i, const std::function<void(int)>& fn);

    int pages_;
    std::atomic<int> next_{0};
    std::atomic<int> first_failed_;
    std::vector<std::exception_ptr> errors_;
};

/// Worker threads of one load, joined when it goes out of scope. Each worker reads the
/// document from the file's bytes, kept here, with a clone of the load's context.
class PageWorkers {
public:
    PageWorkers(Context& ctx, std::string path) : ctx_(ctx), path_(std::move(path)) {}
    ~PageWorkers();
    PageWorkers(const PageWorkers&) = delete;
    PageWorkers& operator=(const PageWorkers&) = delete;

    /// Starts `threads` - 1 workers, each calling `work(ctx, doc)` with a context and a document
    /// of its own. None start when the file cannot be read again; a worker that cannot set itself
    /// up leaves its pages to the others, and so do threads the system cannot give.
    void start(unsigned threads, std::function<void(fz_context*, fz_document*)> work);

private:
    Context& ctx_;
    std::string path_;
    std::optional<std::string> bytes_;
    std::function<void(fz_context*, fz_document*)> work_;
    std::vector<std::thread> threads_;
};

/// Calls `fn(ctx, doc, i)` once for each page i in [0, pages), from the calling thread (on
/// `ctx` and `doc`) and from up to `max_threads` - 1 workers. The first page is handled
/// alone; workers start when what it took, times the pages left, pays for opening the
/// document again. When pages fail, pages after the first failing one are not started and
/// that page's error is raised once all threads are done.
void for_each_page_concurrently(Context& ctx, fz_document* doc, const std::string& path, int pages,
                                const std::function<void(fz_context*, fz_document*, int)>& fn,
                                unsigned max_threads = 0);

}  // namespace qavo_vodoziv::loader::pdf::detail
