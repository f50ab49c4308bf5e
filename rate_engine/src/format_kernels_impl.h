// The general sums of a block, written once over a vector type. Each per-ISA
// file defines `Ops` (vec, width, lanes, chunk, copies, zero, load, store,
// weight, mul, add, transpose) and includes this header; everything lands in that
// file's unnamed namespace, so the copies compiled with different flags never
// meet at link time.
//
// Ops::width is the doubles of one vector; a tile row is X vectors (every
// channel's lanes), all times the same weight. Ops::chunk[X] columns (K) are
// summed together over the rows they all read, so one row load serves K
// columns, one weight serves X vectors and the K * X sums are independent
// chains of adds. Ops::weight reads a weight stored Ops::copies times as a
// vector. A column's rows before and after those common rows are
// summed on their own, in place in its order, so every sum still runs over its
// own rows in ascending order.
//
// Ops::mul and Ops::add are separate, separately rounded operations; they must
// never become a fused multiply-add (-ffp-contract=off on every file).
#pragma once

#include <cstdint>

#include "format_kernels.h"

namespace {

// The most vectors of a tile row: the widest row any path's lanes give.
constexpr std::int32_t most_row_vectors = 8;

// acc += tile row r times weight[r - begin], for rows [begin, end) of one column.
template <class Ops, int X>
void sum_rows(const double* tile, std::int32_t begin, std::int32_t end, const double* weight,
              typename Ops::vec (&acc)[X]) {
    constexpr std::int64_t S = std::int64_t{X} * Ops::width;
    for (std::int32_t r = begin; r < end; ++r) {
        const typename Ops::vec h = Ops::weight(weight + Ops::copies * (r - begin));
        for (std::int32_t j = 0; j < X; ++j) {
            acc[j] = Ops::add(acc[j], Ops::mul(Ops::load(tile + S * r + Ops::width * j), h));
        }
    }
}

// Columns u0 .. u0 + K - 1 of a block into sums[u][X vectors].
template <class Ops, int X, int K>
void sum_chunk(const FormatColumns& columns, const double* tile, std::int32_t u0, double* sums) {
    using vec = typename Ops::vec;
    constexpr std::int64_t S = std::int64_t{X} * Ops::width;
    vec acc[K][X];
    std::int32_t begin[K];
    std::int32_t end[K];
    std::int32_t common_begin = columns.first_row[u0];
    std::int32_t common_end = columns.first_row[u0] + columns.taps[u0];
    for (int k = 0; k < K; ++k) {
        for (int j = 0; j < X; ++j) {
            acc[k][j] = Ops::zero();
        }
        begin[k] = columns.first_row[u0 + k];
        end[k] = begin[k] + columns.taps[u0 + k];
        common_begin = begin[k] > common_begin ? begin[k] : common_begin;
        common_end = end[k] < common_end ? end[k] : common_end;
    }
    if (common_begin >= common_end) {
        // No row every column reads: each column on its own.
        for (int k = 0; k < K; ++k) {
            sum_rows<Ops, X>(tile, begin[k], end[k], columns.weights[u0 + k], acc[k]);
        }
    } else {
        const double* weight[K];
        for (int k = 0; k < K; ++k) {
            sum_rows<Ops, X>(tile, begin[k], common_begin, columns.weights[u0 + k], acc[k]);
            weight[k] = columns.weights[u0 + k] + Ops::copies * (common_begin - begin[k]);
        }
        for (std::int32_t r = common_begin; r < common_end; ++r) {
            vec h[K];
            for (int k = 0; k < K; ++k) {
                h[k] = Ops::weight(weight[k] + Ops::copies * (r - common_begin));
            }
            // Vector by vector, so only the K weights and one row vector are held beside the sums.
            for (int j = 0; j < X; ++j) {
                const vec x = Ops::load(tile + S * r + Ops::width * j);
                for (int k = 0; k < K; ++k) {
                    acc[k][j] = Ops::add(acc[k][j], Ops::mul(x, h[k]));
                }
            }
        }
        for (int k = 0; k < K; ++k) {
            sum_rows<Ops, X>(tile, common_end, end[k], weight[k] + Ops::copies * (common_end - common_begin), acc[k]);
        }
    }
    for (int k = 0; k < K; ++k) {
        for (int j = 0; j < X; ++j) {
            Ops::store(sums + S * (u0 + k) + Ops::width * j, acc[k][j]);
        }
    }
}

// sum_chunk<Ops, X, count> for the last `count` columns, 1 <= count <= K.
template <class Ops, int X, int K>
void sum_last_chunk(std::int32_t count, const FormatColumns& columns, const double* tile, std::int32_t u0,
                    double* sums) {
    if (count == K) {
        sum_chunk<Ops, X, K>(columns, tile, u0, sums);
    } else if constexpr (K > 1) {
        sum_last_chunk<Ops, X, K - 1>(count, columns, tile, u0, sums);
    }
}

// The chunks of one period's columns, each run for every period of the block
// back to back while its weights are at hand. Where a period has fewer
// columns than a chunk, the chunks run over all the block's columns.
template <class Ops, int X> void sum_rows_of(const FormatColumns& columns, const double* tile, double* sums) {
    constexpr int K = Ops::chunk[X];
    const std::int32_t L = columns.period;
    if (L < K) {
        std::int32_t u0 = 0;
        for (; u0 + K <= columns.columns; u0 += K) {
            sum_chunk<Ops, X, K>(columns, tile, u0, sums);
        }
        if (u0 < columns.columns) {
            sum_last_chunk<Ops, X, K>(columns.columns - u0, columns, tile, u0, sums);
        }
        return;
    }
    for (std::int32_t u0 = 0; u0 < L; u0 += K) {
        const std::int32_t count = L - u0 < K ? L - u0 : K;
        for (std::int32_t first = u0; first < columns.columns; first += L) {
            sum_last_chunk<Ops, X, K>(count, columns, tile, first, sums);
        }
    }
}

// sum_rows_of<Ops, X> for the row's vectors, 1 <= row_vectors <= most_row_vectors.
template <class Ops, int X = most_row_vectors>
void sum_block_of(std::int32_t row_vectors, const FormatColumns& columns, const double* tile, double* sums) {
    if (row_vectors == X) {
        sum_rows_of<Ops, X>(columns, tile, sums);
    } else if constexpr (X > 1) {
        sum_block_of<Ops, X - 1>(row_vectors, columns, tile, sums);
    }
}

template <class Ops>
void sum_block(const FormatColumns& columns, std::int32_t row_vectors, const double* tile, double* sums) {
    sum_block_of<Ops>(row_vectors, columns, tile, sums);
}

// Width x width blocks: each lane's next width doubles are one load, a
// transpose makes them rows, and the last count % width doubles go one by one.
// The blocks of every lane group at one place run together, so each row is
// written whole while it is in the cache.
template <class Ops>
void gather_lanes(const double* from, std::int64_t step, std::int32_t lanes, std::int64_t count, double* rows,
                  std::int32_t row_doubles) {
    using vec = typename Ops::vec;
    constexpr std::int32_t W = Ops::width;
    const std::int64_t whole = count - count % W;
    for (std::int64_t j = 0; j < whole; j += W) {
        for (std::int32_t g = 0; g < lanes; g += W) {
            vec x[W];
            for (std::int32_t i = 0; i < W; ++i) {
                x[i] = Ops::load(from + step * (g + i) + j);
            }
            Ops::transpose(x);
            for (std::int32_t i = 0; i < W; ++i) {
                Ops::store(rows + (j + i) * row_doubles + g, x[i]);
            }
        }
    }
    for (std::int64_t j = whole; j < count; ++j) {
        for (std::int32_t v = 0; v < lanes; ++v) {
            rows[j * row_doubles + v] = from[step * v + j];
        }
    }
}

template <class Ops>
void spread_lanes(const double* rows, std::int32_t lanes, std::int64_t count, double* to, std::int64_t step) {
    using vec = typename Ops::vec;
    constexpr std::int32_t W = Ops::width;
    const std::int64_t whole = count - count % W;
    for (std::int64_t j = 0; j < whole; j += W) {
        for (std::int32_t g = 0; g < lanes; g += W) {
            vec x[W];
            for (std::int32_t i = 0; i < W; ++i) {
                x[i] = Ops::load(rows + (j + i) * lanes + g);
            }
            Ops::transpose(x);
            for (std::int32_t i = 0; i < W; ++i) {
                Ops::store(to + step * (g + i) + j, x[i]);
            }
        }
    }
    for (std::int64_t j = whole; j < count; ++j) {
        for (std::int32_t v = 0; v < lanes; ++v) {
            to[step * v + j] = rows[j * lanes + v];
        }
    }
}

// The record of a path whose weights are stored Ops::copies times, and once
// each (as SingleOps reads them) where those copies would be too many.
template <class Ops, class SingleOps = Ops> constexpr FormatKernels format_kernels(const char* name) {
    static_assert(SingleOps::copies == 1 && SingleOps::width == Ops::width);
    FormatKernels kernels{
        name, Ops::width, {}, Ops::copies, sum_block<Ops>, sum_block<SingleOps>, gather_lanes<Ops>, spread_lanes<Ops>};
    for (std::int32_t c = 0; c <= format_max_channels; ++c) {
        kernels.lanes[c] = Ops::lanes[c];
    }
    return kernels;
}

} // namespace
