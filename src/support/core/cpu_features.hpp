// What this processor offers the library's vector kernels, read once, and the choice of the
// instructions a kernel may use, by which tests and benchmarks run each of its forms.
#pragma once

namespace qavo::support::cpus {

/// The instruction sets of this processor that the library's kernels use (all false on a
/// processor other than x86's, or where the compiler cannot ask).
struct CpuFeatures {
    bool sse2 = false;
    bool avx2 = false;
    bool fma = false;
    bool avx512f = false;
    bool avx512bw = false;
    bool avx512vl = false;
    bool avx512vnni = false;
    bool avx512vbmi = false;
};

/// This processor's features, asked on first use.
const CpuFeatures& cpu_features();

/// The widest instructions a vector kernel may use. A kernel has a form in plain C++ and may
/// have forms in vector instructions; it runs the widest of its forms that the choice allows and
/// this processor runs. Every form gives the same result, so the choice changes the speed
/// alone: the library runs `Best`, tests and benchmarks each choice in turn.
enum class Kernel : unsigned char {
    Portable,    // plain C++
    AtMostAvx2,  // up to AVX2 (so SSE2 too, and FMA with it)
    Best,        // the widest this processor has (AVX-512 and its extensions)
};

/// The choices in order, for tests and benchmarks that run each.
inline constexpr Kernel kKernels[] = {Kernel::Portable, Kernel::AtMostAvx2, Kernel::Best};

/// The name of a choice, as in `Kernel` ("Portable", "AtMostAvx2", "Best").
const char* kernel_name(Kernel kernel);

}  // namespace qavo::support::cpus
