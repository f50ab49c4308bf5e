// The fast kernels' buffers and sizes, and the vector paths this CPU runs.
#pragma once

#include <cstdint>

#include "converter_options.h"
#include "plan.h"
#include "vector_paths.h"
#include "wave_io.h"

/// Source frames of one block of the ring.
constexpr std::int32_t ring_block_frames = 65536;

/// One path's shape and kernels (fast_kernels.h). Every path gives the plain loop's bytes.
struct FastKernels;

/// The paths this CPU can run, narrowest first: scalar always, sse2 and up on
/// x86-64 as the CPU has them.
using ConversionPathList = VectorPathList<FastKernels>;
ConversionPathList supported_conversion_paths();

/// The widest path this CPU can run.
const FastKernels& best_conversion_path();

/// Source frames the fast loop keeps: four blocks, so a super-period's whole
/// span (up to 2 blocks) plus the block being loaded always fit.
constexpr std::int32_t fast_ring_frames = 4 * ring_block_frames;
/// Rows of the lane-interleaved sample tile; a super-period's rows are built in tiles of this many.
constexpr std::int32_t fast_tile_rows = 2048;
/// Most output frames one super-period holds (columns x lanes).
constexpr std::int32_t fast_max_columns = 2048;
constexpr std::int32_t fast_max_lanes = 16;
constexpr std::int32_t fast_max_period_frames = fast_max_columns * fast_max_lanes;
/// Most columns of any pair's super-period: one chunk layout of L columns
/// when L alone passes fast_max_columns (the converter library's pairs).
constexpr std::int32_t fast_column_capacity = 8192;
constexpr std::int32_t fast_capacity_period_frames = fast_column_capacity * fast_max_lanes;
/// Zero weights before and after each phase's run, so every column of a chunk
/// can be read over the chunk's whole row range.
constexpr std::int32_t fast_max_pad = 16;
/// The phase runs hold 2N + 1 weights in all, plus the padding of each of at most L phases.
constexpr std::int32_t fast_max_weights = 2 * max_half_order + 1 + 2 * fast_max_pad * largest_up_factor;
/// A path may store each weight as a whole vector of copies, so that reading
/// it is a plain load rather than a broadcast.
constexpr std::int32_t fast_max_weight_copies = 8;

/// Everything the fast loop works in, fixed in size for the run (about 14.5 MiB,
/// of which a run of the rate table's pairs touches at most about 10 MiB).
struct FastConversionBuffers {
    StereoFrame ring[fast_ring_frames];                                    // source frame k in slot k & (ring - 1)
    alignas(64) double weights[fast_max_weights * fast_max_weight_copies]; // per phase: pad, weights, pad
    alignas(64) double tile[fast_tile_rows * 2 * fast_max_lanes];          // [row][channel][lane]
    alignas(64) double accumulators[fast_capacity_period_frames * 2];      // [column][channel][lane]
    alignas(64) double sums[fast_capacity_period_frames * 2];              // [frame][channel], frame order
    std::int32_t column_weights[fast_column_capacity];                     // `weights` index of chunk-relative row 0
    std::int32_t chunk_rows[fast_column_capacity][2];                      // row range [begin, end) of each chunk
};
