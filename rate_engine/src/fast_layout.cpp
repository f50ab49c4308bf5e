// The fast loop's layout of super-periods, its weight runs, the frame at
// which each block loads and the paths this CPU runs: what the one-thread
// loop, the threaded loop and the converter library share, with no files and
// no console.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fast_kernels.h"
#include "frame_span.h"
#include "pair_plan.h"

static_assert(fast_column_capacity >= largest_ratio_term, "a chunk layout spans L columns");

namespace {

// Step 1, the period shape. Wide super-periods make the tile cheap to build
// (each sample lands in few lanes): one tile per super-period while the spans
// are short, tiles of rows beyond that. A chunk layout spans P0 periods of L
// columns (at least one chunk wide) and repeats R times; the super-period
// holds P = R * P0 periods.
FastLayout choose_period_shape(const FastKernels& kernels, FastShape shape, const Span& span) {
    const std::int64_t L = span.L;
    const std::int64_t M = span.M;
    FastLayout layout{};
    layout.lanes = kernels.lanes;
    layout.chunk_width = shape.chunk_width;
    layout.weight_copies = shape.weight_copies;
    const std::int64_t K = layout.chunk_width;

    const std::int64_t max_taps = 2 * span.N / L + 1;
    std::int64_t tile_periods = fast_tile_rows / M;
    if (max_taps + 2 * fast_max_pad <= fast_tile_rows / 2) {
        tile_periods = (fast_tile_rows - max_taps - 2 * fast_max_pad) / M;
    }
    const std::int64_t P0 = (K + L - 1) / L;
    std::int64_t R = tile_periods / P0 > 1 ? tile_periods / P0 : 1;
    R = R * P0 * L > fast_max_columns ? fast_max_columns / (P0 * L) : R;
    // An L beyond fast_max_columns still needs one whole chunk layout.
    R = R < 1 ? 1 : R;
    const std::int64_t chunk_columns = P0 * L;
    const std::int64_t Q = R * chunk_columns;
    layout.columns = static_cast<std::int32_t>(Q);
    layout.chunk_columns = static_cast<std::int32_t>(chunk_columns);
    layout.repeats = static_cast<std::int32_t>(R);
    layout.repeat_rows = static_cast<std::int32_t>(P0 * M);
    layout.lane_stride = static_cast<std::int32_t>(R * P0 * M);
    layout.chunks = static_cast<std::int32_t>((chunk_columns + K - 1) / K);
    layout.period_frames = static_cast<std::int32_t>(Q * layout.lanes);
    return layout;
}

// Step 2, the chunks: each chunk's row range, the padding that lets every
// column of a chunk be read over the chunk's whole range, and the rows a
// super-period reaches.
void lay_out_chunks(const Span& span, FastLayout& layout, FastConversionBuffers& buffers) {
    const std::int64_t chunk_columns = layout.chunk_columns;
    const std::int64_t low0 = span.low(0);
    std::int64_t pad = 0;
    std::int64_t end_of_last = 0;
    for (std::int64_t c = 0; c < layout.chunks; ++c) {
        // As chunk_first_column: the columns split as evenly as they can.
        const std::int64_t first = c * chunk_columns / layout.chunks;
        const std::int64_t last = (c + 1) * chunk_columns / layout.chunks - 1;
        const std::int64_t begin = span.low(first) - low0;
        const std::int64_t end = span.high(last) - low0 + 1;
        for (std::int64_t u = first; u <= last; ++u) {
            const std::int64_t before = span.low(u) - low0 - begin;
            const std::int64_t after = end - (span.low(u) - low0 + span.taps(u));
            pad = before > pad ? before : pad;
            pad = after > pad ? after : pad;
        }
        buffers.chunk_rows[c][0] = static_cast<std::int32_t>(begin);
        buffers.chunk_rows[c][1] = static_cast<std::int32_t>(end > begin ? end : begin);
        end_of_last = end > end_of_last ? end : end_of_last;
    }
    layout.rows = static_cast<std::int32_t>(end_of_last + (layout.repeats - 1) * layout.repeat_rows);
    layout.pad = static_cast<std::int32_t>(pad);
}

// Step 3, the weights: phase runs u = 0..L-1, each pad zeros, its taps
// h[|d0 + j*L|], pad zeros, every weight stored weight_copies times; then
// each column's start in them, relative to its chunk's first row.
void fill_phase_weights(const Span& span, const double* h, double* weights, FastLayout& layout,
                        FastConversionBuffers& buffers) {
    const std::int64_t L = span.L;
    const std::int64_t M = span.M;
    const std::int64_t pad = layout.pad;
    const std::int64_t copies = layout.weight_copies;
    std::vector<std::int32_t> phase_start(static_cast<std::size_t>(L));
    std::int64_t at = 0;
    auto put = [&](double w) {
        for (std::int64_t n = 0; n < copies; ++n) {
            weights[at++] = w;
        }
    };
    for (std::int64_t u = 0; u < L; ++u) {
        phase_start[static_cast<std::size_t>(u)] = static_cast<std::int32_t>(at);
        for (std::int64_t j = 0; j < pad; ++j) {
            put(0.0);
        }
        const std::int64_t d0 = span.low(u) * L - u * M;
        for (std::int64_t j = 0; j < span.taps(u); ++j) {
            put(h[std::llabs(d0 + j * L)]);
        }
        for (std::int64_t j = 0; j < pad; ++j) {
            put(0.0);
        }
    }
    const std::int64_t chunk_columns = layout.chunk_columns;
    const std::int64_t low0 = span.low(0);
    for (std::int64_t c = 0, u = 0; u < chunk_columns; ++u) {
        c += (c + 1) * chunk_columns / layout.chunks <= u ? 1 : 0;
        const std::int64_t chunk_begin = buffers.chunk_rows[c][0];
        const std::int64_t offset = span.low(u) - low0;
        buffers.column_weights[u] = static_cast<std::int32_t>(phase_start[static_cast<std::size_t>(u % L)] +
                                                              copies * (pad - (offset - chunk_begin)));
    }
    layout.weight_doubles = static_cast<std::int32_t>(at);
    layout.weights = weights;
    layout.column_weights = buffers.column_weights;
    layout.chunk_rows = buffers.chunk_rows;
}

} // namespace

FastShape fast_shape(const FastKernels& kernels, std::int64_t half_order, ShapeChoice choice) {
    const FastShape own{kernels.chunk_width, kernels.weight_copies};
    const std::int64_t bytes = (2 * half_order + 1) * kernels.weight_copies * static_cast<std::int64_t>(sizeof(double));
    const bool long_filter =
        choice == ShapeChoice::by_length ? bytes > long_filter_weight_bytes : choice == ShapeChoice::long_filters;
    return long_filter ? kernels.long_filters : own;
}

FastLayout plan_fast_layout(const FastKernels& kernels, const RunPlan& plan, const CoefficientTable& table,
                            FastConversionBuffers& buffers, ShapeChoice choice) {
    const Span span{plan.up_factor, plan.down_factor, plan.half_order};
    FastLayout layout = choose_period_shape(kernels, fast_shape(kernels, plan.half_order, choice), span);
    lay_out_chunks(span, layout, buffers);
    fill_phase_weights(span, table.h, buffers.weights, layout, buffers);
    return layout;
}

FastLayout plan_fast_layout(const FastKernels& kernels, const RunPlan& plan, const double* h,
                            std::vector<double>& weights, FastConversionBuffers& buffers, ShapeChoice choice) {
    const Span span{plan.up_factor, plan.down_factor, plan.half_order};
    FastLayout layout = choose_period_shape(kernels, fast_shape(kernels, plan.half_order, choice), span);
    lay_out_chunks(span, layout, buffers);
    // Each phase run: its taps and a pad of zeros on both sides; aligned for whole-vector weight loads.
    constexpr std::size_t align_doubles = 8;
    const auto doubles = static_cast<std::size_t>((2 * span.N + 1 + 2 * layout.pad * span.L) * layout.weight_copies);
    weights.assign(doubles + align_doubles, 0.0);
    const auto address = reinterpret_cast<std::uintptr_t>(weights.data());
    const std::size_t skip = (align_doubles - address / sizeof(double) % align_doubles) % align_doubles;
    fill_phase_weights(span, h, weights.data() + skip, layout, buffers);
    return layout;
}

std::int32_t block_load_frame(const RunPlan& plan, std::int64_t block_start) {
    // high(i) >= block_start  <=>  i*M + N >= block_start*L.
    const std::int64_t i = -floor_mul_div(-block_start, plan.up_factor, plan.half_order, plan.down_factor);
    return static_cast<std::int32_t>(i > 0 ? i : 0);
}

ConversionPathList supported_conversion_paths() {
#if defined(__x86_64__)
    return supported_paths(VectorPaths<FastKernels>{&scalar_kernels, {&sse2_kernels, &avx2_kernels, &avx512_kernels}});
#else
    return supported_paths(VectorPaths<FastKernels>{&scalar_kernels, {}});
#endif
}

const FastKernels& best_conversion_path() {
    return widest_path(supported_conversion_paths());
}
