// The blocks the general sums run in (format_kernels.h): their column table,
// and one block's sums on every channel from the converter's double ring.
#pragma once

#include <cstdint>
#include <vector>

#include "format_kernels.h"
#include "plan.h"

/// The blocks of a run on one path: V lanes of Q = P*L columns, Q frames and
/// D = P*M source frames apart, every channel in one tile. No kernels: the run
/// sums frame by frame.
struct FormatLayout {
    const FormatKernels* kernels = nullptr;
    std::int32_t channels = 0;     // C
    std::int32_t lanes = 0;        // V, the path's lanes for C channels
    std::int32_t row_vectors = 0;  // C * V / width, the vectors of a tile row
    std::int32_t block_frames = 0; // V * Q, the frames of one block
    std::int32_t columns = 0;      // Q
    std::int64_t lane_stride = 0;  // D
    std::vector<std::int32_t> first_row;
    std::vector<std::int32_t> taps;
    std::vector<const double*> weights;
    std::vector<double> weight_copies; // the phase runs, each weight stored as the kernel reads it, if not once
    FormatColumns table{};             // the three above, as the kernels read them
    /// The path's sums for the weights as stored.
    void (*sum_block)(const FormatColumns& columns, std::int32_t row_vectors, const double* tile,
                      double* sums) = nullptr;
};

/// The blocks of `plan` on `channels` (1 .. format_max_channels) for
/// `kernels` over the phase runs that the plain sums read (phase r's weights
/// are phase_weights[phase_at[r] .. phase_at[r + 1])). Leaves `layout` without
/// kernels where a block or its tile would be too large for a thread's caches
/// to make it pay.
void plan_format_layout(const FormatKernels& kernels, const RunPlan& plan, std::int32_t channels,
                        const std::vector<double>& phase_weights, const std::vector<std::int64_t>& phase_at,
                        FormatLayout& layout);

/// The converter's ring of source frames in 16-bit units: frame k's channel c
/// at samples[(k & (frames - 1)) * channels + c].
struct FormatRing {
    const double* samples;
    std::int64_t frames; // a power of two
    std::int32_t channels;
};

/// The sums of the block whose lane 0 starts at source frame `base`, every
/// channel, into `sums` ([frame][channel], from the block's first frame).
/// `tile` (table.rows * C * V doubles) and `column_sums` (Q * C * V) are its work areas.
void sum_format_block(const FormatLayout& layout, const FormatRing& ring, std::int64_t base, double* tile,
                      double* column_sums, double* sums);
