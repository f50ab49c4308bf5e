// The --exact filter's console: the design, or the line of a rate it cannot serve.
#include <cstdio>

#include "exact_design.h"
#include "messages.h"

bool design_exact_filter(std::int32_t sample_rate, ExactFilter& filter) {
    if (!exact_filter_design(sample_rate, filter)) {
        std::printf(msg_exact_rate_unsupported, sample_rate);
        return false;
    }
    std::printf(msg_exact_filter, filter.band_edge_hz, filter.taps, filter.ahead, filter.behind);
    return true;
}
