/*
 * Turns a sample rate into the three coefficients of a first-order de-emphasis filter and prints
 * the lines about rate, data size and design. The size report and the design both divide by the
 * rate, so it must be nonzero.
 */
#include <cmath>
#include <cstdio>

#include "coefficients.h"
#include "messages.h"
#include "program.h"

namespace {

constexpr double half_pole_rate = 10000.0; // 1 / (2 tau1), in 1/s
constexpr double tau1 = 5e-05;             // seconds
constexpr double tau_ratio = 0.3;          // tau2 / tau1

} // namespace

bool check_sample_rate(std::int32_t sample_rate) {
    if (sample_rate < lowest_sample_rate) {
        std::printf(msg_rate_unsupported, sample_rate);
        report_source_reason("a sample rate of %d Hz; the de-emphasis filter needs %d Hz or more", sample_rate,
                             lowest_sample_rate);
        return false;
    }
    return true;
}

void report_data_size(std::int32_t data_bytes, std::int16_t block_align, std::int32_t sample_rate) {
    const std::int32_t frames = data_bytes / block_align;
    std::printf(msg_data_size, data_bytes, frames, frames / sample_rate);
}

DeemphasisCoefficients deemphasis_coefficients(std::int32_t sample_rate) {
    // Bilinear transform prewarped to match the analog curve at the pole frequency.
    const double k = std::tan(half_pole_rate / static_cast<double>(sample_rate));
    DeemphasisCoefficients c{};
    // At 44100 Hz k is about 0.2307, which puts b1 near 0.6251.
    c.b1 = (1.0 - k) / (k + 1.0);
    double q = k / (k + 1.0);
    q = q * tau_difference;
    q = q / tau1;
    // The filter is a constant path of tau_ratio plus a one-pole low-pass scaled by q; over the
    // common denominator 1 - b1/z, the constant adds tau_ratio here and -b1 * tau_ratio to a1.
    c.a0 = q + tau_ratio;
    c.a1 = q - (c.b1 * tau_ratio);
    return c;
}

DeemphasisCoefficients design_deemphasis(std::int32_t sample_rate) {
    const DeemphasisCoefficients c = deemphasis_coefficients(sample_rate);
    std::printf(msg_coefficients, c.a0, c.a1, c.b1);
    return c;
}
