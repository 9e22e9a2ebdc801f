// The cosine of stored vectors with a question: exact, as the store ranks by it, and two quick
// estimates, each with a bound on how far it may lie from the exact score, that tell which
// vectors cannot make the list: one in single precision over the vector itself, and one over
// its code (the vector over its norm in one signed byte per element).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/core/cpu_features.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

/// The Euclidean norm of a vector, summed in order in double precision.
double vector_norm(const float* v, size_t n);

/// Writes the code of `v` (`n` floats whose norm is `norm`, as stored) to `out`
/// (vector_code_bytes(n) bytes): the scale `a` (a float), an error bound `e` (a float), then
/// the signed bytes c[i] = round(u[i] / a) of the vector over its norm u = v / norm, padded with
/// zeros. `a` is the largest |u[i]| over 127 (rounded up), and `e` is at least the Euclidean
/// norm of u - a * c, what the rounding lost. A vector that no question matches (of norm zero,
/// or with an element that is not finite) gets e = -1.
void encode_vector(const float* v, size_t n, double norm, unsigned char* out);

/// The question's side of scoring codes: the question over its norm as step * d[i] in 16-bit
/// integers d (padded with zeros as a code is), an upper bound on the Euclidean norm of what
/// that rounding lost, and what the roundings of the doubles around the sums may add.
struct CodeQuestion {
    std::vector<int16_t> steps;
    double step = 0;
    double lost = 0;
    double slack = 0;
};

using support::cpus::Kernel;

/// Scores vectors of the question's dimension against it. Used by one thread at a time, or
/// shared read-only.
class VectorScorer {
public:
    /// The quick scores are computed with the widest instructions `kernel` allows that this
    /// processor has (AVX2 with FMA, AVX-512 VNNI for the codes), or in plain C++.
    explicit VectorScorer(const std::vector<float>& question, Kernel kernel = Kernel::Best);

    /// False for a question of no length, of norm zero, or with an element that is not finite,
    /// which no vector matches.
    bool usable() const { return usable_; }

    /// The exact cosine of `v` (whose norm is `norm`, as stored) with the question: the dot
    /// product in four running sums of doubles (element i into sum i % 4, each product exact),
    /// added as (s0 + s1) + (s2 + s3), over both norms.
    double exact(const float* v, double norm) const;

    /// Sets `score` to an estimate of `exact(v, norm)` that lies within `tolerance()` of it,
    /// and answers true; false (no estimate) where no bound holds: a question or a vector of a
    /// norm that single precision cannot carry (very large, very small, not a number).
    bool quick(const float* v, double norm, double& score) const {
        if (!(quick_ && norm >= kLeastNorm && norm <= kMostNorm)) return false;
        score = static_cast<double>(dot_(v, unit_.data(), unit_.size())) / norm;
        return true;
    }

    /// How far `quick` may be from `exact`, at most.
    double tolerance() const { return tolerance_; }

    /// Of `count` codes (`encode_vector`) laid `vector_code_bytes(size())` bytes apart from
    /// `codes`, those whose vector may score `floor` or more: for each, in order, its place
    /// at[i] among the codes and bounds low[i] <= exact <= high[i] on the exact score of the
    /// vector it was made of, or low[i] = high[i] = -infinity for a vector no question matches
    /// (kept only where `floor` is -infinity, which keeps every code). Answers how many it
    /// kept: at most `count`, the room `at`, `low` and `high` must have.
    size_t code_bounds(const unsigned char* codes, size_t count, double floor, uint32_t* at, double* low, double* high) const {
        return code_bounds_(code_question_, codes, count, floor, at, low, high);
    }

    /// The instructions `code_bounds` runs on: "AVX-512 VNNI", "AVX2" or "portable".
    const char* code_kernel() const { return code_kernel_; }

    /// The number of floats of a vector.
    size_t size() const { return question_.size(); }

    /// The question's norm, as `vector_norm` gives it.
    double norm() const { return norm_; }

private:
    using Dot = float (*)(const float*, const float*, size_t);
    using CodeBounds = size_t (*)(const CodeQuestion&, const unsigned char*, size_t, double, uint32_t*, double*, double*);
    static constexpr double kLeastNorm = 0x1p-60;
    static constexpr double kMostNorm = 0x1p60;

    std::vector<float> question_;
    double norm_ = 0;
    bool usable_ = false;
    std::vector<float> unit_;  // the question over its norm, rounded to floats
    bool quick_ = false;
    double tolerance_ = 0;
    Dot dot_ = nullptr;
    CodeQuestion code_question_;
    CodeBounds code_bounds_ = nullptr;
    const char* code_kernel_ = "portable";
};

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
