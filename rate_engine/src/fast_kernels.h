// The fast conversion loop's inner work, one set of functions per vector unit.
//
// A super-period is V x Q output frames computed at once: column u (0..Q-1)
// and lane v (0..V-1) hold output frame i0 + u + v*Q, where i0 is a multiple
// of V*Q and Q = P*L. Frames one column apart in a lane share nothing, but the
// V frames of one column are Q frames apart, so they share a phase and one set
// of weights, and their spans start exactly D = P*M source frames apart
// (P periods of L output frames make one lane's Q columns). The
// tile holds the samples as rows: tile[r][c][v] = channel c of source frame
// base + r + v*D, so tap r of every lane of a column is one vector load times
// one weight, and each lane's sum is formed in ascending source order like the
// plain loop's.
//
// Columns are summed K at a time (a chunk) over the chunk's row range; a
// column's weights are zero outside its own span. Adding x * 0.0 is exact here:
// a tap sum starts at +0.0 and can never become -0.0, and +0.0 + -0.0 = +0.0, so
// the padded sum equals the plain one bit for bit.
//
// Everything here is free of library inlines, so each per-ISA file can be
// compiled with its own flags without any of its code leaking into another.
#pragma once

#include <cstdint>
#include <vector>

#include "fast_buffers.h"
#include "filter_design.h"
#include "sample_output.h"

/// Shape of the run's super-periods; read-only once planned.
struct FastLayout {
    std::int32_t lanes;                  // V: output frames of one column, side by side
    std::int32_t chunk_width;            // K: columns summed together
    std::int32_t weight_copies;          // doubles stored per weight
    std::int32_t columns;                // Q = P*L = R * chunk_columns
    std::int32_t chunk_columns;          // P0*L: the columns the chunks are laid out over
    std::int32_t repeats;                // R: times the chunk layout repeats in a super-period (P = R*P0)
    std::int32_t repeat_rows;            // P0*M: rows between one repeat and the next
    std::int32_t lane_stride;            // D = P*M: source frames between the spans of neighbouring lanes
    std::int32_t rows;                   // source frames (from the base) that a super-period's columns reach
    std::int32_t chunks;                 // ceil(chunk_columns / K)
    std::int32_t period_frames;          // V*Q
    std::int32_t pad;                    // zero weights before and after each phase run
    std::int32_t weight_doubles;         // doubles of `weights` in use
    const double* weights;               // the phase runs: `weights` of the buffers it was planned on, or the caller's
    const std::int32_t* column_weights;  // `weights` index of each column's chunk-relative row 0
    const std::int32_t (*chunk_rows)[2]; // row range [begin, end) of each chunk
};

/// How a path sums: the columns of a chunk and the doubles stored per weight.
struct FastShape {
    std::int32_t chunk_width;   // K
    std::int32_t weight_copies; // doubles stored per weight
};

/// Weight runs above this many bytes at a path's own copies take the path's
/// long-filter shape: stored once per weight, they stay in the caches from one
/// super-period to the next, which eight copies of a long filter do not.
constexpr std::int64_t long_filter_weight_bytes = std::int64_t{7} << 20;

/// Which of a path's two shapes a layout takes: by the filter's length, or
/// one of them whatever the length (the tests run both on every pair).
enum class ShapeChoice { by_length, own, long_filters };

/// One vector path: its lane shape and its two kernels. Each kernel file
/// exports one record; supported_conversion_paths hands them out and the run
/// calls only through the record it was given. Both shapes share the lanes
/// and the tile; accumulate_period sums in the shape its layout was planned
/// for (layout.weight_copies tells them apart).
struct FastKernels {
    const char* name;           // lowercase, for benchmark and test labels
    std::int32_t lanes;         // V
    std::int32_t chunk_width;   // K
    std::int32_t weight_copies; // doubles stored per weight
    FastShape long_filters;     // the shape of filters whose weights pass long_filter_weight_bytes
    /// Computes the tap sums of one super-period whose row 0, lane 0 is source
    /// frame `base`, into buffers.accumulators.
    void (*accumulate_period)(const FastLayout& layout, FastConversionBuffers& buffers, std::int64_t base);
    /// Runs the first `frames` frames of a super-period's sums (column u, lane v
    /// is frame u + v*Q) through the output stage, exactly output_sample on each
    /// with the peaks in `stage`, into `bytes` in frame order (`frames` frames,
    /// nothing beyond them).
    void (*render_period)(const FastLayout& layout, FastConversionBuffers& buffers, std::int32_t frames,
                          SampleStage& stage, unsigned char* bytes);
};

/// The portable path, built everywhere; the others only on x86-64.
extern const FastKernels scalar_kernels, sse2_kernels, avx2_kernels, avx512_kernels;

/// The output frame at which the plain loop loads the block that starts at
/// source frame `block_start`: the first i whose span end high(i) reaches it.
std::int32_t block_load_frame(const RunPlan& plan, std::int64_t block_start);

/// Lays out the run's super-periods for `kernels` and fills the weight runs,
/// chunk rows and column starts of `buffers`; the layout reads them from there. For every plan that plan_run
/// makes, the layout fits the buffers: pad <= fast_max_pad (a chunk's spans
/// start at most (K - 1) * M / L + 1 rows apart), Q <= fast_max_columns, and a
/// super-period's source span, (V - 1) * D + rows, is at most two blocks.
FastLayout plan_fast_layout(const FastKernels& kernels, const RunPlan& plan, const CoefficientTable& table,
                            FastConversionBuffers& buffers, ShapeChoice choice = ShapeChoice::by_length);

/// The same for any pair (L, M up to fast_column_capacity, any N): the
/// weight runs go into `weights`, sized here (may throw std::bad_alloc), and
/// h holds h[0..N]. The chunk rows and column starts are `buffers`' as above.
/// Each super-period's source span, (V - 1) * D + rows, fits fast_ring_frames.
FastLayout plan_fast_layout(const FastKernels& kernels, const RunPlan& plan, const double* h,
                            std::vector<double>& weights, FastConversionBuffers& buffers,
                            ShapeChoice choice = ShapeChoice::by_length);

/// The shape plan_fast_layout gives `kernels` for a filter of half-order N.
FastShape fast_shape(const FastKernels& kernels, std::int64_t half_order, ShapeChoice choice);
