// Base64 encoding of picture-sized inputs: the library's encoder, each choice of its kernel into a
// buffer made once, and libcrypto's encoder as a reference.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <random>
#include <string>

#include "support/ids/detail/ids_base64.hpp"
#include "support/ids/ids.hpp"

namespace ids = qavo::support::ids;
using qavo::support::cpus::Kernel;

namespace {

std::string random_bytes(size_t n) {
    std::mt19937 random(87);
    std::string bytes(n, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    return bytes;
}

// The encoder as callers see it: a new string each time.
void BM_Base64Encode(benchmark::State& state) {
    const std::string bytes = random_bytes(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        std::string text = ids::base64_encode(bytes);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes.size() * state.iterations()));
}
BENCHMARK(BM_Base64Encode)->Arg(8 << 20)->Unit(benchmark::kMillisecond);

// libcrypto's encoder, as the library's used to call it.
void BM_Base64EncodeLibcrypto(benchmark::State& state) {
    const std::string bytes = random_bytes(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        std::string text(4 * ((bytes.size() + 2) / 3), '\0');
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()),
                        static_cast<int>(bytes.size()));
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes.size() * state.iterations()));
}
BENCHMARK(BM_Base64EncodeLibcrypto)->Arg(8 << 20)->Unit(benchmark::kMillisecond);

// One choice of kernel into the same buffer each time: the kernel's own speed.
void BM_Base64EncodeForm(benchmark::State& state, Kernel kernel) {
    const std::string bytes = random_bytes(static_cast<size_t>(state.range(0)));
    std::string text(4 * ((bytes.size() + 2) / 3), '\0');
    for (auto _ : state) {
        ids::detail::encode_base64(reinterpret_cast<const unsigned char*>(bytes.data()),
                                   bytes.size(), text.data(), kernel);
        benchmark::DoNotOptimize(text.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes.size() * state.iterations()));
}
// 8 MB from memory, and 64 KB from cache.
BENCHMARK_CAPTURE(BM_Base64EncodeForm, Portable, Kernel::Portable)
    ->Arg(8 << 20)
    ->Arg(64 << 10)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Base64EncodeForm, AtMostAvx2, Kernel::AtMostAvx2)
    ->Arg(8 << 20)
    ->Arg(64 << 10)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Base64EncodeForm, Best, Kernel::Best)
    ->Arg(8 << 20)
    ->Arg(64 << 10)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
