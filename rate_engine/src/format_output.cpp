#include "format_output.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "ratemill/ratemill.h"
#include "tpdf_dither.h"
#include "wave_io.h"

namespace {

// Full scale of the float formats in 16-bit units.
constexpr double full_scale = 32768.0;

// floor(x) for |x| < 2^31 as the truncation toward zero, less one where that
// rose above x: exact, and a loop of it vectorises where the library's floor
// does not.
std::int32_t floor_to_int(double x) {
    const auto t = static_cast<std::int32_t>(x);
    return static_cast<double>(t) > x ? t - 1 : t;
}

// The largest |value| of each channel into peak[channel]: a maximum, so in
// any order; NaN never raises it. Four frames' worth of separate maxima keep
// the comparisons from waiting on each other.
void meter_channels(const double* values, std::size_t count, std::size_t C, double* peak) {
    constexpr std::size_t frames_apart = 4;
    const std::size_t lanes = frames_apart * C;
    double lane[frames_apart * max_channels] = {};
    std::size_t n = 0;
    for (; n + lanes <= count; n += lanes) {
        for (std::size_t j = 0; j < lanes; ++j) {
            const double a = std::fabs(values[n + j]);
            lane[j] = a > lane[j] ? a : lane[j];
        }
    }
    for (std::size_t j = 0; n + j < count; ++j) {
        const double a = std::fabs(values[n + j]);
        lane[j] = a > lane[j] ? a : lane[j];
    }
    for (std::size_t j = 0; j < lanes; ++j) {
        peak[j % C] = lane[j] > peak[j % C] ? lane[j] : peak[j % C];
    }
}

template <class T> void put(unsigned char* bytes, std::size_t n, T value) {
    std::memcpy(bytes + n * sizeof(T), &value, sizeof(T));
}

} // namespace

void render_format_sums(const FormatOutput& output, double* sums, std::int64_t first, std::int32_t frames, double* peak,
                        std::int64_t& clipped, const FormatScratch& scratch, unsigned char* bytes) {
    const auto C = static_cast<std::size_t>(output.channels);
    const std::size_t count = C * static_cast<std::size_t>(frames);
    const double gain = output.gain;
    for (std::size_t n = 0; n < count; ++n) {
        sums[n] = sums[n] * gain;
    }
    meter_channels(sums, count, C, peak);
    switch (output.format) {
    case RATEMILL_DOUBLE:
        for (std::size_t n = 0; n < count; ++n) {
            put(bytes, n, sums[n] / full_scale);
        }
        return;
    case RATEMILL_FLOAT32:
        for (std::size_t n = 0; n < count; ++n) {
            put(bytes, n, static_cast<float>(sums[n] / full_scale));
        }
        return;
    default:
        break;
    }
    const std::int32_t bits = output.word_bits;
    const double scale = std::ldexp(1.0, bits - 16);     // one 16-bit unit in LSBs of the word
    const double high = std::ldexp(1.0, bits - 1) - 1.0; // the word's range, in its LSBs
    const double low = -std::ldexp(1.0, bits - 1);
    for (std::size_t n = 0; n < count; ++n) {
        sums[n] = sums[n] * scale;
    }
    if (output.dithered) {
        double* dither = scratch.dither;
        fill_tpdf_dither(output.seed, first, frames, output.channels, dither);
        for (std::size_t n = 0; n < count; ++n) {
            sums[n] = sums[n] + dither[n];
        }
    }
    // Then clipped, NaN as 0, floor(v + 0.5): plain loops, each one vectorised.
    // A value clips only where its |value| * scale plus the dither (below 1)
    // passes the word's range, which the peaks bound; most periods skip the count.
    std::int64_t clips = 0;
    double most = 0.0;
    for (std::size_t channel = 0; channel < C; ++channel) {
        most = peak[channel] > most ? peak[channel] : most;
    }
    if (most * scale + 1.0 > high) {
        for (std::size_t n = 0; n < count; ++n) {
            clips += static_cast<std::int64_t>(sums[n] > high) + static_cast<std::int64_t>(sums[n] < low);
        }
    }
    for (std::size_t n = 0; n < count; ++n) {
        double v = sums[n];
        v = v > high ? high : v;
        v = v < low ? low : v;
        sums[n] = v == v ? v : 0.0;
    }
    std::int32_t* words = scratch.words;
    for (std::size_t n = 0; n < count; ++n) {
        words[n] = floor_to_int(sums[n] + 0.5);
    }
    if (output.format == RATEMILL_INT16) {
        for (std::size_t n = 0; n < count; ++n) {
            put(bytes, n, static_cast<std::int16_t>(words[n]));
        }
    } else {
        const int shift = 32 - bits;
        for (std::size_t n = 0; n < count; ++n) {
            words[n] = static_cast<std::int32_t>(static_cast<std::uint32_t>(words[n]) << shift);
        }
        std::memcpy(bytes, words, count * sizeof(std::int32_t));
    }
    clipped += clips;
}
