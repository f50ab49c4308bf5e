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
    // Two running extremes per channel (even and odd frames), so that neither
    // waits for the other; the extremes do not depend on the order.
    Extremes odd = scaled;
    const auto step = [&](std::int32_t i, Extremes& e) {
        for (int channel = 0; channel < 2; ++channel) {
            const double v = gain * y[i + channel];
            const double meter = v + 0.5;
            e.high[channel] = meter > e.high[channel] ? meter : e.high[channel];
            e.low[channel] = meter < e.low[channel] ? meter : e.low[channel];
            out[i + channel] = v * inverse_full_scale;
        }
    };
    std::int32_t n = 0;
    for (; n + 2 <= frames; n += 2) {
        step(2 * n, scaled);
        step(2 * n + 2, odd);
    }
    if (n < frames) {
        step(2 * n, scaled);
    }
    for (int channel = 0; channel < 2; ++channel) {
        scaled.high[channel] = odd.high[channel] > scaled.high[channel] ? odd.high[channel] : scaled.high[channel];
        scaled.low[channel] = odd.low[channel] < scaled.low[channel] ? odd.low[channel] : scaled.low[channel];
    }
}
