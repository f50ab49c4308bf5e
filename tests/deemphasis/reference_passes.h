// The per-frame references the tests compare the program's passes with: one
// 4-byte read (and write) per frame, the recurrence step by step and the
// exact curve as a sum over a moving window, with the program's reports.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "coefficients.h"
#include "exact_design.h"
#include "filter_steps.h"
#include "options.h"
#include "passes.h"

/// Largest integer sample magnitude per channel before the 16-bit storage, from
/// a writing pass. 64-bit, so the magnitude of -2^31 fits.
struct OutputPeaks {
    std::int64_t left;
    std::int64_t right;
    std::int32_t frames = 0; // frames the writing pass wrote
};

/// The curve the reference applies.
struct TiltFilter {
    DeemphasisCoefficients recurrence; // the 50/15 us recurrence, unless `exact` is set
    const ExactFilter* exact;          // set: the exact curve's filter instead
};

/// Reads one 4-byte frame; false when no whole frame came (the source ended).
bool read_frame(std::FILE* source, StereoFrame& frame);

/// One frame of a writing pass: y scaled and rounded with the library floor,
/// `peaks` metered, the clipped frame written and counted. False after a
/// failed write (reported).
bool write_reference_frame(const OutputFile& destination, double gain, double y_left, double y_right,
                           OutputPeaks& peaks);

/// The peak as the largest of itself, y and -y (NaN moves nothing).
void keep_peak(double& peak, double y);

// A measuring pass filters the whole frames of `data_bytes` from the source's
// position without writing; it ends early when the source ends, a partial
// frame read but not used. A writing pass filters, scales by `gain`, rounds and
// writes one frame per whole source frame (values beyond -32768..32767 stored
// as the nearer end), metering `peaks` from the unclipped integers; false after
// a failed write.

/// The recurrence (reference_passes.cpp).
MeasuredPeaks measure_per_frame(std::FILE* source, std::int32_t data_bytes, const DeemphasisCoefficients& c);
bool write_per_frame(std::FILE* source, std::int32_t data_bytes, const DeemphasisCoefficients& c, double gain,
                     const OutputFile& destination, OutputPeaks& peaks);

/// The exact curve (exact_reference_passes.cpp).
MeasuredPeaks measure_exact_per_frame(std::FILE* source, std::int32_t data_bytes, const ExactFilter& filter);
bool write_exact_per_frame(std::FILE* source, std::int32_t data_bytes, const ExactFilter& filter, double gain,
                           const OutputFile& destination, OutputPeaks& peaks);

/// One filtered frame's values, left and right.
struct FilteredFrame {
    double left;
    double right;
};

/// The exact curve's values of frame n (y[2n], y[2n + 1]) of the frames in memory.
FilteredFrame exact_reference_frame(const ExactFilter& filter, std::span<const StereoFrame> frames, std::int32_t n);

/// run_passes (passes.h) through the references: the same reports and bytes.
bool run_reference_passes(const PassFiles& files, const WaveInput& input, const TiltFilter& filter, GainSetting& gain,
                          std::int64_t* written_frames = nullptr);
