#include "format_output.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>

#include "ratemill/ratemill.h"
#include "tpdf_dither.h"
#include "wave_io.h"

// A period's sums go through the stage a stretch at a time, each stretch
// short enough to stay in the first-level cache between its loops: the gain
// and the peaks, then the output format. Each loop runs over the whole
// stretch, so the compiler vectorises it; every value is computed exactly as
// one sample at a time would give it (the same operations in the same order
// on each sample), and the peaks are maxima and the clips a count, which no
// grouping changes.

namespace {

// 1 / full scale of the float formats in 16-bit units: a power of two, so
// multiplying by it is the exact division by 32768.
constexpr double from_units = 1.0 / 32768.0;

// Frames metered side by side: their samples are the lanes of the peaks, so
// the comparisons do not wait on each other.
constexpr int frames_together = 4;

// Frames of a stretch.
constexpr int stretch_frames = 256;

// floor(x) for |x| < 2^31 as the truncation toward zero, less one where that
// rose above x: exact, and a loop of it vectorises where the library's floor
// does not.
std::int32_t floor_to_int(double x) {
    const auto t = static_cast<std::int32_t>(x);
    return static_cast<double>(t) > x ? t - 1 : t;
}

template <class T> void put(unsigned char* bytes, std::size_t n, T value) {
    std::memcpy(bytes + n * sizeof(T), &value, sizeof(T));
}

// An integer word's range and its LSB, in 16-bit units' terms.
struct WordRange {
    double scale; // one 16-bit unit in LSBs of the word
    double high;  // the word's range, in its LSBs
    double low;
    int shift; // from the word's LSB to its container's
};

// The output formats, each its own loop.
enum class Out { int16, int24, int32, float32, float64 };

constexpr bool is_float(Out out) {
    return out == Out::float32 || out == Out::float64;
}

// Rounded words into three bytes each, low first, at the top of 24 bits:
// each word's four low bytes stored, the fourth then overwritten by the next
// sample's store; the last sample's three bytes stored alone.
void put_int24(const std::int32_t* words, std::size_t count, int shift, unsigned char* bytes) {
    if (count == 0) {
        return;
    }
    for (std::size_t n = 0; n + 1 < count; ++n) {
        const std::uint32_t s = static_cast<std::uint32_t>(words[n]) << shift;
        std::memcpy(bytes + 3 * n, &s, 4);
    }
    const std::uint32_t s = static_cast<std::uint32_t>(words[count - 1]) << shift;
    unsigned char* at = bytes + 3 * (count - 1);
    at[0] = static_cast<unsigned char>(s);
    at[1] = static_cast<unsigned char>(s >> 8);
    at[2] = static_cast<unsigned char>(s >> 16);
}

// Bytes of one sample of each output format.
template <Out O>
constexpr std::size_t out_bytes = O == Out::int16 ? 2 : (O == Out::int24 ? 3 : (O == Out::float64 ? 8 : 4));

// `count` sums times the gain, in place, each metered into lane[j] (channel
// j % C) of `lanes` (a multiple of C): whole groups of the lanes, then the
// frames after the last group (fewer lanes, the same channels). The lanes'
// count is left to the loop, which vectorises it as it does not a fixed
// short one.
void gain_and_meter(double* values, std::size_t count, double gain, std::size_t lanes, double* lane) {
    for (std::size_t n = 0; n < count; ++n) {
        values[n] = values[n] * gain;
    }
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
}

// `count` values after gain into a float output's bytes, divided by 32768.
template <Out O> void put_floats(const double* values, std::size_t count, unsigned char* bytes) {
    for (std::size_t n = 0; n < count; ++n) {
        if constexpr (O == Out::float64) {
            put(bytes, n, values[n] * from_units);
        } else {
            put(bytes, n, static_cast<float>(values[n] * from_units));
        }
    }
}

// `count` values after gain (overwritten) into an integer output's words:
// scaled to the word's LSB, dithered where D, counted where it passes the
// word's range, clipped, NaN as 0 and rounded as floor(v + 0.5). `most`
// bounds every |value|: a value clips only where most * scale plus the dither
// (below 1) passes the range, so most stretches skip the count. Each step is
// its own loop, since the compiler vectorises each alone but not all in one.
template <bool D>
void round_words(double* values, const double* dither, std::size_t count, double most, const WordRange& word,
                 std::int64_t& clipped, std::int32_t* words) {
    // The word's range in locals: the values' stores cannot change them.
    const double scale = word.scale;
    const double high = word.high;
    const double low = word.low;
    for (std::size_t n = 0; n < count; ++n) {
        values[n] = values[n] * scale;
    }
    if constexpr (D) {
        for (std::size_t n = 0; n < count; ++n) {
            values[n] = values[n] + dither[n];
        }
    }
    if (most * scale + 1.0 > high) {
        for (std::size_t n = 0; n < count; ++n) {
            clipped += static_cast<std::int64_t>(values[n] > high) + static_cast<std::int64_t>(values[n] < low);
        }
    }
    for (std::size_t n = 0; n < count; ++n) {
        double v = values[n];
        v = v > high ? high : v;
        v = v < low ? low : v;
        values[n] = v == v ? v : 0.0; // NaN
    }
    for (std::size_t n = 0; n < count; ++n) {
        words[n] = floor_to_int(values[n] + 0.5);
    }
}

// Rounded words at the top of their container.
template <Out O> void put_words(const std::int32_t* words, std::size_t count, int shift, unsigned char* bytes) {
    if constexpr (O == Out::int16) {
        for (std::size_t n = 0; n < count; ++n) {
            put(bytes, n, static_cast<std::int16_t>(words[n]));
        }
    } else if constexpr (O == Out::int24) {
        put_int24(words, count, shift, bytes);
    } else {
        for (std::size_t n = 0; n < count; ++n) {
            put(bytes, n, static_cast<std::int32_t>(static_cast<std::uint32_t>(words[n]) << shift));
        }
    }
}

// render_format_sums for C channels, output O, dither D.
template <int C, Out O, bool D>
void render_sums(const FormatOutput& output, double* sums, std::int64_t first, std::int32_t frames, double* peak,
                 std::int64_t& clipped, const FormatScratch& scratch, unsigned char* bytes) {
    WordRange word{};
    if constexpr (!is_float(O)) {
        const std::int32_t bits = output.word_bits;
        const int container = O == Out::int16 ? 16 : (O == Out::int24 ? 24 : 32);
        word = WordRange{std::ldexp(1.0, bits - 16), std::ldexp(1.0, bits - 1) - 1.0, -std::ldexp(1.0, bits - 1),
                         container - bits};
    }
    if constexpr (D) {
        fill_tpdf_dither(output.seed, first, frames, C, scratch.dither);
    }
    constexpr std::size_t lanes = static_cast<std::size_t>(C) * frames_together;
    constexpr std::size_t stretch = static_cast<std::size_t>(C) * stretch_frames;
    double lane[lanes] = {};
    std::int32_t words[is_float(O) ? 1 : stretch];
    const std::size_t count = static_cast<std::size_t>(C) * static_cast<std::size_t>(frames);
    for (std::size_t n = 0; n < count; n += stretch) {
        const std::size_t part = count - n < stretch ? count - n : stretch;
        gain_and_meter(sums + n, part, output.gain, lanes, lane);
        double most = 0.0; // the largest |value| so far, at least this stretch's
        for (const double a : lane) {
            most = a > most ? a : most;
        }
        unsigned char* at = bytes + n * out_bytes<O>;
        if constexpr (is_float(O)) {
            put_floats<O>(sums + n, part, at);
        } else {
            round_words<D>(sums + n, D ? scratch.dither + n : nullptr, part, most, word, clipped, words);
            put_words<O>(words, part, word.shift, at);
        }
    }
    for (std::size_t j = 0; j < lanes; ++j) {
        peak[j % C] = lane[j] > peak[j % C] ? lane[j] : peak[j % C];
    }
}

using RenderSums = void (*)(const FormatOutput&, double*, std::int64_t, std::int32_t, double*, std::int64_t&,
                            const FormatScratch&, unsigned char*);

// The output stages of one format and dither, for 1 .. max_channels channels.
template <Out O, bool D, std::size_t... I>
constexpr std::array<RenderSums, max_channels> stages_by_count(std::index_sequence<I...> /*counts*/) {
    return {&render_sums<static_cast<int>(I) + 1, O, D>...};
}

template <Out O, bool D>
constexpr std::array<RenderSums, max_channels> stages = stages_by_count<O, D>(std::make_index_sequence<max_channels>());

Out out_of(std::int32_t format) {
    switch (format) {
    case RATEMILL_INT16:
        return Out::int16;
    case RATEMILL_INT24:
        return Out::int24;
    case RATEMILL_INT32:
        return Out::int32;
    case RATEMILL_FLOAT32:
        return Out::float32;
    default:
        return Out::float64;
    }
}

RenderSums stage_of(const FormatOutput& output) {
    const auto c = static_cast<std::size_t>(output.channels - 1);
    const bool d = output.dithered;
    switch (out_of(output.format)) {
    case Out::int16:
        return d ? stages<Out::int16, true>[c] : stages<Out::int16, false>[c];
    case Out::int24:
        return d ? stages<Out::int24, true>[c] : stages<Out::int24, false>[c];
    case Out::int32:
        return d ? stages<Out::int32, true>[c] : stages<Out::int32, false>[c];
    case Out::float32:
        return stages<Out::float32, false>[c];
    default:
        return stages<Out::float64, false>[c];
    }
}

} // namespace

void render_format_sums(const FormatOutput& output, double* sums, std::int64_t first, std::int32_t frames, double* peak,
                        std::int64_t& clipped, const FormatScratch& scratch, unsigned char* bytes) {
    stage_of(output)(output, sums, first, frames, peak, clipped, scratch, bytes);
}
