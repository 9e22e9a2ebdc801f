// The bicubic kernel of the picture redraw along one axis, over whole rows: in plain C++ and
// in vector forms (AVX2, AVX-512) chosen by the processor and the choice of kernel, all with the
// very operations of `cubic`, so every form gives the same bytes.
#pragma once

#include <cstddef>
#include <vector>

#include "support/core/cpu_features.hpp"

namespace qavo_vodoziv::loader::pdf::detail {

/// The kernel: the value at fraction `d` between v2 and v3 of four samples in a row.
inline double cubic(double v1, double v2, double v3, double v4, double d) {
    const double p1 = v2;
    const double p2 = -v1 + v3;
    const double p3 = 2 * (v1 - v2) + v3 - v4;
    const double p4 = -v1 + v2 - v3 + v4;
    return p1 + d * (p2 + d * (p3 + d * p4));
}

/// A value of the kernel as a sample: 0 at or below 0, 255 at or above 255, else its whole part.
inline unsigned char sample_of(double v) { return v <= 0.0 ? 0 : (v >= 255.0 ? 255 : static_cast<unsigned char>(v)); }

/// An output column of an upright redraw: the fraction of the position it reads, the first of
/// the four pixels the kernel reads there (left - 1 of the position, which may lie up to two
/// pixels before the row, or reach two past it: the row's end pixels repeat there), and the byte
/// offsets in a source row of those four pixels.
struct BicubicColumn {
    double d;
    int left;
    int x[4];
};

using qavo::support::cpus::Kernel;

/// Along y, from rows of doubles: out[k] = sample_of(cubic(h1[k], h2[k], h3[k], h4[k], d)) for k
/// in [from, to).
void bicubic_down(const double* h1, const double* h2, const double* h3, const double* h4, double d,
                  unsigned char* out, size_t from, size_t to, Kernel kernel);

/// Along y, from rows of samples: out[k] = sample_of(cubic(r1[k], r2[k], r3[k], r4[k], d)) for k
/// in [0, len).
void bicubic_down(const unsigned char* r1, const unsigned char* r2, const unsigned char* r3,
                  const unsigned char* r4, double d, unsigned char* out, size_t len, Kernel kernel);

/// Along x: source rows `width` pixels of `n` samples wide, interpolated into the output columns
/// [from, to) of `columns` (each of which reads inside the row).
class BicubicAcross {
public:
    BicubicAcross(const std::vector<BicubicColumn>& columns, int from, int to, int width, int n, Kernel kernel);

    /// Column x's values at out[x * n ...] as doubles, and one value past the last column's.
    void run(const unsigned char* row, double* out);
    /// Column x's samples at out[x * n ...], nothing written outside the columns.
    void run(const unsigned char* row, unsigned char* out);

private:
    const std::vector<BicubicColumn>& columns_;
    int from_, to_, width_, n_;
    Kernel kernel_;
    std::vector<double> source_;     // the row as doubles, with two end pixels repeated at each end
    std::vector<double> fractions_;  // each column's fraction, side by side
    std::vector<double> values_;     // the values `run` turns into samples
};

}  // namespace qavo_vodoziv::loader::pdf::detail
