// The meters the block passes keep as extremes: the peak of a channel, and
// the output peak in 16-bit units; the scale into doubles, which meters too.
#include "filter_steps.h"

double peak_of(const Extremes& e, int channel) {
    double peak = e.high[channel];
    if (-e.low[channel] > peak) {
        peak = -e.low[channel];
    }
    return peak;
}

std::int64_t output_peak(const Extremes& scaled, int channel) {
    const std::int64_t high = rounded_sample(scaled.high[channel]);
    const std::int64_t minus_low = -static_cast<std::int64_t>(rounded_sample(scaled.low[channel]));
    return high > minus_low ? high : minus_low;
}

void scale_to_doubles(const double* y, std::int32_t frames, double gain, double* out, Extremes& scaled) {
    constexpr double inverse_full_scale = 1.0 / 32768.0; // exact
    for (std::int32_t i = 0; i < 2 * frames; ++i) {
        const int channel = i % 2;
        const double v = gain * y[i];
        const double meter = v + 0.5;
        scaled.high[channel] = meter > scaled.high[channel] ? meter : scaled.high[channel];
        scaled.low[channel] = meter < scaled.low[channel] ? meter : scaled.low[channel];
        out[i] = v * inverse_full_scale;
    }
}
