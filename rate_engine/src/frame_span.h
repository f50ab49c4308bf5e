// The span of an output frame: the source frames its sum reads, for the
// run's L, M and N. Output frame i sums source frames low(i) .. high(i), the k
// with |k*L - i*M| <= N.
#pragma once

#include <cstdint>

/// floor(a / b) for b > 0.
inline std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if (a % b != 0 && a < 0) {
        q -= 1;
    }
    return q;
}

struct Span {
    std::int64_t L, M, N;
    std::int64_t low(std::int64_t i) const { return -floor_div(N - i * M, L); }
    std::int64_t high(std::int64_t i) const { return floor_div(i * M + N, L); }
    std::int64_t taps(std::int64_t i) const {
        const std::int64_t count = high(i) - low(i) + 1;
        return count > 0 ? count : 0;
    }
};
