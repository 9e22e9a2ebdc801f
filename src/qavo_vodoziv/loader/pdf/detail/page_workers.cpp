// Pages on several threads (see page_workers.hpp).
#include "qavo_vodoziv/loader/pdf/detail/page_workers.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>

#include <mupdf/pdf.h>

#include "support/core/errors.hpp"
#include "support/system/parallel.hpp"

namespace qavo_vodoziv::loader::pdf::detail {

namespace {

// Threads beyond this gain little for one document.
constexpr unsigned kMaxThreads = 8;
// A helper joins only when it may read pages for this many times what it costs to set up:
// the setup is spent again on each helper, and the machine may have other work.
constexpr double kWorkPerSetup = 4;
// Opening the document again from its bytes, beyond what its first page took.
constexpr double kOpenSeconds = 0.0005;

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

/// The bytes `doc` was opened from, read through its own stream: the helpers open the document
/// this thread reads, not the file again, which may have changed since.
std::string document_bytes(fz_context* ctx, fz_document* doc) {
    pdf_document* pdf = pdf_specifics(ctx, doc);
    if (pdf == nullptr || pdf->file == nullptr) throw qavo::support::OSError("not a PDF opened from a stream");
    fz_stream* file = pdf->file;
    std::string bytes(static_cast<size_t>(std::max<int64_t>(pdf->file_size, 0)), '\0');
    call(ctx, [&] {
        const int64_t at = fz_tell(ctx, file);
        fz_seek(ctx, file, 0, SEEK_SET);
        const size_t got = fz_read(ctx, file, reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
        fz_seek(ctx, file, at, SEEK_SET);
        bytes.resize(got);
    });
    return bytes;
}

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

bool helper_still_worth(int pages_left, unsigned reading, double page_seconds, double setup_seconds) {
    // Its share of what is left, were it to join the threads reading now.
    return page_seconds * pages_left / (reading + 1) >= kWorkPerSetup * setup_seconds;
}

unsigned helpers_worth(int pages_left, double page_seconds, double setup_seconds, unsigned most) {
    if (pages_left <= 1 || most == 0) return 0;
    // One more helper while its share, beside this thread and the h before it, pays.
    unsigned h = 0;
    while (h < most && h + 1 < static_cast<unsigned>(pages_left) &&
           helper_still_worth(pages_left, h + 1, page_seconds, setup_seconds))
        ++h;
    return h;
}

void for_each_page_concurrently(Context& ctx, fz_document* doc, const std::string& path, int pages,
                                const PageFn& fn, unsigned threads) {
    if (pages <= 0) return;
    PageQueue queue(pages);
    const std::string& source = ctx.options().source;
    const unsigned most = static_cast<unsigned>(
        std::min<size_t>({qavo::support::parallel::cpu_threads(), threads > 0 ? threads : kMaxThreads,
                          static_cast<size_t>(pages)}));
    unsigned helpers = 0;
    double page = 0, setup = 0;  // measured on the first pages
    if (threads > 0) {
        helpers = most - 1;
    } else if (most > 1) {
        // The first page alone (it loads the fonts and resources the document shares), then
        // the next ones (pages as the rest will be) alone until the time they took on average
        // says that helpers pay: pages differ (a picture can take ten times a page of text), so
        // one light page does not decide for the whole document.
        const auto started = std::chrono::steady_clock::now();
        queue.run_next(source, [&](int i) { fn(ctx, doc, i, 0); });
        const double first = seconds_since(started);
        page = first;
        setup = first + kOpenSeconds;
        // A page much heavier than those before it (the first of a run of scans after pages of
        // text) speaks for the pages after it as well: the larger of its time and the average
        // decides.
        const auto rest = std::chrono::steady_clock::now();
        for (int alone = 1; queue.left() > 0 && !queue.failed(); ++alone) {
            const auto this_page = std::chrono::steady_clock::now();
            queue.run_next(source, [&](int i) { fn(ctx, doc, i, 0); });
            page = std::max(seconds_since(rest) / alone, seconds_since(this_page));
            if (queue.failed() || (helpers = helpers_worth(queue.left(), page, setup, most - 1)) > 0) break;
        }
    }
    std::optional<std::string> bytes;
    if (helpers > 0) {
        try {
            bytes = document_bytes(ctx, doc);
        } catch (const std::exception&) {
            helpers = 0;  // its bytes cannot be had: this thread reads every page
        }
    }
    std::atomic<unsigned> reading{1};  // threads reading pages: this one, then the helpers that joined
    qavo::support::parallel::for_each_index(helpers + 1, helpers + 1, [&](size_t slot) {
        if (slot == 0) {
            queue.drain(source, [&](int i) { fn(ctx, doc, i, 0); });
            return;
        }
        if (queue.left() == 0) return;  // the others have taken every page: no need to open
        // A helper that finds a thread only once most pages are read would spend more on its
        // setup than it saves.
        if (threads == 0 && !helper_still_worth(queue.left(), reading.load(), page, setup)) return;
        reading.fetch_add(1);
        std::unique_ptr<Context> own;
        DocumentHandle own_doc;
        try {
            own = ctx.worker();
            own_doc = open_document_from_memory(*own, *bytes, path);
        } catch (...) {
            reading.fetch_sub(1);
            return;  // a helper that cannot set itself up leaves its pages to the others
        }
        queue.drain(source, [&](int i) { fn(*own, own_doc.get(), i, static_cast<unsigned>(slot)); });
    });
    queue.rethrow();
}

void for_each_page_concurrently(Context& ctx, fz_document* doc, const std::string& path, int pages,
                                const std::function<void(fz_context*, fz_document*, int)>& fn) {
    for_each_page_concurrently(ctx, doc, path, pages, PageFn([&](fz_context* c, fz_document* d, int i, unsigned) {
                                   fn(c, d, i);
                               }));
}

}  // namespace qavo_vodoziv::loader::pdf::detail
