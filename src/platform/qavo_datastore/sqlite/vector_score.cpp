// Cosine scores of stored vectors: the exact sum in doubles, and the quick one in floats with
// the bound that says how far it may be from the exact one.
#include "platform/qavo_datastore/sqlite/vector_score.hpp"

#include <cmath>
#include <cstring>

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

bool have_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return yes;
}
#endif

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

VectorScorer::VectorScorer(const std::vector<float>& question)
    : question_(question), norm_(vector_norm(question.data(), question.size())) {
    dot_ = &dot_portable;
#ifdef QAVO_VECTOR_AVX2
    if (have_avx2()) dot_ = &dot_avx2;
#endif
    const double n = static_cast<double>(question_.size());
    // The quick sum of n products rounds each partial sum at most m = n / 4 + 8 times on its
    // way (either kernel), so it lies within about m * 2^-24 of the exact dot product of the
    // vector with the rounded unit question, relative to the sum of the products' magnitudes,
    // which is at most the product of the norms. Rounding the question to floats adds one
    // more 2^-24; norms within [2^-60, 2^60] keep every partial sum far from overflow, and
    // what underflow loses far below the rest. The exact score and the stored norms round
    // within n * 2^-52 of the true cosine.
    const double steps = n / 4 + 10;
    quick_ = usable() && std::isfinite(norm_) && steps * 0x1p-24 < 0x1p-8;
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
