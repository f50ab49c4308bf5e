// The SSE2 path: four output frames per column, two vectors of two. SSE2 is
// part of every x86-64 CPU, so this file needs no extra compiler flags.
#include "fast_kernels.h"

#if defined(__x86_64__)

#include <emmintrin.h>

namespace {

struct Ops {
    using vec = __m128d;
    static constexpr std::int32_t width = sse2_width;
    static constexpr std::int32_t groups = sse2_groups;
    static constexpr std::int32_t lanes = width * groups;
    static constexpr std::int32_t chunk = sse2_chunk;
    static constexpr std::int32_t copies = sse2_copies;
    static vec zero() { return _mm_setzero_pd(); }
    static vec load(const double* p) { return _mm_loadu_pd(p); }
    static void store(double* p, vec v) { _mm_storeu_pd(p, v); }
    static vec weight(const double* p) { return _mm_set1_pd(*p); }
    static vec mul(vec a, vec b) { return _mm_mul_pd(a, b); }
    static vec add(vec a, vec b) { return _mm_add_pd(a, b); }
};

} // namespace

#include "fast_kernels_impl.h"

void accumulate_period_sse2(const FastLayout& layout, FastConversionBuffers& buffers, std::int64_t base) {
    accumulate_period<Ops>(layout, buffers, base);
}

void render_period_sse2(const FastLayout& layout, FastConversionBuffers& buffers, std::int32_t frames,
                        OutputStage& stage) {
    gather_sums<Ops>(layout, buffers, frames);
    render_frames_plain(buffers.sums, frames, stage.gain, stage.left_peak, stage.right_peak, buffers.frame_bytes);
}

#endif
