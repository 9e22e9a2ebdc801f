// Pages per second of the layout and table loaders on corpus PDFs.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>
#include <string>

#include "qavo_vodoziv/loader/pdf/detail/layout.hpp"
#include "qavo_vodoziv/loader/pdf/detail/pdf_objects.hpp"
#include "qavo_vodoziv/loader/pdf/pdfminer_loader.hpp"
#include "qavo_vodoziv/loader/pdf/pdfplumber_loader.hpp"
#include "qavo_vodoziv/loader/pdf/tabula_loader.hpp"
#include "qavo_vodoziv/loader/pdf/text_inject_pdfplumber_loader.hpp"

using namespace qavo_vodoziv::loader::pdf;

namespace {

std::string corpus(const char* name) {
    const char* dir = std::getenv("QAVO_CORPUS_DIR");
    return std::string(dir ? dir : QAVO_CORPUS_DEFAULT) + "/pdf/" + name;
}

const char* kFiles[] = {"pdfplumber_federal-register-2020-17221.pdf", "pdfplumber_nics-background-checks-2015-11.pdf",
                        "docling_redp5110_sampled.pdf", "camelot_us-030.pdf", "tabula_argentina_diputados_voting_record.pdf"};

template <class Loader>
void run(benchmark::State& state) {
    const std::string path = corpus(kFiles[state.range(0)]);
    const int pages = detail::pdf_page_count(path);
    Loader loader;
    for (auto _ : state) benchmark::DoNotOptimize(loader.load(path));
    state.SetLabel(kFiles[state.range(0)]);
    state.counters["pages/s"] = benchmark::Counter(static_cast<double>(pages) * state.iterations(), benchmark::Counter::kIsRate);
}

void files(benchmark::internal::Benchmark* b) {
    for (int i = 0; i < static_cast<int>(std::size(kFiles)); ++i) b->Arg(i);
    b->Unit(benchmark::kMillisecond);
}

// Character and path extraction alone (the part every loader shares).
void extraction(benchmark::State& state) {
    const std::string path = corpus(kFiles[state.range(0)]);
    const int pages = detail::pdf_page_count(path);
    for (auto _ : state) detail::for_each_layout_page(path, [](const detail::LayoutPage& p) { benchmark::DoNotOptimize(p.chars.size()); });
    state.SetLabel(kFiles[state.range(0)]);
    state.counters["pages/s"] = benchmark::Counter(static_cast<double>(pages) * state.iterations(), benchmark::Counter::kIsRate);
}

// The boxes-flow reading order alone, on a page of `n` text boxes in rows and columns with
// a little jitter (the shape of a dense table page).
void reading_order(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> jitter(-2, 2);
    std::vector<detail::TextBox> boxes;
    const int columns = 8;
    for (int i = 0; i < n; ++i) {
        detail::TextBox b;
        b.x0 = 30 + 70.0 * (i % columns) + jitter(rng);
        b.x1 = b.x0 + 40 + jitter(rng);
        b.y1 = 780 - 12.0 * (i / columns) + jitter(rng);
        b.y0 = b.y1 - 9;
        boxes.push_back(b);
    }
    const double page[4] = {0, 0, 612, 792};
    for (auto _ : state) benchmark::DoNotOptimize(detail::reading_order(boxes, page));
    state.counters["boxes"] = n;
}

// Grouping of text drawn over itself: `n` lines of 36 characters at almost one place, each
// line a neighbour of every other (once memory and time grew with the cube of the lines).
void dense_overlapping_text(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<detail::LayoutGlyph> glyphs;
    for (int l = 0; l < n; ++l)
        for (int c = 0; c < 36; ++c) {
            detail::LayoutGlyph g;
            g.x0 = 50 + c * 6.7 + (l % 7) * 0.3;
            g.x1 = g.x0 + 6.7;
            g.y0 = 400 + (l % 5) * 0.2;
            g.y1 = g.y0 + 12;
            g.size = 12;
            g.text = "A";
            g.fontname = "Helvetica";
            glyphs.push_back(std::move(g));
        }
    const double page[4] = {0, 0, 612, 792};
    for (auto _ : state) benchmark::DoNotOptimize(detail::analyze_layout(glyphs, page));
    state.counters["lines"] = n;
}

}  // namespace

BENCHMARK(dense_overlapping_text)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);
BENCHMARK(reading_order)->Arg(100)->Arg(355)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(extraction)->Apply(files);
BENCHMARK(run<PDFMinerLoader>)->Apply(files);
BENCHMARK(run<PDFMinerWordLoader>)->Apply(files);
BENCHMARK(run<PDFPlumberLoader>)->Apply(files);
BENCHMARK(run<TextInjectPDFPlumberLoader>)->Apply(files);
// One JVM per page: a few iterations only.
BENCHMARK(run<TabulaLoader>)->Apply(files)->Iterations(1)->UseRealTime();

BENCHMARK_MAIN();
