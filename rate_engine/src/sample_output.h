// The output stage's arithmetic: a sum times the gain, metered, clipped and
// rounded to a 16-bit sample, with no file or console.
#pragma once

#include <cstdint>

/// The gain and the peaks a run of frames is rendered with.
struct SampleStage {
    double gain;       // amplitude factor
    double left_peak;  // largest |left| after gain, before clipping
    double right_peak; // the same for the right channel
};

/// The value of one output sample after gain: metered into `peak`, clipped to
/// the 16-bit range and rounded. NaN gives 0.
std::int16_t output_sample(double sum, double gain, double& peak);

/// The output stage on `frames` pairs of sums in frame order (left, right),
/// output_sample on each, as 4-byte frames into `bytes`.
void render_frames(const double* sums, std::int32_t frames, double gain, double& left_peak, double& right_peak,
                   unsigned char* bytes);
