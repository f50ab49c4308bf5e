// The recurrence's console: the sample rate check, the data size line and the
// designed coefficients, each with its line.
#include <cstdio>

#include "coefficients.h"
#include "messages.h"
#include "program.h"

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

DeemphasisCoefficients design_deemphasis(std::int32_t sample_rate) {
    const DeemphasisCoefficients c = deemphasis_coefficients(sample_rate);
    std::printf(msg_coefficients, c.a0, c.a1, c.b1);
    return c;
}
