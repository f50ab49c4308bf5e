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

void plan_format_layout(const FormatKernels& kernels, const RunPlan& plan, std::int32_t channels,
                        const std::vector<double>& phase_weights, const std::vector<std::int64_t>& phase_at,
                        FormatLayout& layout) {
    layout = FormatLayout{};
    if (channels < 1 || channels > format_max_channels) {
        return;
    }
    const std::int64_t L = plan.up_factor;
    const std::int64_t M = plan.down_factor;
    const std::int64_t N = plan.half_order;
    const std::int64_t V = kernels.lanes[channels];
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
    if (rows * channels * V > most_tile_doubles) {
        return;
    }
    layout.kernels = &kernels;
    layout.channels = channels;
    layout.lanes = static_cast<std::int32_t>(V);
    layout.row_vectors = static_cast<std::int32_t>(channels * V / kernels.width);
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

// The tile of the block whose lane 0 starts at source frame `base`: row r's
// channel c, lane v is channel c of frame base + r + v * D. Where no lane
// wraps around the ring's end, lane v's rows * C doubles lie in one run, D * C
// doubles after lane v - 1's, and the path transposes the runs.
void build_tile(const FormatLayout& layout, const FormatRing& ring, std::int64_t base, double* tile) {
    const std::int32_t V = layout.lanes;
    const std::int32_t rows = layout.table.rows;
    const std::int64_t C = ring.channels;
    const auto mask = static_cast<std::uint64_t>(ring.frames - 1);
    const auto first_slot = static_cast<std::int64_t>(static_cast<std::uint64_t>(base) & mask);
    if (first_slot + (V - 1) * layout.lane_stride + rows <= ring.frames) {
        layout.kernels->gather_lanes(ring.samples + first_slot * C, layout.lane_stride * C, V, rows * C, tile);
        return;
    }
    for (std::int32_t v = 0; v < V; ++v) {
        // The ring slot of a frame before 0 wraps to the ring's end, which holds silence then.
        const std::int64_t lane_first = base + v * layout.lane_stride;
        for (std::int64_t r = 0; r < rows; ++r) {
            const auto slot = static_cast<std::int64_t>(static_cast<std::uint64_t>(lane_first + r) & mask);
            for (std::int64_t c = 0; c < C; ++c) {
                tile[(r * C + c) * V + v] = ring.samples[slot * C + c];
            }
        }
    }
}

} // namespace

void sum_format_block(const FormatLayout& layout, const FormatRing& ring, std::int64_t base, double* tile,
                      double* column_sums, double* sums) {
    const std::int64_t QC = std::int64_t{layout.columns} * ring.channels;
    build_tile(layout, ring, base, tile);
    layout.kernels->sum_block(layout.table, layout.row_vectors, tile, column_sums);
    // Column u's channel c, lane v is channel c of frame u + v * Q: lane v's
    // frames are one run of Q * C sums.
    layout.kernels->spread_lanes(column_sums, layout.lanes, QC, sums, QC);
}
