// The sums of every input but int16 stereo, as vector kernels, one set per
// vector unit.
//
// A block is V*Q consecutive output frames of all C channels (Q = P*L), from
// a frame i0 that is a multiple of L: column u (0..Q-1) and lane v (0..V-1)
// hold frame i0 + u + v*Q. The V frames of a column are Q frames apart, so
// they share a phase and its weights, and their taps start exactly v*D source
// frames after lane 0's (D = P*M). The tile holds the samples as rows of C*V
// doubles: tile[r][c][v] = channel c of source frame base + r + v*D, where
// base is lane 0's first source frame, so tap r of every channel and lane of
// a column is a row of vector loads times one weight. Each sum is the plain
// sum of its frame and channel: +0.0, then the products of its taps added one
// by one in ascending source order, each product and each sum rounded on its
// own.
//
// Row j of the flattened frames (j = r*C + c) is tile row j / C's channel
// j % C, so building the tile is a transpose of V runs of source doubles,
// D*C apart, into rows of V; the sums ([column][c][v]) go back out the same
// way, as V runs of Q*C doubles.
//
// The column table is the same for every block: it depends only on u, and
// columns u and u + L differ only by M rows.
//
// Everything the kernels reach is free of library inlines, so each per-ISA
// file can be compiled with its own flags without any of its code leaking
// into another.
#pragma once

#include <cstdint>

struct FastKernels;

/// The columns of every block, read-only once planned. The first rows and the
/// ends (first row + taps) do not decrease from one column to the next.
struct FormatColumns {
    std::int32_t columns;          // Q, a multiple of period
    std::int32_t period;           // L: column u + L sums the weights of column u, M rows further on
    std::int32_t rows;             // rows of the tile: where the last column's taps end
    const std::int32_t* first_row; // column u's taps are tile rows first_row[u] .. first_row[u] + taps[u] - 1
    const std::int32_t* taps;
    const double* const* weights; // column u's phase weights in tap order, taps[u] of them, each stored as the
                                  // kernel reads them
};

/// The most channels a block holds.
constexpr std::int32_t format_max_channels = 8;

/// One vector path for the general sums. Each kernel file exports one record.
struct FormatKernels {
    const char* name;   // as the int16 path of the same vector unit
    std::int32_t width; // doubles of one vector
    /// V for a block of C channels (lanes[C], C = 1 .. format_max_channels), a
    /// multiple of width: a tile row is C*V/width vectors.
    std::int32_t lanes[format_max_channels + 1];
    std::int32_t weight_copies; // doubles stored per weight for sum_block
    /// The sums of every column of a block over `tile` ([rows][row_vectors *
    /// width]) into `sums` ([column][row_vectors * width]), each weight stored
    /// weight_copies times (its first copy aligned to a vector's size).
    void (*sum_block)(const FormatColumns& columns, std::int32_t row_vectors, const double* tile, double* sums);
    /// The same with each weight stored once.
    void (*sum_block_single)(const FormatColumns& columns, std::int32_t row_vectors, const double* tile, double* sums);
    /// rows[j * row_doubles + v] = from[v * step + j] for j < count and v <
    /// lanes (a multiple of width): lane v's run of doubles becomes column v.
    void (*gather_lanes)(const double* from, std::int64_t step, std::int32_t lanes, std::int64_t count, double* rows,
                         std::int32_t row_doubles);
    /// The reverse: to[v * step + j] = rows[j * lanes + v].
    void (*spread_lanes)(const double* rows, std::int32_t lanes, std::int64_t count, double* to, std::int64_t step);
};

/// The portable path, built everywhere; the others only on x86-64.
extern const FormatKernels scalar_format_kernels, sse2_format_kernels, avx2_format_kernels, avx512_format_kernels;

/// The general sums' path for the vector unit of the int16 path `path`.
const FormatKernels& format_kernels_like(const FastKernels& path);
