// The AVX-512 path of the general sums: thirty-two lanes, four vectors of
// eight, six columns at a time, so that each broadcast weight (which takes a
// slot of the vector pipes) serves four multiplies. Built with -mavx512f and
// run only where the CPU reports AVX-512F; the code asks for separate
// multiplies and adds and -ffp-contract=off keeps them apart.
#include "format_kernels.h"

#include <immintrin.h>

namespace {

struct Ops {
    using vec = __m512d;
    static constexpr std::int32_t width = 8;
    static constexpr std::int32_t groups = 4;
    static constexpr std::int32_t chunk = 6;
    static vec zero() { return _mm512_setzero_pd(); }
    static vec load(const double* p) { return _mm512_loadu_pd(p); }
    static void store(double* p, vec v) { _mm512_storeu_pd(p, v); }
    static vec broadcast(const double* p) { return _mm512_set1_pd(*p); }
    static vec mul(vec a, vec b) { return _mm512_mul_pd(a, b); }
    static vec add(vec a, vec b) { return _mm512_add_pd(a, b); }
};

} // namespace

#include "format_kernels_impl.h"

const FormatKernels avx512_format_kernels{"avx512", block_lanes<Ops>, sum_block<Ops>};
