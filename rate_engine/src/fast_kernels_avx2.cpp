// The AVX2 path: eight output frames per column, two vectors of four. Built
// with -mavx2 and run only where the CPU reports AVX2; no FMA is enabled, and
// -ffp-contract=off keeps every product and sum separately rounded.
#include "fast_kernels.h"

#include <immintrin.h>

namespace {

struct Ops {
    using vec = __m256d;
    static constexpr std::int32_t width = 4;
    static constexpr std::int32_t groups = 2;
    static constexpr std::int32_t lanes = width * groups;
    static constexpr std::int32_t chunk = 3;
    static constexpr std::int32_t copies = 1;
    static vec zero() { return _mm256_setzero_pd(); }
    static vec load(const double* p) { return _mm256_loadu_pd(p); }
    static void store(double* p, vec v) { _mm256_storeu_pd(p, v); }
    static vec weight(const double* p) { return _mm256_broadcast_sd(p); }
    static vec mul(vec a, vec b) { return _mm256_mul_pd(a, b); }
    static vec add(vec a, vec b) { return _mm256_add_pd(a, b); }
};

} // namespace

#include "fast_kernels_impl.h"

namespace {

// output_sample on four values at a time (two frames, left and right lanes
// alternating), step for step: gain, the two strict peak comparisons, the two
// clips, NaN to 0, floor(v + 0.5). Peaks are maxima, so each lane keeps its own
// and they are merged at the end; the order of the frames does not matter.
void render_frames_avx2(const double* sums, std::int32_t frames, double gain, double& left_peak, double& right_peak,
                        unsigned char* bytes) {
    const __m256d g = _mm256_set1_pd(gain);
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d top = _mm256_set1_pd(32767.0);
    const __m256d bottom = _mm256_set1_pd(-32768.0);
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d zero = _mm256_setzero_pd();
    __m256d peak = zero;
    std::int32_t f = 0;
    for (; f + 4 <= frames; f += 4) {
        __m128i packed[2];
        for (int part = 0; part < 2; ++part) {
            __m256d v = _mm256_mul_pd(_mm256_loadu_pd(sums + 2 * f + 4 * part), g);
            peak = _mm256_blendv_pd(peak, v, _mm256_cmp_pd(v, peak, _CMP_GT_OQ));
            const __m256d negated = _mm256_xor_pd(v, sign);
            peak = _mm256_blendv_pd(peak, negated, _mm256_cmp_pd(negated, peak, _CMP_GT_OQ));
            v = _mm256_blendv_pd(v, top, _mm256_cmp_pd(v, top, _CMP_GT_OQ));
            v = _mm256_blendv_pd(v, bottom, _mm256_cmp_pd(v, bottom, _CMP_LT_OQ));
            v = _mm256_blendv_pd(v, zero, _mm256_cmp_pd(v, v, _CMP_UNORD_Q));
            const __m256d rounded = _mm256_round_pd(_mm256_add_pd(v, half), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
            packed[part] = _mm256_cvttpd_epi32(rounded);
        }
        // Every value lies in -32768..32767, so the saturating pack is exact.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 4 * f), _mm_packs_epi32(packed[0], packed[1]));
    }
    alignas(32) double lane_peak[4];
    _mm256_store_pd(lane_peak, peak);
    for (int lane = 0; lane < 4; ++lane) {
        double& channel_peak = lane % 2 == 0 ? left_peak : right_peak;
        if (lane_peak[lane] > channel_peak) {
            channel_peak = lane_peak[lane];
        }
    }
    render_frames(sums + 2 * f, frames - f, gain, left_peak, right_peak, bytes + 4 * f);
}

void render_period(const FastLayout& layout, FastConversionBuffers& buffers, std::int32_t frames, SampleStage& stage,
                   unsigned char* bytes) {
    gather_sums<Ops>(layout, buffers, frames);
    render_frames_avx2(buffers.sums, frames, stage.gain, stage.left_peak, stage.right_peak, bytes);
}

} // namespace

const FastKernels avx2_kernels{
    "avx2", Ops::lanes, Ops::chunk, Ops::copies, {Ops::chunk, Ops::copies}, accumulate_period<Ops>, render_period};
