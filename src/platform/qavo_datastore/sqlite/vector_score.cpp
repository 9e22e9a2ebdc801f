// Cosine scores of stored vectors: the exact sum in doubles, the quick one in floats, and the one
// over codes in integers, each quick one with the bound that says how far it may be from the
// exact one.
#include "platform/qavo_datastore/sqlite/vector_score.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/qavo_datastore/sqlite/schema.hpp"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QAVO_VECTOR_AVX2 1
#endif

namespace qavo::platform::qavo_datastore::sqlite_detail {

namespace {

/// Eight running sums in floats, element i into sum i % 8, added pairwise: each sum takes at
/// most n / 8 + 1 steps of a product and an addition (two roundings, or one when the compiler
/// fuses them), and the pairing three more.
float dot_portable(const float* v, const float* q, size_t n) {
    float s[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        for (size_t j = 0; j < 8; ++j) s[j] += v[i + j] * q[i + j];
    for (size_t j = 0; i + j < n; ++j) s[j] += v[i + j] * q[i + j];
    return ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
}

/// The dot product of a code's signed bytes with the question's 16-bit steps, exact: each
/// product is below 2^22 in magnitude, so 2^9 of them fit a 32-bit sum.
int64_t code_dot_portable(const int8_t* c, const int16_t* d, size_t n) {
    int64_t total = 0;
    for (size_t i = 0; i < n;) {
        const size_t end = std::min(n, i + 512);
        int32_t part = 0;
        for (; i < end; ++i) part += int32_t{c[i]} * d[i];
        total += part;
    }
    return total;
}

#ifdef QAVO_VECTOR_AVX2
/// Four registers of eight running sums, fused multiply-adds (one rounding each): each of the
/// 32 sums takes at most n / 32 + 5 steps, and adding them up five more.
__attribute__((target("avx2,fma"))) float dot_avx2(const float* v, const float* q, size_t n) {
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        a0 = _mm256_fmadd_ps(_mm256_loadu_ps(v + i), _mm256_loadu_ps(q + i), a0);
        a1 = _mm256_fmadd_ps(_mm256_loadu_ps(v + i + 8), _mm256_loadu_ps(q + i + 8), a1);
        a2 = _mm256_fmadd_ps(_mm256_loadu_ps(v + i + 16), _mm256_loadu_ps(q + i + 16), a2);
        a3 = _mm256_fmadd_ps(_mm256_loadu_ps(v + i + 24), _mm256_loadu_ps(q + i + 24), a3);
    }
    for (; i + 8 <= n; i += 8) a0 = _mm256_fmadd_ps(_mm256_loadu_ps(v + i), _mm256_loadu_ps(q + i), a0);
    if (i < n) {
        alignas(32) static const int32_t kLanes[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};
        const __m256i mask = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kLanes + 8 - (n - i)));
        a1 = _mm256_fmadd_ps(_mm256_maskload_ps(v + i, mask), _mm256_maskload_ps(q + i, mask), a1);
    }
    const __m256 s = _mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3));
    __m128 h = _mm_add_ps(_mm256_castps256_ps128(s), _mm256_extractf128_ps(s, 1));
    h = _mm_add_ps(h, _mm_movehl_ps(h, h));
    h = _mm_add_ss(h, _mm_movehdup_ps(h));
    return _mm_cvtss_f32(h);
}
#endif

/// The bounds on the exact score of a code whose vector's integer sum with the question is
/// `dot` (see VectorScorer::code_bounds): the estimate, and how far the exact score may lie
/// from it. The kernels that bound eight codes at once take the same steps in the same order,
/// and so reach the same bits.
inline void bound_one(const CodeQuestion& q, float scale, float error, double dot, double& low, double& high) {
    if (!(error >= 0)) {
        low = high = -std::numeric_limits<double>::infinity();
        return;
    }
    const double estimate = double(scale) * q.step * dot;
    const double e = error;
    const double tolerance = e + (1 + e) * q.lost + q.slack * (1 + e) + std::fabs(estimate) * 0x1p-50;
    low = estimate - tolerance;
    high = estimate + tolerance;
}

size_t bounds_portable(const CodeQuestion& q, const unsigned char* codes, size_t count, double floor, uint32_t* at, double* low,
                       double* high) {
    const size_t padded = q.steps.size();
    const size_t bytes = kVectorCodeHead + padded;
    size_t kept = 0;
    for (size_t k = 0; k < count; ++k, codes += bytes) {
        float scale, error;
        std::memcpy(&scale, codes, sizeof scale);
        std::memcpy(&error, codes + 4, sizeof error);
        double l, h;
        bound_one(q, scale, error, static_cast<double>(code_dot_portable(reinterpret_cast<const int8_t*>(codes + kVectorCodeHead), q.steps.data(), padded)), l, h);
        if (!(h >= floor)) continue;
        at[kept] = static_cast<uint32_t>(k);
        low[kept] = l;
        high[kept] = h;
        ++kept;
    }
    return kept;
}

#ifdef QAVO_VECTOR_AVX2
// Codes are bounded eight at a time: their integer sums with the question run side by side
// (each step loads a part of the question once for all eight), are added up across lanes for
// all eight together, and their bounds are worked out in the lanes of double registers. The
// sums are taken over 512 elements at a time, over which no sum of a code nor any part of it
// leaves 32 bits (512 * 127 * 32767 < 2^31); those of the parts are added in doubles, exactly
// (below 2^53). A last group of fewer than eight repeats its first code in the lanes beyond.
constexpr size_t kGroup = 8;
constexpr size_t kSumSpan = 512;

/// Asks for the codes of the group after the one at `codes` to be read into the cache while
/// this one is scored: the processor's own prefetching keeps fewer reads from memory under way
/// than a scan of eight codes side by side can take (asked ahead, it reads a sixth faster).
inline void prefetch_next_group(const unsigned char* codes, size_t bytes) {
    const auto* next = reinterpret_cast<const char*>(codes + kGroup * bytes);
    for (size_t at = 0; at < kGroup * bytes; at += 64) _mm_prefetch(next + at, _MM_HINT_T0);
}

/// The places of the codes of a group: `left` (1 to 8) of them from `codes`, `bytes` apart.
struct Group {
    const int8_t* c[kGroup];
    float scale[kGroup];
    float error[kGroup];
    Group(const unsigned char* codes, size_t bytes, size_t left) {
        for (size_t v = 0; v < kGroup; ++v) {
            const unsigned char* code = codes + (v < left ? v : 0) * bytes;
            c[v] = reinterpret_cast<const int8_t*>(code + kVectorCodeHead);
            std::memcpy(&scale[v], code, sizeof(float));
            std::memcpy(&error[v], code + 4, sizeof(float));
        }
    }
};

/// 16 elements of a code as 16-bit integers, each product with the question's steps `q`
/// added in pairs.
__attribute__((target("avx2"))) inline __m256i code_products(const int8_t* c, __m256i q) {
    return _mm256_madd_epi16(_mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c))), q);
}

/// The integer sums of a group's codes with the steps `d` over elements `from` to `to` (at
/// most kSumSpan of them, a multiple of 16): 16 elements a step, two products added per lane.
/// Each sum has a register of its own by name, and the function is not inlined: kept in an
/// array, or inlined among the bounds' many values, the sums would be kept in memory between
/// steps.
__attribute__((target("avx2"), noinline)) __m256i group_sums_avx2(const Group& g, const int16_t* d, size_t from, size_t to) {
    __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
    const int8_t *c0 = g.c[0], *c1 = g.c[1], *c2 = g.c[2], *c3 = g.c[3], *c4 = g.c[4], *c5 = g.c[5], *c6 = g.c[6], *c7 = g.c[7];
    for (size_t i = from; i < to; i += 16) {
        const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
        a0 = _mm256_add_epi32(a0, code_products(c0 + i, q));
        a1 = _mm256_add_epi32(a1, code_products(c1 + i, q));
        a2 = _mm256_add_epi32(a2, code_products(c2 + i, q));
        a3 = _mm256_add_epi32(a3, code_products(c3 + i, q));
        a4 = _mm256_add_epi32(a4, code_products(c4 + i, q));
        a5 = _mm256_add_epi32(a5, code_products(c5 + i, q));
        a6 = _mm256_add_epi32(a6, code_products(c6 + i, q));
        a7 = _mm256_add_epi32(a7, code_products(c7 + i, q));
    }
    // Pairwise across the lanes: code v's eight lanes end in lane v.
    const __m256i s0 = _mm256_hadd_epi32(_mm256_hadd_epi32(a0, a1), _mm256_hadd_epi32(a2, a3));
    const __m256i s1 = _mm256_hadd_epi32(_mm256_hadd_epi32(a4, a5), _mm256_hadd_epi32(a6, a7));
    return _mm256_add_epi32(_mm256_permute2x128_si256(s0, s1, 0x20), _mm256_permute2x128_si256(s0, s1, 0x31));
}

/// Bounds (as bound_one) on four codes' scores from their sums `dot`; answers which lanes reach
/// `floor` as the low four bits.
__attribute__((target("avx2"))) inline int bound_four_avx2(const CodeQuestion& q, __m128 scale, __m128 error, __m256d dot,
                                                            __m256d floor, __m256d& low, __m256d& high) {
    const __m256d e = _mm256_cvtps_pd(error);
    const __m256d estimate = _mm256_mul_pd(_mm256_mul_pd(_mm256_cvtps_pd(scale), _mm256_set1_pd(q.step)), dot);
    const __m256d one_e = _mm256_add_pd(_mm256_set1_pd(1), e);
    const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), estimate);
    const __m256d tolerance = _mm256_add_pd(
        _mm256_add_pd(_mm256_add_pd(e, _mm256_mul_pd(one_e, _mm256_set1_pd(q.lost))), _mm256_mul_pd(_mm256_set1_pd(q.slack), one_e)),
        _mm256_mul_pd(magnitude, _mm256_set1_pd(0x1p-50)));
    const __m256d none = _mm256_set1_pd(-std::numeric_limits<double>::infinity());
    const __m256d valid = _mm256_cmp_pd(e, _mm256_setzero_pd(), _CMP_GE_OQ);
    low = _mm256_blendv_pd(none, _mm256_sub_pd(estimate, tolerance), valid);
    high = _mm256_blendv_pd(none, _mm256_add_pd(estimate, tolerance), valid);
    return _mm256_movemask_pd(_mm256_cmp_pd(high, floor, _CMP_GE_OQ));
}

__attribute__((target("avx2"))) size_t bounds_avx2(const CodeQuestion& q, const unsigned char* codes, size_t count, double floor,
                                                   uint32_t* at, double* low, double* high) {
    const size_t padded = q.steps.size();
    const size_t bytes = kVectorCodeHead + padded;
    const __m256d least = _mm256_set1_pd(floor);
    size_t kept = 0;
    for (size_t k = 0; k < count; k += kGroup, codes += kGroup * bytes) {
        const size_t left = std::min(kGroup, count - k);
        prefetch_next_group(codes, bytes);
        const Group g(codes, bytes, left);
        __m256d lo = _mm256_setzero_pd(), hi = lo;
        for (size_t from = 0; from < padded; from += kSumSpan) {
            const __m256i sums = group_sums_avx2(g, q.steps.data(), from, std::min(padded, from + kSumSpan));
            lo = _mm256_add_pd(lo, _mm256_cvtepi32_pd(_mm256_castsi256_si128(sums)));
            hi = _mm256_add_pd(hi, _mm256_cvtepi32_pd(_mm256_extracti128_si256(sums, 1)));
        }
        __m256d l[2], h[2];
        int reach = bound_four_avx2(q, _mm_loadu_ps(g.scale), _mm_loadu_ps(g.error), lo, least, l[0], h[0]);
        reach |= bound_four_avx2(q, _mm_loadu_ps(g.scale + 4), _mm_loadu_ps(g.error + 4), hi, least, l[1], h[1]) << 4;
        reach &= (1 << left) - 1;
        if (!reach) continue;
        alignas(32) double lows[kGroup], highs[kGroup];
        _mm256_store_pd(lows, l[0]);
        _mm256_store_pd(lows + 4, l[1]);
        _mm256_store_pd(highs, h[0]);
        _mm256_store_pd(highs + 4, h[1]);
        for (; reach; reach &= reach - 1) {
            const int v = __builtin_ctz(static_cast<unsigned>(reach));
            at[kept] = static_cast<uint32_t>(k + v);
            low[kept] = lows[v];
            high[kept] = highs[v];
            ++kept;
        }
    }
    return kept;
}

#define QAVO_AVX512_VNNI "avx512f,avx512bw,avx512vl,avx512vnni"

// GCC 12's AVX-512 intrinsics leave the lanes a result does not use undefined on purpose, and
// then report them as used uninitialised where they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

/// 32 elements of a code as 16-bit integers; and 16 of them, the rest zeros.
__attribute__((target(QAVO_AVX512_VNNI))) inline __m512i code_part(const int8_t* c) {
    return _mm512_cvtepi8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c)));
}
__attribute__((target(QAVO_AVX512_VNNI))) inline __m512i code_half(const int8_t* c) {
    return _mm512_cvtepi8_epi16(_mm256_maskz_loadu_epi8(0xffff, c));
}

/// The lanes of x and y added in pairs (x's first), within 128-bit parts; and in pairs of two.
__attribute__((target(QAVO_AVX512_VNNI))) inline __m512i add_pairs(__m512i x, __m512i y) {
    return _mm512_add_epi32(_mm512_unpacklo_epi32(x, y), _mm512_unpackhi_epi32(x, y));
}
__attribute__((target(QAVO_AVX512_VNNI))) inline __m512i add_quads(__m512i x, __m512i y) {
    return _mm512_add_epi32(_mm512_unpacklo_epi64(x, y), _mm512_unpackhi_epi64(x, y));
}

/// The same sums as group_sums_avx2, 32 elements a step (and 16 at the end), two products
/// added per lane by one instruction (AVX-512 VNNI). Each sum has a register of its own by
/// name, and the function is not inlined: kept in an array, or inlined among the bounds' many
/// values, the sums would be kept in memory between steps.
__attribute__((target(QAVO_AVX512_VNNI), noinline)) __m256i group_sums_avx512(const Group& g, const int16_t* d, size_t from, size_t to) {
    __m512i a0 = _mm512_setzero_si512(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
    const int8_t *c0 = g.c[0], *c1 = g.c[1], *c2 = g.c[2], *c3 = g.c[3], *c4 = g.c[4], *c5 = g.c[5], *c6 = g.c[6], *c7 = g.c[7];
    size_t i = from;
    for (; i + 32 <= to; i += 32) {
        const __m512i q = _mm512_loadu_si512(d + i);
        a0 = _mm512_dpwssd_epi32(a0, code_part(c0 + i), q);
        a1 = _mm512_dpwssd_epi32(a1, code_part(c1 + i), q);
        a2 = _mm512_dpwssd_epi32(a2, code_part(c2 + i), q);
        a3 = _mm512_dpwssd_epi32(a3, code_part(c3 + i), q);
        a4 = _mm512_dpwssd_epi32(a4, code_part(c4 + i), q);
        a5 = _mm512_dpwssd_epi32(a5, code_part(c5 + i), q);
        a6 = _mm512_dpwssd_epi32(a6, code_part(c6 + i), q);
        a7 = _mm512_dpwssd_epi32(a7, code_part(c7 + i), q);
    }
    if (i < to) {
        const __m512i q = _mm512_maskz_loadu_epi16(0xffff, d + i);
        a0 = _mm512_dpwssd_epi32(a0, code_half(c0 + i), q);
        a1 = _mm512_dpwssd_epi32(a1, code_half(c1 + i), q);
        a2 = _mm512_dpwssd_epi32(a2, code_half(c2 + i), q);
        a3 = _mm512_dpwssd_epi32(a3, code_half(c3 + i), q);
        a4 = _mm512_dpwssd_epi32(a4, code_half(c4 + i), q);
        a5 = _mm512_dpwssd_epi32(a5, code_half(c5 + i), q);
        a6 = _mm512_dpwssd_epi32(a6, code_half(c6 + i), q);
        a7 = _mm512_dpwssd_epi32(a7, code_half(c7 + i), q);
    }
    // Pairwise across the lanes: first within each 128-bit part (the sums of codes 0 to 3 end
    // in the lanes of u0's parts, those of 4 to 7 in u1's), then across the parts.
    const __m512i u0 = add_quads(add_pairs(a0, a1), add_pairs(a2, a3)), u1 = add_quads(add_pairs(a4, a5), add_pairs(a6, a7));
    const __m512i w = _mm512_add_epi32(_mm512_shuffle_i32x4(u0, u1, 0x44), _mm512_shuffle_i32x4(u0, u1, 0xee));
    const __m512i x = _mm512_add_epi32(w, _mm512_shuffle_i32x4(w, w, 0xb1));
    return _mm512_castsi512_si256(_mm512_shuffle_i32x4(x, x, 0x08));
}

__attribute__((target(QAVO_AVX512_VNNI))) size_t bounds_avx512(const CodeQuestion& q, const unsigned char* codes, size_t count,
                                                               double floor, uint32_t* at, double* low, double* high) {
    const size_t padded = q.steps.size();
    const size_t bytes = kVectorCodeHead + padded;
    const __m512d least = _mm512_set1_pd(floor), none = _mm512_set1_pd(-std::numeric_limits<double>::infinity());
    const __m512d step = _mm512_set1_pd(q.step), lost = _mm512_set1_pd(q.lost), slack = _mm512_set1_pd(q.slack);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    size_t kept = 0;
    for (size_t k = 0; k < count; k += kGroup, codes += kGroup * bytes) {
        const size_t left = std::min(kGroup, count - k);
        prefetch_next_group(codes, bytes);
        const Group g(codes, bytes, left);
        __m512d dot = _mm512_setzero_pd();
        for (size_t from = 0; from < padded; from += kSumSpan)
            dot = _mm512_add_pd(dot, _mm512_cvtepi32_pd(group_sums_avx512(g, q.steps.data(), from, std::min(padded, from + kSumSpan))));
        // As bound_one, in the same steps.
        const __m512d e = _mm512_cvtps_pd(_mm256_loadu_ps(g.error));
        const __m512d estimate = _mm512_mul_pd(_mm512_mul_pd(_mm512_cvtps_pd(_mm256_loadu_ps(g.scale)), step), dot);
        const __m512d one_e = _mm512_add_pd(_mm512_set1_pd(1), e);
        const __m512d tolerance = _mm512_add_pd(_mm512_add_pd(_mm512_add_pd(e, _mm512_mul_pd(one_e, lost)), _mm512_mul_pd(slack, one_e)),
                                                _mm512_mul_pd(_mm512_abs_pd(estimate), _mm512_set1_pd(0x1p-50)));
        const __mmask8 valid = _mm512_cmp_pd_mask(e, _mm512_setzero_pd(), _CMP_GE_OQ);
        const __m512d l = _mm512_mask_blend_pd(valid, none, _mm512_sub_pd(estimate, tolerance));
        const __m512d h = _mm512_mask_blend_pd(valid, none, _mm512_add_pd(estimate, tolerance));
        const __mmask8 reach = _mm512_cmp_pd_mask(h, least, _CMP_GE_OQ) & static_cast<__mmask8>((1u << left) - 1);
        if (!reach) continue;
        _mm512_mask_compressstoreu_pd(low + kept, reach, l);
        _mm512_mask_compressstoreu_pd(high + kept, reach, h);
        _mm256_mask_compressstoreu_epi32(at + kept, reach, _mm256_add_epi32(lanes, _mm256_set1_epi32(static_cast<int>(k))));
        kept += static_cast<size_t>(__builtin_popcount(reach));
    }
    return kept;
}
#pragma GCC diagnostic pop
#endif

/// `x` rounded to a float no smaller than it.
float float_at_least(double x) {
    float f = static_cast<float>(x);
    if (static_cast<double>(f) < x) f = std::nextafter(f, std::numeric_limits<float>::infinity());
    return f;
}

/// The Euclidean norm of `sum_of_squares`' terms, enlarged past what summing them in double
/// precision (at most 2^13 terms a code, each rounding 2^-53) and the root may have lost.
double norm_at_least(double sum_of_squares) { return std::sqrt(sum_of_squares) * (1 + 0x1p-36); }

}  // namespace

double vector_norm(const float* v, size_t n) {
    double norm = 0;
    for (size_t i = 0; i < n; ++i) {
        float x;
        std::memcpy(&x, v + i, sizeof(float));
        norm += double(x) * x;
    }
    return std::sqrt(norm);
}

void encode_vector(const float* v, size_t n, double norm, unsigned char* out) {
    std::memset(out, 0, vector_code_bytes(n));
    float scale = 0, error = -1;
    // A norm that is finite and not zero is one of finite elements, not all zero.
    if (norm > 0 && std::isfinite(norm)) {
        double most = 0;
        for (size_t i = 0; i < n; ++i) most = std::max(most, std::fabs(double(v[i]) / norm));
        // |u[i]| / scale <= 127, so every rounded step fits a signed byte; and scale, a float
        // over norm-one elements, keeps the product scale * c[i] exact in doubles, and so each
        // u[i] - scale * c[i] (which then lies within half a scale of u[i]).
        scale = float_at_least(most / 127);
        double lost = 0;
        auto* codes = reinterpret_cast<int8_t*>(out + kVectorCodeHead);
        for (size_t i = 0; i < n; ++i) {
            const double u = double(v[i]) / norm;
            const double c = std::clamp(std::nearbyint(u / scale), -127.0, 127.0);
            codes[i] = static_cast<int8_t>(c);
            const double e = u - double(scale) * c;
            lost += e * e;
        }
        error = float_at_least(norm_at_least(lost));
    }
    std::memcpy(out, &scale, sizeof scale);
    std::memcpy(out + 4, &error, sizeof error);
}

VectorScorer::VectorScorer(const std::vector<float>& question, Kernel kernel)
    : question_(question), norm_(vector_norm(question.data(), question.size())) {
    dot_ = &dot_portable;
    code_bounds_ = &bounds_portable;
#ifdef QAVO_VECTOR_AVX2
    const support::cpus::CpuFeatures& has = support::cpus::cpu_features();
    if (kernel != Kernel::Portable && has.avx2 && has.fma) {
        dot_ = &dot_avx2;
        code_bounds_ = &bounds_avx2;
        code_kernel_ = "AVX2";
    }
    if (kernel == Kernel::Best && has.avx512f && has.avx512bw && has.avx512vl && has.avx512vnni) {
        code_bounds_ = &bounds_avx512;
        code_kernel_ = "AVX-512 VNNI";
    }
#else
    (void)kernel;
#endif
    usable_ = !question_.empty() && norm_ > 0 && std::isfinite(norm_);
    const double n = static_cast<double>(question_.size());
    if (usable_) {
        // The question over its norm, q[i], as step_ * d[i] + f[i]: the sum of u[i] * q[i] for
        // a code (u[i] = a * c[i] + e[i]) is then a * step_ * (c . d) + a * (c . f) + (e . q),
        // and |a * (c . f)| <= |a * c| |f| <= (1 + |e|) |f|, |e . q| <= |e| |q| (Cauchy-Schwarz).
        // The integer sum is exact; what remains is how the doubles rounded: the quotients u[i]
        // and q[i], the exact score's sums (within n * 2^-52 of the true cosine, as above), and
        // the product a * step_ * (c . d).
        double most = 0, length = 0, lost = 0;
        for (float x : question_) most = std::max(most, std::fabs(double(x) / norm_));
        CodeQuestion& c = code_question_;
        c.step = float_at_least(most / 32767);
        c.steps.assign(vector_code_bytes(question_.size()) - kVectorCodeHead, 0);
        for (size_t i = 0; i < question_.size(); ++i) {
            const double q = double(question_[i]) / norm_;
            const double d = std::clamp(std::nearbyint(q / c.step), -32767.0, 32767.0);
            c.steps[i] = static_cast<int16_t>(d);
            const double f = q - c.step * d;
            length += q * q;
            lost += f * f;
        }
        c.lost = norm_at_least(lost);
        c.slack = std::max(0.0, norm_at_least(length) - 1) + n * 0x1p-48 + 0x1p-36;
    }
    // The quick sum of n products rounds each partial sum at most m = n / 4 + 8 times on its
    // way (either kernel), so it lies within about m * 2^-24 of the exact dot product of the
    // vector with the rounded unit question, relative to the sum of the products' magnitudes,
    // which is at most the product of the norms. Rounding the question to floats adds one
    // more 2^-24; norms within [2^-60, 2^60] keep every partial sum far from overflow, and
    // what underflow loses far below the rest. The exact score and the stored norms round
    // within n * 2^-52 of the true cosine.
    const double steps = n / 4 + 10;
    quick_ = usable() && steps * 0x1p-24 < 0x1p-8;
    if (!quick_) return;
    tolerance_ = steps * 0x1p-24 * 1.01 + n * 0x1p-50 + 0x1p-40;
    unit_.resize(question_.size());
    for (size_t i = 0; i < question_.size(); ++i) unit_[i] = static_cast<float>(double(question_[i]) / norm_);
}

double VectorScorer::exact(const float* v, double norm) const {
    const float* q = question_.data();
    const size_t n = question_.size();
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        s0 += double(v[i]) * q[i];
        s1 += double(v[i + 1]) * q[i + 1];
        s2 += double(v[i + 2]) * q[i + 2];
        s3 += double(v[i + 3]) * q[i + 3];
    }
    for (; i < n; ++i) s0 += double(v[i]) * q[i];
    return ((s0 + s1) + (s2 + s3)) / (norm * norm_);
}

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
