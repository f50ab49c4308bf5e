#include "format_layout.h"

#include <cstddef>
#include <utility>

#include "frame_span.h"

namespace {

// Columns a block has at least, so that building its tile costs little beside its sums.
constexpr std::int64_t least_columns = 32;
// A block's frames and its tile's doubles at most (beyond, the plain sums run frame by frame).
constexpr std::int64_t most_block_frames = 16384;
constexpr std::int64_t most_tile_doubles = std::int64_t{1} << 17;

} // namespace

void plan_format_layout(const FormatKernels& kernels, const RunPlan& plan, const std::vector<double>& phase_weights,
                        const std::vector<std::int64_t>& phase_at, FormatLayout& layout) {
    layout = FormatLayout{};
    const std::int64_t L = plan.up_factor;
    const std::int64_t M = plan.down_factor;
    const std::int64_t N = plan.half_order;
    const std::int64_t V = kernels.lanes;
    const std::int64_t P = (least_columns + L - 1) / L;
    const std::int64_t Q = P * L;
    if (V * Q > most_block_frames) {
        return;
    }
    // Column u is frame u of a block from frame 0: its taps start at low(u) = -floor((N - u*M) / L).
    const auto low = [&](std::int64_t i) { return -floor_div(N - i * M, L); };
    std::vector<std::int32_t> first_row(static_cast<std::size_t>(Q));
    std::vector<std::int32_t> taps(static_cast<std::size_t>(Q));
    std::vector<const double*> weights(static_cast<std::size_t>(Q));
    std::int64_t rows = 0;
    for (std::int64_t u = 0; u < Q; ++u) {
        const auto phase = static_cast<std::size_t>(u * M % L);
        const auto at = static_cast<std::size_t>(u);
        first_row[at] = static_cast<std::int32_t>(low(u) - low(0));
        taps[at] = static_cast<std::int32_t>(phase_at[phase + 1] - phase_at[phase]);
        weights[at] = phase_weights.data() + phase_at[phase];
        rows = first_row[at] + taps[at] > rows ? first_row[at] + taps[at] : rows;
    }
    if (rows * V > most_tile_doubles) {
        return;
    }
    layout.kernels = &kernels;
    layout.block_frames = static_cast<std::int32_t>(V * Q);
    layout.columns = static_cast<std::int32_t>(Q);
    layout.lane_stride = P * M;
    layout.first_row = std::move(first_row);
    layout.taps = std::move(taps);
    layout.weights = std::move(weights);
    layout.table = FormatColumns{static_cast<std::int32_t>(Q), static_cast<std::int32_t>(rows), layout.first_row.data(),
                                 layout.taps.data(), layout.weights.data()};
}

namespace {

// Every channel's tile of the block whose lane 0 starts at source frame
// `base` at once, so each frame's samples are read together: channel c's
// tile at tile + c * rows * V.
void build_tiles(const FormatLayout& layout, const FormatRing& ring, std::int64_t base, double* tile) {
    const std::int32_t V = layout.kernels->lanes;
    const std::int32_t rows = layout.table.rows;
    const std::size_t C = static_cast<std::size_t>(ring.channels);
    const std::size_t tile_doubles = static_cast<std::size_t>(rows) * static_cast<std::size_t>(V);
    const auto mask = static_cast<std::uint64_t>(ring.frames - 1);
    const auto first_slot = static_cast<std::int64_t>(static_cast<std::uint64_t>(base) & mask);
    if (first_slot + (V - 1) * layout.lane_stride + rows <= ring.frames) {
        // No lane wraps around the ring's end: lane v's frames from one place,
        // a stride apart; each tile written row by row, in the order it lies.
        const double* from = ring.samples + static_cast<std::size_t>(first_slot) * C;
        const auto lane_step = static_cast<std::size_t>(layout.lane_stride) * C;
        for (std::int32_t r = 0; r < rows; ++r) {
            const double* row = from + static_cast<std::size_t>(r) * C;
            const std::size_t to = static_cast<std::size_t>(r) * static_cast<std::size_t>(V);
            for (std::int32_t v = 0; v < V; ++v) {
                const double* frame = row + static_cast<std::size_t>(v) * lane_step;
                for (std::size_t channel = 0; channel < C; ++channel) {
                    tile[channel * tile_doubles + to + static_cast<std::size_t>(v)] = frame[channel];
                }
            }
        }
    } else {
        for (std::int32_t v = 0; v < V; ++v) {
            // The ring slot of a frame before 0 wraps to the ring's end, which holds silence then.
            const std::int64_t lane_first = base + v * layout.lane_stride;
            for (std::int32_t r = 0; r < rows; ++r) {
                const auto slot = static_cast<std::size_t>(static_cast<std::uint64_t>(lane_first + r) & mask);
                const std::size_t to = static_cast<std::size_t>(r) * static_cast<std::size_t>(V);
                for (std::size_t channel = 0; channel < C; ++channel) {
                    tile[channel * tile_doubles + to + static_cast<std::size_t>(v)] = ring.samples[slot * C + channel];
                }
            }
        }
    }
}

} // namespace

void sum_format_block(const FormatLayout& layout, const FormatRing& ring, std::int64_t base, double* tile,
                      double* column_sums, double* sums) {
    const std::int32_t V = layout.kernels->lanes;
    const std::int32_t Q = layout.columns;
    const std::int32_t rows = layout.table.rows;
    const std::size_t C = static_cast<std::size_t>(ring.channels);
    const std::size_t tile_doubles = static_cast<std::size_t>(rows) * static_cast<std::size_t>(V);
    build_tiles(layout, ring, base, tile);
    for (std::size_t channel = 0; channel < C; ++channel) {
        layout.kernels->sum_block(layout.table, tile + channel * tile_doubles, column_sums);
        // Lane by lane, so the frames are written in order.
        for (std::int32_t v = 0; v < V; ++v) {
            for (std::int32_t u = 0; u < Q; ++u) {
                const auto frame = static_cast<std::size_t>(u + v * Q);
                sums[frame * C + channel] = column_sums[static_cast<std::size_t>(u) * static_cast<std::size_t>(V) +
                                                        static_cast<std::size_t>(v)];
            }
        }
    }
}
