#include "exact_design.h"

#include <cmath>
#include <cstdio>
#include <new>

#include "coefficients.h"

namespace {

constexpr double pi = 3.141592653589793;
constexpr double tau1 = 5e-05;     // seconds
constexpr double tau2_share = 0.3; // tau2 / tau1: the weight of the impulse
constexpr double top_band_edge = 20000.0;
constexpr double band_edge_share = 0.4375;   // of the rate, where lower than 20 kHz
constexpr double stopband_db = 90.0;         // Kaiser design attenuation: ripple about 3e-5
constexpr double tail_time_constants = 13.5; // the exponential is cut where e^-t/tau1 < 1.4e-6
constexpr std::int32_t steps_per_frame = 64; // quadrature points per sample period

// Quadrature grid sizes at the limits: the lowpass spans about 46 frames each
// side at any rate below 45714 Hz, and the decay reaches the last tap.
constexpr std::int32_t max_half_points = 64 * 48;
constexpr std::int32_t max_decay_points = steps_per_frame * (exact_max_taps + 2) + max_half_points;

// The series' lengths, enough for full double precision on their ranges.
constexpr double exp_zero_below = -700.0;    // e^x for x below this is taken as 0
constexpr int exp_terms = 17;                // e^r, |r| <= ln 2 / 2
constexpr int sin_last_term = 22;            // sin r, |r| <= pi / 4: terms n = 2, 4, .. 22
constexpr int cos_last_term = 21;            // cos r: n = 1, 3, .. 21
constexpr int bessel_terms = 60;             // I0 over the window's range of beta
constexpr double simpson_inner_weight = 4.0; // Simpson's rule: 1, 4, 2, 4, .. 2, 4, 1

} // namespace

struct ExactDesignScratch {
    double lowpass[max_half_points + 1]; // g(k h), k = 0 .. M: the band limit, even
    double decay[max_decay_points + 1];  // e^(-j h / tau1)
};

namespace {

// e^x for x <= 0: x = k ln 2 + r with |r| <= ln 2 / 2, the series of e^r by
// Horner's rule, then the exact scaling by 2^k.
double plain_exp(double x) {
    if (x < exp_zero_below) {
        return 0.0;
    }
    constexpr double ln2_hi = 6.93147180369123816490e-01; // 32 bits: k * ln2_hi is exact
    constexpr double ln2_lo = 1.90821492927058770002e-10;
    constexpr double inverse_ln2 = 1.4426950408889634;
    const double k = std::floor((x * inverse_ln2) + 0.5);
    const double r = (x - (k * ln2_hi)) - (k * ln2_lo);
    double sum = 1.0;
    for (int n = exp_terms; n >= 1; --n) {
        sum = 1.0 + ((r / n) * sum);
    }
    return std::ldexp(sum, static_cast<int>(k));
}

// sin x for |x| < 2^19: x = k pi/2 + r with |r| <= pi/4, then the series of
// sin r or cos r by Horner's rule as the quadrant asks.
double plain_sin(double x) {
    constexpr double pio2_hi = 1.57079632673412561417e+00; // 33 bits: k * pio2_hi is exact
    constexpr double pio2_lo = 6.07710050650619224932e-11;
    constexpr double two_over_pi = 6.36619772367581382433e-01;
    const double k = std::floor((x * two_over_pi) + 0.5);
    const double r = (x - (k * pio2_hi)) - (k * pio2_lo);
    const double r2 = r * r;
    const auto quadrant = static_cast<std::int64_t>(k) & 3;
    double s = 1.0;
    if (quadrant % 2 == 0) {
        for (int n = sin_last_term; n >= 2; n -= 2) {
            s = 1.0 - ((r2 / (n * (n + 1))) * s);
        }
        s = r * s;
    } else {
        for (int n = cos_last_term; n >= 1; n -= 2) {
            s = 1.0 - ((r2 / (n * (n + 1))) * s);
        }
    }
    return quadrant >= 2 ? -s : s;
}

// The modified Bessel function I0 by its power series, a fixed number of terms.
double bessel_i0(double x) {
    const double q = (x * x) / 4.0;
    double term = 1.0;
    double sum = 1.0;
    for (int k = 1; k <= bessel_terms; ++k) {
        term = (term * q) / (static_cast<double>(k) * k);
        sum = sum + term;
    }
    return sum;
}

// The quadrature grid of a design.
struct TapGrid {
    std::int32_t M; // the lowpass's half length in quadrature steps, even
    double step;    // h: the quadrature step, period / steps_per_frame
    double period;  // T: seconds per frame
};

// The band limit g(t) = w(t) sin(2 pi fc t) / (pi t), whose integral is about
// 1, at t = k h for k = 0 .. M, into lowpass; w is Kaiser's window, whose
// beta is Kaiser's estimate 0.1102 (A - 8.7).
void fill_lowpass(const TapGrid& grid, double cutoff, double* lowpass) {
    const std::int32_t M = grid.M;
    const double beta = 0.1102 * (stopband_db - 8.7);
    const double window_scale = 1.0 / bessel_i0(beta);
    lowpass[0] = 2.0 * cutoff;
    for (std::int32_t k = 1; k <= M; ++k) {
        const double ratio = static_cast<double>(k) / M;
        const double window = bessel_i0(beta * std::sqrt(1.0 - (ratio * ratio))) * window_scale;
        const double t = k * grid.step;
        lowpass[k] = window * (plain_sin((2.0 * pi * cutoff) * t) / (pi * t));
    }
}

// Tap n is T * (0.3 g(nT) + 0.7 / tau1 * integral of e^(-s / tau1) g(nT - s)
// over s >= 0), the integral by Simpson's rule on the grid s = j h, where
// nT - s = (64 n - j) h lands on the points of g: j from max(0, 64 n - M)
// to 64 n + M, an even number of steps as M is even.
double tap_value(const TapGrid& grid, std::int32_t n, const ExactDesignScratch& scratch) {
    const double* const decay = scratch.decay;
    const double* const lowpass = scratch.lowpass;
    const std::int32_t M = grid.M;
    const double exponential_weight = (1.0 - tau2_share) / tau1;
    const std::int32_t centre = steps_per_frame * n;
    const std::int32_t first = centre - M > 0 ? centre - M : 0;
    const std::int32_t last = centre + M;
    double sum = 0.0;
    for (std::int32_t j = first; j < last || (j == last && last > first); ++j) {
        const std::int32_t k = centre - j;
        const double value = decay[j] * lowpass[k < 0 ? -k : k];
        double weight = 2.0;
        if (j == first || j == last) {
            weight = 1.0;
        } else if ((j - first) % 2 == 1) {
            weight = simpson_inner_weight;
        }
        sum = sum + (weight * value);
    }
    const double integral = (grid.step / 3.0) * sum;
    const std::int32_t at = centre < 0 ? -centre : centre;
    const double impulse = at <= M ? tau2_share * lowpass[at] : 0.0;
    return grid.period * (impulse + (exponential_weight * integral));
}

} // namespace

ExactDesignScratch* new_exact_design_scratch() {
    return new (std::nothrow) ExactDesignScratch;
}

void delete_exact_design_scratch(ExactDesignScratch* scratch) {
    delete scratch;
}

bool exact_filter_design(std::int32_t sample_rate, ExactFilter& filter) {
    static ExactDesignScratch scratch;
    return exact_filter_design(sample_rate, filter, scratch);
}

bool exact_filter_design(std::int32_t sample_rate, ExactFilter& filter, ExactDesignScratch& scratch) {
    if (sample_rate < lowest_sample_rate || sample_rate > highest_exact_rate) {
        return false;
    }
    const double rate = static_cast<double>(sample_rate);
    const double period = 1.0 / rate;
    const double step = period / steps_per_frame;
    const double nyquist = rate / 2.0;
    double edge = band_edge_share * rate;
    if (edge > top_band_edge) {
        edge = top_band_edge;
    }
    const double transition = nyquist - edge;
    const double cutoff = (edge + nyquist) / 2.0;

    // Kaiser's estimate of the window length 2L = (A - 8) / (2.285 * 2 pi *
    // transition). L becomes an even number M of quadrature steps.
    const double half_length = (stopband_db - 8.0) / ((2.285 * 4.0 * pi) * transition);
    auto M = static_cast<std::int32_t>(std::ceil(half_length / step));
    M += M % 2;

    const TapGrid grid{M, step, period};
    fill_lowpass(grid, cutoff, scratch.lowpass);

    // Taps n = -ahead .. behind: g reaches back L before t = 0, the
    // exponential's tail tail_time_constants tau1 (plus L) after it.
    const std::int32_t ahead = M / steps_per_frame;
    const auto behind = static_cast<std::int32_t>(std::ceil(((M * step) + (tail_time_constants * tau1)) / period));
    const std::int32_t taps = ahead + 1 + behind;
    if (M > max_half_points || taps > exact_max_taps) {
        return false; // not reached within the supported rates
    }
    const std::int32_t decay_points = steps_per_frame * behind + M;
    for (std::int32_t j = 0; j <= decay_points; ++j) {
        scratch.decay[j] = plain_exp(-(j * step) / tau1);
    }

    // The weights in summing order: tap n = behind first, n = -ahead last.
    for (std::int32_t n = -ahead; n <= behind; ++n) {
        filter.weights[behind - n] = tap_value(grid, n, scratch);
    }
    filter.sample_rate = sample_rate;
    filter.taps = taps;
    filter.behind = behind;
    filter.ahead = ahead;
    filter.band_edge_hz = edge;
    return true;
}
