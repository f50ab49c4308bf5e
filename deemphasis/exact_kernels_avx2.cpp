// The exact filter on AVX2: two frames per vector. Built with -mavx2 -mno-fma
// and run only where the CPU reports AVX2.
#include "exact_kernels.h"

#if defined(__x86_64__)

#include <immintrin.h>

namespace {

struct Ops {
    using vec = __m256d;
    static constexpr std::int32_t width = 4;
    static vec set1(double v) { return _mm256_set1_pd(v); }
    static vec load(const double* p) { return _mm256_loadu_pd(p); }
    static void store(double* p, vec v) { _mm256_storeu_pd(p, v); }
    static vec mul(vec a, vec b) { return _mm256_mul_pd(a, b); }
    static vec add(vec a, vec b) { return _mm256_add_pd(a, b); }
};

} // namespace

#include "exact_kernels_impl.h"

const ExactKernels avx2_exact_kernels = exact_kernels_of<Ops>("avx2");

#endif
