// The exact filter's vector work, one record per vector unit.
//
// The filtered values are interleaved as the frames are (y[2n] left,
// y[2n + 1] right), and so are the input doubles, so one sum serves either
// channel: y[q] = sum over i ascending of weights[i] * x[q + 2 i], from 0.0.
// The paths run many q side by side, each lane exactly that sum in that
// order: vectors across frames, never across taps.
#pragma once

#include <cstdint>

#include "tilt_kernels.h"

/// One stretch of filtered values.
struct ExactJob {
    const double* x;       // input doubles, x[q + 2 i] for 0 <= q < samples, 0 <= i < taps
    double* y;             // y[q] written for 0 <= q < samples
    std::int32_t samples;  // two per frame
    const double* weights; // the filter's weights, in summing order
    std::int32_t taps;
};

struct ExactKernels {
    TiltPath path;
    const char* name;
    /// Every y[q] of `job`.
    void (*filter)(const ExactJob& job);
};

/// Defined on every machine; the x86-64 ones only where they are built.
extern const ExactKernels scalar_exact_kernels, sse2_exact_kernels, avx2_exact_kernels, avx512_exact_kernels;

/// The record of the same vector path as `kernels`; the plain C++ one for null.
const ExactKernels& exact_kernels_for(const TiltKernels* kernels);
