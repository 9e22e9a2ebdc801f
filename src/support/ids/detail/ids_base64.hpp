// The base64 encoder's kernel: in plain C++ for every processor, and in vector forms (AVX2,
// AVX-512 VBMI) chosen by the processor; every form writes the same text.
#pragma once

#include <cstddef>

#include "support/core/cpu_features.hpp"

namespace qavo::support::ids::detail {

/// Writes the standard base64 of the `n` bytes at `in` ('=' padded, no line breaks) to `out`,
/// which has room for exactly 4 * ((n + 2) / 3) characters, in the widest form `kernel` allows
/// (plain C++, AVX2, AVX-512 VBMI). Reads and writes nothing outside the two.
void encode_base64(const unsigned char* in, size_t n, char* out, cpus::Kernel kernel = cpus::Kernel::Best);

}  // namespace qavo::support::ids::detail
