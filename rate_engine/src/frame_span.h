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

/// floor((a * b + c) / d) for b, d > 0, without forming a * b: with a = q*d + r
/// it is q*b + floor((r*b + c) / d), exact wherever q*b fits, so frame counts
/// near 2^63 times L or M stay in range.
inline std::int64_t floor_mul_div(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d) {
    return a / d * b + floor_div(a % d * b + c, d);
}

struct Span {
    std::int64_t L, M, N;
    std::int64_t low(std::int64_t i) const { return -floor_mul_div(-i, M, N, L); }
    std::int64_t high(std::int64_t i) const { return floor_mul_div(i, M, N, L); }
    std::int64_t taps(std::int64_t i) const {
        const std::int64_t count = high(i) - low(i) + 1;
        return count > 0 ? count : 0;
    }
};
