// The portable path: the same super-periods with one lane, plain doubles. It
// runs on any CPU and is the fallback where no vector unit is known.
#include "fast_kernels.h"

namespace {

struct Ops {
    using vec = double;
    static constexpr std::int32_t width = scalar_width;
    static constexpr std::int32_t groups = scalar_groups;
    static constexpr std::int32_t lanes = width * groups;
    static constexpr std::int32_t chunk = scalar_chunk;
    static constexpr std::int32_t copies = scalar_copies;
    static vec zero() { return 0.0; }
    static vec load(const double* p) { return *p; }
    static void store(double* p, vec v) { *p = v; }
    static vec weight(const double* p) { return *p; }
    static vec mul(vec a, vec b) { return a * b; }
    static vec add(vec a, vec b) { return a + b; }
};

} // namespace

#include "fast_kernels_impl.h"

void accumulate_period_scalar(const FastLayout& layout, FastConversionBuffers& buffers, std::int64_t base) {
    accumulate_period<Ops>(layout, buffers, base);
}

void render_period_scalar(const FastLayout& layout, FastConversionBuffers& buffers, std::int32_t frames,
                          OutputStage& stage) {
    gather_sums<Ops>(layout, buffers, frames);
    render_frames_plain(buffers.sums, frames, stage.gain, stage.left_peak, stage.right_peak, buffers.frame_bytes);
}
