// Pages per second of the layout and table loaders on corpus PDFs.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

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

}  // namespace

BENCHMARK(extraction)->Apply(files);
BENCHMARK(run<PDFMinerLoader>)->Apply(files);
BENCHMARK(run<PDFMinerWordLoader>)->Apply(files);
BENCHMARK(run<PDFPlumberLoader>)->Apply(files);
BENCHMARK(run<TextInjectPDFPlumberLoader>)->Apply(files);
// One JVM per page: a few iterations only.
BENCHMARK(run<TabulaLoader>)->Apply(files)->Iterations(1)->UseRealTime();

BENCHMARK_MAIN();
