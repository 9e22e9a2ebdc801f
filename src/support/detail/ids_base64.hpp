// The base64 encoder's kernel: in plain C++ for every processor, and in vector forms (AVX2,
// AVX-512 VBMI) chosen by the processor; every form writes the same text.
#pragma once

#include <cstddef>

namespace qavo::support::ids::detail {

/// The ways the encoder can run: every form writes the same text.
enum class Base64Form { Plain, Avx2, Avx512Vbmi };
/// The fastest form this processor runs.
Base64Form best_base64_form();
/// Whether this processor runs `form`.
bool runs_base64_form(Base64Form form);

/// Writes the standard base64 of the `n` bytes at `in` ('=' padded, no line breaks) to `out`,
/// which has room for exactly 4 * ((n + 2) / 3) characters. Reads and writes nothing outside
/// the two; `form` must be one this processor runs.
void encode_base64(const unsigned char* in, size_t n, char* out, Base64Form form);

}  // namespace qavo::support::ids::detail
