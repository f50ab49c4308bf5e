// The converter's sample formats, channel counts and dither through its C
// interface: 16-bit values give the int16 path's bytes in every input format
// and on every vector path, each channel is filtered on its own, the word
// lengths and the dither rule, and the dither's bytes for every thread count
// and chunking.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "converter.h"
#include "format_output.h"
#include "ratemill/ratemill.h"
#include "tpdf_dither.h"

namespace {

using Bytes = std::vector<unsigned char>;

template <class... Parts> std::string words(const Parts&... parts) {
    std::ostringstream line;
    (line << ... << parts);
    return line.str();
}

std::size_t sample_size(std::int32_t format) {
    return format == RATEMILL_INT16 ? 2 : (format == RATEMILL_INT24 ? 3 : (format == RATEMILL_DOUBLE ? 8 : 4));
}

// 16-bit noise, `channels` interleaved, each channel with its own level.
std::vector<std::int16_t> noise16(std::int64_t frames, int channels, std::uint32_t seed) {
    std::vector<std::int16_t> out(static_cast<std::size_t>(frames * channels));
    std::uint32_t state = seed;
    for (std::size_t n = 0; n < out.size(); ++n) {
        state = state * 1664525u + 1013904223u;
        const int shift = static_cast<int>(n % static_cast<std::size_t>(channels)) % 3; // quieter channels
        out[n] = static_cast<std::int16_t>((static_cast<int>(state >> 16) - 32768) >> shift);
    }
    return out;
}

template <class T> Bytes bytes_of(const std::vector<T>& values) {
    Bytes out(values.size() * sizeof(T));
    std::memcpy(out.data(), values.data(), out.size());
    return out;
}

// int32 samples as int24 ones: each one's top three bytes, low first.
Bytes top_bytes(const Bytes& int32_samples) {
    Bytes out;
    for (std::size_t at = 0; at < int32_samples.size(); at += 4) {
        out.insert(out.end(), int32_samples.begin() + static_cast<std::ptrdiff_t>(at + 1),
                   int32_samples.begin() + static_cast<std::ptrdiff_t>(at + 4));
    }
    return out;
}

// 16-bit values in `format`: exact in every one (int32 and int24 with the low bits zero).
Bytes as_format(const std::vector<std::int16_t>& values, std::int32_t format) {
    switch (format) {
    case RATEMILL_INT32: {
        std::vector<std::int32_t> out;
        for (const std::int16_t v : values) {
            out.push_back(static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << 16));
        }
        return bytes_of(out);
    }
    case RATEMILL_INT24:
        return top_bytes(as_format(values, RATEMILL_INT32));
    case RATEMILL_FLOAT32: {
        std::vector<float> out;
        for (const std::int16_t v : values) {
            out.push_back(static_cast<float>(v) / 32768.0f);
        }
        return bytes_of(out);
    }
    case RATEMILL_DOUBLE: {
        std::vector<double> out;
        for (const std::int16_t v : values) {
            out.push_back(v / 32768.0);
        }
        return bytes_of(out);
    }
    default:
        return bytes_of(values);
    }
}

struct Stream {
    std::int32_t input_rate = 48000;
    std::int32_t output_rate = 44100;
    ratemill_options options = ratemill_default_options();
};

std::size_t in_frame(const Stream& s) {
    return sample_size(s.options.input_format) * static_cast<std::size_t>(s.options.channels);
}

std::size_t out_frame(const Stream& s) {
    return sample_size(s.options.output_format) * static_cast<std::size_t>(s.options.channels);
}

Bytes oneshot(const Stream& s, const Bytes& in) {
    const auto frames = static_cast<std::int64_t>(in.size() / in_frame(s));
    const std::int64_t expected = ratemill_output_frames(s.input_rate, s.output_rate, frames);
    Bytes out(static_cast<std::size_t>(expected) * out_frame(s));
    std::int64_t made = -1;
    EXPECT_EQ(ratemill_oneshot(s.input_rate, s.output_rate, &s.options, in.data(), frames, out.data(), expected, &made),
              RATEMILL_OK);
    EXPECT_EQ(made, expected);
    return out;
}

// The stream through a converter on `path`, cut into random calls (`seed`),
// or, when `in_place`, each call filling ratemill_input_buffer's whole place.
Bytes streamed(const Stream& s, const Bytes& in, const FastKernels& path, std::uint32_t seed, bool in_place) {
    ratemill_converter* c = nullptr;
    EXPECT_EQ(create_converter(s.input_rate, s.output_rate, &s.options, path, &c), RATEMILL_OK);
    if (c == nullptr) {
        return {};
    }
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::int64_t> size(1, 9000);
    const std::size_t inf = in_frame(s);
    const std::size_t outf = out_frame(s);
    const auto frames = static_cast<std::int64_t>(in.size() / inf);
    Bytes out;
    Bytes buffer;
    std::int64_t taken = 0;
    for (bool ended = false; !ended;) {
        const void* at = nullptr;
        std::int64_t offer = 0;
        if (taken < frames) {
            offer = std::min(size(random), frames - taken);
            at = in.data() + static_cast<std::size_t>(taken) * inf;
            if (in_place) {
                void* place = nullptr;
                std::int64_t fits = 0;
                EXPECT_EQ(ratemill_input_buffer(c, &place, &fits), RATEMILL_OK);
                offer = std::min(frames - taken, fits); // the whole place, up to its last frame
                std::memcpy(place, at, static_cast<std::size_t>(offer) * inf);
                at = place;
            }
        }
        const std::int64_t room = size(random);
        buffer.resize(static_cast<std::size_t>(room) * outf);
        std::int64_t used = 0;
        std::int64_t made = 0;
        EXPECT_EQ(ratemill_process(c, at, offer, &used, buffer.data(), room, &made), RATEMILL_OK);
        taken += used;
        out.insert(out.end(), buffer.begin(),
                   buffer.begin() + static_cast<std::ptrdiff_t>(made) * static_cast<std::ptrdiff_t>(outf));
        ended = at == nullptr && made == 0;
        if (at != nullptr && used == 0 && made == 0) {
            ADD_FAILURE() << "a call with input and room did nothing";
            break;
        }
    }
    ratemill_delete(c);
    return out;
}

// One channel of interleaved frames.
Bytes channel_of(const Bytes& frames, std::size_t sample, int channels, int channel) {
    Bytes out;
    const std::size_t frame = sample * static_cast<std::size_t>(channels);
    for (std::size_t at = static_cast<std::size_t>(channel) * sample; at < frames.size(); at += frame) {
        out.insert(out.end(), frames.begin() + static_cast<std::ptrdiff_t>(at),
                   frames.begin() + static_cast<std::ptrdiff_t>(at + sample));
    }
    return out;
}

const char* format_name(std::int32_t format) {
    constexpr const char* names[] = {"int16", "double", "int32", "float32", "int24"};
    return names[format];
}

// A source of 16-bit values gives at an int16 output exactly the bytes of
// the int16 source, in every input format, on every vector path, with and
// without threads and in any chunking; with dither on, the same dithered bytes.
TEST(RateFormats, SixteenBitValuesGiveTheInt16BytesInEveryFormat) {
    const std::vector<std::int16_t> values = noise16(70001, 2, 3);
    const ConversionPathList paths = supported_conversion_paths();
    for (const std::int32_t dither : {RATEMILL_DITHER_OFF, RATEMILL_DITHER_ON}) {
        Stream base;
        base.options.dither = dither;
        base.options.gain = 1.25; // some sums clip
        const Bytes expected = oneshot(base, bytes_of(values));
        for (const std::int32_t format :
             {RATEMILL_INT16, RATEMILL_INT32, RATEMILL_INT24, RATEMILL_FLOAT32, RATEMILL_DOUBLE}) {
            Stream s = base;
            s.options.input_format = format;
            s.options.source_bits = 16;
            const Bytes in = as_format(values, format);
            for (std::int32_t n = 0; n < paths.count; ++n) {
                for (const std::int32_t threads : {1, 3}) {
                    SCOPED_TRACE(
                        words(format_name(format), " dither ", dither, " ", paths.paths[n]->name, " j", threads));
                    s.options.threads = threads;
                    EXPECT_TRUE(streamed(s, in, *paths.paths[n], 11u + static_cast<std::uint32_t>(n), n % 2 == 1) ==
                                expected);
                }
            }
        }
    }
}

// Packed 24-bit samples are the int32 ones at the top of the word: an int24
// input gives the bytes of the same samples as int32, and an int24 output of
// 24 or 20 bits is the top three bytes of the int32 output of that word
// length, with and without dither, some clipped, on every path, with and
// without threads and in any chunking (odd call sizes split no sample, since
// a frame is 3 * C bytes). The fast kernels' int16 stereo input to int24 is
// the int32 output's top bytes too.
TEST(RateFormats, Int24SamplesAreTheInt32SamplesAtTheTop) {
    const ConversionPathList paths = supported_conversion_paths();
    for (const int channels : {1, 2, 6}) {
        const std::int64_t frames = 50001;
        std::vector<std::int32_t> wide;
        std::uint32_t state = 17u + static_cast<std::uint32_t>(channels);
        for (std::int64_t n = 0; n < frames * channels; ++n) {
            state = state * 1664525u + 1013904223u;
            wide.push_back(static_cast<std::int32_t>(state & 0xFFFFFF00u));
        }
        wide[1] = INT32_MIN;         // the lowest 24-bit sample
        wide[2] = INT32_MAX & ~0xFF; // the highest
        const Bytes in32 = bytes_of(wide);
        const Bytes in24 = top_bytes(in32);
        for (const std::int32_t bits : {24, 20}) {
            for (const std::int32_t dither : {RATEMILL_DITHER_OFF, RATEMILL_DITHER_AUTO}) {
                Stream int32_run;
                int32_run.options.channels = channels;
                int32_run.options.gain = 1.5; // some clip
                int32_run.options.input_format = RATEMILL_INT32;
                int32_run.options.source_bits = 32;
                int32_run.options.output_format = RATEMILL_INT32;
                int32_run.options.output_bits = bits;
                int32_run.options.dither = dither;
                const Bytes expected = top_bytes(oneshot(int32_run, in32));
                Stream s = int32_run;
                s.options.input_format = RATEMILL_INT24;
                s.options.output_format = RATEMILL_INT24;
                s.options.output_bits = bits == 24 ? 0 : bits; // 0: the whole 24 bits
                EXPECT_TRUE(oneshot(s, in24) == expected) << channels << " channels, " << bits << " bits, one shot";
                for (std::int32_t n = 0; n < paths.count; ++n) {
                    for (const std::int32_t threads : {1, 3}) {
                        SCOPED_TRACE(words(channels, " channels, ", bits, " bits, dither ", dither, " ",
                                           paths.paths[n]->name, " j", threads));
                        s.options.threads = threads;
                        const auto seed = static_cast<std::uint32_t>(n * 7 + threads + channels);
                        EXPECT_TRUE(streamed(s, in24, *paths.paths[n], seed, (n + threads) % 2 == 0) == expected);
                    }
                }
            }
        }
    }
    const std::vector<std::int16_t> pairs = noise16(40000, 2, 23);
    Stream fast;
    fast.options.gain = 1.5;
    fast.options.output_format = RATEMILL_INT32;
    fast.options.output_bits = 20;
    fast.options.dither = RATEMILL_DITHER_ON;
    const Bytes expected = top_bytes(oneshot(fast, bytes_of(pairs)));
    fast.options.output_format = RATEMILL_INT24;
    for (std::int32_t n = 0; n < paths.count; ++n) {
        SCOPED_TRACE(words("int16 stereo to int24 on ", paths.paths[n]->name));
        EXPECT_TRUE(streamed(fast, bytes_of(pairs), *paths.paths[n], 3u + static_cast<std::uint32_t>(n), n % 2 == 1) ==
                    expected);
    }
}

// The blocks of the general sums, on every vector path, give the bytes of the
// int16 stereo kernels for the same 16-bit values: pairs whose blocks have one
// period of columns or several, columns without taps (2N < L), a long source
// span per block, a filter whose weights are stored once, and a pair whose
// tile is too large for blocks (frame by frame). Each channel of a run of 1 to 8 channels (every row shape the paths
// have) is compared with a stereo run of that channel twice over; channel ch
// holds the same samples whatever the count.
TEST(RateFormats, BlocksGiveTheInt16KernelsBytesOnEveryPath) {
    struct Case {
        std::int32_t input_rate;
        std::int32_t output_rate;
        std::int32_t half_order; // 0: the precision's
        std::int32_t precision;
        bool on_blocks;
        std::int64_t frames;
    };
    const Case cases[] = {
        {48000, 44100, 0, 1, true, 30011},     // L = 147: one period of columns
        {48000, 44100, 0, 0, true, 150001},    // past the ring's end, in calls that cross it
        {32000, 48000, 0, 0, true, 30011},     // L = 3: eleven periods of columns
        {48000, 44100, 50, 1, true, 30011},    // 2N < L: some columns sum no tap
        {192000, 44100, 0, 0, true, 30011},    // M = 640 source frames between lanes
        {96000, 48000, 24000, 1, false, 1201}, // L = 1 and a long filter: the tile would pass its bound
        {44100, 48000, 7, 1, true, 30011},     // a very short filter
        {48000, 44100, 60000, 1, true, 30011}, // weights too many for a path's copies: each stored once
    };
    constexpr int most_channels = 8;
    const ConversionPathList paths = supported_conversion_paths();
    for (const Case& row : cases) {
        const std::int64_t frames = row.frames;
        const std::vector<std::int16_t> all_channels = noise16(frames, most_channels, 7u);
        Stream stereo;
        stereo.input_rate = row.input_rate;
        stereo.output_rate = row.output_rate;
        stereo.options.precision = row.precision;
        stereo.options.half_order = row.half_order;
        for (std::int32_t n = 0; n < paths.count; ++n) {
            std::vector<Bytes> expected;
            for (int ch = 0; ch < most_channels; ++ch) {
                std::vector<std::int16_t> twice;
                for (std::int64_t f = 0; f < frames; ++f) {
                    twice.push_back(all_channels[static_cast<std::size_t>(f * most_channels + ch)]);
                    twice.push_back(twice.back());
                }
                expected.push_back(channel_of(streamed(stereo, bytes_of(twice), *paths.paths[n], 5u, false), 2, 2, 0));
            }
            for (int channels = 1; channels <= most_channels; ++channels) {
                SCOPED_TRACE(words(row.input_rate, " -> ", row.output_rate, " N ", row.half_order, " ", channels,
                                   " channels ", paths.paths[n]->name));
                std::vector<std::int16_t> values;
                for (std::int64_t f = 0; f < frames; ++f) {
                    const auto frame = all_channels.begin() + static_cast<std::ptrdiff_t>(f * most_channels);
                    values.insert(values.end(), frame, frame + channels);
                }
                Stream s = stereo;
                s.options.channels = channels;
                s.options.input_format = RATEMILL_INT32;
                s.options.source_bits = 16;
                ratemill_converter* c = nullptr;
                ASSERT_EQ(create_converter(s.input_rate, s.output_rate, &s.options, *paths.paths[n], &c), RATEMILL_OK);
                EXPECT_EQ(c->format.kernels != nullptr, row.on_blocks);
                ratemill_delete(c);
                s.options.threads = 1 + (n + channels) % 2 * 2;
                const Bytes all = streamed(s, as_format(values, RATEMILL_INT32), *paths.paths[n],
                                           17u + static_cast<std::uint32_t>(n + channels), (n + channels) % 2 == 0);
                for (int ch = 0; ch < channels; ++ch) {
                    EXPECT_TRUE(channel_of(all, 2, channels, ch) == expected[static_cast<std::size_t>(ch)])
                        << "channel " << ch;
                }
            }
        }
    }
}

// The output stage of whole periods meters every sample of its channel,
// whichever place of the period it has (the peak at each place in turn, the
// period's length not a multiple of the frames metered together, periods
// longer than the stretch the stage takes at a time), and counts every value
// that clips, dither included, even where it clips by less than one LSB and
// only late in the period.
TEST(RateFormats, TheOutputStageMetersEverySampleAndCountsEveryClip) {
    for (const int channels : {1, 3, 8}) {
        for (const std::int32_t frames : {1, 5, 37, 601}) {
            const auto count = static_cast<std::size_t>(channels * frames);
            for (std::size_t at = 0; at < count; ++at) {
                std::vector<double> sums(count);
                for (std::size_t n = 0; n < count; ++n) {
                    sums[n] = 0.25 * static_cast<double>(n % 7) - 1.0;
                }
                sums[at] = -1000.0 - static_cast<double>(at);
                std::vector<double> expected(static_cast<std::size_t>(channels), 0.0);
                for (std::size_t n = 0; n < count; ++n) {
                    double& p = expected[n % static_cast<std::size_t>(channels)];
                    p = std::max(p, std::fabs(2.0 * sums[n]));
                }
                const FormatOutput output{RATEMILL_DOUBLE, channels, 0, false, 0, 2.0};
                std::vector<double> peak(static_cast<std::size_t>(channels), 0.0);
                std::int64_t clipped = 0;
                std::vector<unsigned char> bytes(count * sizeof(double));
                render_format_sums(output, sums.data(), 0, frames, peak.data(), clipped, FormatScratch{nullptr},
                                   bytes.data());
                EXPECT_EQ(peak, expected) << channels << " channels, " << frames << " frames, peak at " << at;
            }
        }
    }
    // Values within one LSB of the edges of the 16-bit range, dithered, after
    // a quiet stretch.
    constexpr int channels = 2;
    constexpr std::int32_t frames = 700;
    constexpr std::int32_t quiet = 600;
    constexpr std::int64_t first = 1000;
    constexpr std::uint64_t seed = 99;
    std::vector<double> sums;
    for (std::int32_t f = 0; f < frames; ++f) {
        const double edge = f < quiet ? 0.25 : 32766.5 + (f - quiet) / 256.0; // only the dither clips these
        sums.push_back(edge);
        sums.push_back(-edge);
    }
    std::int64_t expected = 0;
    for (std::int32_t f = 0; f < frames; ++f) {
        for (int ch = 0; ch < channels; ++ch) {
            const double v = sums[static_cast<std::size_t>(f * channels + ch)] + tpdf_dither(seed, first + f, ch);
            expected += v > 32767.0 || v < -32768.0 ? 1 : 0;
        }
    }
    ASSERT_GT(expected, 0);
    const FormatOutput output{RATEMILL_INT16, channels, 16, true, seed, 1.0};
    std::vector<double> peak(channels, 0.0);
    std::vector<double> dither(sums.size());
    std::vector<unsigned char> bytes(sums.size() * sizeof(std::int16_t));
    std::int64_t clipped = 0;
    render_format_sums(output, sums.data(), first, frames, peak.data(), clipped, FormatScratch{dither.data()},
                       bytes.data());
    EXPECT_EQ(clipped, expected);
}

// Each channel of a multichannel run is the same channel converted alone,
// for 1 to 8 channels and every output format; a stereo int16 source (the
// fast kernels) and the mono one (the plain sums) agree.
TEST(RateFormats, EachChannelEqualsTheChannelConvertedAlone) {
    const std::int64_t frames = 20000;
    for (const int channels : {2, 3, 6, 8}) {
        const std::vector<std::int16_t> values = noise16(frames, channels, 5u + static_cast<std::uint32_t>(channels));
        for (const std::int32_t out_format : {RATEMILL_INT16, RATEMILL_INT32, RATEMILL_FLOAT32, RATEMILL_DOUBLE}) {
            SCOPED_TRACE(words(channels, " channels to ", format_name(out_format)));
            Stream all;
            all.input_rate = 44100;
            all.output_rate = 48000;
            all.options.channels = channels;
            all.options.output_format = out_format;
            all.options.output_bits = out_format == RATEMILL_INT32 ? 24 : 0;
            all.options.gain = 2.0; // some clip
            const Bytes together = oneshot(all, bytes_of(values));
            Stream one = all;
            one.options.channels = 1;
            for (int ch = 0; ch < channels; ++ch) {
                std::vector<std::int16_t> alone;
                for (std::int64_t f = 0; f < frames; ++f) {
                    alone.push_back(values[static_cast<std::size_t>(f * channels + ch)]);
                }
                EXPECT_TRUE(channel_of(together, sample_size(out_format), channels, ch) ==
                            oneshot(one, bytes_of(alone)))
                    << "channel " << ch;
            }
        }
    }
}

// Which outputs are dithered, at what word length.
TEST(RateFormats, TheDitherRuleFollowsTheWordLengths) {
    struct Row {
        std::int32_t input_format;
        std::int32_t source_bits;
        std::int32_t output_format;
        std::int32_t output_bits;
        std::int32_t dither;
        std::int32_t dither_bits;
    };
    // clang-format off
    const Row rows[] = {
        {RATEMILL_INT16,   0,  RATEMILL_INT16,   0,  RATEMILL_DITHER_AUTO, 0},  // 16 to 16 rounds
        {RATEMILL_INT16,   0,  RATEMILL_INT16,   0,  RATEMILL_DITHER_ON,   16},
        {RATEMILL_INT32,   24, RATEMILL_INT16,   0,  RATEMILL_DITHER_AUTO, 16},
        {RATEMILL_INT32,   24, RATEMILL_INT16,   0,  RATEMILL_DITHER_OFF,  0},
        {RATEMILL_INT32,   24, RATEMILL_INT32,   24, RATEMILL_DITHER_AUTO, 0},
        {RATEMILL_INT32,   0,  RATEMILL_INT32,   24, RATEMILL_DITHER_AUTO, 24}, // 32 bits to 24
        {RATEMILL_INT32,   0,  RATEMILL_INT32,   0,  RATEMILL_DITHER_AUTO, 0},
        {RATEMILL_INT32,   20, RATEMILL_INT32,   24, RATEMILL_DITHER_ON,   24},
        {RATEMILL_FLOAT32, 0,  RATEMILL_INT32,   24, RATEMILL_DITHER_AUTO, 24},
        {RATEMILL_DOUBLE,  0,  RATEMILL_INT32,   32, RATEMILL_DITHER_AUTO, 32},
        {RATEMILL_INT16,   0,  RATEMILL_INT32,   24, RATEMILL_DITHER_AUTO, 0},
        {RATEMILL_INT32,   24, RATEMILL_FLOAT32, 0,  RATEMILL_DITHER_ON,   0},  // floats are never dithered
        {RATEMILL_INT32,   24, RATEMILL_DOUBLE,  0,  RATEMILL_DITHER_ON,   0},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(words(format_name(row.input_format), "/", row.source_bits, " to ", format_name(row.output_format),
                           "/", row.output_bits, " dither ", row.dither));
        ratemill_options o = ratemill_default_options();
        o.input_format = row.input_format;
        o.source_bits = row.source_bits;
        o.output_format = row.output_format;
        o.output_bits = row.output_bits;
        o.dither = row.dither;
        ratemill_converter* c = nullptr;
        ASSERT_EQ(ratemill_create(48000, 44100, &o, &c), RATEMILL_OK);
        EXPECT_EQ(ratemill_dither_bits(c), row.dither_bits);
        ratemill_delete(c);
    }
    EXPECT_EQ(ratemill_dither_bits(nullptr), -1);
}

// The same rate in and out is the gain alone: each output sample is the
// source's value in the word's LSBs plus tpdf_dither(seed, frame, channel),
// clipped and rounded, at 16 and 24 bits; without dither plain rounding.
TEST(RateFormats, AnIntegerOutputIsTheValuePlusTheDitherOfItsFrameAndChannel) {
    const int channels = 3;
    const std::int64_t frames = 40000;
    std::vector<std::int32_t> source(static_cast<std::size_t>(frames * channels));
    std::uint32_t state = 9;
    for (std::int32_t& sample : source) {
        state = state * 1664525u + 1013904223u;
        sample = static_cast<std::int32_t>(state & 0xFFFFFF00u); // 24-bit values
    }
    source[3] = INT32_MAX & ~0xFF; // near full scale: the dither may clip it
    for (const std::int32_t bits : {16, 24}) {
        for (const std::int32_t dither : {RATEMILL_DITHER_OFF, RATEMILL_DITHER_AUTO}) {
            SCOPED_TRACE(words(bits, " bits, dither ", dither));
            Stream s;
            s.input_rate = s.output_rate = 48000;
            s.options.channels = channels;
            s.options.gain = 1.0;
            s.options.input_format = RATEMILL_INT32;
            s.options.source_bits = bits == 16 ? 24 : 32; // automatic dither at both
            s.options.output_format = bits == 16 ? RATEMILL_INT16 : RATEMILL_INT32;
            s.options.output_bits = bits == 16 ? 0 : 24;
            s.options.dither = dither;
            s.options.dither_seed = 12345;
            const Bytes out = oneshot(s, bytes_of(source));
            const double high = std::ldexp(1.0, bits - 1) - 1;
            std::int64_t wrong = 0;
            for (std::int64_t f = 0; f < frames; ++f) {
                for (int ch = 0; ch < channels; ++ch) {
                    const auto n = static_cast<std::size_t>(f * channels + ch);
                    double v = std::ldexp(static_cast<double>(source[n]), bits - 32);
                    if (dither != RATEMILL_DITHER_OFF) {
                        v += tpdf_dither(12345, f, ch);
                    }
                    const auto q = static_cast<std::int64_t>(std::floor(std::max(std::min(v, high), -high - 1) + 0.5));
                    std::int64_t got = 0;
                    if (bits == 16) {
                        std::int16_t sample = 0;
                        std::memcpy(&sample, out.data() + 2 * n, 2);
                        got = sample;
                    } else {
                        std::int32_t sample = 0;
                        std::memcpy(&sample, out.data() + 4 * n, 4);
                        EXPECT_EQ(sample & 0xFF, 0) << "below the 24-bit word";
                        got = sample >> 8;
                    }
                    wrong += got != q ? 1 : 0;
                }
            }
            EXPECT_EQ(wrong, 0);
        }
    }
}

// Dithered bytes are the same on every path, thread count and chunking.
TEST(RateFormats, DitherGivesTheSameBytesForEveryThreadCountAndChunking) {
    const std::vector<std::int16_t> values = noise16(150000, 6, 21);
    std::vector<std::int32_t> wide;
    for (std::size_t n = 0; n < values.size(); ++n) {
        wide.push_back(static_cast<std::int32_t>(static_cast<std::uint32_t>(values[n]) << 16) |
                       static_cast<std::int32_t>((n * 2654435761u) & 0xFF00u)); // 24-bit values
    }
    Stream s;
    s.options.channels = 6;
    s.options.input_format = RATEMILL_INT32;
    s.options.source_bits = 24;
    s.options.dither = RATEMILL_DITHER_AUTO;
    const Bytes whole = oneshot(s, bytes_of(wide));
    s.options.dither = RATEMILL_DITHER_OFF;
    EXPECT_FALSE(oneshot(s, bytes_of(wide)) == whole) << "the dither changed nothing";
    s.options.dither = RATEMILL_DITHER_AUTO;
    const ConversionPathList paths = supported_conversion_paths();
    for (const std::int32_t threads : {1, 2, 5, 0}) {
        SCOPED_TRACE(words("j", threads));
        s.options.threads = threads;
        EXPECT_TRUE(streamed(s, bytes_of(wide), *paths.paths[0], 31u + static_cast<std::uint32_t>(threads),
                             threads % 2 == 0) == whole);
    }
    // The fast kernels' int16 stereo input with dither on, on every path.
    Stream stereo;
    stereo.options.dither = RATEMILL_DITHER_ON;
    const std::vector<std::int16_t> pairs = noise16(150000, 2, 22);
    const Bytes stereo_whole = oneshot(stereo, bytes_of(pairs));
    for (std::int32_t n = 0; n < paths.count; ++n) {
        for (const std::int32_t threads : {1, 3}) {
            SCOPED_TRACE(words(paths.paths[n]->name, " j", threads));
            stereo.options.threads = threads;
            EXPECT_TRUE(streamed(stereo, bytes_of(pairs), *paths.paths[n], 41u + static_cast<std::uint32_t>(n),
                                 n % 2 == 0) == stereo_whole);
        }
    }
}

// A 1 kHz sine at -100 dBFS rounds to silence at 16 bits without dither and
// survives with it: the 1 kHz component of the dithered output has the
// sine's amplitude (0.33 LSB), within the noise's spread.
TEST(RateFormats, DitherKeepsASineBelowHalfAnLsb) {
    const std::int64_t frames = 48000;
    const double amplitude = std::pow(10.0, -100.0 / 20.0); // full scale 1.0
    std::vector<float> sine;
    for (std::int64_t f = 0; f < frames; ++f) {
        sine.push_back(static_cast<float>(amplitude * std::sin(2 * M_PI * 1000.0 * static_cast<double>(f) / 48000)));
    }
    Stream s;
    s.options.input_format = RATEMILL_FLOAT32;
    s.options.channels = 1;
    s.options.gain = 1.0;
    s.options.dither = RATEMILL_DITHER_OFF;
    const Bytes plain = oneshot(s, bytes_of(sine));
    EXPECT_TRUE(plain == Bytes(plain.size(), 0)) << "rounding alone keeps some of the sine";
    s.options.dither = RATEMILL_DITHER_AUTO;
    const Bytes dithered = oneshot(s, bytes_of(sine));
    // The least-squares fit of a 1 kHz sine and cosine to the output (well
    // away from both ends), in LSB.
    double sin_sum = 0;
    double cos_sum = 0;
    double count = 0;
    const std::size_t out_frames = dithered.size() / 2;
    for (std::size_t f = 2000; f + 2000 < out_frames; ++f) {
        std::int16_t v = 0;
        std::memcpy(&v, dithered.data() + 2 * f, 2);
        const double phase = 2 * M_PI * 1000.0 * static_cast<double>(f) / 44100;
        sin_sum += v * std::sin(phase);
        cos_sum += v * std::cos(phase);
        count += 1;
    }
    const double fitted = 2 * std::hypot(sin_sum, cos_sum) / count;
    const double expected = amplitude * 32768; // 0.328 LSB
    EXPECT_NEAR(fitted, expected, 0.05 * expected);
}

// Float outputs keep values beyond full scale and count nothing clipped;
// integer ones clip to their word and count it; NaN and infinite float
// inputs read as silence and full scale.
TEST(RateFormats, FloatOutputsKeepWhatIntegerOutputsClip) {
    const std::vector<std::int16_t> values = noise16(30000, 2, 8);
    struct Row {
        std::int32_t output_format;
        std::int32_t output_bits;
        double most; // the largest value the output may hold, in full-scale units (its lowest is -1)
    };
    const Row rows[] = {{RATEMILL_INT16, 0, 32767.0 / 32768},
                        {RATEMILL_INT32, 24, 8388607.0 / 8388608},
                        {RATEMILL_INT32, 32, 2147483647.0 / 2147483648},
                        {RATEMILL_FLOAT32, 0, 0},
                        {RATEMILL_DOUBLE, 0, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(words(format_name(row.output_format), " ", row.output_bits));
        Stream s;
        s.options.gain = 3.0;
        s.options.output_format = row.output_format;
        s.options.output_bits = row.output_bits;
        ratemill_converter* c = nullptr;
        ASSERT_EQ(ratemill_create(s.input_rate, s.output_rate, &s.options, &c), RATEMILL_OK);
        const std::int64_t out_frames = ratemill_output_frames(s.input_rate, s.output_rate, 30000);
        Bytes out(static_cast<std::size_t>(out_frames) * out_frame(s));
        std::int64_t used = 0;
        std::int64_t made = 0;
        std::int64_t total = 0;
        ASSERT_EQ(ratemill_process(c, values.data(), 30000, &used, out.data(), out_frames, &made), RATEMILL_OK);
        total += made;
        ASSERT_EQ(ratemill_process(c, nullptr, 0, &used, out.data() + static_cast<std::size_t>(total) * out_frame(s),
                                   out_frames - total, &made),
                  RATEMILL_OK);
        total += made;
        ASSERT_EQ(total, out_frames);
        double largest = 0;
        double highest = 0;
        double lowest = 0;
        std::int64_t beyond = 0;
        for (std::size_t n = 0; n < static_cast<std::size_t>(2 * out_frames); ++n) {
            double v = 0;
            if (row.output_format == RATEMILL_INT16) {
                std::int16_t x = 0;
                std::memcpy(&x, out.data() + 2 * n, 2);
                v = x / 32768.0;
            } else if (row.output_format == RATEMILL_INT32) {
                std::int32_t x = 0;
                std::memcpy(&x, out.data() + 4 * n, 4);
                v = x / 2147483648.0;
            } else if (row.output_format == RATEMILL_FLOAT32) {
                float x = 0;
                std::memcpy(&x, out.data() + 4 * n, 4);
                v = x;
            } else {
                std::memcpy(&v, out.data() + 8 * n, 8);
            }
            largest = std::max(largest, std::fabs(v));
            highest = std::max(highest, v);
            lowest = std::min(lowest, v);
            beyond += std::fabs(v) > 1.0 ? 1 : 0;
        }
        const double peak = std::max(ratemill_peak(c, 0), ratemill_peak(c, 1)) / 32768;
        EXPECT_GT(peak, 2.0);
        if (row.most > 0) {
            EXPECT_EQ(highest, row.most);
            EXPECT_EQ(lowest, -1.0);
            EXPECT_GT(ratemill_clipped_samples(c), 0);
        } else {
            EXPECT_GT(beyond, 0);
            EXPECT_NEAR(largest, peak, 1e-6 * peak);
            EXPECT_EQ(ratemill_clipped_samples(c), 0);
        }
        ratemill_delete(c);
    }

    // A NaN reads as 0 and an infinity as full scale of its sign, in either
    // float format, wherever it lies in a call; the other samples as they are.
    const auto odd_and_tame = [](auto zero) {
        using T = decltype(zero);
        std::vector<T> odd(4000);
        for (std::size_t n = 0; n < odd.size(); ++n) {
            odd[n] = static_cast<T>(0.25 + 0.5 * std::sin(0.01 * static_cast<double>(n)));
        }
        std::vector<T> tame = odd;
        for (const std::size_t at : {std::size_t{100}, std::size_t{3999}}) {
            odd[at] = static_cast<T>(NAN);
            tame[at] = 0;
        }
        odd[2001] = -static_cast<T>(INFINITY);
        tame[2001] = -1;
        odd[2002] = static_cast<T>(INFINITY);
        tame[2002] = 1;
        return std::pair{bytes_of(odd), bytes_of(tame)};
    };
    for (const std::int32_t format : {RATEMILL_FLOAT32, RATEMILL_DOUBLE}) {
        SCOPED_TRACE(format_name(format));
        const auto [odd, tame] = format == RATEMILL_FLOAT32 ? odd_and_tame(0.0f) : odd_and_tame(0.0);
        Stream f;
        f.options.input_format = format;
        f.options.output_format = RATEMILL_FLOAT32;
        const Bytes expected = oneshot(f, tame);
        EXPECT_TRUE(oneshot(f, odd) == expected);
        EXPECT_TRUE(streamed(f, odd, *supported_conversion_paths().paths[0], 9u, true) == expected);
    }
}

} // namespace
