// The AVX-512 path of the general sums: vectors of eight lanes, tile rows of
// four to eight vectors (32 lanes of mono, 16 of stereo and three channels, 8
// of four channels and more), and as many columns at a time as the 32
// registers hold beside one weight per column, so that each weight serves a
// whole row. Each weight is stored as eight copies, so that reading it is a
// plain load (a 512-bit broadcast takes a slot of the multiply and add pipes
// on cores that run 512-bit operations as two halves); filters too long for
// those copies to stay in the caches store it once. Built with -mavx512f and run only where the CPU reports AVX-512F;
// the code asks for separate multiplies and adds and -ffp-contract=off keeps
// them apart.
#include "format_kernels.h"

// g++ 12 warns about the deliberately undefined pass-through operands inside
// the AVX-512 intrinsics themselves (fixed in g++ 13).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>

namespace {

struct Ops {
    using vec = __m512d;
    static constexpr std::int32_t width = 8;
    static constexpr std::int32_t lanes[format_max_channels + 1] = {0, 32, 16, 16, 8, 8, 8, 8, 8};
    // Columns per chunk for rows of X vectors: K * X sums and K weights in registers.
    static constexpr int chunk[9] = {0, 8, 8, 7, 6, 5, 4, 3, 3};
    static constexpr std::int32_t copies = 8;
    static vec zero() { return _mm512_setzero_pd(); }
    static vec load(const double* p) { return _mm512_loadu_pd(p); }
    static void store(double* p, vec v) { _mm512_storeu_pd(p, v); }
    static vec weight(const double* p) { return _mm512_load_pd(p); } // eight stored copies
    static vec mul(vec a, vec b) { return _mm512_mul_pd(a, b); }
    static vec add(vec a, vec b) { return _mm512_add_pd(a, b); }
    // x[i] holds lane i's next eight doubles; afterwards x[i] holds double i of
    // every lane: pairs within 128-bit blocks, then the blocks.
    static void transpose(vec (&x)[8]) {
        vec t[8];
        for (int i = 0; i < 8; i += 2) {
            t[i] = _mm512_unpacklo_pd(x[i], x[i + 1]);
            t[i + 1] = _mm512_unpackhi_pd(x[i], x[i + 1]);
        }
        constexpr int low_blocks = 0x44;  // blocks 0, 1 of both
        constexpr int high_blocks = 0xEE; // blocks 2, 3 of both
        constexpr int even_blocks = 0x88; // blocks 0, 2 of both
        constexpr int odd_blocks = 0xDD;  // blocks 1, 3 of both
        // t[a + e] .. t[d + e]: the pairs of lanes 0-1, 2-3, 4-5, 6-7 (e = 0: even doubles, 1: odd).
        constexpr int a = 0;
        constexpr int b = 2;
        constexpr int c = 4;
        constexpr int d = 6;
        for (int e = 0; e < 2; ++e) {
            const vec low_ab = _mm512_shuffle_f64x2(t[a + e], t[b + e], low_blocks);
            const vec high_ab = _mm512_shuffle_f64x2(t[a + e], t[b + e], high_blocks);
            const vec low_cd = _mm512_shuffle_f64x2(t[c + e], t[d + e], low_blocks);
            const vec high_cd = _mm512_shuffle_f64x2(t[c + e], t[d + e], high_blocks);
            x[a + e] = _mm512_shuffle_f64x2(low_ab, low_cd, even_blocks);
            x[b + e] = _mm512_shuffle_f64x2(low_ab, low_cd, odd_blocks);
            x[c + e] = _mm512_shuffle_f64x2(high_ab, high_cd, even_blocks);
            x[d + e] = _mm512_shuffle_f64x2(high_ab, high_cd, odd_blocks);
        }
    }
};

// Weights stored once, broadcast as they are read.
struct SingleOps : Ops {
    static constexpr std::int32_t copies = 1;
    static vec weight(const double* p) { return _mm512_set1_pd(*p); }
};

} // namespace

#include "format_kernels_impl.h"

const FormatKernels avx512_format_kernels = format_kernels<Ops, SingleOps>("avx512");
