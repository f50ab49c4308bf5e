// What the filter's steps share: the block size, the meters they keep as
// extremes and what a step does with the values it filters.
#pragma once

#include <cstdint>

#include "sample_rounding.h"
#include "wave_io.h"

/// Frames per block of the exact curve (per thread), and per piece filtered
/// by the recurrence's lanes.
constexpr std::int32_t pass_block_frames = 32768;

/// Most threads a filter runs on, the calling one included.
constexpr std::int32_t most_threads = 256;

/// Largest filtered magnitude per channel.
struct MeasuredPeaks {
    double left;
    double right;
};

/// Target peak / the larger measured peak (the right one on a tie); 1.0 when that peak is 0.
double computed_gain(double target_peak, const MeasuredPeaks& peaks);

/// The extremes of a channel's values. A peak is the largest of 0, every value
/// and every negated value, which is max(high, -low) with both starting at 0;
/// NaN takes part in no comparison, in either form.
struct Extremes {
    double high[2]; // largest value per channel (left, right)
    double low[2];  // smallest value per channel
};

/// max(high, -low) of one channel.
double peak_of(const Extremes& e, int channel);

/// The output peak of a channel from the extremes of gain * y + 0.5: the
/// integers they round to, through the same floor and saturation.
std::int64_t output_peak(const Extremes& scaled, int channel);

/// gain * y of `frames` frames in full-scale units (1.0 for 32768) into `out`,
/// with the extremes of gain * y + 0.5 as the 16-bit kernels keep them.
void scale_to_doubles(const double* y, std::int32_t frames, double gain, double* out, Extremes& scaled);

/// What a step does with the values it filters.
enum class AfterFilter {
    keep,    // nothing: they stay where the filter wrote them
    measure, // their extremes
    scale,   // scaled, rounded and stored as frames, with the extremes of the scaled values
};
