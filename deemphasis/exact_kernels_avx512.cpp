// The exact filter on AVX-512: four frames per vector. Built with -mavx512f
// and run only where the CPU reports it.
#include "exact_kernels.h"

#if defined(__x86_64__)

// g++ 12 reports the deliberately undefined pass-through operand inside its
// own AVX-512 intrinsics as uninitialized (fixed in g++ 13).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>

namespace {

struct Ops {
    using vec = __m512d;
    static constexpr std::int32_t width = 8;
    static vec set1(double v) { return _mm512_set1_pd(v); }
    static vec load(const double* p) { return _mm512_loadu_pd(p); }
    static void store(double* p, vec v) { _mm512_storeu_pd(p, v); }
    static vec mul(vec a, vec b) { return _mm512_mul_pd(a, b); }
    static vec add(vec a, vec b) { return _mm512_add_pd(a, b); }
};

} // namespace

#include "exact_kernels_impl.h"

const ExactKernels avx512_exact_kernels = exact_kernels_of<Ops>("avx512");

#endif
