// The exact filter's vector work, one record per vector unit.
//
// The filtered values are interleaved as the frames are (y[2n] left,
// y[2n + 1] right), and so are the input doubles, so one sum serves either
// channel: y[q] = sum over i ascending of weights[i] * x[q + 2 i], from 0.0.
// The paths run many q side by side, each lane exactly that sum in that
// order: vectors across frames, never across taps.
//
// Columns. Loads of x at q + 2i step by one frame per tap, so most of them
// straddle a vector boundary. The wider paths therefore also filter columns:
// the frames are cut into width / 2 spans, and vector t holds frame t of each
// span (both channels), so that tap i of output vector t is input vector
// t + i, a whole aligned vector. Each lane is still exactly the sum above.
#pragma once

#include <cstdint>

/// One stretch of filtered values.
struct ExactJob {
    const double* x;       // input doubles, x[q + 2 i] for 0 <= q < samples, 0 <= i < taps
    double* y;             // y[q] written for 0 <= q < samples
    std::int32_t samples;  // two per frame
    const double* weights; // the filter's weights, in summing order
    std::int32_t taps;
};

/// Columns of `width` doubles: y[t * width + l] = sum over i ascending of
/// weights[i] * x[(t + i) * width + l], from 0.0.
struct ColumnJob {
    const double* x;    // (steps + taps - 1) * width doubles
    double* y;          // steps * width doubles
    std::int32_t steps; // output vectors
    const double* weights;
    std::int32_t taps;
};

struct ExactKernels {
    const char* name;
    std::int32_t width; // doubles per vector: the lanes of a column
    /// Every y[q] of `job`.
    void (*filter)(const ExactJob& job);
    /// Every output vector of `job`.
    void (*columns)(const ColumnJob& job);
};

/// Defined on every machine; the x86-64 ones only where they are built. Each
/// path's record in tilt_kernels.h points at its own (TiltKernels::exact_kernels).
extern const ExactKernels scalar_exact_kernels, sse2_exact_kernels, avx2_exact_kernels, avx512_exact_kernels;
