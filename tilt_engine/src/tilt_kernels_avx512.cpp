// The AVX-512 path: four left/right pairs per vector, from four chunks (the
// exact filter: four frames). Built
// with -mavx512f and run only where the CPU reports it; -ffp-contract=off keeps
// every product and sum separately rounded.
#include <cstring>

#include "exact_kernels.h"
#include "tilt_kernels.h"

#if defined(__x86_64__)

// g++ 12 reports the deliberately undefined pass-through operand inside its
// own AVX-512 intrinsics as uninitialized (fixed in g++ 13).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>

namespace {

// Supplies the eight-double operations that the lane and exact kernel templates are instantiated
// with, then publishes the resulting tables. In the filter, one vector holds the same step of four
// chunks, so loads gather pairs a stride apart and stores scatter them again. The scaling
// templates walk consecutive values instead: extremes first, then NaN cleared where it can occur,
// clipping, and last the floor stores, which rely on the clipping for their range. No operation
// keeps state between calls.
struct Ops {
    using vec = __m512d;
    static constexpr std::int32_t width = 8;
    // Four steps of four chunks make a square block, which the transposes need. run_lanes_of moves
    // the rest of a chunk by single pairs: 10 frames are two blocks and two single steps.
    static constexpr std::int32_t steps = 4;
    static vec set1(double v) { return _mm512_set1_pd(v); }
    static vec load(const double* p) { return _mm512_loadu_pd(p); }
    static void store(double* p, vec v) { _mm512_storeu_pd(p, v); }
    static void store2(double* p, std::ptrdiff_t stride, __m256d v) {
        _mm_storeu_pd(p, _mm256_castpd256_pd128(v));
        _mm_storeu_pd(p + stride, _mm256_extractf128_pd(v, 1));
    }
    static vec load_x_pairs(const std::int16_t* p, std::ptrdiff_t stride) {
        std::int32_t pair[4];
        for (int i = 0; i < 4; ++i) {
            std::memcpy(&pair[i], p + i * stride, sizeof pair[i]);
        }
        __m128i v = _mm_cvtsi32_si128(pair[0]);
        v = _mm_insert_epi32(v, pair[1], 1);
        v = _mm_insert_epi32(v, pair[2], 2);
        v = _mm_insert_epi32(v, pair[3], 3);
        return _mm512_cvtepi32_pd(_mm256_cvtepi16_epi32(v));
    }
    static vec load_xd_pairs(const double* p, std::ptrdiff_t stride) {
        const __m256d low = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(p)), _mm_loadu_pd(p + stride), 1);
        const __m256d high =
            _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(p + 2 * stride)), _mm_loadu_pd(p + 3 * stride), 1);
        return _mm512_insertf64x4(_mm512_castpd256_pd512(low), high, 1);
    }
    static void store_pairs(double* p, std::ptrdiff_t stride, vec v) {
        store2(p, stride, _mm512_castpd512_pd256(v));
        store2(p + 2 * stride, stride, _mm512_extractf64x4_pd(v, 1));
    }
    // Four steps of four chunks: 16 bytes (four frames) from each chunk,
    // transposed so that each step's frames lie together, then widened.
    static void load_x_steps(const std::int16_t* p, std::ptrdiff_t stride, vec* x) {
        __m512i m = _mm512_castsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        m = _mm512_inserti32x4(m, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + stride)), 1);
        m = _mm512_inserti32x4(m, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * stride)), 2);
        m = _mm512_inserti32x4(m, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3 * stride)), 3);
        // Element 4 * k + s of m is chunk k's frame at step s, so indices 0, 4, 8, 12 gather step
        // 0 of all four chunks. Afterwards the low half of m holds steps 0 and 1, the high half
        // steps 2 and 3.
        const __m512i by_step = _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
        m = _mm512_permutexvar_epi32(by_step, m);
        const __m512i first = _mm512_cvtepi16_epi32(_mm512_castsi512_si256(m));
        const __m512i second = _mm512_cvtepi16_epi32(_mm512_extracti64x4_epi64(m, 1));
        x[0] = _mm512_cvtepi32_pd(_mm512_castsi512_si256(first));
        x[1] = _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(first, 1));
        x[2] = _mm512_cvtepi32_pd(_mm512_castsi512_si256(second));
        x[3] = _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(second, 1));
    }
    // Four steps of four chunks of doubles: each chunk's four frames in one
    // 64-byte load, transposed by 128-bit blocks (as store_y_steps, its own inverse).
    static void load_xd_steps(const double* p, std::ptrdiff_t stride, vec* x) {
        const __m512d r0 = _mm512_loadu_pd(p);
        const __m512d r1 = _mm512_loadu_pd(p + stride);
        const __m512d r2 = _mm512_loadu_pd(p + 2 * stride);
        const __m512d r3 = _mm512_loadu_pd(p + 3 * stride);
        // Each 128-bit block is one frame: 0x44 takes blocks 0 and 1 of both operands, 0xEE 2 and
        // 3, 0x88 0 and 2, 0xDD 1 and 3. So a holds frames 0 and 1 of r0, then of r1, and 0x88 on
        // a and c leaves frame 0 of every chunk in x[0].
        const __m512d a = _mm512_shuffle_f64x2(r0, r1, 0x44);
        const __m512d b = _mm512_shuffle_f64x2(r0, r1, 0xEE);
        const __m512d c = _mm512_shuffle_f64x2(r2, r3, 0x44);
        const __m512d d = _mm512_shuffle_f64x2(r2, r3, 0xEE);
        x[0] = _mm512_shuffle_f64x2(a, c, 0x88);
        x[1] = _mm512_shuffle_f64x2(a, c, 0xDD);
        x[2] = _mm512_shuffle_f64x2(b, d, 0x88);
        x[3] = _mm512_shuffle_f64x2(b, d, 0xDD);
    }
    // Four steps of four chunks transposed by 128-bit blocks: each chunk's four
    // frames in one 64-byte store.
    static void store_y_steps(double* p, std::ptrdiff_t stride, const vec* y) {
        const __m512d a = _mm512_shuffle_f64x2(y[0], y[1], 0x44);
        const __m512d b = _mm512_shuffle_f64x2(y[0], y[1], 0xEE);
        const __m512d c = _mm512_shuffle_f64x2(y[2], y[3], 0x44);
        const __m512d d = _mm512_shuffle_f64x2(y[2], y[3], 0xEE);
        _mm512_storeu_pd(p, _mm512_shuffle_f64x2(a, c, 0x88));
        _mm512_storeu_pd(p + stride, _mm512_shuffle_f64x2(a, c, 0xDD));
        _mm512_storeu_pd(p + 2 * stride, _mm512_shuffle_f64x2(b, d, 0x88));
        _mm512_storeu_pd(p + 3 * stride, _mm512_shuffle_f64x2(b, d, 0xDD));
    }
    static vec mul(vec a, vec b) { return _mm512_mul_pd(a, b); }
    static vec add(vec a, vec b) { return _mm512_add_pd(a, b); }
    // The operand order matters: the instruction returns its second operand when either is NaN.
    // Swapped, a NaN sample would replace the running extreme.
    static vec max(vec v, vec m) { return _mm512_max_pd(v, m); }
    static vec min(vec v, vec m) { return _mm512_min_pd(v, m); }
    static vec abs(vec v) { return _mm512_abs_pd(v); }
    static vec store_float(float* out, vec v) {
        const __m256 f = _mm512_cvtpd_ps(v);
        _mm256_storeu_ps(out, f);
        // Widened back from the stored floats, so that store_floats takes its peak after rounding,
        // not before.
        return _mm512_cvtps_pd(f);
    }
    // The ordered self-comparison fails only for NaN, and the zeroing mask turns those lanes into
    // 0. Without this step the clip would turn NaN into the lowest value.
    static vec zero_nan(vec v) { return _mm512_maskz_mov_pd(_mm512_cmp_pd_mask(v, v, _CMP_ORD_Q), v); }
    static void store_floor_words(std::int32_t* out, vec v, std::int32_t shift) {
        // The rounding mode is part of the instruction, so the thread's current mode has no
        // effect: -2.5 gives -3, and a shift of 8 then stores -768.
        const __m256i t = _mm512_cvt_roundpd_epi32(v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_sll_epi32(t, _mm_cvtsi32_si128(shift)));
    }
    static void store_floor2(unsigned char* bytes, vec a, vec b) {
        constexpr int down = _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC;
        const __m256i low = _mm512_cvt_roundpd_epi32(a, down);
        const __m256i high = _mm512_cvt_roundpd_epi32(b, down);
        const __m512i both = _mm512_inserti64x4(_mm512_inserti64x4(_mm512_setzero_si512(), low, 0), high, 1);
        // This narrowing keeps lane order across the whole register, so the eight values of a
        // precede those of b without a further permutation.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes), _mm512_cvtsepi32_epi16(both));
    }
};

} // namespace

#include "exact_kernels_impl.h"
#include "tilt_kernels_impl.h"

const ExactKernels avx512_exact_kernels = exact_kernels_of<Ops>("avx512");
// The lane table keeps the address of the exact table, not a copy, so both need static storage.
const TiltKernels avx512_tilt_kernels = kernels_of<Ops>("avx512", avx512_exact_kernels);

#endif
