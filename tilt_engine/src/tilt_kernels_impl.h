// The lane kernels, written once over a vector type. Each per-ISA file defines
// `Ops` and includes this header; everything lands in that file's unnamed
// namespace, so the copies compiled with different flags never meet at link
// time. Free of library inlines for the same reason: the helpers it calls
// (sample_rounding.h) have internal linkage too.
//
// Ops::vec holds Ops::width doubles (an even number: whole left/right pairs,
// left in the even lanes). Ops::load_x_pairs reads width / 2 pairs of 16-bit
// samples `stride` samples apart as doubles; Ops::store_pairs stores pairs of
// doubles the same way. Ops::mul and Ops::add are separately rounded; they
// must never become a fused multiply-add (-ffp-contract=off on every file).
// Ops::max(v, m) and Ops::min(v, m) give m when v is NaN or equal, as the
// strict comparisons of the plain meters do; the meters never hold NaN and
// all start from the same value, so extremes kept in several vectors and
// folded at the end are the same doubles as one running extreme. Ops::store_floor2 stores floor of
// 2 * width values that lie in -32768..32767 as 16-bit samples, in lane order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sample_rounding.h"
#include "tilt_kernels.h"

namespace {

// Ops::steps consecutive steps of every lane move at once: load_x_steps
// reads them (x[s] = the lanes at step t + s) and store_y_steps writes
// them, so a path may transpose whole blocks instead of moving single pairs.
// The input is 16-bit samples or doubles (Ops::load_xd_pairs, Ops::load_xd_steps).
template <class Ops> typename Ops::vec load_pairs(const std::int16_t* p, std::ptrdiff_t stride) {
    return Ops::load_x_pairs(p, stride);
}

template <class Ops> typename Ops::vec load_pairs(const double* p, std::ptrdiff_t stride) {
    return Ops::load_xd_pairs(p, stride);
}

template <class Ops, class X> void load_x_steps(const X* p, std::ptrdiff_t stride, typename Ops::vec* x) {
    if constexpr (Ops::steps == 1) {
        x[0] = load_pairs<Ops>(p, stride);
    } else if constexpr (sizeof(X) == sizeof(double)) {
        Ops::load_xd_steps(p, stride, x);
    } else {
        Ops::load_x_steps(p, stride, x);
    }
}

template <class Ops> void store_y_steps(double* p, std::ptrdiff_t stride, const typename Ops::vec* y) {
    if constexpr (Ops::steps == 1) {
        Ops::store_pairs(p, stride, y[0]);
    } else {
        Ops::store_y_steps(p, stride, y);
    }
}

// Vector j holds the lanes of chunks j * pairs .. (j + 1) * pairs - 1, which
// lie 2 * C samples apart in x and y. Each step is deemphasis_step: p = a1
// x[n-1], u = a0 x[n], s = p + u, y[n] = s + b1 y[n-1]. x[n-1] of each
// chunk's first frame is x_start's lane, or (x_start null) the frame before
// it in x.
template <class Ops, class X>
void run_lanes_of(const X* x_in, double* y_out, const double* start, const double* x_start, std::int32_t C,
                  const DeemphasisCoefficients& c) {
    using vec = typename Ops::vec;
    constexpr std::int32_t pairs = Ops::width / 2;
    constexpr std::int32_t vectors = tilt_chunks / pairs;
    constexpr std::int32_t steps = Ops::steps; // steps moved at once
    static_assert(vectors * pairs == tilt_chunks);
    const std::ptrdiff_t stride = 2 * static_cast<std::ptrdiff_t>(C);
    const vec a0 = Ops::set1(c.a0);
    const vec a1 = Ops::set1(c.a1);
    const vec b1 = Ops::set1(c.b1);
    vec y[vectors];
    vec x_previous[vectors];
    for (std::int32_t j = 0; j < vectors; ++j) {
        y[j] = Ops::load(start + j * Ops::width);
        const std::ptrdiff_t first = 2 * static_cast<std::ptrdiff_t>(j) * pairs * C;
        x_previous[j] =
            x_start != nullptr ? Ops::load(x_start + j * Ops::width) : load_pairs<Ops>(x_in + first - 2, stride);
    }
    std::int32_t t = 0;
    for (; t + steps <= C; t += steps) {
        vec x[vectors][steps];
        vec out[vectors][steps];
        for (std::int32_t j = 0; j < vectors; ++j) {
            load_x_steps<Ops>(x_in + 2 * (static_cast<std::ptrdiff_t>(j) * pairs * C + t), stride, x[j]);
        }
        for (std::int32_t s = 0; s < steps; ++s) {
            for (std::int32_t j = 0; j < vectors; ++j) {
                const vec p = Ops::mul(a1, x_previous[j]);
                const vec u = Ops::mul(a0, x[j][s]);
                y[j] = Ops::add(Ops::add(p, u), Ops::mul(b1, y[j]));
                x_previous[j] = x[j][s];
                out[j][s] = y[j];
            }
        }
        for (std::int32_t j = 0; j < vectors; ++j) {
            store_y_steps<Ops>(y_out + 2 * (static_cast<std::ptrdiff_t>(j) * pairs * C + t), stride, out[j]);
        }
    }
    for (; t < C; ++t) {
        for (std::int32_t j = 0; j < vectors; ++j) {
            const std::ptrdiff_t at = 2 * (static_cast<std::ptrdiff_t>(j) * pairs * C + t);
            const vec x = load_pairs<Ops>(x_in + at, stride);
            const vec p = Ops::mul(a1, x_previous[j]);
            const vec u = Ops::mul(a0, x);
            y[j] = Ops::add(Ops::add(p, u), Ops::mul(b1, y[j]));
            x_previous[j] = x;
            Ops::store_pairs(y_out + at, stride, y[j]);
        }
    }
}

template <class Ops> void run_chunks(const LaneJob& job) {
    run_lanes_of<Ops>(job.x, job.y, job.start, nullptr, job.chunk_frames, job.c);
}

template <class Ops> void run_double_chunks(const DoubleLaneJob& job) {
    run_lanes_of<Ops>(job.x, job.y, job.start, job.x_start, job.chunk_frames, job.c);
}

// Folds the lanes of `high` and `low` into the per-channel extremes.
template <class Ops> void fold_extremes(typename Ops::vec high, typename Ops::vec low, Extremes& e) {
    double h[Ops::width];
    double l[Ops::width];
    Ops::store(h, high);
    Ops::store(l, low);
    for (std::int32_t lane = 0; lane < Ops::width; ++lane) {
        const int channel = lane % 2;
        e.high[channel] = h[lane] > e.high[channel] ? h[lane] : e.high[channel];
        e.low[channel] = l[lane] < e.low[channel] ? l[lane] : e.low[channel];
    }
}

template <class Ops> typename Ops::vec pair_set(const double* channels) {
    double lanes[Ops::width];
    for (std::int32_t lane = 0; lane < Ops::width; ++lane) {
        lanes[lane] = channels[lane % 2];
    }
    return Ops::load(lanes);
}

// Running extremes of two vectors of interleaved pairs, in two sets so that
// neither waits for the other.
template <class Ops> struct PairExtremes {
    typename Ops::vec high0, low0, high1, low1;
    explicit PairExtremes(const Extremes& e)
        : high0(pair_set<Ops>(e.high)), low0(pair_set<Ops>(e.low)), high1(high0), low1(low0) {}
    void take(typename Ops::vec v0, typename Ops::vec v1) {
        high0 = Ops::max(v0, high0);
        low0 = Ops::min(v0, low0);
        high1 = Ops::max(v1, high1);
        low1 = Ops::min(v1, low1);
    }
    void fold_into(Extremes& e) const {
        fold_extremes<Ops>(high0, low0, e);
        fold_extremes<Ops>(high1, low1, e);
    }
};

// One value into channel `channel`'s extremes.
inline void take_extreme(Extremes& e, int channel, double v) {
    e.high[channel] = v > e.high[channel] ? v : e.high[channel];
    e.low[channel] = v < e.low[channel] ? v : e.low[channel];
}

// With a finite gain, gain * y + 0.5 is a number or an infinity, never NaN
// (y is finite at every supported rate), so the NaN step can be left out.
template <class Ops, bool maybe_nan>
void scale_frames_with(const double* y, std::int32_t frames, double gain, StereoFrame* out, Extremes& scaled) {
    using vec = typename Ops::vec;
    constexpr std::int32_t W = Ops::width;
    const vec g = Ops::set1(gain);
    const vec half = Ops::set1(0.5);
    const vec top = Ops::set1(static_cast<double>(largest_sample));
    const vec bottom = Ops::set1(static_cast<double>(smallest_sample));
    PairExtremes<Ops> extremes(scaled);
    const std::int32_t samples = 2 * frames;
    std::int32_t i = 0;
    for (; i + 2 * W <= samples; i += 2 * W) {
        const vec v0 = Ops::add(Ops::mul(g, Ops::load(y + i)), half);
        const vec v1 = Ops::add(Ops::mul(g, Ops::load(y + i + W)), half);
        extremes.take(v0, v1);
        vec z0 = v0;
        vec z1 = v1;
        if constexpr (maybe_nan) {
            z0 = Ops::zero_nan(z0);
            z1 = Ops::zero_nan(z1);
        }
        z0 = Ops::min(Ops::max(z0, bottom), top);
        z1 = Ops::min(Ops::max(z1, bottom), top);
        Ops::store_floor2(reinterpret_cast<unsigned char*>(out) + 2 * i, z0, z1);
    }
    extremes.fold_into(scaled);
    for (; i < samples; ++i) {
        const int channel = i % 2;
        const double v = (gain * y[i]) + 0.5;
        take_extreme(scaled, channel, v);
        std::int16_t& sample = channel == 0 ? out[i / 2].left : out[i / 2].right;
        sample = clipped_sample(rounded_sample(v));
    }
}

template <class Ops>
void scale_frames(const double* y, std::int32_t frames, double gain, StereoFrame* out, Extremes& scaled) {
    if (__builtin_isfinite(gain)) { // the compiler's test: no library inline in a per-ISA object
        scale_frames_with<Ops, false>(y, frames, gain, out, scaled);
    } else {
        scale_frames_with<Ops, true>(y, frames, gain, out, scaled);
    }
}

template <class Ops> void measure_frames(const double* y, std::int32_t frames, Extremes& e) {
    using vec = typename Ops::vec;
    constexpr std::int32_t W = Ops::width;
    PairExtremes<Ops> extremes(e);
    const std::int32_t samples = 2 * frames;
    std::int32_t i = 0;
    for (; i + 2 * W <= samples; i += 2 * W) {
        const vec v0 = Ops::load(y + i);
        const vec v1 = Ops::load(y + i + W);
        extremes.take(v0, v1);
    }
    extremes.fold_into(e);
    for (; i < samples; ++i) {
        const int channel = i % 2;
        take_extreme(e, channel, y[i]);
    }
}

// gain * y, the extremes of gain * y + 0.5 and the product in full-scale
// units, in the operations of the plain loop (scale_to_doubles).
template <class Ops>
void scale_doubles(const double* y, std::int32_t frames, double gain, double* out, Extremes& scaled) {
    using vec = typename Ops::vec;
    constexpr std::int32_t W = Ops::width;
    constexpr double inverse_full_scale = 1.0 / 32768.0; // exact
    const vec g = Ops::set1(gain);
    const vec half = Ops::set1(0.5);
    const vec unit = Ops::set1(inverse_full_scale);
    PairExtremes<Ops> extremes(scaled);
    const std::int32_t samples = 2 * frames;
    std::int32_t i = 0;
    for (; i + 2 * W <= samples; i += 2 * W) {
        const vec v0 = Ops::mul(g, Ops::load(y + i));
        const vec v1 = Ops::mul(g, Ops::load(y + i + W));
        const vec m0 = Ops::add(v0, half);
        const vec m1 = Ops::add(v1, half);
        extremes.take(m0, m1);
        Ops::store(out + i, Ops::mul(v0, unit));
        Ops::store(out + i + W, Ops::mul(v1, unit));
    }
    extremes.fold_into(scaled);
    for (; i < samples; ++i) {
        const int channel = i % 2;
        const double v = gain * y[i];
        const double meter = v + 0.5;
        take_extreme(scaled, channel, meter);
        out[i] = v * inverse_full_scale;
    }
}

// One value as a word of `shape`, the plain way: w = ((v * 32768) * step) +
// 0.5 into the extremes, NaN as 0, clipped, floored by truncation and a step
// down, shifted up.
inline std::int32_t plain_word(double v, const WordShape& shape, Extremes& e, int channel) {
    const double w = ((v * 32768.0) * shape.step) + 0.5;
    take_extreme(e, channel, w);
    double z = w == w ? w : 0.0;
    z = z < shape.bottom ? shape.bottom : z;
    z = z > shape.top ? shape.top : z;
    auto t = static_cast<std::int32_t>(z);
    t -= static_cast<double>(t) > z ? 1 : 0;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(t) << static_cast<unsigned>(shape.shift));
}

// Vectors of w = ((v * 32768) * step) + 0.5: their extremes, then NaN as 0,
// clipped to the word's range, for `Store` to floor and store two vectors at
// `at` (the value index).
template <class Ops, class Word, class Store>
void words_with(const double* v, std::int32_t frames, const WordShape& shape, Word* out, Extremes& e,
                const Store& store) {
    using vec = typename Ops::vec;
    constexpr std::int32_t W = Ops::width;
    const vec unit = Ops::set1(32768.0);
    const vec step = Ops::set1(shape.step);
    const vec half = Ops::set1(0.5);
    const vec bottom = Ops::set1(shape.bottom);
    const vec top = Ops::set1(shape.top);
    PairExtremes<Ops> extremes(e);
    const std::int32_t samples = 2 * frames;
    std::int32_t i = 0;
    for (; i + 2 * W <= samples; i += 2 * W) {
        const vec w0 = Ops::add(Ops::mul(Ops::mul(Ops::load(v + i), unit), step), half);
        const vec w1 = Ops::add(Ops::mul(Ops::mul(Ops::load(v + i + W), unit), step), half);
        extremes.take(w0, w1);
        const vec z0 = Ops::min(Ops::max(Ops::zero_nan(w0), bottom), top);
        const vec z1 = Ops::min(Ops::max(Ops::zero_nan(w1), bottom), top);
        store(out + i, z0, z1);
    }
    extremes.fold_into(e);
    for (; i < samples; ++i) {
        out[i] = static_cast<Word>(plain_word(v[i], shape, e, i % 2));
    }
}

template <class Ops>
void store_words(const double* v, std::int32_t frames, const WordShape& shape, std::int32_t* out, Extremes& e) {
    const std::int32_t shift = shape.shift;
    words_with<Ops>(v, frames, shape, out, e, [shift](std::int32_t* at, typename Ops::vec a, typename Ops::vec b) {
        Ops::store_floor_words(at, a, shift);
        Ops::store_floor_words(at + Ops::width, b, shift);
    });
}

template <class Ops>
void store_words16(const double* v, std::int32_t frames, const WordShape& shape, std::int16_t* out, Extremes& e) {
    words_with<Ops>(v, frames, shape, out, e, [](std::int16_t* at, typename Ops::vec a, typename Ops::vec b) {
        Ops::store_floor2(reinterpret_cast<unsigned char*>(at), a, b);
    });
}

// Each value rounded to float and stored; the largest magnitude of the
// stored floats per channel, in two running maxima.
template <class Ops> void store_floats(const double* v, std::int32_t frames, float* out, double* peak) {
    using vec = typename Ops::vec;
    constexpr std::int32_t W = Ops::width;
    vec high0 = pair_set<Ops>(peak);
    vec high1 = high0;
    const std::int32_t samples = 2 * frames;
    std::int32_t i = 0;
    for (; i + 2 * W <= samples; i += 2 * W) {
        high0 = Ops::max(Ops::abs(Ops::store_float(out + i, Ops::load(v + i))), high0);
        high1 = Ops::max(Ops::abs(Ops::store_float(out + i + W, Ops::load(v + i + W))), high1);
    }
    double h0[W];
    double h1[W];
    Ops::store(h0, high0);
    Ops::store(h1, high1);
    for (std::int32_t lane = 0; lane < W; ++lane) {
        const int channel = lane % 2;
        peak[channel] = h0[lane] > peak[channel] ? h0[lane] : peak[channel];
        peak[channel] = h1[lane] > peak[channel] ? h1[lane] : peak[channel];
    }
    for (; i < samples; ++i) {
        out[i] = static_cast<float>(v[i]);
        const double m = __builtin_fabs(static_cast<double>(out[i]));
        peak[i % 2] = m > peak[i % 2] ? m : peak[i % 2];
    }
}

template <class Ops> constexpr TiltKernels kernels_of(const char* name, const ExactKernels& exact) {
    return TiltKernels{name,
                       &exact,
                       run_chunks<Ops>,
                       scale_frames<Ops>,
                       measure_frames<Ops>,
                       run_double_chunks<Ops>,
                       scale_doubles<Ops>,
                       store_words<Ops>,
                       store_words16<Ops>,
                       store_floats<Ops>};
}

} // namespace
