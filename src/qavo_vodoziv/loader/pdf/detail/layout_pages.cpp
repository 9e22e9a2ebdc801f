// Pages of a PDF after layout analysis.

#include "qavo_vodoziv/loader/pdf/detail/layout_pages.hpp"

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "qavo_vodoziv/loader/pdf/detail/mupdf.hpp"
#include "qavo_vodoziv/loader/pdf/detail/pdf_objects.hpp"

namespace qavo_vodoziv::loader::pdf::detail {
namespace {

// More threads than this gain little: each opens the document and loads its fonts again.
constexpr unsigned kMaxThreads = 8;

AnalysedPage analyse(const LayoutPage& page) {
    AnalysedPage out;
    out.number = page.number;
    out.width = page.width;
    out.height = page.height;
    out.glyphs = layout_glyphs(page);
    const double bbox[4] = {0, 0, page.width, page.height};
    out.boxes = analyze_layout(out.glyphs, bbox, {}, BoxOrder::top_down).boxes;
    return out;
}

/// The whole file, or nothing when it cannot be read.
std::optional<std::string> read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

/// Joins the threads it holds when it goes out of scope.
struct Pool {
    std::vector<std::thread> threads;
    ~Pool() {
        for (std::thread& t : threads)
            if (t.joinable()) t.join();
    }
};

}  // namespace

void sort_boxes_top_down(std::vector<TextBox>& boxes) {
    std::stable_sort(boxes.begin(), boxes.end(), [](const TextBox& a, const TextBox& b) {
        if (a.y1 != b.y1) return a.y1 > b.y1;
        return a.x0 < b.x0;
    });
}

void for_each_analysed_page(const std::string& path, const std::function<void(AnalysedPage&)>& fn) {
    for_each_layout_page(path, [&](const LayoutPage& page) {
        AnalysedPage out = analyse(page);
        fn(out);
    });
}

void for_each_analysed_page_concurrently(const std::string& path, const std::function<void(int)>& start,
                                         const std::function<void(AnalysedPage&)>& fn) {
    Context ctx;
    DocumentHandle doc = open_document(ctx, path);
    const int n = page_count(ctx, doc.get());
    start(n);
    auto run_page = [&](fz_context* c, fz_document* d, int i) {
        AnalysedPage page = analyse(extract_page_objects(c, d, i));
        fn(page);
    };
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned threads = std::min({cores, kMaxThreads, static_cast<unsigned>(std::max(n, 1))});
    std::optional<std::string> bytes;
    if (threads > 1) bytes = read_whole(path);
    if (!bytes) {
        for (int i = 0; i < n; ++i) run_page(ctx, doc.get(), i);
        return;
    }

    std::atomic<int> next{0};
    std::atomic<int> first_failed{n};  // pages after a failed one need not be read
    std::vector<std::exception_ptr> errors(static_cast<size_t>(n));
    auto work = [&](fz_context* c, fz_document* d) {
        for (int i = next.fetch_add(1); i < n && i < first_failed.load(); i = next.fetch_add(1)) {
            try {
                run_page(c, d, i);
            } catch (...) {
                errors[static_cast<size_t>(i)] = std::current_exception();
                int seen = first_failed.load();
                while (i < seen && !first_failed.compare_exchange_weak(seen, i)) {
                }
            }
        }
    };
    {
        Pool pool;
        for (unsigned t = 1; t < threads; ++t) {
            try {
                pool.threads.emplace_back([&] {
                    // A thread that cannot set itself up leaves its pages to the others.
                    std::optional<Context> own_ctx;
                    DocumentHandle own;
                    try {
                        own_ctx.emplace();
                        own = open_document_from_memory(*own_ctx, *bytes, path);
                    } catch (...) {
                        return;
                    }
                    work(*own_ctx, own.get());
                    own.reset();
                });
            } catch (const std::system_error&) {
                break;  // no more threads to be had: fewer do the work
            }
        }
        work(ctx, doc.get());
    }
    for (const std::exception_ptr& e : errors)
        if (e) std::rethrow_exception(e);
}

}  // namespace qavo_vodoziv::loader::pdf::detail
