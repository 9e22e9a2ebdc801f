// Pages of a PDF after layout analysis, with their text boxes in the order the PDFMiner
// loaders read them (top edge downward, then left to right).
#pragma once

#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "qavo_vodoziv/loader/pdf/detail/layout.hpp"
#include "qavo_vodoziv/loader/pdf/detail/mupdf.hpp"

namespace qavo_vodoziv::loader::pdf::detail {

struct AnalysedPage {
    int number = 0;  // zero-based
    double width = 0, height = 0;
    std::vector<LayoutGlyph> glyphs;
    /// Text boxes ordered by top edge (highest first), then left edge; ties keep the
    /// reading order of the analysis.
    std::vector<TextBox> boxes;
};

/// Analyses each page of the PDF at `path` in order and hands it to `fn`.
void for_each_analysed_page(const std::string& path, const std::function<void(AnalysedPage&)>& fn);

/// Analyses the pages of the PDF at `path` on up to as many threads as the process may keep
/// busy, each thread with its own MuPDF context and document. `start(pages)` is called
/// first, on the calling thread; then `fn` once per page, from any of the threads and
/// possibly at the same time for different pages. When pages fail, the error of the first
/// failing page (in page order) is raised once all threads are done. More threads join only
/// when the time of the first pages says the rest pays for them (see
/// for_each_page_concurrently); `threads` > 0 asks for that many instead (still no more
/// than the CPUs and the pages).
void for_each_analysed_page_concurrently(const std::string& path, const std::function<void(int)>& start,
                                         const std::function<void(AnalysedPage&)>& fn, unsigned threads = 0,
                                         std::shared_ptr<const LoadOptions> options = nullptr);

/// `fn` applied to each analysed page (concurrently, see above); the answers in page order.
template <class Fn>
auto map_analysed_pages(const std::string& path, Fn&& fn, unsigned threads = 0,
                        std::shared_ptr<const LoadOptions> options = nullptr) {
    using Result = std::invoke_result_t<Fn&, AnalysedPage&>;
    std::vector<Result> out;
    for_each_analysed_page_concurrently(
        path, [&](int pages) { out.resize(static_cast<size_t>(pages)); },
        [&](AnalysedPage& page) { out[static_cast<size_t>(page.number)] = fn(page); }, threads, std::move(options));
    return out;
}

/// Sorts boxes by (-y1, x0), stable.
void sort_boxes_top_down(std::vector<TextBox>& boxes);

}  // namespace qavo_vodoziv::loader::pdf::detail
