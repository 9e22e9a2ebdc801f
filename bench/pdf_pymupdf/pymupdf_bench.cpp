// Pages per second of the MuPDF-based loaders and the page loader (150 dpi) on corpus PDFs.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>

#include "bench_files.hpp"
#include "qavo_vodoziv/loader/pdf/detail/mupdf.hpp"

namespace {

// QAVO_CORPUS_DIR, when set, overrides the build-time QAVO_CORPUS_DEFAULT.
std::string corpus() {
    const char* env = std::getenv("QAVO_CORPUS_DIR");
    return env ? env : QAVO_CORPUS_DEFAULT;
}

// Missing files are skipped. Each page count is read once here, outside the timed loop, so opening
// for the count is not timed.
std::vector<std::pair<std::string, int>> existing_files() {
    std::vector<std::pair<std::string, int>> out;
    for (const auto& f : bench_pymupdf::kFiles) {
        const std::string path = corpus() + "/" + f;
        if (!std::filesystem::exists(path)) continue;
        try {
            qavo_vodoziv::loader::pdf::detail::Context ctx;
            auto doc = qavo_vodoziv::loader::pdf::detail::open_document(ctx, path);
            out.emplace_back(path, qavo_vodoziv::loader::pdf::detail::page_count(ctx, doc.get()));
        } catch (const std::exception&) {
            // encrypted or damaged samples are not timed
        }
    }
    return out;
}

void run(benchmark::State& state, const std::string& loader_name) {
    const auto files = existing_files();
    auto loader = bench_pymupdf::make_loader(loader_name);
    long long pages = 0;
    for (auto _ : state) {
        // Every iteration loads every usable file. pages adds each file's count, and with kIsRate
        // the counter is divided by the elapsed time to give pages per second. With no usable
        // files it stays 0.
        for (const auto& [path, n] : files) {
            auto out = loader->load(path);
            // Keeps the loaded elements from being optimised away.
            benchmark::DoNotOptimize(out);
            pages += n;
        }
    }
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    state.counters["pages_per_s"] = benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
    state.counters["peak_rss_MB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}

void BM_PyMuPDFLoader(benchmark::State& s) { run(s, "PyMuPDFLoader"); }
void BM_PyMuPDFSpanLoader(benchmark::State& s) { run(s, "PyMuPDFSpanLoader"); }
void BM_PDFPageLoader150(benchmark::State& s) { run(s, "PDFPageLoader"); }

// MinTime(2.0) repeats the whole corpus pass until at least two seconds have run.
BENCHMARK(BM_PyMuPDFLoader)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PyMuPDFSpanLoader)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PDFPageLoader150)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
