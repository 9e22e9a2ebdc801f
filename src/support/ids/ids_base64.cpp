// The base64 encoder's kernel (see detail/ids_base64.hpp). The vector forms turn each three
// bytes into four six-bit indices and those into the alphabet's characters; the bytes after the
// last whole vector are left to the next smaller form, and the last few to the plain one.
#include "support/ids/detail/ids_base64.hpp"

#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QAVO_BASE64_X86 1
// GCC 12's AVX-512 intrinsics start from undefined vectors, which its uninitialised-value
// warnings take for reads of them.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace qavo::support::ids::detail {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void encode_plain(const unsigned char* in, size_t n, char* out) {
    size_t i = 0;
    for (; i + 3 <= n; i += 3, out += 4) {
        const std::uint32_t v =
            std::uint32_t{in[i]} << 16 | std::uint32_t{in[i + 1]} << 8 | in[i + 2];
        out[0] = kAlphabet[v >> 18];
        out[1] = kAlphabet[(v >> 12) & 63];
        out[2] = kAlphabet[(v >> 6) & 63];
        out[3] = kAlphabet[v & 63];
    }
    if (i == n) return;
    const bool two = n - i == 2;
    const std::uint32_t v = std::uint32_t{in[i]} << 16 | (two ? std::uint32_t{in[i + 1]} << 8 : 0);
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = two ? kAlphabet[(v >> 6) & 63] : '=';
    out[3] = '=';
}

#ifdef QAVO_BASE64_X86
// --- AVX2: 24 bytes a step, twelve on each half --------------------------------------------

#define QAVO_AVX2 __attribute__((target("avx2")))

// Each half's twelve bytes (at its bytes 0-11) as sixteen indices in the order they are written.
QAVO_AVX2 inline __m256i indices_avx2(__m256i v) {
    // Each group of three bytes b0 b1 b2 as b1 b0 b2 b1: its low 16 bits then hold the first two
    // indices (bits 10-15 and 4-9), its high 16 bits the last two (bits 6-11 and 0-5).
    v = _mm256_shuffle_epi8(v, _mm256_broadcastsi128_si256(_mm_setr_epi8(
                                   1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10)));
    // Indices 0 and 2 to bytes 0 and 2 of the group (a shift right by 10 and by 6, as the high
    // half of a product), indices 1 and 3 to bytes 1 and 3 (a shift left by 4 and by 8).
    const __m256i first = _mm256_mulhi_epu16(
        _mm256_and_si256(v, _mm256_set1_epi32(0x0fc0fc00)), _mm256_set1_epi32(0x04000040));
    const __m256i second = _mm256_mullo_epi16(
        _mm256_and_si256(v, _mm256_set1_epi32(0x003f03f0)), _mm256_set1_epi32(0x01000010));
    return _mm256_or_si256(first, second);
}

// Indices 0-63 as the alphabet's characters: each range (A-Z, a-z, 0-9, '+', '/') is the index
// plus the range's own offset, looked up by a small key: 13 for 0-25, 0 for 26-51, and index - 51
// for 52-63.
QAVO_AVX2 inline __m256i characters_avx2(__m256i indices) {
    __m256i key = _mm256_subs_epu8(indices, _mm256_set1_epi8(51));
    const __m256i below_26 = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), indices);
    key = _mm256_or_si256(key, _mm256_and_si256(below_26, _mm256_set1_epi8(13)));
    constexpr char kDigit = '0' - 52;
    const __m256i offsets = _mm256_broadcastsi128_si256(
        _mm_setr_epi8('a' - 26, kDigit, kDigit, kDigit, kDigit, kDigit, kDigit, kDigit, kDigit,
                      kDigit, kDigit, '+' - 62, '/' - 63, 'A', 0, 0));
    return _mm256_add_epi8(indices, _mm256_shuffle_epi8(offsets, key));
}

QAVO_AVX2 void encode_avx2(const unsigned char* in, size_t n, char* out) {
    size_t i = 0;
    // The upper half is loaded from byte 12 of the step, 16 bytes: 28 must be there.
    for (; i + 28 <= n; i += 24, out += 32) {
        const __m256i v = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 12)), 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), characters_avx2(indices_avx2(v)));
    }
    encode_plain(in + i, n - i, out);
}

// --- AVX-512 VBMI: 48 bytes a step -----------------------------------------------------------

#define QAVO_AVX512VBMI __attribute__((target("avx2,avx512f,avx512bw,avx512vbmi")))

QAVO_AVX512VBMI void encode_avx512vbmi(const unsigned char* in, size_t n, char* out) {
    // Each group of three bytes b0 b1 b2 as b1 b0 b2 b1 (as in `indices_avx2`).
    const __m512i groups = _mm512_setr_epi32(
        0x01020001, 0x04050304, 0x07080607, 0x0a0b090a, 0x0d0e0c0d, 0x10110f10,  //
        0x13141213, 0x16171516, 0x191a1819, 0x1c1d1b1c, 0x1f201e1f, 0x22232122,  //
        0x25262425, 0x28292728, 0x2b2c2a2b, 0x2e2f2d2e);
    // The bit at which each output byte's index starts within its 64 bits (two groups): each
    // byte takes the eight bits from there, of which the look-up reads the low six.
    const __m512i starts = _mm512_set1_epi64(0x3036242a1016040a);
    const __m512i alphabet = _mm512_loadu_si512(kAlphabet);
    size_t i = 0;
    // A step loads 64 bytes and uses 48.
    for (; i + 64 <= n; i += 48, out += 64) {
        const __m512i v = _mm512_permutexvar_epi8(groups, _mm512_loadu_si512(in + i));
        const __m512i indices = _mm512_multishift_epi64_epi8(starts, v);
        _mm512_storeu_si512(out, _mm512_permutexvar_epi8(indices, alphabet));
    }
    encode_avx2(in + i, n - i, out);
}
#endif

}  // namespace

void encode_base64(const unsigned char* in, size_t n, char* out, cpus::Kernel kernel) {
#ifdef QAVO_BASE64_X86
    const cpus::CpuFeatures& has = cpus::cpu_features();
    if (kernel == cpus::Kernel::Best && has.avx2 && has.avx512f && has.avx512bw && has.avx512vbmi)
        return encode_avx512vbmi(in, n, out);
    if (kernel != cpus::Kernel::Portable && has.avx2) return encode_avx2(in, n, out);
#endif
    (void)kernel;
    encode_plain(in, n, out);
}

}  // namespace qavo::support::ids::detail
