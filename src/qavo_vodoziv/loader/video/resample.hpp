// Polyphase resampling with a Kaiser-windowed low-pass filter, as SciPy's resample_poly does it
// with its defaults (window ("kaiser", 5.0), constant zero padding).
#pragma once

#include <vector>

namespace qavo_vodoziv::loader::video {

/// The signal resampled by `up`/`down` (both divided by their greatest common divisor first):
/// ceil(n * up / down) samples. Computed in single precision in the order SciPy computes it, so
/// results agree with `scipy.signal.resample_poly` on float32 input.
std::vector<float> resample_poly(const std::vector<float>& x, long up, long down);

/// The low-pass filter `firwin(numtaps, cutoff, window=("kaiser", beta))` (cutoff relative to
/// Nyquist, scaled to unit gain at zero frequency), in double precision.
std::vector<double> firwin_kaiser(long numtaps, double cutoff, double beta = 5.0);

}  // namespace qavo_vodoziv::loader::video
