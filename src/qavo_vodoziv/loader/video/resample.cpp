// Polyphase resampling (upfirdn over a Kaiser-windowed sinc).
#include "qavo_vodoziv/loader/video/resample.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>

#include "support/core/errors.hpp"
#include "support/system/parallel.hpp"

namespace qavo_vodoziv::loader::video {
namespace {

/// Modified Bessel function of the first kind, order 0, by its power series (converges fast
/// for the arguments a Kaiser window uses).
double bessel_i0(double x) {
    // Each term is the previous one times (x²/4)/k², so the sum builds I0(x) = Σ (x²/4)^k / (k!)².
    // The loop stops once a term no longer changes the sum at double precision, or after 499
    // terms.
    double sum = 1.0, term = 1.0, q = x * x / 4.0;
    for (int k = 1; k < 500; ++k) {
        term *= q / (double(k) * double(k));
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

double sinc(double x) {
    // At exactly zero the argument is nudged to a tiny value, so sin(y)/y gives 1 to double
    // precision instead of 0/0.
    double y = M_PI * (x == 0 ? 1.0e-20 : x);
    return std::sin(y) / y;
}

// Number of outputs of the full convolution (inputs upsampled by up, filtered by len_h taps) when
// every down-th value is kept, which is ceil(((in_len-1)*up + len_h)/down). Example: in_len 3, up
// 2, len_h 5, down 3 gives (4+5-1)/3+1 = 3.
long output_len(long len_h, long in_len, long up, long down) {
    return (((in_len - 1) * up + len_h) - 1) / down + 1;
}

}  // namespace

std::vector<double> firwin_kaiser(long numtaps, double cutoff, double beta) {
    std::vector<double> h(numtaps);
    // alpha is the filter's centre, so tap i lies at i - alpha. For 5 taps alpha is 2 and the taps
    // sit at -2..2.
    double alpha = 0.5 * double(numtaps - 1);
    double i0_beta = bessel_i0(beta);
    for (long i = 0; i < numtaps; ++i) {
        double m = double(i) - alpha;
        // A band from 0 to cutoff is the difference of two sinc terms. The lower edge is zero, so
        // the second term is always zero.
        double value = cutoff * sinc(cutoff * m) - 0.0 * sinc(0.0 * m);
        double r = (double(i) - alpha) / alpha;
        // r runs from -1 to 1 across the taps, and max with 0 keeps rounding from putting a
        // negative under the root. A single tap has alpha 0, so its window is fixed at 1 rather
        // than computed from r.
        double win = numtaps == 1 ? 1.0 : bessel_i0(beta * std::sqrt(std::max(0.0, 1 - r * r))) / i0_beta;
        h[i] = value * win;
    }
    // Unit gain at zero frequency; summed pairwise as NumPy sums.
    std::function<double(long, long)> pairwise = [&](long lo, long n) -> double {
        // Fewer than 8 values are added one after another.
        if (n < 8) {
            double s = 0;
            for (long i = lo; i < lo + n; ++i) s += h[i];
            return s;
        }
        // Up to 128 values go into eight running sums, which are combined as a tree; the tail left
        // over is then added one by one.
        if (n <= 128) {
            double r[8];
            for (int j = 0; j < 8; ++j) r[j] = h[lo + j];
            long i = 8;
            for (; i < n - (n % 8); i += 8)
                for (int j = 0; j < 8; ++j) r[j] += h[lo + i + j];
            double s = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
            for (; i < n; ++i) s += h[lo + i];
            return s;
        }
        // Larger ranges split near the middle at a multiple of 8 and recurse, so rounding error
        // grows only with log n.
        long n2 = n / 2;
        n2 -= n2 % 8;
        return pairwise(lo, n2) + pairwise(lo + n2, n - n2);
    };
    double s = pairwise(0, numtaps);
    // After this division the taps sum to 1.
    for (auto& v : h) v /= s;
    return h;
}

std::vector<float> resample_poly(const std::vector<float>& x, long up, long down) {
    if (up <= 0 || down <= 0) throw qavo::support::ValueError("up and down must be >= 1");
    // Example: up 4, down 6 becomes 2 and 3, so the filter is sized for the smaller rates.
    long g = std::gcd(up, down);
    up /= g;
    down /= g;
    if (up == 1 && down == 1) return x;
    const long n_in = static_cast<long>(x.size());
    if (n_in == 0) return {};
    long n_out = n_in * up;
    // n_out = ceil(n_in*up/down). Example: 10 samples with up 2, down 3 gives 20/3 = 6, remainder
    // 2, so 7.
    n_out = n_out / down + (n_out % down ? 1 : 0);

    const long max_rate = std::max(up, down);
    // The filter spans 10 periods of the faster rate on each side, with cutoff 1/max_rate of
    // Nyquist. Example: up 2, down 3 gives half_len 30, 61 taps and cutoff 1/3.
    const long half_len = 10 * max_rate;
    std::vector<double> h64 = firwin_kaiser(2 * half_len + 1, 1.0 / double(max_rate));
    std::vector<float> h(h64.size());
    // Multiplying by up restores the gain lost by inserting up-1 zeros between samples.
    for (size_t i = 0; i < h.size(); ++i) h[i] = static_cast<float>(h64[i]) * static_cast<float>(up);

    // Zeros are added in front so that half_len + n_pre_pad is a multiple of down, which lines the
    // filter centre up with an output sample. The padding is down, not 0, when half_len already
    // divides. Example: half_len 30, down 3 gives pre-pad 3 and n_pre_remove 11.
    const long n_pre_pad = down - half_len % down;
    long n_post_pad = 0;
    const long n_pre_remove = (half_len + n_pre_pad) / down;
    while (output_len(long(h.size()) + n_pre_pad + n_post_pad, n_in, up, down) < n_out + n_pre_remove) ++n_post_pad;
    std::vector<float> hp(n_pre_pad, 0.0f);
    hp.insert(hp.end(), h.begin(), h.end());
    hp.insert(hp.end(), n_post_pad, 0.0f);

    // upfirdn: the filter padded to a multiple of `up`, split into phases, each phase reversed.
    const long len_h = static_cast<long>(hp.size());
    // Example: 64 taps with up 3 pad to 66, giving 22 per phase.
    const long h_padlen = len_h + ((up - len_h % up) % up);
    const long h_per_phase = h_padlen / up;
    std::vector<float> flip(h_padlen, 0.0f);
    for (long phase = 0; phase < up; ++phase)
        for (long k = 0; k < h_per_phase; ++k) {
            // Phase p holds taps p, p+up, p+2up, … in reverse order, with zeros past the end.
            long src = (h_per_phase - 1 - k) * up + phase;
            flip[phase * h_per_phase + k] = src < len_h ? hp[src] : 0.0f;
        }

    // Output y takes its inputs from x_idx = y * down / up with the filter phase y * down % up,
    // so blocks of outputs are independent and are computed on several threads.
    std::vector<float> out(n_out, 0.0f);
    const long padded_len = n_in + h_per_phase - 1;
    const float* xp = x.data();
    const float* fp = flip.data();
    auto fill = [&](long first, long last) {
        for (long j = first; j < last; ++j) {
            const long y_idx = j + n_pre_remove;
            const long total = y_idx * down;
            const long x_idx = total / up;
            // Outputs beyond the convolution stay zero. Later j only raise x_idx, so the loop
            // stops.
            if (x_idx >= padded_len) break;
            const long t = total % up;
            long h_idx = t * h_per_phase;
            long x_conv = x_idx - h_per_phase + 1;
            // Near the start the filter reaches before sample 0, so those taps are skipped.
            if (x_conv < 0) {
                h_idx -= x_conv;
                x_conv = 0;
            }
            // Inputs past the last sample count as zero padding and are not read.
            const long last_x = std::min(x_idx, n_in - 1);
            float acc = 0.0f;
            for (long xi = x_conv; xi <= last_x; ++xi, ++h_idx) acc = acc + xp[xi] * fp[h_idx];
            out[j] = acc;
        }
    };
    const size_t blocks = qavo::support::parallel::threads_for(static_cast<size_t>(n_out), 1 << 16, 8);
    // Each block writes its own range of out and only reads x and flip, so blocks need no locking.
    qavo::support::parallel::for_each_block(static_cast<size_t>(n_out), blocks, [&](size_t first, size_t last, size_t) {
        fill(static_cast<long>(first), static_cast<long>(last));
    });
    return out;
}

}  // namespace qavo_vodoziv::loader::video
