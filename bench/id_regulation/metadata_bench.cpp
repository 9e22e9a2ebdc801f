// Regulation metadata extraction on a law of about 200 pages: pages per second.
#include <benchmark/benchmark.h>

#include "qavo_vodoziv/parser/id_regulation/metadata_extractor.hpp"
#include "regulation_text.hpp"

namespace {

// The law is loaded from its PDF and grown to about 200 pages once, on the first call, and every
// later call returns the same object, so PDF loading never falls inside the timed loop.
const qavo_bench::RegulationText& law() {
    static const auto text = qavo_bench::grow_to_pages(
        qavo_bench::load_regulation("regulation_pdf/PP_54_2012_Keselamatan_Keamanan_Instalasi_Nuklir.pdf"), 200);
    return text;
}

void BM_ExtractRegulationMetadata(benchmark::State& state) {
    const auto& l = law();
    for (auto _ : state) {
        auto record = qavo_vodoziv::parser::id_regulation::extract_regulation_metadata(l.text, "law.pdf");
        benchmark::DoNotOptimize(record);
    }
    // pages_per_s counts pages times iterations; as a kIsRate counter the library divides it by
    // the elapsed time, giving pages per second over the whole run.
    state.counters["pages"] = l.pages;
    state.counters["pages_per_s"] =
        benchmark::Counter(static_cast<double>(l.pages) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<int64_t>(l.text.size()) * state.iterations());
}
BENCHMARK(BM_ExtractRegulationMetadata)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
