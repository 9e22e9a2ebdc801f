// Pages of a PDF after layout analysis.
#include "qavo_vodoziv/loader/pdf/detail/layout_pages.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <thread>

#include "qavo_vodoziv/loader/pdf/detail/mupdf.hpp"
#include "qavo_vodoziv/loader/pdf/detail/page_workers.hpp"
#include "qavo_vodoziv/loader/pdf/detail/pdf_objects.hpp"
#include "support/interrupt.hpp"

namespace qavo_vodoziv::loader::pdf::detail {
namespace {

// More threads than this gain little: each opens the document and loads its fonts again.
constexpr unsigned kMaxThreads = 4;
// A worker thread is started for about this much work (in the time the first page took).
constexpr double kSecondsPerThread = 0.004;
// Documents this long or this large start their worker threads at once.
constexpr int kManyPages = 8;
constexpr std::uintmax_t kLargeFileBytes = 64 * 1024;

// The layout of a page's glyphs within the load's bound on comparisons.
PageLayout bounded_layout(fz_context* ctx, const std::vector<LayoutGlyph>& glyphs, int number, const double bbox[4]) {
    LayoutParams params;
    const LoadOptions& o = options_of(ctx);
    params.max_comparisons = o.limits.max_layout_comparisons;
    try {
        return analyze_layout(glyphs, bbox, params, BoxOrder::top_down);
    } catch (const LayoutTooDense& e) {
        throw_limit(o.source,
                    "page " + std::to_string(number + 1) + " is too dense to lay out: grouping its lines takes more than " +
                        std::to_string(e.limit) + " comparisons",
                    "max_layout_comparisons", e.limit);
    }
}

AnalysedPage analyse(LayoutPage&& page) {
    AnalysedPage out;
    out.number = page.number;
    out.width = page.width;
    out.height = page.height;
    out.glyphs = layout_glyphs(std::move(page));
    const double bbox[4] = {0, 0, page.width, page.height};
    out.boxes = analyze_layout(out.glyphs, bbox, {}, BoxOrder::top_down).boxes;
    return out;
}

/// What one thread keeps from page to page, so that its storage is reused.
struct Scratch {
    LayoutPage page;
    std::vector<LayoutGlyph> glyphs;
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
        AnalysedPage out = analyse(LayoutPage(page));
        fn(out);
    });
}

void for_each_analysed_page_concurrently(const std::string& path, const std::function<void(int)>& start,
                                         const std::function<void(AnalysedPage&)>& fn, unsigned requested,
                                         std::shared_ptr<const LoadOptions> options) {
    Context ctx(options_or(std::move(options), path));
    DocumentHandle doc = open_document(ctx, path);
    const int n = page_count(ctx, doc.get());
    start(n);
    auto run_page = [&](fz_context* c, fz_document* d, int i, Scratch& scratch) {
        // The layout reads characters only: no paths, and glyphs made directly.
        AnalysedPage page;
        page.glyphs = std::move(scratch.glyphs);
        extract_page_objects(c, d, i, scratch.page, /*with_paths=*/false, &page.glyphs);
        page.number = scratch.page.number;
        page.width = scratch.page.width;
        page.height = scratch.page.height;
        const double bbox[4] = {0, 0, page.width, page.height};
        page.boxes = bounded_layout(c, page.glyphs, page.number, bbox).boxes;
        fn(page);
        scratch.glyphs = std::move(page.glyphs);
    };
    if (n == 0) return;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());

    PageQueue queue(n);  // pages after a failed one need not be read
    const std::string& source = ctx.options().source;
    auto work = [&](fz_context* c, fz_document* d, Scratch& scratch) {
        queue.drain(source, [&](int i) {
            qavo::support::check_interrupt();
            run_page(c, d, i, scratch);
        });
    };
    Scratch scratch;
    {
        PageWorkers workers(ctx, path);
        auto start_workers = [&](unsigned threads) {
            workers.start(threads, [&](fz_context* c, fz_document* d) {
                Scratch own_scratch;
                work(c, d, own_scratch);
            });
        };
        std::error_code ec;
        const auto file_size = std::filesystem::file_size(std::filesystem::path(std::u8string(path.begin(), path.end())), ec);
        const bool large = n >= kManyPages || (!ec && file_size >= kLargeFileBytes);
        if (requested > 0 || (n >= 2 && large)) {
            // Workers from the start: they open the document while this thread reads.
            start_workers(std::min({cores, static_cast<unsigned>(n), requested > 0 ? requested : kMaxThreads}));
        } else {
            // The first page is read here alone; how long it took tells whether workers pay
            // for themselves (each opens the document and loads its fonts again).
            const auto started = std::chrono::steady_clock::now();
            queue.run_next(source, [&](int i) { run_page(ctx, doc.get(), i, scratch); });
            const double rest = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() * (n - 1);
            const unsigned worth = static_cast<unsigned>(std::min(rest / kSecondsPerThread, double(kMaxThreads)));
            if (!queue.failed()) start_workers(std::min({cores, static_cast<unsigned>(n - 1), worth}));
        }
        work(ctx, doc.get(), scratch);
    }
    queue.rethrow();
}

}  // namespace qavo_vodoziv::loader::pdf::detail
