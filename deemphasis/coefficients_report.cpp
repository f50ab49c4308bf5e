// The recurrence's console: the sample rate check, the data size line and the
// designed coefficients, each with its line.
#include <cstdio>

#include "design_report.h"
#include "messages.h"
#include "program.h"

bool check_sample_rate(std::int32_t sample_rate) {
    // A rate equal to the limit passes; a lower one prints its line and hands over the reason
    // before the false return.
    if (sample_rate < TILTBACK_LOWEST_RATE) {
        std::printf(msg_rate_unsupported, sample_rate);
        report_source_reason("a sample rate of %d Hz; the de-emphasis filter needs %d Hz or more", sample_rate,
                             TILTBACK_LOWEST_RATE);
        return false;
    }
    return true;
}

void report_data_size(std::int64_t data_bytes, std::int16_t block_align, std::int32_t sample_rate) {
    // Both divisions truncate, dropping a partial last frame and a partial second: 1000000 bytes
    // at 4 per frame and 44100 Hz give 250000 frames and 5 seconds.
    const std::int64_t frames = data_bytes / block_align;
    std::printf(msg_data_size, data_bytes, frames, frames / sample_rate);
}

void report_design(const tiltback_design& design) {
    // The curve decides which fields are read; every value but TILTBACK_EXACT is reported as the
    // recurrence.
    if (design.curve == TILTBACK_EXACT) {
        std::printf(msg_exact_filter, design.band_edge_hz, design.taps, design.ahead, design.behind);
    } else {
        std::printf(msg_coefficients, design.a0, design.a1, design.b1);
    }
}
