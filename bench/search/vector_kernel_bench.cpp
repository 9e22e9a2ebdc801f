// The vector codes' bounds alone, with each kernel the processor has: codes in memory (in huge
// pages, as a search keeps them) scored a block at a time, as a search scores them, and the same
// few codes scored again and again from the core's cache, where only the instructions count.
// Bytes per second are those of the codes; the search's own figures, against a sum of memory,
// are bench/search's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "platform/qavo_datastore/sqlite/schema.hpp"
#include "platform/qavo_datastore/sqlite/vector_score.hpp"
#include "support/system/memory.hpp"

namespace sd = qavo::platform::qavo_datastore::sqlite_detail;

namespace {

constexpr size_t kDim = 384;
constexpr size_t kBlock = 675;  // the slots of a full block of 384 dimensions

/// The codes of `n` random vectors, laid out as the store keeps them.
qavo::support::HugePagesBuffer codes_of(size_t n) {
    const size_t bytes = sd::vector_code_bytes(kDim);
    qavo::support::HugePagesBuffer codes = qavo::support::allocate_in_huge_pages(n * bytes);
    std::mt19937 rng(3);
    std::normal_distribution<float> normal;
    std::vector<float> v(kDim);
    for (size_t k = 0; k < n; ++k) {
        for (auto& x : v) x = normal(rng);
        sd::encode_vector(v.data(), kDim, sd::vector_norm(v.data(), kDim), codes.get() + k * bytes);
    }
    return codes;
}

/// Scores `n` codes a block at a time against a floor that rules out all but a few, as a
/// search's floor does once it has risen; `range(0)` is the kernel, `range(1)` the codes.
void BM_CodeBounds(benchmark::State& state) {
    const auto kernel = static_cast<sd::Kernel>(state.range(0));
    const auto n = static_cast<size_t>(state.range(1));
    const size_t bytes = sd::vector_code_bytes(kDim);
    const qavo::support::HugePagesBuffer codes = codes_of(n);
    std::mt19937 rng(5);
    std::normal_distribution<float> normal;
    std::vector<float> question(kDim);
    for (auto& x : question) x = normal(rng);
    const sd::VectorScorer scorer(question, kernel);
    state.SetLabel(scorer.code_kernel());
    std::vector<uint32_t> at(kBlock);
    std::vector<double> low(kBlock), high(kBlock);
    for (auto _ : state) {
        size_t reached = 0;
        for (size_t k = 0; k < n; k += kBlock)
            reached += scorer.code_bounds(codes.get() + k * bytes, std::min(kBlock, n - k), 0.2, at.data(), low.data(), high.data());
        benchmark::DoNotOptimize(reached);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n * bytes));
}

void kernels_and_sizes(benchmark::internal::Benchmark* b) {
    for (auto kernel : {sd::Kernel::Best, sd::Kernel::AtMostAvx2, sd::Kernel::Portable})
        for (int64_t n : {int64_t{4000}, int64_t{300000}}) b->Args({static_cast<int64_t>(kernel), n});
}

}  // namespace

BENCHMARK(BM_CodeBounds)->Apply(kernels_and_sizes)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
