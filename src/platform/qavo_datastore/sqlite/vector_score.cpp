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

/// The same sum, 16 elements a step (`n` is a multiple of 16, as codes are padded): each of
/// the 16 lanes of two registers adds two products a step, so a lane holds at most 2^23 times
/// the steps, and 64 steps are added into 64-bit sums before a lane could overflow.
__attribute__((target("avx2"))) int64_t code_dot_avx2(const int8_t* c, const int16_t* d, size_t n) {
    int64_t total = 0;
    for (size_t i = 0; i < n;) {
        const size_t end = std::min(n, i + 64 * 32);
        __m256i a0 = _mm256_setzero_si256(), a1 = a0;
        for (; i + 32 <= end; i += 32) {
            const __m256i c0 = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i)));
            const __m256i c1 = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i + 16)));
            a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(c0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i))));
            a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(c1, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i + 16))));
        }
        if (i < end) {
            const __m256i c0 = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i)));
            a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(c0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i))));
            i += 16;
        }
        // Each lane of either register is below 2^29: their sum fits 32 bits.
        const __m256i s = _mm256_add_epi32(a0, a1);
        const __m256i wide = _mm256_add_epi64(_mm256_cvtepi32_epi64(_mm256_castsi256_si128(s)),
                                              _mm256_cvtepi32_epi64(_mm256_extracti128_si256(s, 1)));
        alignas(32) int64_t lanes[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), wide);
        total += (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    }
    return total;
}

/// The same sum, 64 elements a step and 16 at the end, in the lanes of three registers that
/// each add two products a step (AVX-512 VNNI); 32 steps are added into 64-bit sums at a time.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vnni"))) int64_t code_dot_avx512(const int8_t* c, const int16_t* d, size_t n) {
    int64_t total = 0;
    for (size_t i = 0; i < n;) {
        const size_t end = std::min(n, i + 32 * 64);
        __m512i a0 = _mm512_setzero_si512(), a1 = a0;
        for (; i + 64 <= end; i += 64) {
            const __m512i c0 = _mm512_cvtepi8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + i)));
            const __m512i c1 = _mm512_cvtepi8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + i + 32)));
            a0 = _mm512_dpwssd_epi32(a0, c0, _mm512_loadu_si512(d + i));
            a1 = _mm512_dpwssd_epi32(a1, c1, _mm512_loadu_si512(d + i + 32));
        }
        __m256i a2 = _mm256_setzero_si256();
        for (; i + 16 <= end; i += 16) {
            const __m256i c2 = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i)));
            a2 = _mm256_dpwssd_epi32(a2, c2, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i)));
        }
        // Each lane of the three registers is below 2^28: two of them together fit 32 bits.
        alignas(64) int32_t lanes[24];
        _mm512_store_si512(lanes, _mm512_add_epi32(a0, a1));
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes + 16), a2);
        for (int32_t lane : lanes) total += lane;
    }
    return total;
}

bool have_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return yes;
}

bool have_avx512_vnni() {
    static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vnni");
    return yes;
}
#endif

/// Bounds on the exact scores of `count` codes (see VectorScorer::code_bounds), their integer
/// sums made by `dot`, inlined into each kernel's own copy of the loop.
template <int64_t (*Dot)(const int8_t*, const int16_t*, size_t)>
__attribute__((always_inline)) inline void bounds_with(const CodeQuestion& q, const unsigned char* codes, size_t count, double* low,
                                                       double* high) {
    const size_t padded = q.steps.size();
    const size_t bytes = kVectorCodeHead + padded;
    for (size_t k = 0; k < count; ++k, codes += bytes) {
        float scale, error;
        std::memcpy(&scale, codes, sizeof scale);
        std::memcpy(&error, codes + 4, sizeof error);
        if (!(error >= 0)) {
            low[k] = high[k] = -std::numeric_limits<double>::infinity();
            continue;
        }
        const int64_t dot = Dot(reinterpret_cast<const int8_t*>(codes + kVectorCodeHead), q.steps.data(), padded);
        const double estimate = double(scale) * q.step * static_cast<double>(dot);
        const double e = error;
        const double tolerance = e + (1 + e) * q.lost + q.slack * (1 + e) + std::fabs(estimate) * 0x1p-50;
        low[k] = estimate - tolerance;
        high[k] = estimate + tolerance;
    }
}

void bounds_portable(const CodeQuestion& q, const unsigned char* codes, size_t count, double* low, double* high) {
    bounds_with<code_dot_portable>(q, codes, count, low, high);
}

#ifdef QAVO_VECTOR_AVX2
__attribute__((target("avx2"))) void bounds_avx2(const CodeQuestion& q, const unsigned char* codes, size_t count, double* low,
                                                 double* high) {
    bounds_with<code_dot_avx2>(q, codes, count, low, high);
}

__attribute__((target("avx512f,avx512bw,avx512vl,avx512vnni"))) void bounds_avx512(const CodeQuestion& q, const unsigned char* codes,
                                                                                    size_t count, double* low, double* high) {
    bounds_with<code_dot_avx512>(q, codes, count, low, high);
}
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

VectorScorer::VectorScorer(const std::vector<float>& question, ScoreKernel kernel)
    : question_(question), norm_(vector_norm(question.data(), question.size())) {
    dot_ = &dot_portable;
    code_bounds_ = &bounds_portable;
#ifdef QAVO_VECTOR_AVX2
    if (have_avx2() && kernel != ScoreKernel::Portable) {
        dot_ = &dot_avx2;
        code_bounds_ = &bounds_avx2;
    }
    if (have_avx512_vnni() && kernel == ScoreKernel::Best) code_bounds_ = &bounds_avx512;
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
