// The AVX2 path of the general sums: vectors of four lanes, tile rows of two
// to eight vectors (8 lanes of mono and stereo, 4 of three channels and more),
// and as many columns at a time as the 16 registers hold. Built with -mavx2
// and run only where the CPU reports AVX2; no FMA is enabled, and
// -ffp-contract=off keeps every product and sum separately rounded.
#include "format_kernels.h"

#include <immintrin.h>

namespace {

struct Ops {
    using vec = __m256d;
    static constexpr std::int32_t width = 4;
    static constexpr std::int32_t lanes[format_max_channels + 1] = {0, 8, 8, 4, 4, 4, 4, 4, 4};
    // Columns per chunk for rows of X vectors: K * X sums and K weights in registers.
    static constexpr int chunk[9] = {0, 6, 4, 3, 3, 2, 2, 1, 1};
    static constexpr std::int32_t copies = 1;
    static vec zero() { return _mm256_setzero_pd(); }
    static vec load(const double* p) { return _mm256_loadu_pd(p); }
    static void store(double* p, vec v) { _mm256_storeu_pd(p, v); }
    static vec weight(const double* p) { return _mm256_broadcast_sd(p); }
    static vec mul(vec a, vec b) { return _mm256_mul_pd(a, b); }
    static vec add(vec a, vec b) { return _mm256_add_pd(a, b); }
    // x[i] holds lane i's next four doubles; afterwards x[i] holds double i of every lane.
    static void transpose(vec (&x)[4]) {
        const vec t0 = _mm256_unpacklo_pd(x[0], x[1]);
        const vec t1 = _mm256_unpackhi_pd(x[0], x[1]);
        const vec t2 = _mm256_unpacklo_pd(x[2], x[3]);
        const vec t3 = _mm256_unpackhi_pd(x[2], x[3]);
        x[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
        x[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
        x[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
        x[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
    }
};

} // namespace

#include "format_kernels_impl.h"

const FormatKernels avx2_format_kernels = format_kernels<Ops>("avx2");
