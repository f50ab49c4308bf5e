// The output stage's arithmetic: a sum times the gain, metered, clipped and
// rounded to a 16-bit sample, with no file or console.
#include <cmath>

#include "sample_output.h"

#include "wave_io.h"

std::int16_t output_sample(double sum, double gain, double& peak) {
    double v = sum * gain;
    if (v > peak) {
        peak = v;
    }
    if (-v > peak) {
        peak = -v;
    }
    if (v > sample_max) {
        v = sample_max;
    }
    if (v < sample_min) {
        v = sample_min;
    }
    if (std::isnan(v)) {
        return 0; // a NaN gain or sum has no sample value; write silence
    }
    return static_cast<std::int16_t>(std::floor(v + 0.5));
}

void render_frames(const double* sums, std::int32_t frames, double gain, double& left_peak, double& right_peak,
                   unsigned char* bytes) {
    for (std::int32_t f = 0; f < frames; ++f) {
        const std::int16_t left = output_sample(sums[2 * f], gain, left_peak);
        const std::int16_t right = output_sample(sums[2 * f + 1], gain, right_peak);
        unsigned char* frame = bytes + stereo_frame_bytes * static_cast<std::size_t>(f);
        write_le16(frame, static_cast<std::uint16_t>(left));
        write_le16(frame + 2, static_cast<std::uint16_t>(right));
    }
}
