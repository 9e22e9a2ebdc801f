// Reading a record's metadata text into a value: nlohmann's parse beside the direct reader.
#include <benchmark/benchmark.h>

#include <string>

#include "support/value_read.hpp"

using qavo::support::Value;

namespace {

// A store record's metadata as the regulation line writes it.
const std::string kMetadata =
    R"({"source":"generated_60.pdf","source_type":"pdf","file_id":"file_60","chunk_id":"chunk_2404","order":5.0,)"
    R"("page_number":3,"legislation_type":"UU","regulation_number":"11","regulation_year":2008,"article":"5",)"
    R"("section_type":"body"})";

void BM_ParseMetadata(benchmark::State& state) {
    for (auto _ : state) {
        Value v = Value::parse(kMetadata.begin(), kMetadata.end());
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_ParseMetadata);

void BM_ReadValueMetadata(benchmark::State& state) {
    for (auto _ : state) {
        Value v = qavo::support::read_value(kMetadata);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_ReadValueMetadata);

}  // namespace

BENCHMARK_MAIN();
