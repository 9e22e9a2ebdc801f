// Reading a record's metadata text into a value: nlohmann's parse beside the direct reader.
#include <benchmark/benchmark.h>

#include <string>

#include "support/json/value_read.hpp"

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

// A metadata object of 100,000 keys (about 2 MB), as another program may write one: plain, and
// with one escaped text, which nlohmann's parser reads. Its time grows with its size alone.
std::string many_keys(bool escaped) {
    std::string text = "{\"source\":\"a.pdf\"";
    for (int i = 0; i < 100000; ++i) text += ",\"key_" + std::to_string(i) + "\":" + std::to_string(i);
    return text + (escaped ? ",\"note\":\"caf\\u00e9\"}" : "}");
}

void BM_ReadValueManyKeys(benchmark::State& state) {
    const std::string text = many_keys(state.range(0) != 0);
    for (auto _ : state) {
        Value v = qavo::support::read_value(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadValueManyKeys)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
