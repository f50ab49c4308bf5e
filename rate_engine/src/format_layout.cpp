#include "format_layout.h"

#include <cstddef>
#include <cstdint>
#include <utility>

#include "frame_span.h"

namespace {

// Columns a block has at least, so that building its tile costs little beside
// its sums, and the columns it is given where its frames allow, so that each
// weight serves several periods while it is in the cache.
constexpr std::int64_t least_columns = 32;
constexpr std::int64_t wanted_columns = 400;
// A block's frames and its tile's doubles at most (beyond, the plain sums run frame by frame).
constexpr std::int64_t most_block_frames = 16384;
constexpr std::int64_t most_tile_doubles = std::int64_t{1} << 17;
// The most bytes of weights stored as a path's copies: beyond, the copies of
// a long filter would not stay in the caches from one block to the next, and
// each weight is stored once.
constexpr std::int64_t most_copied_weight_bytes = std::int64_t{7} << 20;

// Each weight of `phase_weights` stored `copies` times, from a place aligned
// to the copies' size in `store`; the place.
const double* copy_weights(const std::vector<double>& phase_weights, std::int64_t copies, std::vector<double>& store) {
    const auto n = static_cast<std::size_t>(copies);
    store.assign(phase_weights.size() * n + n, 0.0);
    const auto address = reinterpret_cast<std::uintptr_t>(store.data());
    const std::size_t skip = (n - address / sizeof(double) % n) % n;
    double* to = store.data() + skip;
    for (const double w : phase_weights) {
        for (std::size_t k = 0; k < n; ++k) {
            *to++ = w;
        }
    }
    return store.data() + skip;
}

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
    const std::int64_t least_periods = (least_columns + L - 1) / L;
    if (V * least_periods * L > most_block_frames) {
        return;
    }
    // Column u is frame u of a block from frame 0: its taps start at low(u) = -floor((N - u*M) / L).
    // Column u + L reads the taps of column u, M rows further on, so a block
    // of P periods reaches the rows of one period and (P - 1) * M more.
    const auto low = [&](std::int64_t i) { return -floor_div(N - i * M, L); };
    const auto taps_of = [&](std::int64_t u) {
        const auto phase = static_cast<std::size_t>(u * M % L);
        return phase_at[phase + 1] - phase_at[phase];
    };
    std::int64_t period_rows = 0;
    for (std::int64_t u = 0; u < L; ++u) {
        const std::int64_t end = low(u) - low(0) + taps_of(u);
        period_rows = end > period_rows ? end : period_rows;
    }
    const std::int64_t wanted_periods = (wanted_columns + L - 1) / L;
    const std::int64_t most_periods = most_block_frames / (V * L);
    std::int64_t P = wanted_periods < most_periods ? wanted_periods : most_periods;
    while (P > least_periods && (period_rows + (P - 1) * M) * channels * V > most_tile_doubles) {
        --P;
    }
    const std::int64_t rows = period_rows + (P - 1) * M;
    if (rows * channels * V > most_tile_doubles) {
        return;
    }
    const std::int64_t Q = P * L;
    std::vector<std::int32_t> first_row(static_cast<std::size_t>(Q));
    std::vector<std::int32_t> taps(static_cast<std::size_t>(Q));
    std::vector<const double*> weights(static_cast<std::size_t>(Q));
    for (std::int64_t u = 0; u < Q; ++u) {
        const auto phase = static_cast<std::size_t>(u * M % L);
        const auto at = static_cast<std::size_t>(u);
        first_row[at] = static_cast<std::int32_t>(low(u) - low(0));
        taps[at] = static_cast<std::int32_t>(taps_of(u));
        weights[at] = phase_weights.data() + phase_at[phase];
    }
    const std::int64_t copies = kernels.weight_copies;
    const auto weight_bytes = static_cast<std::int64_t>(phase_weights.size() * sizeof(double));
    if (copies > 1 && weight_bytes * copies <= most_copied_weight_bytes) {
        const double* copied = copy_weights(phase_weights, copies, layout.weight_copies);
        for (std::int64_t u = 0; u < Q; ++u) {
            const auto phase = static_cast<std::size_t>(u * M % L);
            weights[static_cast<std::size_t>(u)] = copied + copies * phase_at[phase];
        }
        layout.sum_block = kernels.sum_block;
    } else {
        layout.sum_block = kernels.sum_block_single;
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
    layout.table =
        FormatColumns{static_cast<std::int32_t>(Q), static_cast<std::int32_t>(L), static_cast<std::int32_t>(rows),
                      layout.first_row.data(),      layout.taps.data(),           layout.weights.data()};
}

namespace {

// The tile of the block whose lane 0 starts at source frame `base`: row r's
// channel c, lane v is channel c of frame base + r + v * D. Where no lane
// wraps around the ring's end, lane v's rows * C doubles lie in one run, D * C
// doubles after lane v - 1's, and the path transposes the runs: all lanes at
// once, or else each group of `width` lanes that does not cross the ring's end.
void build_tile(const FormatLayout& layout, const FormatRing& ring, std::int64_t base, double* tile) {
    const std::int32_t V = layout.lanes;
    const std::int32_t W = layout.kernels->width;
    const std::int64_t rows = layout.table.rows;
    const std::int64_t C = ring.channels;
    const std::int64_t D = layout.lane_stride;
    const auto mask = static_cast<std::uint64_t>(ring.frames - 1);
    const auto slot_of = [&](std::int64_t v) {
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(base + v * D) & mask);
    };
    const std::int64_t first_slot = slot_of(0);
    if (first_slot + (V - 1) * D + rows <= ring.frames) {
        layout.kernels->gather_lanes(ring.samples + first_slot * C, D * C, V, rows * C, tile, V);
        return;
    }
    for (std::int32_t g = 0; g < V; g += W) {
        const std::int64_t group_slot = slot_of(g);
        if (group_slot + (W - 1) * D + rows <= ring.frames) {
            layout.kernels->gather_lanes(ring.samples + group_slot * C, D * C, W, rows * C, tile + g, V);
            continue;
        }
        for (std::int32_t v = g; v < g + W; ++v) {
            // Lane v's frames in at most two runs: up to the ring's end, then
            // from its start. The ring slot of a frame before 0 wraps to the
            // ring's end, which holds silence then.
            const std::int64_t slot = slot_of(v);
            const std::int64_t before_end = (ring.frames - slot < rows ? ring.frames - slot : rows) * C;
            const double* from = ring.samples + slot * C;
            double* to = tile + v;
            for (std::int64_t j = 0; j < before_end; ++j) {
                to[j * V] = from[j];
            }
            for (std::int64_t j = before_end; j < rows * C; ++j) {
                to[j * V] = ring.samples[j - before_end];
            }
        }
    }
}

} // namespace

void sum_format_block(const FormatLayout& layout, const FormatRing& ring, std::int64_t base, double* tile,
                      double* column_sums, double* sums) {
    const std::int64_t QC = std::int64_t{layout.columns} * ring.channels;
    build_tile(layout, ring, base, tile);
    layout.sum_block(layout.table, layout.row_vectors, tile, column_sums);
    // Column u's channel c, lane v is channel c of frame u + v * Q: lane v's
    // frames are one run of Q * C sums.
    layout.kernels->spread_lanes(column_sums, layout.lanes, QC, sums, QC);
}
