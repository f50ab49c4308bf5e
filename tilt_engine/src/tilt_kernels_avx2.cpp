// The AVX2 path: two left/right pairs per vector, from two chunks (the exact
// filter: two frames). Built with -mavx2 -mno-fma and run only where the CPU
// reports AVX2.
#include <cstring>

#include "exact_kernels.h"
#include "tilt_kernels.h"

#if defined(__x86_64__)

#include <immintrin.h>

namespace {

// The vector operations from which the shared kernel templates are instantiated. Its internal
// linkage carries over to those instantiations, so code built with this file's flags is not merged
// with another file's.
struct Ops {
    using vec = __m256d;
    static constexpr std::int32_t steps = 1;
    static constexpr std::int32_t width = 4;
    static vec set1(double v) { return _mm256_set1_pd(v); }
    static vec load(const double* p) { return _mm256_loadu_pd(p); }
    static void store(double* p, vec v) { _mm256_storeu_pd(p, v); }
    // Each 4-byte copy takes one left/right frame, with no alignment needed; stride counts 16-bit
    // values, not bytes. Widening to 32-bit integers and then to doubles is exact.
    static vec load_x_pairs(const std::int16_t* p, std::ptrdiff_t stride) {
        std::int32_t pair[2];
        std::memcpy(&pair[0], p, sizeof pair[0]);
        std::memcpy(&pair[1], p + stride, sizeof pair[1]);
        const __m128i v = _mm_insert_epi32(_mm_cvtsi32_si128(pair[0]), pair[1], 1);
        return _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(v));
    }
    static vec load_xd_pairs(const double* p, std::ptrdiff_t stride) {
        return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(p)), _mm_loadu_pd(p + stride), 1);
    }
    // The inverse layout of load_xd_pairs: the low pair goes to p, the high pair to p + stride,
    // counted in doubles.
    static void store_pairs(double* p, std::ptrdiff_t stride, vec v) {
        _mm_storeu_pd(p, _mm256_castpd256_pd128(v));
        _mm_storeu_pd(p + stride, _mm256_extractf128_pd(v, 1));
    }
    // Multiply and add stay separate, each with its own rounding, to match the scalar step bit for
    // bit.
    static vec mul(vec a, vec b) { return _mm256_mul_pd(a, b); }
    static vec add(vec a, vec b) { return _mm256_add_pd(a, b); }
    // The operand order matters: when either operand is NaN the instruction returns the second, so
    // a NaN in v leaves the running extreme m unchanged.
    static vec max(vec v, vec m) { return _mm256_max_pd(v, m); }
    static vec min(vec v, vec m) { return _mm256_min_pd(v, m); }
    // Clears the sign bit, the only bit set in -0.0.
    static vec abs(vec v) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v); }
    static vec store_float(float* out, vec v) {
        const __m128 f = _mm256_cvtpd_ps(v);
        _mm_storeu_ps(out, f);
        // Widening the rounded floats back lets the caller meter what was stored rather than the
        // input.
        return _mm256_cvtps_pd(f);
    }
    // Only NaN compares unordered with itself, so the mask clears those lanes to 0 and keeps the
    // others.
    static vec zero_nan(vec v) { return _mm256_andnot_pd(_mm256_cmp_pd(v, v, _CMP_UNORD_Q), v); }
    static void store_floor_words(std::int32_t* out, vec v, std::int32_t shift) {
        // Flooring comes before the truncating conversion, which alone would round negatives
        // towards zero: -1.5 becomes -2, and a shift of 8 stores -512.
        const __m128i t = _mm_sll_epi32(_mm256_cvttpd_epi32(_mm256_floor_pd(v)), _mm_cvtsi32_si128(shift));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), t);
    }
    static void store_floor2(unsigned char* bytes, vec a, vec b) {
        const __m128i low = _mm256_cvttpd_epi32(_mm256_floor_pd(a));
        const __m128i high = _mm256_cvttpd_epi32(_mm256_floor_pd(b));
        // The pack saturates to the 16-bit range, so 40000 is stored as 32767, and keeps a's four
        // samples before b's.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), _mm_packs_epi32(low, high));
    }
};

} // namespace

#include "exact_kernels_impl.h"
#include "tilt_kernels_impl.h"

const ExactKernels avx2_exact_kernels = exact_kernels_of<Ops>("avx2");
// The header's extern declaration gives this const object external linkage; otherwise it would be
// local to this file.
const TiltKernels avx2_tilt_kernels = kernels_of<Ops>("avx2", avx2_exact_kernels);

#endif
