// The nested road on the flat benchmark's page, beside the flat road in the same run:
// nested load, nested load and parse, flat load and parse; MB/s and element counts.
#include <benchmark/benchmark.h>

#include "bench_page.hpp"
#include "qavo_vodoziv/loader/html/flat/html_flat_loader.hpp"
#include "qavo_vodoziv/loader/html/nested/html_nested_loader.hpp"
#include "qavo_vodoziv/parser/html/flat/html_flat_parser.hpp"
#include "qavo_vodoziv/parser/html/nested/html_nested_parser.hpp"

namespace {

using qavo_bench_html::page;
using qavo_vodoziv::loader::html::flat::HTMLFlatLoader;
using qavo_vodoziv::loader::html::nested::HTMLNestedLoader;
using qavo_vodoziv::parser::html::flat::HTMLFlatParser;
using qavo_vodoziv::parser::html::nested::HTMLNestedParser;

// The same page address goes to both roads, so the nested and flat figures differ only in the road
// taken.
const char* const kUrl = "https://example.com/articles/page";

void BM_HTMLNestedLoader(benchmark::State& state) {
    const std::string& html = page();
    size_t nodes = 0;
    for (auto _ : state) {
        // Only the loader is timed here; the parse is left to BM_HTMLNestedLoadAndParse, so the
        // difference between the two is the nested parser's share.
        auto tree = HTMLNestedLoader::_load_from_html_string_to_nested(kUrl, html);
        // Overwritten on each iteration, so the counter reports the last load's size, not a sum
        // over iterations.
        nodes = tree.size();
        benchmark::DoNotOptimize(tree);
    }
    // Bytes per iteration are the whole page, so Google Benchmark's bytes-per-second figure is
    // directly comparable across the three benchmarks.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
    state.counters["top_nodes"] = static_cast<double>(nodes);
}
BENCHMARK(BM_HTMLNestedLoader)->Unit(benchmark::kMillisecond);

void BM_HTMLNestedLoadAndParse(benchmark::State& state) {
    const std::string& html = page();
    size_t elements = 0;
    for (auto _ : state) {
        // The loader's tree goes straight into a fresh parser each iteration, so the parser's
        // construction is timed too.
        auto out = HTMLNestedParser().parse(HTMLNestedLoader::_load_from_html_string_to_nested(kUrl, html));
        elements = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
    state.counters["elements"] = static_cast<double>(elements);
}
BENCHMARK(BM_HTMLNestedLoadAndParse)->Unit(benchmark::kMillisecond);

void BM_HTMLFlatLoadAndParse(benchmark::State& state) {
    const std::string& html = page();
    size_t elements = 0;
    for (auto _ : state) {
        // Mirrors the nested pipeline on the same page and address, giving the flat baseline in
        // the same run.
        auto out = HTMLFlatParser().parse(HTMLFlatLoader::_load_from_html_string(kUrl, html));
        elements = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
    state.counters["elements"] = static_cast<double>(elements);
}
BENCHMARK(BM_HTMLFlatLoadAndParse)->Unit(benchmark::kMillisecond);

}  // namespace
