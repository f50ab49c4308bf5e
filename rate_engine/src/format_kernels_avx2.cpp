// The AVX2 path of the general sums: eight lanes, two vectors of four, four
// columns at a time. Built with -mavx2 and run only where the CPU reports
// AVX2; no FMA is enabled, and -ffp-contract=off keeps every product and sum
// separately rounded.
#include "format_kernels.h"

#include <immintrin.h>

namespace {

struct Ops {
    using vec = __m256d;
    static constexpr std::int32_t width = 4;
    static constexpr std::int32_t groups = 2;
    static constexpr std::int32_t chunk = 4;
    static vec zero() { return _mm256_setzero_pd(); }
    static vec load(const double* p) { return _mm256_loadu_pd(p); }
    static void store(double* p, vec v) { _mm256_storeu_pd(p, v); }
    static vec broadcast(const double* p) { return _mm256_broadcast_sd(p); }
    static vec mul(vec a, vec b) { return _mm256_mul_pd(a, b); }
    static vec add(vec a, vec b) { return _mm256_add_pd(a, b); }
};

} // namespace

#include "format_kernels_impl.h"

const FormatKernels avx2_format_kernels{"avx2", block_lanes<Ops>, sum_block<Ops>};
