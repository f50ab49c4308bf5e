// The exact curve's outputs of a stretch of input doubles (exact_outputs.cpp):
// the step both the blocks of one thread and the threads' batches run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "exact_design.h"
#include "exact_kernels.h"
#include "filter_steps.h"

/// One thread's buffers for the columns of up to pass_block_frames +
/// exact_max_taps outputs, 64-byte aligned.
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

/// The filter of one stretch, on `kernels`: each value is the plain sum, so
/// any cut of the outputs into stretches gives the same values.
void filter_exact_outputs(const ExactKernels& kernels, const ExactFilter& filter, const ExactStretch& stretch);

/// The filtered values of `count` frames in memory (2 per frame into y), taken
/// in blocks of `frames_per_read` (at most pass_block_frames), frames before
/// the first and after the last reading as 0. For the tests and the
/// micro-benchmark.
void exact_filtered_values(const ExactKernels& kernels, const ExactFilter& filter, const StereoFrame* frames,
                           std::int32_t count, std::int32_t frames_per_read, double* y);
