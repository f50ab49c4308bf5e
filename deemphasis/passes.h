// The passes' contract: what the measuring and writing passes read and write,
// what they report and how they fail. A pass takes the whole frames of the
// sample data from the source's position (1 to 3 bytes beyond the last whole
// frame stay for the trailing copy) and ends early where the source ends; the
// writing pass writes one filtered frame per source frame. A frame is one
// 4-byte StereoFrame; sizes are signed 32-bit as the file stores them.
#pragma once

#include <cstdint>
#include <cstdio>

#include "coefficients.h"
#include "options.h"
#include "wave_io.h"
#include "wave_writer.h"

/// stereo_frame_bytes as a signed 32-bit size, for sums with the file's sizes.
constexpr std::int32_t signed_frame_bytes = static_cast<std::int32_t>(stereo_frame_bytes);

/// Largest filtered magnitude per channel, from the measuring pass.
struct MeasuredPeaks {
    double left;
    double right;
};

/// Largest integer sample magnitude per channel before the 16-bit storage, from
/// the writing pass. 64-bit, so the magnitude of -2^31 fits.
struct OutputPeaks {
    std::int64_t left;
    std::int64_t right;
    std::int32_t frames = 0; // frames the writing pass wrote
};

/// One vector path's kernels (tilt_kernels.h).
struct TiltKernels;

/// The exact curve's filter (exact_design.h).
struct ExactFilter;

/// The exact curve's threads (exact_jobs.h).
struct ExactJobs;

/// The curve the passes apply.
struct TiltFilter {
    DeemphasisCoefficients recurrence; // the 50/15 us recurrence, unless `exact` is set
    const ExactFilter* exact;          // set: the exact curve's filter (--exact) instead
    ExactJobs* jobs = nullptr;         // set with `exact`: its passes on these threads (--jobs=N)
};

/// Frames per block read and written by the exact filter's block passes
/// (128 KiB each way), and per piece filtered by the lane passes.
constexpr std::int32_t pass_block_frames = 32768;

/// Target peak / the larger measured peak (the right one on a tie); 1.0 when that peak is 0.
double computed_gain(double target_peak, const MeasuredPeaks& peaks);

/// The two ends of the passes and the names their reports use.
struct PassFiles {
    std::FILE* source;
    const char* source_name;
    OutputFile destination;
};

/// True when the source's end decided the length of a pass that wrote
/// `written_frames`: a stream of unknown length, or a stream (not a regular
/// file) that ended before its declared length.
bool length_decided_at_end(const WaveInput& input, std::int32_t written_frames);

/// The program's passes, on `kernels` (one of supported_tilt_kernels,
/// tilt_kernels.h): the recurrence in lanes, the exact curve in blocks. Under
/// automatic gain the measuring pass, its report line, the computed factor in
/// `gain` and the seek back to data_start; then the writing pass, its report
/// and the overflow notice. When the source's end decided the length (a stream
/// of unknown length, or a stream that ended early), the data size line
/// follows with the real length; a file that ends early gets a warning on
/// standard error. False after printing a seek or write failure (status 1).
/// `written_frames`, when given, receives the frames written.
bool run_passes(const PassFiles& files, const WaveInput& input, const TiltFilter& filter, const TiltKernels& kernels,
                GainSetting& gain, std::int32_t* written_frames = nullptr);

/// run_passes through the per-frame reference passes, one 4-byte read (and
/// write) per frame: the same reports and bytes, the tests' oracle.
bool run_reference_passes(const PassFiles& files, const WaveInput& input, const TiltFilter& filter, GainSetting& gain,
                          std::int32_t* written_frames = nullptr);
