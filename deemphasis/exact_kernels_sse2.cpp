// The exact filter on SSE2: one left/right pair per vector.
#include "exact_kernels.h"

#if defined(__x86_64__)

#include <emmintrin.h>

namespace {

struct Ops {
    using vec = __m128d;
    static constexpr std::int32_t width = 2;
    static vec set1(double v) { return _mm_set1_pd(v); }
    // ExactJob promises no alignment for x, so the load takes any address.
    static vec load(const double* p) { return _mm_loadu_pd(p); }
    static void store(double* p, vec v) { _mm_storeu_pd(p, v); }
    // Product and sum round separately, as in the scalar path; a fused multiply-add would round
    // once and could change the last bit.
    static vec mul(vec a, vec b) { return _mm_mul_pd(a, b); }
    static vec add(vec a, vec b) { return _mm_add_pd(a, b); }
};

} // namespace

#include "exact_kernels_impl.h"

const ExactKernels sse2_exact_kernels = exact_kernels_of<Ops>("sse2");

#endif
