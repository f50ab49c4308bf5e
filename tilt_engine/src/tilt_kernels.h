// The filters' vector work, one record per vector unit.
//
// A block's filtered values are interleaved as the frames are (y[2n] left,
// y[2n + 1] right). The recurrence y[n] = s[n] + b1 y[n-1] over a stretch of
// a block is cut into tilt_chunks chunks of C frames; lane 2k + ch runs
// channel ch of chunk k, all lanes together, one multiply and one add per step
// each, exactly the scalar operations in order. Chunk 0 starts from the true
// state, the others from a guess, and the lane filter (lane_filter.cpp) then
// reconciles each chunk with the true end of the one before.
#pragma once

#include <cstdint>

#include "coefficients.h"
#include "filter_steps.h"
#include "vector_paths.h"

/// Chunks of a stretch run side by side (two lanes each, left and right).
constexpr std::int32_t tilt_chunks = 8;

/// Frames per block of the recurrence (512 KiB of 16-bit input); filtered in pieces of pass_block_frames.
constexpr std::int32_t lane_read_frames = 4 * pass_block_frames;

/// One stretch of the recurrence in lanes.
struct LaneJob {
    const std::int16_t* x;     // x[2n + ch] for -1 <= n < tilt_chunks * chunk_frames
    double* y;                 // y[2n + ch] written for 0 <= n < tilt_chunks * chunk_frames
    const double* start;       // y before each chunk's first frame, lane 2k + ch
    std::int32_t chunk_frames; // C
    DeemphasisCoefficients c;
};

/// The exact filter's kernels (exact_kernels.h).
struct ExactKernels;

struct TiltKernels {
    const char* name;
    const ExactKernels* exact_kernels; // the exact filter's kernels on the same vector unit
    /// The recurrence of every chunk of `job`, all lanes at once, each lane
    /// exactly deemphasis_step in order.
    void (*run_chunks)(const LaneJob& job);
    /// Extremes of gain * y + 0.5 and the clipped samples floor(gain * y + 0.5) into `out`.
    void (*scale_frames)(const double* y, std::int32_t frames, double gain, StereoFrame* out, Extremes& scaled);
    /// Extremes of y.
    void (*measure_frames)(const double* y, std::int32_t frames, Extremes& e);
};

/// Defined on every machine; the x86-64 ones only where they are built.
extern const TiltKernels scalar_tilt_kernels, sse2_tilt_kernels, avx2_tilt_kernels, avx512_tilt_kernels;

/// The paths this CPU can run, narrowest first (vector_paths.h).
using TiltKernelList = VectorPathList<TiltKernels>;

/// The lane filter over `count` frames in memory, cut into reads of
/// read_sizes[0], read_sizes[1], ... frames (the last of the `size_count`
/// sizes repeats; each at most lane_read_frames), with every filtered value
/// into y (2 per frame; none when y is null). For the tests and the
/// micro-benchmark.
void lane_filtered_values(const TiltKernels& kernels, const DeemphasisCoefficients& c, const StereoFrame* frames,
                          std::int32_t count, const std::int32_t* read_sizes, std::int32_t size_count, double* y);

/// Every path this CPU runs, plain C++ first, the fastest last (tilt_paths.cpp).
TiltKernelList supported_tilt_kernels();

/// The widest of supported_tilt_kernels().
const TiltKernels& best_tilt_kernels();
