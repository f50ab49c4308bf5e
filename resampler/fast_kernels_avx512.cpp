// The AVX-512 path: sixteen output frames per column, two vectors of eight.
// Built with -mavx512f and run only where the CPU reports AVX-512F;
// -ffp-contract=off keeps every product and sum separately rounded.
#include "fast_kernels.h"

#if defined(__x86_64__)

// g++ 12 warns about the deliberately undefined pass-through operands inside
// the AVX-512 intrinsics themselves (fixed in g++ 13).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

namespace {

struct Ops {
    using vec = __m512d;
    static constexpr std::int32_t width = avx512_width;
    static constexpr std::int32_t groups = avx512_groups;
    static constexpr std::int32_t lanes = width * groups;
    static constexpr std::int32_t chunk = avx512_chunk;
    static constexpr std::int32_t copies = avx512_copies;
    static vec zero() { return _mm512_setzero_pd(); }
    static vec load(const double* p) { return _mm512_loadu_pd(p); }
    static void store(double* p, vec v) { _mm512_storeu_pd(p, v); }
    static vec weight(const double* p) { return _mm512_load_pd(p); } // eight stored copies
    static vec mul(vec a, vec b) { return _mm512_mul_pd(a, b); }
    static vec add(vec a, vec b) { return _mm512_add_pd(a, b); }
};

} // namespace

#include "fast_kernels_impl.h"

namespace {

// One row at a time, 16 lanes per gather: the lanes' frames as 32-bit words
// (left in the low half), split into the two signed 16-bit channels and
// converted.
template <>
void build_tile<Ops>(const StereoFrame* ring, std::int64_t first, std::int32_t rows, std::int32_t lane_stride,
                     double* tile) {
    constexpr std::int32_t V = Ops::lanes;
    static_assert(V % 16 == 0);
    const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i mask = _mm512_set1_epi32(fast_ring_frames - 1);
    // Only the low 18 bits of a frame number choose its slot, so 32-bit
    // arithmetic on the wrapped start gives the same slots as 64-bit.
    const auto start = static_cast<std::int32_t>(static_cast<std::uint64_t>(first) & ring_mask);
    for (std::int32_t block = 0; block < V; block += 16) {
        const __m512i lane_offset =
            _mm512_mullo_epi32(_mm512_set1_epi32(lane_stride), _mm512_add_epi32(lane, _mm512_set1_epi32(block)));
        for (std::int32_t r = 0; r < rows; ++r) {
            const __m512i slot = _mm512_and_si512(_mm512_add_epi32(_mm512_set1_epi32(start + r), lane_offset), mask);
            const __m512i frame = _mm512_i32gather_epi32(slot, ring, 4);
            const __m512i left = _mm512_srai_epi32(_mm512_slli_epi32(frame, 16), 16);
            const __m512i right = _mm512_srai_epi32(frame, 16);
            double* row = tile + 2 * V * r + block;
            _mm512_storeu_pd(row, _mm512_cvtepi32_pd(_mm512_castsi512_si256(left)));
            _mm512_storeu_pd(row + 8, _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(left, 1)));
            _mm512_storeu_pd(row + V, _mm512_cvtepi32_pd(_mm512_castsi512_si256(right)));
            _mm512_storeu_pd(row + V + 8, _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(right, 1)));
        }
    }
}

} // namespace

void compute_period_avx512(const FastLayout& layout, FastConversionBuffers& buffers, std::int64_t base,
                           std::int32_t frames) {
    compute_period<Ops>(layout, buffers, base, frames);
}

// output_sample on eight values at a time (four frames, left and right lanes
// alternating), step for step: gain, the two strict peak comparisons, the two
// clips, NaN to 0, floor(v + 0.5). Peaks are maxima, so each lane keeps its own
// and they are merged at the end; the order of the frames does not matter.
void render_frames_avx512(const double* sums, std::int32_t frames, double gain, double& left_peak,
                          double& right_peak, unsigned char* bytes) {
    const __m512d g = _mm512_set1_pd(gain);
    const __m512d top = _mm512_set1_pd(32767.0);
    const __m512d bottom = _mm512_set1_pd(-32768.0);
    const __m512d half = _mm512_set1_pd(0.5);
    const __m512d zero = _mm512_setzero_pd();
    const __m512i sign = _mm512_set1_epi64(static_cast<long long>(0x8000000000000000ull));
    __m512d peak = zero;
    std::int32_t f = 0;
    for (; f + 4 <= frames; f += 4) {
        __m512d v = _mm512_mul_pd(_mm512_loadu_pd(sums + 2 * f), g);
        peak = _mm512_mask_mov_pd(peak, _mm512_cmp_pd_mask(v, peak, _CMP_GT_OQ), v);
        const __m512d negated = _mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(v), sign));
        peak = _mm512_mask_mov_pd(peak, _mm512_cmp_pd_mask(negated, peak, _CMP_GT_OQ), negated);
        v = _mm512_mask_mov_pd(v, _mm512_cmp_pd_mask(v, top, _CMP_GT_OQ), top);
        v = _mm512_mask_mov_pd(v, _mm512_cmp_pd_mask(v, bottom, _CMP_LT_OQ), bottom);
        v = _mm512_mask_mov_pd(v, _mm512_cmp_pd_mask(v, v, _CMP_UNORD_Q), zero);
        const __m512d rounded = _mm512_roundscale_pd(_mm512_add_pd(v, half), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        const __m256i whole = _mm512_cvttpd_epi32(rounded);
        // Every value lies in -32768..32767, so the saturating pack is exact.
        const __m128i samples = _mm_packs_epi32(_mm256_castsi256_si128(whole), _mm256_extracti128_si256(whole, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 4 * f), samples);
    }
    alignas(64) double lane_peak[8];
    _mm512_store_pd(lane_peak, peak);
    for (int lane = 0; lane < 8; ++lane) {
        double& channel_peak = lane % 2 == 0 ? left_peak : right_peak;
        if (lane_peak[lane] > channel_peak) {
            channel_peak = lane_peak[lane];
        }
    }
    render_frames_plain(sums + 2 * f, frames - f, gain, left_peak, right_peak, bytes + 4 * f);
}

#endif
