// Pages on worker threads (see page_workers.hpp).
#include "qavo_vodoziv/loader/pdf/detail/page_workers.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "support/fs.hpp"

namespace qavo_vodoziv::loader::pdf::detail {

namespace {

// Workers beyond this gain little for one document.
constexpr unsigned kMaxThreads = 8;
// A worker is started for about this much work (in the time the first page took).
constexpr double kSecondsPerThread = 0.01;

}  // namespace

PageQueue::PageQueue(int pages)
    : pages_(std::max(pages, 0)), first_failed_(pages_), errors_(static_cast<size_t>(pages_)) {}

void PageQueue::run(const std::string& source, int i, const std::function<void(int)>& fn) {
    try {
        with_page_memory_error(source, i, [&] { fn(i); });
    } catch (...) {
        errors_[static_cast<size_t>(i)] = std::current_exception();
        int seen = first_failed_.load();
        while (i < seen && !first_failed_.compare_exchange_weak(seen, i)) {
        }
    }
}

void PageQueue::run_next(const std::string& source, const std::function<void(int)>& fn) {
    const int i = next_.fetch_add(1);
    if (i < pages_ && i < first_failed_.load()) run(source, i, fn);
}

void PageQueue::drain(const std::string& source, const std::function<void(int)>& fn) {
    for (int i = next_.fetch_add(1); i < pages_ && i < first_failed_.load(); i = next_.fetch_add(1)) run(source, i, fn);
}

void PageQueue::rethrow() const {
    for (const std::exception_ptr& e : errors_)
        if (e) std::rethrow_exception(e);
}

PageWorkers::~PageWorkers() {
    for (std::thread& t : threads_)
        if (t.joinable()) t.join();
}

void PageWorkers::start(unsigned threads, std::function<void(fz_context*, fz_document*)> work) {
    if (threads <= 1) return;
    try {
        bytes_ = qavo::support::fs::InputFile(path_).read_all();
    } catch (const qavo::support::Error&) {
        return;
    }
    work_ = std::move(work);
    for (unsigned t = 1; t < threads; ++t) {
        try {
            threads_.emplace_back([this] {
                std::unique_ptr<Context> own_ctx;
                DocumentHandle own;
                try {
                    own_ctx = ctx_.clone();
                    own = open_document_from_memory(*own_ctx, *bytes_, path_);
                } catch (...) {
                    return;
                }
                work_(*own_ctx, own.get());
                own.reset();
            });
        } catch (const std::system_error&) {
            break;  // no more threads to be had: fewer do the work
        }
    }
}

void for_each_page_concurrently(Context& ctx, fz_document* doc, const std::string& path, int pages,
                                const std::function<void(fz_context*, fz_document*, int)>& fn,
                                unsigned max_threads) {
    if (pages <= 0) return;
    PageQueue queue(pages);
    const std::string& source = ctx.options().source;
    {
        PageWorkers workers(ctx, path);
        // The first page alone: how long it took tells whether workers pay for themselves.
        const auto started = std::chrono::steady_clock::now();
        queue.run_next(source, [&](int i) { fn(ctx, doc, i); });
        const double rest =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() * (pages - 1);
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        const unsigned cap = max_threads > 0 ? max_threads : kMaxThreads;
        const unsigned threads = static_cast<unsigned>(
            std::min({static_cast<double>(cores), static_cast<double>(cap), static_cast<double>(pages - 1) + 1,
                      1.0 + rest / kSecondsPerThread}));
        if (!queue.failed())
            workers.start(threads, [&](fz_context* c, fz_document* d) {
                queue.drain(source, [&](int i) { fn(c, d, i); });
            });
        queue.drain(source, [&](int i) { fn(ctx, doc, i); });
    }
    queue.rethrow();
}

}  // namespace qavo_vodoziv::loader::pdf::detail
