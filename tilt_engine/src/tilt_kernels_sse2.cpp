// The SSE2 path of the lane filter and the exact filter: one left/right pair
// per vector.
#include <cstring>

#include "exact_kernels.h"
#include "tilt_kernels.h"

#if defined(__x86_64__)

#include <emmintrin.h>

namespace {

// Implements the shared templates' operations with SSE2 alone, one frame per vector and one step
// per move, so the strides go unused. Sign extension and rounding down have no single instruction
// at this level and are built from shifts, comparisons and truncation. The integer results occupy
// only the low lanes, which is why their stores write half a register.
struct Ops {
    using vec = __m128d;
    static constexpr std::int32_t steps = 1;
    static constexpr std::int32_t width = 2;
    static vec set1(double v) { return _mm_set1_pd(v); }
    static vec load(const double* p) { return _mm_loadu_pd(p); }
    static void store(double* p, vec v) { _mm_storeu_pd(p, v); }
    static vec load_x_pairs(const std::int16_t* p, std::ptrdiff_t) {
        std::int32_t pair;
        std::memcpy(&pair, p, sizeof pair);
        const __m128i v = _mm_cvtsi32_si128(pair);
        // Unpacking v with itself puts each sample in the upper half of a 32-bit lane, and the
        // arithmetic shift brings it down with its sign: 0xFFFE becomes 0xFFFEFFFE, then -2.
        return _mm_cvtepi32_pd(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16));
    }
    static vec load_xd_pairs(const double* p, std::ptrdiff_t) { return _mm_loadu_pd(p); }
    static void store_pairs(double* p, std::ptrdiff_t, vec v) { _mm_storeu_pd(p, v); }
    static vec mul(vec a, vec b) { return _mm_mul_pd(a, b); }
    static vec add(vec a, vec b) { return _mm_add_pd(a, b); }
    static vec max(vec v, vec m) { return _mm_max_pd(v, m); }
    static vec min(vec v, vec m) { return _mm_min_pd(v, m); }
    // Only the sign bit is set in -0.0, so and-not clears the sign and keeps the magnitude.
    static vec abs(vec v) { return _mm_andnot_pd(_mm_set1_pd(-0.0), v); }
    static vec store_float(float* out, vec v) {
        const __m128 f = _mm_cvtpd_ps(v);
        _mm_storel_pi(reinterpret_cast<__m64*>(out), f);
        return _mm_cvtps_pd(f);
    }
    static vec zero_nan(vec v) { return _mm_andnot_pd(_mm_cmpunord_pd(v, v), v); }
    // Truncation and a step down where it rounded up, in the low two lanes.
    static __m128i floor32(vec v) {
        const __m128i truncated = _mm_cvttpd_epi32(v);
        const __m128d above = _mm_cmpgt_pd(_mm_cvtepi32_pd(truncated), v);
        // The comparison mask is -1 as an integer, so adding it is the step down. The shuffle 0x08
        // brings the two 64-bit masks into the low 32-bit lanes beside their values.
        return _mm_add_epi32(truncated, _mm_shuffle_epi32(_mm_castpd_si128(above), 0x08));
    }
    static void store_floor_words(std::int32_t* out, vec v, std::int32_t shift) {
        const __m128i t = _mm_sll_epi32(floor32(v), _mm_cvtsi32_si128(shift));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), t);
    }
    static void store_floor2(unsigned char* bytes, vec a, vec b) {
        const __m128i t = _mm_unpacklo_epi64(floor32(a), floor32(b));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes), _mm_packs_epi32(t, t));
    }
};

} // namespace

#include "exact_kernels_impl.h"
#include "tilt_kernels_impl.h"

const ExactKernels sse2_exact_kernels = exact_kernels_of<Ops>("sse2");
const TiltKernels sse2_tilt_kernels = kernels_of<Ops>("sse2", sse2_exact_kernels);

#endif
