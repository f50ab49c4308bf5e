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

/// One stretch of the recurrence in lanes on double input (16-bit units):
/// as LaneJob, with x[n-1] of each chunk's first frame given per lane.
struct DoubleLaneJob {
    const double* x;           // x[2n + ch] for 0 <= n < tilt_chunks * chunk_frames
    double* y;                 // y[2n + ch] written for 0 <= n < tilt_chunks * chunk_frames
    const double* start;       // y before each chunk's first frame, lane 2k + ch
    const double* x_start;     // x before each chunk's first frame, lane 2k + ch
    std::int32_t chunk_frames; // C
    DeemphasisCoefficients c;
};

/// How filtered values in full-scale units become integer words: u = (v *
/// 32768) * step, w = u + 0.5, floor(w) within [bottom, top] (NaN as 0)
/// shifted up by `shift` bits.
struct WordShape {
    double step;   // 2^(bits - 16), exact
    double bottom; // -2^(bits - 1)
    double top;    // 2^(bits - 1) - 1
    std::int32_t shift;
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
    /// run_chunks on double input.
    void (*run_double_chunks)(const DoubleLaneJob& job);
    /// gain * y in full-scale units (gain * y * 2^-15) into `out`, with the
    /// extremes of gain * y + 0.5 (scale_to_doubles, the plain loop).
    void (*scale_doubles)(const double* y, std::int32_t frames, double gain, double* out, Extremes& scaled);
    /// `frames` frames of two values as 32-bit words of `shape` into `out`
    /// (two per frame), with the extremes of u + 0.5 per channel, NaN left out.
    void (*store_words)(const double* v, std::int32_t frames, const WordShape& shape, std::int32_t* out, Extremes& e);
    /// The same for 16-bit words (shape.shift 0, a range within 16 bits).
    void (*store_words16)(const double* v, std::int32_t frames, const WordShape& shape, std::int16_t* out, Extremes& e);
    /// `frames` frames of two values rounded to float into `out`, with the
    /// largest magnitude of the stored floats per channel into `peak` (NaN left out).
    void (*store_floats)(const double* v, std::int32_t frames, float* out, double* peak);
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
