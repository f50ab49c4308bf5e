// The SSE2 path of the general sums: eight lanes, four vectors of two. SSE2 is
// part of every x86-64 CPU, so this file needs no extra compiler flags.
#include "format_kernels.h"

#include <emmintrin.h>

namespace {

struct Ops {
    using vec = __m128d;
    static constexpr std::int32_t width = 2;
    static constexpr std::int32_t groups = 4;
    static constexpr std::int32_t chunk = 2;
    static vec zero() { return _mm_setzero_pd(); }
    static vec load(const double* p) { return _mm_loadu_pd(p); }
    static void store(double* p, vec v) { _mm_storeu_pd(p, v); }
    static vec broadcast(const double* p) { return _mm_set1_pd(*p); }
    static vec mul(vec a, vec b) { return _mm_mul_pd(a, b); }
    static vec add(vec a, vec b) { return _mm_add_pd(a, b); }
};

} // namespace

#include "format_kernels_impl.h"

const FormatKernels sse2_format_kernels{"sse2", block_lanes<Ops>, sum_block<Ops>};
