// The super-period computation, written once over a vector type. Each per-ISA
// file defines `Ops` (vec, width, groups, lanes, chunk, copies, zero, load,
// store, weight, mul, add) and includes this header; everything lands in that file's unnamed namespace,
// so the copies compiled with different flags never meet at link time.
//
// Ops::width is the doubles of one vector, Ops::groups the vectors per channel
// that share a weight, Ops::lanes = width * groups the output frames of one
// column, Ops::chunk the columns summed together (K); Ops::weight reads a
// weight (stored Ops::copies times) as a vector. Several vectors per weight,
// and on AVX-512 weights stored as whole vectors (a plain load instead of a
// broadcast, which would take a slot of the multiply and add pipes), keep the
// multiplies and adds the limit. The file's FastKernels record copies these.
//
// Ops::mul and Ops::add are separate, separately rounded operations; they must
// never become a fused multiply-add (-ffp-contract=off on every file).
#pragma once

#include <cstdint>

#include "fast_kernels.h"

namespace {

constexpr std::uint64_t ring_mask = static_cast<std::uint64_t>(fast_ring_frames) - 1;

std::int32_t smaller(std::int32_t a, std::int32_t b) {
    return a < b ? a : b;
}

std::int32_t larger(std::int32_t a, std::int32_t b) {
    return a > b ? a : b;
}

// Chunks split the Lc columns as evenly as they can (their widths differ by
// at most one), so no chunk is left with only a few columns.
std::int32_t chunk_first_column(const FastLayout& layout, std::int32_t chunk) {
    return static_cast<std::int32_t>(static_cast<std::int64_t>(chunk) * layout.chunk_columns / layout.chunks);
}

// tile[r][c][v] = channel c of source frame first + r + v * lane_stride, as
// double, for `rows` rows. A per-ISA file may replace this with an explicit specialization for
// its Ops that gathers a row at a time.
template <class Ops>
void build_tile(const StereoFrame* ring, std::int64_t first, std::int32_t rows, const FastLayout& layout,
                double* tile) {
    constexpr std::int32_t V = Ops::lanes;
    const std::int32_t lane_stride = layout.lane_stride;
    for (std::int32_t v = 0; v < V; ++v) {
        const std::int64_t lane_first = first + static_cast<std::int64_t>(v) * lane_stride;
        double* out = tile + v;
        for (std::int32_t r = 0; r < rows; ++r) {
            // The ring index of a negative frame wraps to the ring's end, which
            // is silence until the run is long past frame 0.
            const StereoFrame& x = ring[static_cast<std::uint64_t>(lane_first + r) & ring_mask];
            out[2 * V * r] = static_cast<double>(x.left);
            out[2 * V * r + V] = static_cast<double>(x.right);
        }
    }
}

// K columns over `rows` rows: acc[k][c] += tile[r][c] * weight[k][r], r ascending.
// A row and a column's sums are C = 2 * groups vectors (channel-major, then
// lane), so one weight serves 2 * groups multiplies.
template <class Ops, int K>
void accumulate(const double* tile, std::int32_t rows, const double* const* weight, double* acc, bool fresh) {
    using vec = typename Ops::vec;
    constexpr std::int32_t W = Ops::width;
    constexpr std::int32_t V = Ops::lanes;
    constexpr std::int32_t C = 2 * Ops::groups;
    vec sum[K][C];
    const double* w[K];
    for (int k = 0; k < K; ++k) {
        for (int j = 0; j < C; ++j) {
            sum[k][j] = fresh ? Ops::zero() : Ops::load(acc + 2 * V * k + W * j);
        }
        w[k] = weight[k];
    }
    for (std::int32_t r = 0; r < rows; ++r) {
        vec x[C];
        for (int j = 0; j < C; ++j) {
            x[j] = Ops::load(tile + 2 * V * r + W * j);
        }
        for (int k = 0; k < K; ++k) {
            const vec h = Ops::weight(w[k] + Ops::copies * r);
            for (int j = 0; j < C; ++j) {
                sum[k][j] = Ops::add(sum[k][j], Ops::mul(x[j], h));
            }
        }
    }
    for (int k = 0; k < K; ++k) {
        for (int j = 0; j < C; ++j) {
            Ops::store(acc + 2 * V * k + W * j, sum[k][j]);
        }
    }
}

// accumulate<Ops, count> for a chunk of `count` columns, 1 <= count <= Ops::chunk.
template <class Ops, int K = Ops::chunk>
void accumulate_columns(std::int32_t count, const double* tile, std::int32_t rows, const double* const* weight,
                        double* acc, bool fresh) {
    if (count == K) {
        accumulate<Ops, K>(tile, rows, weight, acc, fresh);
    } else if constexpr (K > 1) {
        accumulate_columns<Ops, K - 1>(count, tile, rows, weight, acc, fresh);
    }
}

// Rows [begin, end) of the super-period that the tile holds.
struct TileRows {
    std::int32_t begin;
    std::int32_t end;
};

// One repeat of one chunk of the super-period's layout.
struct ChunkRepeat {
    std::int32_t chunk;
    std::int32_t repeat;
};

// One repeat of a chunk within the tile: the chunk's columns summed over the
// rows of its range that the tile holds.
template <class Ops>
void accumulate_chunk(const FastLayout& layout, FastConversionBuffers& buffers, ChunkRepeat at, TileRows tile) {
    const std::int32_t c = at.chunk;
    const std::int32_t repeat = at.repeat;
    const std::int32_t tile_begin = tile.begin;
    const std::int32_t tile_end = tile.end;
    constexpr std::int32_t V = Ops::lanes;
    constexpr std::int32_t K = Ops::chunk;
    const std::int32_t first_column = chunk_first_column(layout, c);
    const std::int32_t count = chunk_first_column(layout, c + 1) - first_column;
    // The chunk's rows in this repeat, as rows of the super-period.
    const std::int32_t shift = repeat * layout.repeat_rows;
    const std::int32_t chunk_begin = layout.chunk_rows[c][0] + shift;
    const std::int32_t chunk_end = layout.chunk_rows[c][1] + shift;
    double* acc = buffers.accumulators + 2 * V * (first_column + repeat * layout.chunk_columns);
    if (chunk_begin == chunk_end) {
        // No column of the chunk has a tap (2N < L): its sums are 0.0.
        if (tile_begin == 0) {
            for (std::int32_t n = 0; n < 2 * V * count; ++n) {
                acc[n] = 0.0;
            }
        }
        return;
    }
    const std::int32_t row_begin = larger(chunk_begin, tile_begin);
    const std::int32_t row_end = smaller(chunk_end, tile_end);
    if (row_begin >= row_end) {
        return;
    }
    const double* weight[K];
    for (std::int32_t k = 0; k < count; ++k) {
        weight[k] = layout.weights + layout.column_weights[first_column + k] + Ops::copies * (row_begin - chunk_begin);
    }
    accumulate_columns<Ops>(count, buffers.tile + 2 * V * (row_begin - tile_begin), row_end - row_begin, weight, acc,
                            row_begin == chunk_begin);
}

// The tap sums of one super-period whose row 0, lane 0 is source frame
// `base`, into buffers.accumulators ([column][channel][lane]).
template <class Ops>
void accumulate_period(const FastLayout& layout, FastConversionBuffers& buffers, std::int64_t base) {
    // Tiles of rows, ascending; within a tile every chunk that reaches into
    // it, so each column's sum still runs over its rows in ascending order.
    // A chunk's repeats run back to back while its weights are at hand.
    for (std::int32_t tile_begin = 0; tile_begin < layout.rows; tile_begin += fast_tile_rows) {
        const std::int32_t tile_end = smaller(tile_begin + fast_tile_rows, layout.rows);
        build_tile<Ops>(buffers.ring, base + tile_begin, tile_end - tile_begin, layout, buffers.tile);
        for (std::int32_t c = 0; c < layout.chunks; ++c) {
            for (std::int32_t repeat = 0; repeat < layout.repeats; ++repeat) {
                accumulate_chunk<Ops>(layout, buffers, ChunkRepeat{c, repeat}, TileRows{tile_begin, tile_end});
            }
        }
    }
}

// The first `frames` sums of the super-period into buffers.sums in frame
// order: column u, lane v is frame u + v*Q.
template <class Ops> void gather_sums(const FastLayout& layout, FastConversionBuffers& buffers, std::int32_t frames) {
    constexpr std::int32_t V = Ops::lanes;
    const std::int32_t Q = layout.columns;
    for (std::int32_t u = 0; u < Q; ++u) {
        const double* acc = buffers.accumulators + 2 * V * u;
        for (std::int32_t v = 0; v < V; ++v) {
            const std::int32_t frame = u + v * Q;
            if (frame < frames) {
                buffers.sums[2 * frame] = acc[v];
                buffers.sums[2 * frame + 1] = acc[V + v];
            }
        }
    }
}

// The output stage on a super-period as the plain loop runs it: the sums in
// frame order, then render_frames. A path with its own vector output stage
// defines its own render_period instead.
template <class Ops>
void render_period(const FastLayout& layout, FastConversionBuffers& buffers, std::int32_t frames, SampleStage& stage,
                   unsigned char* bytes) {
    gather_sums<Ops>(layout, buffers, frames);
    render_frames(buffers.sums, frames, stage.gain, stage.left_peak, stage.right_peak, bytes);
}

} // namespace
