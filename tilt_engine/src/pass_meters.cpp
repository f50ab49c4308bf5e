// The meters the block passes keep as extremes: the peak of a channel, and
// the output peak in 16-bit units.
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
