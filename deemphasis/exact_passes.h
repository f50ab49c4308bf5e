// The exact filter's passes, which the passes run in place of the
// recurrence's when TiltFilter::exact is set. They take the frames as the
// recurrence's passes do (passes_internal.h: the whole frames of `data_bytes`
// from the source's position, ending early where the source ends) and give one
// output frame per source frame, frames before the first and after the last
// reading as 0. The block passes and the plain reference give the same bytes
// and reports.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "exact_design.h"
#include "exact_kernels.h"
#include "passes_internal.h"

/// The block passes on the vector path of `kernels` (exact_passes.cpp).
MeasuredPeaks measure_exact_blocks(std::FILE* source, std::int32_t data_bytes, const ExactFilter& filter,
                                   const TiltKernels& kernels);
bool write_exact_blocks(std::FILE* source, std::int32_t data_bytes, const ExactFilter& filter, double gain,
                        const OutputFile& destination, const TiltKernels& kernels, OutputPeaks& peaks);

/// The plain reference, one 4-byte read and write per frame (exact_passes_plain.cpp).
MeasuredPeaks measure_exact_per_frame(std::FILE* source, std::int32_t data_bytes, const ExactFilter& filter);
bool write_exact_per_frame(std::FILE* source, std::int32_t data_bytes, const ExactFilter& filter, double gain,
                           const OutputFile& destination, OutputPeaks& peaks);

/// One thread's buffers for the columns of up to pass_block_frames +
/// exact_max_taps outputs,
/// 64-byte aligned.
struct ExactColumnBuffers {
    double* input;  // exact_column_input_doubles
    double* output; // exact_column_output_doubles
};
constexpr std::size_t exact_column_input_doubles = 2 * (pass_block_frames + exact_max_taps) + 8 * exact_max_taps;
constexpr std::size_t exact_column_output_doubles = 2 * (pass_block_frames + exact_max_taps);

/// A stretch of outputs to filter: output n (0 <= n < count) reads the input
/// doubles x[2n .. 2 (n + taps) - 1] and is written to y[2n], y[2n + 1].
struct ExactStretch {
    const double* x;
    double* y;
    std::int32_t count; // at most pass_block_frames + exact_max_taps
    ExactColumnBuffers columns;
};

/// The block passes' filter of one stretch, on `kernels`: each value is the
/// plain sum, so any cut of the outputs into stretches gives the same values.
void filter_exact_outputs(const ExactKernels& kernels, const ExactFilter& filter, const ExactStretch& stretch);

/// The block passes' filtered values of `count` frames in memory (2 per frame
/// into y), read in blocks of `frames_per_read` (at most pass_block_frames). For
/// the tests and the micro-benchmark.
void exact_filtered_values(const ExactKernels& kernels, const ExactFilter& filter, const StereoFrame* frames,
                           std::int32_t count, std::int32_t frames_per_read, double* y);

/// One filtered frame's values, left and right.
struct FilteredFrame {
    double left;
    double right;
};

/// The plain reference's filtered values of frame n (y[2n], y[2n + 1]) of
/// the frames in memory.
FilteredFrame exact_reference_frame(const ExactFilter& filter, std::span<const StereoFrame> frames, std::int32_t n);
