// The SSE2 path of the general sums: vectors of two lanes, tile rows of three
// to eight vectors (8 lanes of mono, 4 of stereo, 2 of three channels and
// more). SSE2 is part of every x86-64 CPU, so this file needs no extra
// compiler flags.
#include "format_kernels.h"

#include <emmintrin.h>

namespace {

struct Ops {
    using vec = __m128d;
    static constexpr std::int32_t width = 2;
    static constexpr std::int32_t lanes[format_max_channels + 1] = {0, 8, 4, 2, 2, 2, 2, 2, 2};
    // Columns per chunk for rows of X vectors: K * X sums and K weights in registers.
    static constexpr int chunk[9] = {0, 6, 4, 3, 3, 2, 2, 1, 1};
    static constexpr std::int32_t copies = 1;
    static vec zero() { return _mm_setzero_pd(); }
    static vec load(const double* p) { return _mm_loadu_pd(p); }
    static void store(double* p, vec v) { _mm_storeu_pd(p, v); }
    static vec weight(const double* p) { return _mm_set1_pd(*p); }
    static vec mul(vec a, vec b) { return _mm_mul_pd(a, b); }
    static vec add(vec a, vec b) { return _mm_add_pd(a, b); }
    // x[i] holds lane i's next two doubles; afterwards x[i] holds double i of both lanes.
    static void transpose(vec (&x)[2]) {
        const vec low = _mm_unpacklo_pd(x[0], x[1]);
        x[1] = _mm_unpackhi_pd(x[0], x[1]);
        x[0] = low;
    }
};

} // namespace

#include "format_kernels_impl.h"

const FormatKernels sse2_format_kernels = format_kernels<Ops>("sse2");
