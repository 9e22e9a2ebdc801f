// PyMuPDFLoader beside MuPDF's own structured-text extraction of the same pages (the text
// dictionary's flags, images kept, as the loader asks for it), in one run: the time the loader
// spends beyond that floor is its own (picture redraw and PNG encoding, element building).
//
// usage: pdf_pymupdf_stext_floor [repeat] [file...]   (default: every corpus PDF that opens)
// Best of `repeat` (default 3) per file and side, after a warm-up. Run it under `taskset -c 0`
// for one thread's figures; on more CPUs the loader spreads long documents over them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "qavo_vodoziv/loader/pdf/detail/mupdf.hpp"
#include "qavo_vodoziv/loader/pdf/pymupdf_loader.hpp"
#include "support/system/cpus.hpp"

namespace detail = qavo_vodoziv::loader::pdf::detail;

namespace {

double best_seconds(int repeat, const std::function<void()>& fn) {
    fn();
    double best = 1e300;
    for (int r = 0; r < repeat; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        fn();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

/// Only MuPDF's work: each page loaded and its structured text made, nothing read from it; with
/// `pictures`, every picture on the pages decoded by MuPDF too (the loader reads group 4 scans
/// itself, so for documents holding them this is more than it asks of MuPDF).
int mupdf_alone(const std::string& path, bool pictures = false) {
    detail::Context ctx;
    detail::DocumentHandle doc = detail::open_document(ctx, path);
    const int pages = detail::page_count(ctx, doc.get());
    for (int i = 0; i < pages; ++i) {
        detail::PageHandle page = detail::load_page(ctx, doc.get(), i);
        detail::StextPageHandle text = detail::load_stext_page(ctx, page.get(), detail::kTextDictFlags, true);
        if (!pictures) continue;
        for (const fz_stext_block* b = text->first_block; b; b = b->next)
            if (b->type == FZ_STEXT_BLOCK_IMAGE)
                detail::PixmapHandle(ctx, detail::call(ctx, [&] {
                    return fz_get_pixmap_from_image(ctx, b->u.i.image, nullptr, nullptr, nullptr, nullptr);
                }));
    }
    return pages;
}

}  // namespace

int main(int argc, char** argv) {
    const int repeat = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::vector<std::string> files(argv + std::min(argc, 2), argv + argc);
    if (files.empty()) {
        for (const char* dir : {"pdf", "regulation_pdf"})
            for (const auto& e : std::filesystem::directory_iterator(std::string(QAVO_CORPUS_DEFAULT) + "/" + dir))
                if (e.path().extension() == ".pdf") files.push_back(e.path().string());
        std::sort(files.begin(), files.end());
    }
    qavo_vodoziv::loader::pdf::PyMuPDFLoader loader;
    double loader_s = 0, stext_s = 0, decode_s = 0;
    int used = 0, pages = 0;
    for (const std::string& f : files) {
        try {
            pages += mupdf_alone(f);
            loader.load(f);
        } catch (const std::exception&) {
            continue;  // encrypted, damaged or empty: neither side counts it
        }
        ++used;
        stext_s += best_seconds(repeat, [&] { mupdf_alone(f); });
        decode_s += best_seconds(repeat, [&] { mupdf_alone(f, true); });
        loader_s += best_seconds(repeat, [&] { loader.load(f); });
    }
    std::printf("files %d, pages %d, CPUs %zu\n", used, pages, qavo::support::cpus::usable_cpus());
    std::printf("MuPDF structured text only  %8.4f s\n", stext_s);
    std::printf("and pictures decoded         %8.4f s\n", decode_s);
    std::printf("PyMuPDFLoader               %8.4f s  (%.2fx the floor)\n", loader_s, loader_s / stext_s);
    std::printf("beyond MuPDF's extraction   %8.4f s\n", loader_s - stext_s);
    return 0;
}
