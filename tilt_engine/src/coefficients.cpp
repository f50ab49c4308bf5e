#include <cmath>

#include "coefficients.h"

namespace {

constexpr double half_pole_rate = 10000.0; // 1 / (2 tau1), in 1/s
constexpr double tau1 = 5e-05;             // seconds
constexpr double tau_ratio = 0.3;          // tau2 / tau1

} // namespace

DeemphasisCoefficients deemphasis_coefficients(std::int32_t sample_rate) {
    // Bilinear transform prewarped to match the analog curve at the pole frequency.
    const double k = std::tan(half_pole_rate / static_cast<double>(sample_rate));
    DeemphasisCoefficients c{};
    c.b1 = (1.0 - k) / (k + 1.0);
    double q = k / (k + 1.0);
    q = q * tau_difference;
    q = q / tau1;
    c.a0 = q + tau_ratio;
    c.a1 = q - (c.b1 * tau_ratio);
    return c;
}
