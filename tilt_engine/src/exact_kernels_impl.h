// The exact filter's kernel, written once over a vector type. Each per-ISA
// tilt_kernels_*.cpp file defines `Ops` (tilt_kernels_impl.h: width doubles
// per vector, set1, load, store, separately rounded mul and add) and includes
// this header beside the lane kernels'; everything lands in that file's
// unnamed namespace.
#pragma once

#include <cstddef>
#include <cstdint>

#include "exact_kernels.h"

namespace {

// Eight vectors of sums at once, so that the adds of one never wait for the
// one before; then single vectors, then single values, every one the same sum.
template <class Ops> void exact_filter(const ExactJob& job) {
    using vec = typename Ops::vec;
    constexpr std::int32_t W = Ops::width;
    constexpr std::int32_t U = 8;
    const double* const x = job.x;
    const double* const weights = job.weights;
    const std::int32_t taps = job.taps;
    std::int32_t q = 0;
    for (; q + U * W <= job.samples; q += U * W) {
        vec sum[U];
        for (std::int32_t u = 0; u < U; ++u) {
            sum[u] = Ops::set1(0.0);
        }
        for (std::int32_t i = 0; i < taps; ++i) {
            const vec w = Ops::set1(weights[i]);
            const double* p = x + q + 2 * i;
            for (std::int32_t u = 0; u < U; ++u) {
                sum[u] = Ops::add(sum[u], Ops::mul(w, Ops::load(p + u * W)));
            }
        }
        for (std::int32_t u = 0; u < U; ++u) {
            Ops::store(job.y + q + u * W, sum[u]);
        }
    }
    for (; q + W <= job.samples; q += W) {
        vec sum = Ops::set1(0.0);
        for (std::int32_t i = 0; i < taps; ++i) {
            sum = Ops::add(sum, Ops::mul(Ops::set1(weights[i]), Ops::load(x + q + 2 * i)));
        }
        Ops::store(job.y + q, sum);
    }
    for (; q < job.samples; ++q) {
        double sum = 0.0;
        for (std::int32_t i = 0; i < taps; ++i) {
            sum = sum + (weights[i] * x[q + 2 * i]);
        }
        job.y[q] = sum;
    }
}

// Eight output vectors at once, then single ones; every load a whole vector.
template <class Ops> void exact_columns(const ColumnJob& job) {
    using vec = typename Ops::vec;
    constexpr std::int32_t W = Ops::width;
    constexpr std::int32_t U = 8;
    const double* const weights = job.weights;
    const std::int32_t taps = job.taps;
    std::int32_t t = 0;
    for (; t + U <= job.steps; t += U) {
        vec sum[U];
        for (std::int32_t u = 0; u < U; ++u) {
            sum[u] = Ops::set1(0.0);
        }
        for (std::int32_t i = 0; i < taps; ++i) {
            const vec w = Ops::set1(weights[i]);
            const double* p = job.x + static_cast<std::ptrdiff_t>(t + i) * W;
            for (std::int32_t u = 0; u < U; ++u) {
                sum[u] = Ops::add(sum[u], Ops::mul(w, Ops::load(p + u * W)));
            }
        }
        for (std::int32_t u = 0; u < U; ++u) {
            Ops::store(job.y + static_cast<std::ptrdiff_t>(t + u) * W, sum[u]);
        }
    }
    for (; t < job.steps; ++t) {
        vec sum = Ops::set1(0.0);
        for (std::int32_t i = 0; i < taps; ++i) {
            sum = Ops::add(sum,
                           Ops::mul(Ops::set1(weights[i]), Ops::load(job.x + static_cast<std::ptrdiff_t>(t + i) * W)));
        }
        Ops::store(job.y + static_cast<std::ptrdiff_t>(t) * W, sum);
    }
}

template <class Ops> constexpr ExactKernels exact_kernels_of(const char* name) {
    return ExactKernels{name, Ops::width, exact_filter<Ops>, exact_columns<Ops>};
}

} // namespace
