// Times one loader over the given files: pdf_pymupdf_time <LoaderName> <repeat> <file>...
// Prints {"loader", "pages", "seconds", "elements", "peak_rss_kb"} as JSON.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <iostream>

#include "bench_files.hpp"
#include "qavo_vodoziv/loader/pdf/detail/mupdf.hpp"

int main(int argc, char** argv) {
    // Needs a loader name, a repeat count and at least one file. Otherwise it exits with 2.
    if (argc < 4) {
        std::cerr << "usage: pdf_pymupdf_time <LoaderName> <repeat> <file>...\n";
        return 2;
    }
    const std::string name = argv[1];
    // atoi gives 0 for text that is not a number, so nothing is loaded and zeros are printed.
    const int repeat = std::atoi(argv[2]);
    auto loader = bench_pymupdf::make_loader(name);
    long long pages = 0, elements = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < repeat; ++r) {
        for (int i = 3; i < argc; ++i) {
            // The page count comes from a separate MuPDF open of each file inside the timed span,
            // so seconds includes that open. An exception from it or from load ends the program
            // with no JSON.
            qavo_vodoziv::loader::pdf::detail::Context ctx;
            auto doc = qavo_vodoziv::loader::pdf::detail::open_document(ctx, argv[i]);
            pages += qavo_vodoziv::loader::pdf::detail::page_count(ctx, doc.get());
            elements += static_cast<long long>(loader->load(argv[i]).size());
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    // peak_rss_kb is ru_maxrss, which Linux reports in kilobytes.
    std::printf("{\"loader\": \"%s\", \"pages\": %lld, \"seconds\": %.6f, \"elements\": %lld, \"peak_rss_kb\": %ld}\n",
                name.c_str(), pages, seconds, elements, ru.ru_maxrss);
    return 0;
}
