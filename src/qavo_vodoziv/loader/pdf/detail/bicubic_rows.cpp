// The bicubic kernel over whole rows (see bicubic_rows.hpp). The vector forms compute each lane
// with the operations of `cubic` in the same order (products and sums of doubles, never fused),
// so each lane holds the bits the plain form gives.
#include "qavo_vodoziv/loader/pdf/detail/bicubic_rows.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QAVO_BICUBIC_X86 1
// GCC 12's AVX-512 intrinsics start from undefined vectors, which its uninitialised-value
// warnings take for reads of them.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace qavo_vodoziv::loader::pdf::detail {

namespace {

/// The forms of the kernel: every one gives the same bytes.
enum class Form { Plain, Avx2, Avx512 };

/// The widest form `kernel` allows that this processor runs.
Form form_of(Kernel kernel) {
#ifdef QAVO_BICUBIC_X86
    const qavo::support::cpus::CpuFeatures& has = qavo::support::cpus::cpu_features();
    if (kernel == Kernel::Best && has.avx512f && has.avx512vl) return Form::Avx512;
    if (kernel != Kernel::Portable && has.avx2) return Form::Avx2;
#endif
    (void)kernel;
    return Form::Plain;
}

// --- plain forms -----------------------------------------------------------------------

void down_plain(const double* h1, const double* h2, const double* h3, const double* h4, double d, unsigned char* out,
                size_t from, size_t to) {
    for (size_t k = from; k < to; ++k) out[k] = sample_of(cubic(h1[k], h2[k], h3[k], h4[k], d));
}

void down_plain(const unsigned char* r1, const unsigned char* r2, const unsigned char* r3, const unsigned char* r4,
                double d, unsigned char* out, size_t from, size_t to) {
    for (size_t k = from; k < to; ++k) out[k] = sample_of(cubic(r1[k], r2[k], r3[k], r4[k], d));
}

// Column x's samples; at a pixel centre (d = 0) the kernel answers v2, which is taken as it is.
template <typename Out>
void across_plain(const unsigned char* row, const BicubicColumn* columns, int from, int to, int n, Out* out) {
    for (int x = from; x < to; ++x) {
        const BicubicColumn& col = columns[x];
        for (int b = 0; b < n; ++b) {
            const unsigned char* r = row + b;
            const double v =
                col.d == 0.0 ? r[col.x[1]] : cubic(r[col.x[0]], r[col.x[1]], r[col.x[2]], r[col.x[3]], col.d);
            if constexpr (sizeof(Out) == 1)
                out[static_cast<size_t>(x) * n + b] = sample_of(v);
            else
                out[static_cast<size_t>(x) * n + b] = v;
        }
    }
}

#ifdef QAVO_BICUBIC_X86
// --- AVX2: four lanes --------------------------------------------------------------------

#define QAVO_AVX2 __attribute__((target("avx2")))

QAVO_AVX2 inline __m256d cubic4(__m256d v1, __m256d v2, __m256d v3, __m256d v4, __m256d d) {
    const __m256d p2 = _mm256_sub_pd(v3, v1);  // -v1 + v3
    const __m256d p3 = _mm256_sub_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(2.0), _mm256_sub_pd(v1, v2)), v3), v4);
    const __m256d p4 = _mm256_add_pd(_mm256_sub_pd(_mm256_sub_pd(v2, v1), v3), v4);  // -v1 + v2 - v3 + v4
    __m256d v = _mm256_mul_pd(d, p4);
    v = _mm256_mul_pd(d, _mm256_add_pd(p3, v));
    v = _mm256_mul_pd(d, _mm256_add_pd(p2, v));
    return _mm256_add_pd(v2, v);
}

// Four values as four samples (sample_of each: clamped, then cut to the whole part).
QAVO_AVX2 inline int samples4(__m256d v) {
    v = _mm256_min_pd(_mm256_max_pd(v, _mm256_setzero_pd()), _mm256_set1_pd(255.0));
    const __m128i ints = _mm256_cvttpd_epi32(v);
    return _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packus_epi32(ints, ints), _mm_setzero_si128()));
}

// Four samples from p as doubles.
QAVO_AVX2 inline __m256d bytes4(const unsigned char* p) {
    int four;
    std::memcpy(&four, p, 4);
    return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(four)));
}

QAVO_AVX2 void down_avx2(const double* h1, const double* h2, const double* h3, const double* h4, double dy,
                         unsigned char* out, size_t from, size_t to) {
    const __m256d d = _mm256_set1_pd(dy);
    size_t k = from;
    for (; k + 4 <= to; k += 4) {
        const int four = samples4(cubic4(_mm256_loadu_pd(h1 + k), _mm256_loadu_pd(h2 + k), _mm256_loadu_pd(h3 + k),
                                         _mm256_loadu_pd(h4 + k), d));
        std::memcpy(out + k, &four, 4);
    }
    down_plain(h1, h2, h3, h4, dy, out, k, to);
}

QAVO_AVX2 void down_avx2(const unsigned char* r1, const unsigned char* r2, const unsigned char* r3,
                         const unsigned char* r4, double dy, unsigned char* out, size_t len) {
    const __m256d d = _mm256_set1_pd(dy);
    size_t k = 0;
    for (; k + 4 <= len; k += 4) {
        const int four = samples4(cubic4(bytes4(r1 + k), bytes4(r2 + k), bytes4(r3 + k), bytes4(r4 + k), d));
        std::memcpy(out + k, &four, 4);
    }
    down_plain(r1, r2, r3, r4, dy, out, k, len);
}

// The samples of a row as doubles, four at a time.
QAVO_AVX2 void doubles_avx2(const unsigned char* row, size_t len, double* out) {
    size_t k = 0;
    for (; k + 4 <= len; k += 4) _mm256_storeu_pd(out + k, bytes4(row + k));
    for (; k < len; ++k) out[k] = row[k];
}

// Values as samples, four at a time.
QAVO_AVX2 void samples_avx2(const double* values, size_t len, unsigned char* out) {
    size_t k = 0;
    for (; k + 4 <= len; k += 4) {
        const int four = samples4(_mm256_loadu_pd(values + k));
        std::memcpy(out + k, &four, 4);
    }
    for (; k < len; ++k) out[k] = sample_of(values[k]);
}

// Columns [from, to) of pixels of three or four samples from a row of doubles with two pixels
// before it (`source`): a pixel on four lanes (for three samples the fourth is the next pixel's
// first, whose value lands one past the pixel and is replaced by the next column's).
QAVO_AVX2 void pixels_across_avx2(const double* source, const BicubicColumn* columns, int from, int to, int n,
                                  double* out) {
    for (int x = from; x < to; ++x) {
        const double* p = source + static_cast<std::ptrdiff_t>(columns[x].left + 2) * n;
        _mm256_storeu_pd(out + static_cast<size_t>(x) * n,
                         cubic4(_mm256_loadu_pd(p), _mm256_loadu_pd(p + n), _mm256_loadu_pd(p + 2 * n),
                                _mm256_loadu_pd(p + 3 * n), _mm256_set1_pd(columns[x].d)));
    }
}

// Columns [from, to) of a gray row of doubles with two pixels before it, four columns at a time:
// each column's four pixels side by side, turned into the four lanes of each pixel read.
QAVO_AVX2 void grays_across_avx2(const double* source, const BicubicColumn* columns, const double* fractions,
                                 int from, int to, double* out) {
    int x = from;
    for (; x + 4 <= to; x += 4) {
        const __m256d a0 = _mm256_loadu_pd(source + columns[x].left + 2);
        const __m256d a1 = _mm256_loadu_pd(source + columns[x + 1].left + 2);
        const __m256d a2 = _mm256_loadu_pd(source + columns[x + 2].left + 2);
        const __m256d a3 = _mm256_loadu_pd(source + columns[x + 3].left + 2);
        const __m256d t0 = _mm256_unpacklo_pd(a0, a1), t1 = _mm256_unpackhi_pd(a0, a1);
        const __m256d t2 = _mm256_unpacklo_pd(a2, a3), t3 = _mm256_unpackhi_pd(a2, a3);
        _mm256_storeu_pd(out + x, cubic4(_mm256_permute2f128_pd(t0, t2, 0x20), _mm256_permute2f128_pd(t1, t3, 0x20),
                                         _mm256_permute2f128_pd(t0, t2, 0x31), _mm256_permute2f128_pd(t1, t3, 0x31),
                                         _mm256_loadu_pd(fractions + x)));
    }
    for (; x < to; ++x) {
        const double* p = source + columns[x].left + 2;
        out[x] = columns[x].d == 0.0 ? p[1] : cubic(p[0], p[1], p[2], p[3], columns[x].d);
    }
}

// --- AVX-512: eight lanes ----------------------------------------------------------------

// Where fused multiply-adds exist, GCC fuses products and sums (also of the code it inlines
// here) unless told not to; Clang fuses within one expression only.
#ifdef __clang__
#define QAVO_AVX512 __attribute__((target("avx2,avx512f,avx512vl")))
#else
#define QAVO_AVX512 __attribute__((target("avx2,avx512f,avx512vl"), optimize("fp-contract=off")))
#endif

QAVO_AVX512 inline __m512d cubic8(__m512d v1, __m512d v2, __m512d v3, __m512d v4, __m512d d) {
    const __m512d p2 = _mm512_sub_pd(v3, v1);
    const __m512d p3 = _mm512_sub_pd(_mm512_add_pd(_mm512_mul_pd(_mm512_set1_pd(2.0), _mm512_sub_pd(v1, v2)), v3), v4);
    const __m512d p4 = _mm512_add_pd(_mm512_sub_pd(_mm512_sub_pd(v2, v1), v3), v4);
    __m512d v = _mm512_mul_pd(d, p4);
    v = _mm512_mul_pd(d, _mm512_add_pd(p3, v));
    v = _mm512_mul_pd(d, _mm512_add_pd(p2, v));
    return _mm512_add_pd(v2, v);
}

// Eight values as eight samples, in the low eight bytes.
QAVO_AVX512 inline std::uint64_t samples8(__m512d v) {
    v = _mm512_min_pd(_mm512_max_pd(v, _mm512_setzero_pd()), _mm512_set1_pd(255.0));
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm256_cvtepi32_epi8(_mm512_cvttpd_epi32(v))));
}

// Eight samples (the low bytes of `eight`) as doubles.
QAVO_AVX512 inline __m512d doubles8(std::uint64_t eight) {
    return _mm512_cvtepi32_pd(_mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(eight))));
}

QAVO_AVX512 inline __m512d bytes8(const unsigned char* p) {
    std::uint64_t eight;
    std::memcpy(&eight, p, 8);
    return doubles8(eight);
}

QAVO_AVX512 void down_avx512(const double* h1, const double* h2, const double* h3, const double* h4, double dy,
                             unsigned char* out, size_t from, size_t to) {
    const __m512d d = _mm512_set1_pd(dy);
    size_t k = from;
    for (; k + 8 <= to; k += 8) {
        const std::uint64_t eight = samples8(cubic8(_mm512_loadu_pd(h1 + k), _mm512_loadu_pd(h2 + k),
                                                    _mm512_loadu_pd(h3 + k), _mm512_loadu_pd(h4 + k), d));
        std::memcpy(out + k, &eight, 8);
    }
    down_avx2(h1, h2, h3, h4, dy, out, k, to);
}

QAVO_AVX512 void down_avx512(const unsigned char* r1, const unsigned char* r2, const unsigned char* r3,
                             const unsigned char* r4, double dy, unsigned char* out, size_t len) {
    const __m512d d = _mm512_set1_pd(dy);
    size_t k = 0;
    for (; k + 8 <= len; k += 8) {
        const std::uint64_t eight = samples8(cubic8(bytes8(r1 + k), bytes8(r2 + k), bytes8(r3 + k), bytes8(r4 + k), d));
        std::memcpy(out + k, &eight, 8);
    }
    down_avx2(r1 + k, r2 + k, r3 + k, r4 + k, dy, out + k, len - k);
}

QAVO_AVX512 void doubles_avx512(const unsigned char* row, size_t len, double* out) {
    size_t k = 0;
    for (; k + 8 <= len; k += 8) _mm512_storeu_pd(out + k, bytes8(row + k));
    doubles_avx2(row + k, len - k, out + k);
}

// Four doubles from a and four from b, on eight lanes.
QAVO_AVX512 inline __m512d pair8(const double* a, const double* b) {
    return _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_loadu_pd(a)), _mm256_loadu_pd(b), 1);
}

// `pixels_across_avx2` two pixels at a time, one on each half of eight lanes: the halves are
// stored in turn, so a pixel's fourth lane (three samples) gives way to the next pixel's first.
QAVO_AVX512 void pixels_across_avx512(const double* source, const BicubicColumn* columns, int from, int to, int n,
                                      double* out) {
    int x = from;
    for (; x + 2 <= to; x += 2) {
        const double* p = source + static_cast<std::ptrdiff_t>(columns[x].left + 2) * n;
        const double* q = source + static_cast<std::ptrdiff_t>(columns[x + 1].left + 2) * n;
        const __m512d d = _mm512_insertf64x4(_mm512_set1_pd(columns[x].d), _mm256_set1_pd(columns[x + 1].d), 1);
        const __m512d v = cubic8(pair8(p, q), pair8(p + n, q + n), pair8(p + 2 * n, q + 2 * n),
                                 pair8(p + 3 * n, q + 3 * n), d);
        _mm256_storeu_pd(out + static_cast<size_t>(x) * n, _mm512_castpd512_pd256(v));
        _mm256_storeu_pd(out + static_cast<size_t>(x + 1) * n, _mm512_extractf64x4_pd(v, 1));
    }
    pixels_across_avx2(source, columns, x, to, n, out);
}

QAVO_AVX512 void samples_avx512(const double* values, size_t len, unsigned char* out) {
    size_t k = 0;
    for (; k + 8 <= len; k += 8) {
        const std::uint64_t eight = samples8(_mm512_loadu_pd(values + k));
        std::memcpy(out + k, &eight, 8);
    }
    samples_avx2(values + k, len - k, out + k);
}
#endif

}  // namespace

void bicubic_down(const double* h1, const double* h2, const double* h3, const double* h4, double d,
                  unsigned char* out, size_t from, size_t to, Kernel kernel) {
#ifdef QAVO_BICUBIC_X86
    const Form form = form_of(kernel);
    if (form == Form::Avx512) return down_avx512(h1, h2, h3, h4, d, out, from, to);
    if (form == Form::Avx2) return down_avx2(h1, h2, h3, h4, d, out, from, to);
#endif
    (void)kernel;
    down_plain(h1, h2, h3, h4, d, out, from, to);
}

void bicubic_down(const unsigned char* r1, const unsigned char* r2, const unsigned char* r3,
                  const unsigned char* r4, double d, unsigned char* out, size_t len, Kernel kernel) {
#ifdef QAVO_BICUBIC_X86
    const Form form = form_of(kernel);
    if (form == Form::Avx512) return down_avx512(r1, r2, r3, r4, d, out, len);
    if (form == Form::Avx2) return down_avx2(r1, r2, r3, r4, d, out, len);
#endif
    (void)kernel;
    down_plain(r1, r2, r3, r4, d, out, 0, len);
}

BicubicAcross::BicubicAcross(const std::vector<BicubicColumn>& columns, int from, int to, int width, int n,
                             Kernel kernel)
    : columns_(columns), from_(from), to_(to), width_(width), n_(n), kernel_(kernel) {
#ifdef QAVO_BICUBIC_X86
    if (form_of(kernel_) == Form::Plain || n_ == 2 || n_ > 4) return;  // those read the row's samples as they are
    source_.assign(static_cast<size_t>(width_ + 4) * n_ + 1, 0.0);
    if (n_ == 1) {
        fractions_.resize(columns_.size());
        for (size_t x = 0; x < columns_.size(); ++x) fractions_[x] = columns_[x].d;
    }
#endif
}

void BicubicAcross::run(const unsigned char* row, double* out) {
#ifdef QAVO_BICUBIC_X86
    if (!source_.empty()) {
        // The row as doubles after two copies of its first pixel, then two of its last.
        const size_t n = static_cast<size_t>(n_), len = static_cast<size_t>(width_) * n;
        double* s = source_.data() + 2 * n;
        const bool avx512 = form_of(kernel_) == Form::Avx512;
        if (avx512)
            doubles_avx512(row, len, s);
        else
            doubles_avx2(row, len, s);
        for (size_t b = 0; b < n; ++b) {
            source_[b] = source_[n + b] = s[b];
            s[len + b] = s[len + n + b] = s[len - n + b];
        }
        if (n_ == 1)
            grays_across_avx2(source_.data(), columns_.data(), fractions_.data(), from_, to_, out);
        else if (avx512)
            pixels_across_avx512(source_.data(), columns_.data(), from_, to_, n_, out);
        else
            pixels_across_avx2(source_.data(), columns_.data(), from_, to_, n_, out);
        return;
    }
#endif
    across_plain(row, columns_.data(), from_, to_, n_, out);
}

void BicubicAcross::run(const unsigned char* row, unsigned char* out) {
#ifdef QAVO_BICUBIC_X86
    if (!source_.empty()) {
        if (values_.empty()) values_.resize(static_cast<size_t>(to_) * n_ + 1);
        run(row, values_.data());
        const size_t from = static_cast<size_t>(from_) * n_, len = static_cast<size_t>(to_ - from_) * n_;
        if (form_of(kernel_) == Form::Avx512)
            samples_avx512(values_.data() + from, len, out + from);
        else
            samples_avx2(values_.data() + from, len, out + from);
        return;
    }
#endif
    across_plain(row, columns_.data(), from_, to_, n_, out);
}

}  // namespace qavo_vodoziv::loader::pdf::detail
