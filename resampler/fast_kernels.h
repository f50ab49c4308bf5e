// The fast conversion loop's inner work, one set of functions per vector unit.
//
// A super-period is V x Q output frames computed at once: column u (0..Q-1)
// and lane v (0..V-1) hold output frame i0 + u + v*Q, where i0 is a multiple
// of V*Q and Q = P*L. Frames one column apart in a lane share nothing, but the
// V frames of one column are Q frames apart, so they share a phase and one set
// of weights, and their spans start exactly D = P*M source frames apart. The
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

#include "ratemill.h"

/// Per path: doubles per vector, vectors per channel that share one weight,
/// chunk width (K), and copies of each weight stored side by side. The lanes
/// (V) of a column are width * groups. Several vectors per weight, and on
/// AVX-512 weights stored as whole vectors (a plain load instead of a
/// broadcast, which would take a slot of the multiply and add pipes), keep
/// the multiplies and adds the limit.
constexpr std::int32_t scalar_width = 1, scalar_groups = 1, scalar_chunk = 6, scalar_copies = 1;
constexpr std::int32_t sse2_width = 2, sse2_groups = 2, sse2_chunk = 3, sse2_copies = 1;
constexpr std::int32_t avx2_width = 4, avx2_groups = 2, avx2_chunk = 3, avx2_copies = 1;
constexpr std::int32_t avx512_width = 8, avx512_groups = 2, avx512_chunk = 6, avx512_copies = 8;

/// Shape of the run's super-periods; read-only once planned.
struct FastLayout {
    std::int32_t lanes;          // V: output frames of one column, side by side
    std::int32_t chunk_width;    // K: columns summed together
    std::int32_t weight_copies;  // doubles stored per weight
    std::int32_t columns;        // Q = P*L = R*Lc
    std::int32_t chunk_columns;  // Lc = P0*L: the columns the chunks are laid out over
    std::int32_t repeats;        // R: times the chunk layout repeats in a super-period
    std::int32_t repeat_rows;    // S = P0*M: rows between one repeat and the next
    std::int32_t lane_stride;    // D = P*M: source frames between the spans of neighbouring lanes
    std::int32_t rows;           // source frames (from the base) that a super-period's columns reach
    std::int32_t chunks;         // ceil(Lc / K)
    std::int32_t period_frames;  // V*Q
    std::int32_t pad;            // zero weights before and after each phase run
    std::int32_t weight_doubles; // doubles of `weights` in use
};

/// The output frame at which the plain loop loads the block that starts at
/// source frame `block_start`: the first i whose span end high(i) reaches it.
std::int32_t block_load_frame(const RunPlan& plan, std::int64_t block_start);

/// Lays out the run's super-periods for `path` and fills the weight runs,
/// chunk rows and column starts of `buffers`. For every plan that plan_run
/// makes, the layout fits the buffers: pad <= fast_max_pad (a chunk's spans
/// start at most (K - 1) * M / L + 1 rows apart), Q <= fast_max_columns, and a
/// super-period's source span, (V - 1) * D + rows, is at most two blocks.
FastLayout plan_fast_layout(ConversionPath path, const RunPlan& plan, const CoefficientTable& table,
                            FastConversionBuffers& buffers);

/// Computes the tap sums of one super-period whose row 0, lane 0 is source
/// frame `base`, into buffers.accumulators.
void accumulate_period_scalar(const FastLayout& layout, FastConversionBuffers& buffers, std::int64_t base);
void accumulate_period_sse2(const FastLayout& layout, FastConversionBuffers& buffers, std::int64_t base);
void accumulate_period_avx2(const FastLayout& layout, FastConversionBuffers& buffers, std::int64_t base);
void accumulate_period_avx512(const FastLayout& layout, FastConversionBuffers& buffers, std::int64_t base);

/// Runs the first `frames` frames of a super-period's sums (column u, lane v
/// is frame u + v*Q) through the output stage, exactly output_sample on each
/// with the peaks in `stage`, into buffers.frame_bytes in frame order.
void render_period_scalar(const FastLayout& layout, FastConversionBuffers& buffers, std::int32_t frames,
                          OutputStage& stage);
void render_period_sse2(const FastLayout& layout, FastConversionBuffers& buffers, std::int32_t frames,
                        OutputStage& stage);
void render_period_avx2(const FastLayout& layout, FastConversionBuffers& buffers, std::int32_t frames,
                        OutputStage& stage);
void render_period_avx512(const FastLayout& layout, FastConversionBuffers& buffers, std::int32_t frames,
                          OutputStage& stage);

/// The output stage of `path`.
void render_period(ConversionPath path, const FastLayout& layout, FastConversionBuffers& buffers, std::int32_t frames,
                   OutputStage& stage);

/// The output stage on `frames` pairs of sums in frame order, output_sample
/// on each, as 4-byte frames into `bytes`.
void render_frames_plain(const double* sums, std::int32_t frames, double gain, double& left_peak, double& right_peak,
                         unsigned char* bytes);
