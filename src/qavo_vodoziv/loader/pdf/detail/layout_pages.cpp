// Pages of a PDF after layout analysis.
#include "qavo_vodoziv/loader/pdf/detail/layout_pages.hpp"

#include <algorithm>

#include "qavo_vodoziv/loader/pdf/detail/mupdf.hpp"
#include "qavo_vodoziv/loader/pdf/detail/page_workers.hpp"
#include "qavo_vodoziv/loader/pdf/detail/pdf_objects.hpp"
#include "support/system/interrupt.hpp"
#include "support/system/per_thread.hpp"

namespace qavo_vodoziv::loader::pdf::detail {
namespace {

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

// Glyph records a thread keeps for the next page beyond this are let go after a page.
constexpr size_t kKeptGlyphs = 8192;

/// The calling thread's storage, kept from load to load: the glyph records of the page before,
/// with their strings' room, serve the next page, so that a document of a page or two does
/// not allocate a font name for each of its glyphs.
Scratch& thread_scratch() {
    static qavo::support::PerThread<Scratch> scratches;
    return scratches.get();
}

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
    for_each_page_concurrently(
        ctx, doc.get(), path, n,
        PageFn([&](fz_context* c, fz_document* d, int i, unsigned) {
            qavo::support::check_interrupt();
            Scratch& own = thread_scratch();
            // The layout reads characters only: no paths, and glyphs made directly.
            AnalysedPage page;
            page.glyphs = std::move(own.glyphs);
            extract_page_objects(c, d, i, own.page, /*with_paths=*/false, &page.glyphs);
            page.number = own.page.number;
            page.width = own.page.width;
            page.height = own.page.height;
            const double bbox[4] = {0, 0, page.width, page.height};
            page.boxes = bounded_layout(c, page.glyphs, page.number, bbox).boxes;
            fn(page);
            own.glyphs = std::move(page.glyphs);
            if (own.glyphs.capacity() > kKeptGlyphs) std::vector<LayoutGlyph>().swap(own.glyphs);
        }),
        requested);
}

}  // namespace qavo_vodoziv::loader::pdf::detail
