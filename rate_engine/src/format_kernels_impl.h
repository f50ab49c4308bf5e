// The general sums of a block, written once over a vector type. Each per-ISA
// file defines `Ops` (vec, width, groups, chunk, zero, load, store, broadcast,
// mul, add) and includes this header; everything lands in that file's unnamed
// namespace, so the copies compiled with different flags never meet at link
// time.
//
// Ops::width is the doubles of one vector, Ops::groups the vectors of a
// column's lanes (V = width * groups), Ops::chunk the columns summed together
// (K) over the rows they all read, so one row load serves K columns and the
// K * groups sums are independent chains of adds. A column's rows before and
// after those common rows are summed on their own, in place in its order, so
// every sum still runs over its own rows in ascending order.
//
// Ops::mul and Ops::add are separate, separately rounded operations; they must
// never become a fused multiply-add (-ffp-contract=off on every file).
#pragma once

#include <cstdint>

#include "format_kernels.h"

namespace {

template <class Ops> constexpr std::int32_t block_lanes = Ops::width* Ops::groups;

// acc += tile row r times weight[r - begin], for rows [begin, end) of one column.
template <class Ops>
void sum_rows(const double* tile, std::int32_t begin, std::int32_t end, const double* weight,
              typename Ops::vec (&acc)[Ops::groups]) {
    constexpr std::int32_t V = block_lanes<Ops>;
    for (std::int32_t r = begin; r < end; ++r) {
        const typename Ops::vec h = Ops::broadcast(weight + (r - begin));
        for (std::int32_t j = 0; j < Ops::groups; ++j) {
            acc[j] = Ops::add(acc[j], Ops::mul(Ops::load(tile + V * r + Ops::width * j), h));
        }
    }
}

// Columns u0 .. u0 + K - 1 of a block into sums[u][lane].
template <class Ops, int K>
void sum_chunk(const FormatColumns& columns, const double* tile, std::int32_t u0, double* sums) {
    using vec = typename Ops::vec;
    constexpr std::int32_t V = block_lanes<Ops>;
    constexpr std::int32_t G = Ops::groups;
    vec acc[K][G];
    std::int32_t begin[K];
    std::int32_t end[K];
    std::int32_t common_begin = columns.first_row[u0];
    std::int32_t common_end = columns.first_row[u0] + columns.taps[u0];
    for (int k = 0; k < K; ++k) {
        for (int j = 0; j < G; ++j) {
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
            sum_rows<Ops>(tile, begin[k], end[k], columns.weights[u0 + k], acc[k]);
        }
    } else {
        const double* weight[K];
        for (int k = 0; k < K; ++k) {
            sum_rows<Ops>(tile, begin[k], common_begin, columns.weights[u0 + k], acc[k]);
            weight[k] = columns.weights[u0 + k] + (common_begin - begin[k]);
        }
        for (std::int32_t r = common_begin; r < common_end; ++r) {
            vec x[G];
            for (int j = 0; j < G; ++j) {
                x[j] = Ops::load(tile + V * r + Ops::width * j);
            }
            for (int k = 0; k < K; ++k) {
                const vec h = Ops::broadcast(weight[k] + (r - common_begin));
                for (int j = 0; j < G; ++j) {
                    acc[k][j] = Ops::add(acc[k][j], Ops::mul(x[j], h));
                }
            }
        }
        for (int k = 0; k < K; ++k) {
            sum_rows<Ops>(tile, common_end, end[k], weight[k] + (common_end - common_begin), acc[k]);
        }
    }
    for (int k = 0; k < K; ++k) {
        for (int j = 0; j < G; ++j) {
            Ops::store(sums + V * (u0 + k) + Ops::width * j, acc[k][j]);
        }
    }
}

// sum_chunk<Ops, count> for the last `count` columns, 1 <= count <= Ops::chunk.
template <class Ops, int K = Ops::chunk>
void sum_last_chunk(std::int32_t count, const FormatColumns& columns, const double* tile, std::int32_t u0,
                    double* sums) {
    if (count == K) {
        sum_chunk<Ops, K>(columns, tile, u0, sums);
    } else if constexpr (K > 1) {
        sum_last_chunk<Ops, K - 1>(count, columns, tile, u0, sums);
    }
}

template <class Ops> void sum_block(const FormatColumns& columns, const double* tile, double* sums) {
    constexpr std::int32_t K = Ops::chunk;
    std::int32_t u0 = 0;
    for (; u0 + K <= columns.columns; u0 += K) {
        sum_chunk<Ops, K>(columns, tile, u0, sums);
    }
    if (u0 < columns.columns) {
        sum_last_chunk<Ops>(columns.columns - u0, columns, tile, u0, sums);
    }
}

} // namespace
