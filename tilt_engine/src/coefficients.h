// The de-emphasis filter's design: the supported rates, the coefficients of
// the first-order recurrence and its step. The design and the step are IEEE
// double in the fixed order written out below; the filter output is fed back
// unrounded.
#pragma once

#include <cstdint>

/// Lowest sample rate the design accepts; at 6366 Hz and below 10000 / rate
/// reaches pi/2 and the prewarp has no finite, stable result.
constexpr std::int32_t lowest_sample_rate = 6367;

/// tau1 - tau2 in seconds, as 5e-05 - 1.5e-05 comes out in double arithmetic.
constexpr double tau_difference = 0x1.2599ed7c6fbd3p-15;
static_assert(tau_difference == 5e-05 - 1.5e-05);

/// The first-order recurrence y[n] = (a1 x[n-1] + a0 x[n]) + b1 y[n-1].
struct DeemphasisCoefficients {
    double a0; // weight of the current input
    double a1; // weight of the previous input
    double b1; // weight of the previous output
};

/// The coefficients for `sample_rate`, computed step by step in the fixed order.
DeemphasisCoefficients deemphasis_coefficients(std::int32_t sample_rate);

/// One step of the recurrence for one channel: p = a1 x[n-1], u = a0 x[n],
/// s = p + u, y[n] = s + b1 y[n-1], in exactly this order.
inline double deemphasis_step(const DeemphasisCoefficients& c, std::int16_t x, std::int16_t x_previous,
                              double y_previous) {
    const double p = c.a1 * static_cast<double>(x_previous);
    const double u = c.a0 * static_cast<double>(x);
    const double s = p + u;
    return s + (c.b1 * y_previous);
}
