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
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the values' count and their channels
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

// An integer word's range and its LSB, in 16-bit units' terms.
struct WordRange {
    double scale; // one 16-bit unit in LSBs of the word
    double high;  // the word's range, in its LSBs
    double low;
};

// Values beyond the word's range. A value clips only where its |value| *
// scale plus the dither (below 1) passes the range, which the peaks bound, so
// most periods skip the count.
std::int64_t clip_count(const double* values, std::size_t count, double most, const WordRange& word) {
    std::int64_t clips = 0;
    if (most * word.scale + 1.0 > word.high) {
        for (std::size_t n = 0; n < count; ++n) {
            clips += static_cast<std::int64_t>(values[n] > word.high) + static_cast<std::int64_t>(values[n] < word.low);
        }
    }
    return clips;
}

// The rounded words into the output's bytes: int16 as they are, int32 and
// int24 at the top of their container (int24's three bytes low first).
void put_words(const FormatOutput& output, std::int32_t* words, std::size_t count, unsigned char* bytes) {
    if (output.format == RATEMILL_INT16) {
        for (std::size_t n = 0; n < count; ++n) {
            put(bytes, n, static_cast<std::int16_t>(words[n]));
        }
        return;
    }
    if (output.format == RATEMILL_INT24) {
        const int shift = 24 - output.word_bits;
        for (std::size_t n = 0; n < count; ++n) {
            const std::uint32_t sample = static_cast<std::uint32_t>(words[n]) << shift;
            bytes[3 * n] = static_cast<unsigned char>(sample);
            bytes[3 * n + 1] = static_cast<unsigned char>(sample >> 8);
            bytes[3 * n + 2] = static_cast<unsigned char>(sample >> 16);
        }
        return;
    }
    const int shift = 32 - output.word_bits;
    for (std::size_t n = 0; n < count; ++n) {
        words[n] = static_cast<std::int32_t>(static_cast<std::uint32_t>(words[n]) << shift);
    }
    std::memcpy(bytes, words, count * sizeof(std::int32_t));
}

// render_format_sums for an integer output, on values after gain.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the period's first frame and its frames, as the header names
// them
void render_integers(const FormatOutput& output, double* values, std::int64_t first, std::int32_t frames, double most,
                     std::int64_t& clipped, const FormatScratch& scratch, unsigned char* bytes) {
    const std::size_t count = static_cast<std::size_t>(output.channels) * static_cast<std::size_t>(frames);
    const std::int32_t bits = output.word_bits;
    const WordRange word{std::ldexp(1.0, bits - 16), std::ldexp(1.0, bits - 1) - 1.0, -std::ldexp(1.0, bits - 1)};
    for (std::size_t n = 0; n < count; ++n) {
        values[n] = values[n] * word.scale;
    }
    if (output.dithered) {
        double* dither = scratch.dither;
        fill_tpdf_dither(output.seed, first, frames, output.channels, dither);
        for (std::size_t n = 0; n < count; ++n) {
            values[n] = values[n] + dither[n];
        }
    }
    clipped += clip_count(values, count, most, word);
    // Clipped, NaN as 0, floor(v + 0.5): plain loops, each one vectorised.
    for (std::size_t n = 0; n < count; ++n) {
        double v = values[n];
        v = v > word.high ? word.high : v;
        v = v < word.low ? word.low : v;
        values[n] = v == v ? v : 0.0;
    }
    std::int32_t* words = scratch.words;
    for (std::size_t n = 0; n < count; ++n) {
        words[n] = floor_to_int(values[n] + 0.5);
    }
    put_words(output, words, count, bytes);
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
    if (output.format == RATEMILL_DOUBLE) {
        for (std::size_t n = 0; n < count; ++n) {
            put(bytes, n, sums[n] / full_scale);
        }
    } else if (output.format == RATEMILL_FLOAT32) {
        for (std::size_t n = 0; n < count; ++n) {
            put(bytes, n, static_cast<float>(sums[n] / full_scale));
        }
    } else {
        double most = 0.0;
        for (std::size_t channel = 0; channel < C; ++channel) {
            most = peak[channel] > most ? peak[channel] : most;
        }
        render_integers(output, sums, first, frames, most, clipped, scratch, bytes);
    }
}
