// The cosine of stored vectors with a question: exact, as the store ranks by it, and a quick
// estimate in single precision, bounded so that it tells which vectors cannot make the list.
#pragma once

#include <cstddef>
#include <vector>

namespace qavo::platform::qavo_datastore::sqlite_detail {

/// The Euclidean norm of a vector, summed in order in double precision.
double vector_norm(const float* v, size_t n);

/// Scores vectors of the question's dimension against it. Used by one thread at a time, or
/// shared read-only.
class VectorScorer {
public:
    explicit VectorScorer(const std::vector<float>& question);

    /// False for a question of no length or of norm zero, which no vector matches.
    bool usable() const { return !question_.empty() && norm_ != 0; }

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

    /// The number of floats of a vector.
    size_t size() const { return question_.size(); }

    /// The question's norm, as `vector_norm` gives it.
    double norm() const { return norm_; }

private:
    using Dot = float (*)(const float*, const float*, size_t);
    static constexpr double kLeastNorm = 0x1p-60;
    static constexpr double kMostNorm = 0x1p60;

    std::vector<float> question_;
    double norm_ = 0;
    std::vector<float> unit_;  // the question over its norm, rounded to floats
    bool quick_ = false;
    double tolerance_ = 0;
    Dot dot_ = nullptr;
};

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
