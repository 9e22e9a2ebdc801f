// The processor's features (see cpu_features.hpp).
#include "support/core/cpu_features.hpp"

namespace qavo::support::cpus {
namespace {

CpuFeatures ask_processor() {
    CpuFeatures f;
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
    // Required before __builtin_cpu_supports when the query may run before static constructors.
    __builtin_cpu_init();
    f.sse2 = __builtin_cpu_supports("sse2");
    f.avx2 = __builtin_cpu_supports("avx2");
    f.fma = __builtin_cpu_supports("fma");
    f.avx512f = __builtin_cpu_supports("avx512f");
    f.avx512bw = __builtin_cpu_supports("avx512bw");
    f.avx512vl = __builtin_cpu_supports("avx512vl");
    f.avx512vnni = __builtin_cpu_supports("avx512vnni");
    f.avx512vbmi = __builtin_cpu_supports("avx512vbmi");
#endif
    return f;
}

}  // namespace

const CpuFeatures& cpu_features() {
    // A function-local static, so the processor is asked once on first call, and C++ guarantees
    // its initialization is done once even with concurrent callers.
    static const CpuFeatures features = ask_processor();
    return features;
}

const char* kernel_name(Kernel kernel) {
    switch (kernel) {
        case Kernel::Portable: return "Portable";
        case Kernel::AtMostAvx2: return "AtMostAvx2";
        case Kernel::Best: return "Best";
    }
    // Reached only for a value outside the enum's three named choices.
    return "?";
}

}  // namespace qavo::support::cpus
