// The interface's sample formats and channel counts: one arithmetic for
// every format, each channel filtered on its own, word lengths, clipping and
// the peaks, and a dither that depends on (seed, frame, channel) alone.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filter_paths.h"
#include "test_support.h"
#include "tilt_kernels.h"
#include "tiltback/tiltback.h"
#include "tpdf_dither.h"

namespace {

constexpr std::int32_t rate = 48000;
constexpr std::int64_t source_frames = 70001;

struct FilterDelete {
    void operator()(tiltback_filter* f) const { tiltback_delete(f); }
};
using Filter = std::unique_ptr<tiltback_filter, FilterDelete>;

Filter make_filter(const tiltback_options& options, const TiltKernels& kernels = best_tilt_kernels()) {
    tiltback_filter* f = nullptr;
    EXPECT_EQ(create_filter_on(rate, &options, kernels, &f), TILTBACK_OK);
    return Filter(f);
}

// 16-bit material of `channels` channels: music-like, each channel its own
// (a channel's own offset into the material and sign), with full-scale steps
// near the end that overflow after the filter.
std::vector<std::int16_t> material(int channels) {
    const Bytes music = music_like(static_cast<std::int32_t>(source_frames + 64 * channels));
    std::vector<std::int16_t> s(static_cast<std::size_t>(source_frames * channels));
    for (std::int64_t n = 0; n < source_frames; ++n) {
        for (int ch = 0; ch < channels; ++ch) {
            const std::size_t at = static_cast<std::size_t>(4 * (n + 64 * ch) + 2 * (ch % 2));
            auto v = static_cast<std::int16_t>(music[at] | (music[at + 1] << 8));
            if (n > source_frames - 500) {
                v = (n / (40 + ch)) % 2 == 0 ? INT16_MAX : INT16_MIN;
            }
            s[static_cast<std::size_t>(n * channels + ch)] = ch % 3 == 2 ? static_cast<std::int16_t>(-(v / 2)) : v;
        }
    }
    return s;
}

// The samples as another format holds the same 16-bit values.
template <class T> std::vector<T> widened(const std::vector<std::int16_t>& s) {
    std::vector<T> out(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if constexpr (std::is_same_v<T, std::int32_t>) {
            out[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::int32_t>(s[i])) << 16);
        } else {
            out[i] = static_cast<T>(s[i] / 32768.0);
        }
    }
    return out;
}

std::size_t sample_size(std::int32_t format) {
    return format == TILTBACK_INT16 ? 2 : (format == TILTBACK_DOUBLE ? 8 : 4);
}

// The whole stream through tiltback_process in cuts from `seed` (1 to 20000
// source_frames in, 1 to 20000 out), then the end; the output as bytes.
std::vector<unsigned char> stream(tiltback_filter* f, const void* in, std::int64_t count, const tiltback_options& o,
                                  std::uint32_t seed) {
    const std::size_t in_frame = sample_size(o.input_format) * static_cast<std::size_t>(o.channels);
    const std::size_t out_frame = sample_size(o.output_format) * static_cast<std::size_t>(o.channels);
    std::vector<unsigned char> out(static_cast<std::size_t>(count + 1) * out_frame, 0xA5);
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::int64_t> cut(1, 20000);
    std::int64_t taken = 0;
    std::int64_t given = 0;
    while (taken < count) {
        const std::int64_t offered = std::min(cut(random), count - taken);
        const std::int64_t room = std::min(cut(random), count - given);
        std::int64_t used = 0;
        std::int64_t produced = 0;
        const tiltback_status status =
            tiltback_process(f, static_cast<const unsigned char*>(in) + static_cast<std::size_t>(taken) * in_frame,
                             offered, &used, out.data() + static_cast<std::size_t>(given) * out_frame, room, &produced);
        EXPECT_EQ(status, TILTBACK_OK);
        if (status != TILTBACK_OK || (used == 0 && produced == 0)) {
            ADD_FAILURE() << "no progress at " << taken;
            break;
        }
        taken += used;
        given += produced;
    }
    for (;;) {
        const std::int64_t room = std::min(cut(random), count - given + 1);
        std::int64_t produced = 0;
        EXPECT_EQ(tiltback_process(f, nullptr, 0, nullptr, out.data() + static_cast<std::size_t>(given) * out_frame,
                                   room, &produced),
                  TILTBACK_OK);
        given += produced;
        if (produced < room) {
            break;
        }
    }
    EXPECT_EQ(given, count);
    EXPECT_EQ(out.back(), 0xA5) << "written past the source_frames";
    out.resize(static_cast<std::size_t>(count) * out_frame);
    return out;
}

template <class T> std::vector<unsigned char> as_bytes(const std::vector<T>& v) {
    std::vector<unsigned char> b(v.size() * sizeof(T));
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}

template <class T> std::vector<T> from_bytes(const std::vector<unsigned char>& b) {
    std::vector<T> v(b.size() / sizeof(T));
    std::memcpy(v.data(), b.data(), v.size() * sizeof(T));
    return v;
}

tiltback_options options(std::int32_t channels, std::int32_t in, std::int32_t out,
                         tiltback_curve curve = TILTBACK_RECURRENCE, std::int32_t threads = 1) {
    tiltback_options o = tiltback_default_options();
    o.channels = channels;
    o.input_format = in;
    o.output_format = out;
    o.curve = curve;
    o.threads = threads;
    return o;
}

struct Curve {
    tiltback_curve curve;
    std::int32_t threads;
};
constexpr Curve curves[] = {{TILTBACK_RECURRENCE, 1}, {TILTBACK_EXACT, 1}, {TILTBACK_EXACT, 3}};

} // namespace

// A source of 16-bit values in any format gives, at an int16 output without
// dither, the int16 stereo path's bytes: every curve, thread count and vector path.
TEST(TiltbackFormats, SixteenBitValuesGiveTheInt16PathsBytesInEveryFormat) {
    const std::vector<std::int16_t> s = material(2);
    const std::vector<unsigned char> inputs[] = {as_bytes(s), as_bytes(widened<std::int32_t>(s)),
                                                 as_bytes(widened<float>(s)), as_bytes(widened<double>(s))};
    const std::int32_t formats[] = {TILTBACK_INT16, TILTBACK_INT32, TILTBACK_FLOAT32, TILTBACK_DOUBLE};
    const TiltKernelList paths = supported_tilt_kernels();
    for (std::int32_t k = 0; k < paths.count; ++k) {
        const TiltKernels& kernels = *paths.paths[k];
        for (const Curve& c : curves) {
            const tiltback_options plain = options(2, TILTBACK_INT16, TILTBACK_INT16, c.curve, c.threads);
            const Filter reference = make_filter(plain, kernels);
            const std::vector<unsigned char> expected =
                stream(reference.get(), inputs[0].data(), source_frames, plain, 1);
            for (int i = 0; i < 4; ++i) {
                for (const std::int32_t dither : {TILTBACK_DITHER_OFF, TILTBACK_DITHER_AUTO}) {
                    tiltback_options o = options(2, formats[i], TILTBACK_INT16, c.curve, c.threads);
                    o.dither = dither;
                    o.source_bits = 16; // the values are 16-bit: automatic dither stays off
                    const Filter f = make_filter(o, kernels);
                    EXPECT_EQ(stream(f.get(), inputs[i].data(), source_frames, o, 2 + static_cast<std::uint32_t>(i)),
                              expected)
                        << kernels.name << ", curve " << c.curve << ", threads " << c.threads << ", format "
                        << formats[i] << ", dither " << dither;
                }
            }
        }
    }
}

// Material of `channels` channels in `format` with values between the 16-bit
// steps (the low bits of int32, fractions in float and double), so that the
// wide paths' conversions, the lanes on doubles and the word kernels all see
// values the 16-bit path never makes.
std::vector<unsigned char> wide_material(int channels, std::int32_t format) {
    const std::vector<std::int16_t> s = material(channels);
    std::mt19937 random(static_cast<std::uint32_t>(channels * 10 + format));
    std::uniform_int_distribution<std::int32_t> low(0, 65535);
    std::vector<unsigned char> out;
    for (const std::int16_t v : s) {
        const std::int32_t bits = low(random);
        const double value = (v + bits / 65536.0) / 32768.0;
        if (format == TILTBACK_INT16) {
            const auto b = as_bytes(std::vector<std::int16_t>{v});
            out.insert(out.end(), b.begin(), b.end());
        } else if (format == TILTBACK_INT32) {
            const auto word = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::int32_t>(v)) << 16 |
                                                        static_cast<std::uint32_t>(bits));
            const auto b = as_bytes(std::vector<std::int32_t>{word});
            out.insert(out.end(), b.begin(), b.end());
        } else if (format == TILTBACK_FLOAT32) {
            const auto b = as_bytes(std::vector<float>{static_cast<float>(value)});
            out.insert(out.end(), b.begin(), b.end());
        } else {
            const auto b = as_bytes(std::vector<double>{value});
            out.insert(out.end(), b.begin(), b.end());
        }
    }
    return out;
}

// Every vector path gives the plain path's bytes and peaks for every channel
// count, input format and output format (word lengths included), on both
// curves, the stream cut at random: the double lanes, the scale into doubles
// and the word kernels of each path against the plain C++ ones.
TEST(TiltbackFormats, EveryPathGivesThePlainPathsBytesInEveryFormat) {
    struct Output {
        std::int32_t format;
        std::int32_t bits;
    };
    const Output outputs[] = {{TILTBACK_INT16, 0},  {TILTBACK_INT32, 24},  {TILTBACK_INT32, 32},
                              {TILTBACK_INT32, 20}, {TILTBACK_FLOAT32, 0}, {TILTBACK_DOUBLE, 0}};
    const std::int32_t inputs[] = {TILTBACK_INT16, TILTBACK_INT32, TILTBACK_FLOAT32, TILTBACK_DOUBLE};
    const TiltKernelList paths = supported_tilt_kernels();
    for (const tiltback_curve curve : {TILTBACK_RECURRENCE, TILTBACK_EXACT}) {
        for (std::int32_t channels = 1; channels <= 8; ++channels) {
            if (curve == TILTBACK_EXACT && channels != 1 && channels != 2 && channels != 5) {
                continue; // the exact curve's pairs are the same for every count
            }
            for (const std::int32_t in : inputs) {
                const std::vector<unsigned char> source = wide_material(channels, in);
                for (const Output& out : outputs) {
                    tiltback_options o = options(channels, in, out.format, curve);
                    o.output_bits = out.bits;
                    o.gain = 1.25; // the steps pass full scale
                    std::vector<unsigned char> expected;
                    tiltback_output_peaks expected_peaks{};
                    for (std::int32_t k = 0; k < paths.count; ++k) {
                        const TiltKernels& kernels = *paths.paths[k];
                        const Filter f = make_filter(o, kernels);
                        const std::vector<unsigned char> got = stream(f.get(), source.data(), source_frames, o, 50);
                        tiltback_output_peaks peaks{};
                        ASSERT_EQ(tiltback_get_output_peaks(f.get(), &peaks), TILTBACK_OK);
                        if (k == 0) {
                            expected = got;
                            expected_peaks = peaks;
                            continue;
                        }
                        EXPECT_EQ(got, expected) << kernels.name << ", curve " << curve << ", " << channels
                                                 << " channels, " << in << " to " << out.format << " of " << out.bits;
                        EXPECT_EQ(std::memcmp(&peaks, &expected_peaks, sizeof peaks), 0)
                            << kernels.name << ", curve " << curve << ", " << channels << " channels";
                    }
                }
            }
        }
    }
}

// Each channel of a run of 1 to 8 channels equals that channel filtered
// alone (in the left of a stereo int16 run), in every output format.
TEST(TiltbackFormats, EachChannelIsFilteredAlone) {
    for (const std::int32_t channels : {1, 3, 6, 8}) {
        const std::vector<std::int16_t> s = material(channels);
        for (const Curve& c : curves) {
            const tiltback_options o = options(channels, TILTBACK_INT16, TILTBACK_DOUBLE, c.curve, c.threads);
            const Filter f = make_filter(o);
            const auto all = from_bytes<double>(stream(f.get(), s.data(), source_frames, o, 5));
            const tiltback_options wide = options(channels, TILTBACK_INT16, TILTBACK_INT16, c.curve, c.threads);
            const Filter g = make_filter(wide);
            const auto all16 = from_bytes<std::int16_t>(stream(g.get(), s.data(), source_frames, wide, 6));
            for (int ch = 0; ch < channels; ++ch) {
                std::vector<std::int16_t> alone(static_cast<std::size_t>(2 * source_frames), 0);
                for (std::int64_t n = 0; n < source_frames; ++n) {
                    alone[static_cast<std::size_t>(2 * n)] = s[static_cast<std::size_t>(n * channels + ch)];
                }
                const tiltback_options pd = options(2, TILTBACK_INT16, TILTBACK_DOUBLE, c.curve, c.threads);
                const Filter h = make_filter(pd);
                const auto one = from_bytes<double>(stream(h.get(), alone.data(), source_frames, pd, 7));
                const tiltback_options p16 = options(2, TILTBACK_INT16, TILTBACK_INT16, c.curve, c.threads);
                const Filter h16 = make_filter(p16);
                const auto one16 = from_bytes<std::int16_t>(stream(h16.get(), alone.data(), source_frames, p16, 8));
                std::int64_t differ = 0;
                for (std::int64_t n = 0; n < source_frames; ++n) {
                    differ += all[static_cast<std::size_t>(n * channels + ch)] != one[static_cast<std::size_t>(2 * n)];
                    differ +=
                        all16[static_cast<std::size_t>(n * channels + ch)] != one16[static_cast<std::size_t>(2 * n)];
                }
                EXPECT_EQ(differ, 0) << channels << " channels, channel " << ch << ", curve " << c.curve;
            }
        }
    }
}

// Wider and float outputs: an int32 output of 24 or 32 bits is the double
// output rounded at its LSB and clipped, the word at the top; float32 is the
// double rounded to float; the peaks in the output's own units.
TEST(TiltbackFormats, WordLengthsRoundClipAndMeterInTheirUnits) {
    const std::vector<std::int16_t> s = material(3);
    tiltback_options d = options(3, TILTBACK_INT16, TILTBACK_DOUBLE);
    d.gain = 1.25; // the steps pass full scale
    const Filter reference = make_filter(d);
    const auto values = from_bytes<double>(stream(reference.get(), s.data(), source_frames, d, 9));
    struct Row {
        std::int32_t format;
        std::int32_t bits;
    };
    for (const Row row : {Row{TILTBACK_INT32, 24}, Row{TILTBACK_INT32, 32}, Row{TILTBACK_INT32, 20},
                          Row{TILTBACK_INT32, 8}, Row{TILTBACK_INT16, 16}, Row{TILTBACK_FLOAT32, 32}}) {
        tiltback_options o = options(3, TILTBACK_INT16, row.format);
        o.gain = 1.25;
        o.output_bits = row.format == TILTBACK_INT32 ? row.bits : 0;
        const Filter f = make_filter(o);
        const std::vector<unsigned char> out = stream(f.get(), s.data(), source_frames, o, 10);
        const auto floats = from_bytes<float>(out);
        const auto shorts = from_bytes<std::int16_t>(out);
        const auto words = from_bytes<std::int32_t>(out);
        double peaks[3] = {0, 0, 0};
        bool clipped = false;
        std::int64_t wrong = 0;
        const double lsb = std::ldexp(1.0, row.bits - 1);
        for (std::size_t i = 0; i < values.size(); ++i) {
            const int ch = static_cast<int>(i % 3);
            if (row.format == TILTBACK_FLOAT32) {
                const auto got = floats[i];
                wrong += got != static_cast<float>(values[i]);
                peaks[ch] = std::max(peaks[ch], std::fabs(static_cast<double>(got)));
                continue;
            }
            const double r = std::floor(values[i] * lsb + 0.5);
            peaks[ch] = std::max(peaks[ch], std::fabs(r));
            const double stored = std::clamp(r, -lsb, lsb - 1.0);
            clipped = clipped || stored != r;
            const double got = row.format == TILTBACK_INT16
                                   ? shorts[i]
                                   : static_cast<double>(words[i]) / std::ldexp(1.0, 32 - row.bits);
            wrong += got != stored;
        }
        EXPECT_EQ(wrong, 0) << row.format << " of " << row.bits;
        tiltback_output_peaks p{};
        ASSERT_EQ(tiltback_get_output_peaks(f.get(), &p), TILTBACK_OK);
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_EQ(p.peak[ch], peaks[ch]) << row.format << " of " << row.bits << ", channel " << ch;
        }
        EXPECT_EQ(p.overflow, row.format == TILTBACK_FLOAT32 ? 0 : (clipped ? 1 : 0))
            << row.format << " of " << row.bits;
        EXPECT_TRUE(row.format == TILTBACK_FLOAT32 || clipped) << "the steps clip at an integer output";
        EXPECT_EQ(p.dithered, 0);
    }
}

// The overflow flag of a word length is set by a value beyond its top only:
// a constant that rounds to the largest word (or the lowest) does not clip,
// one half an LSB past it does; the peak is the rounded value either way.
TEST(TiltbackFormats, OverflowStartsPastTheLargestWord) {
    struct Row {
        std::int32_t bits;
        double level; // in the word's LSBs
        double peak;
        int overflow;
    };
    // clang-format off
    const Row rows[] = {{8, 126.9, 127, 0}, {8, 127.6, 128, 1}, {8, -128.4, 128, 0}, {8, -128.6, 129, 1},
                        {24, 8388606.9, 8388607, 0}, {24, 8388607.6, 8388608, 1}, {24, -8388608.4, 8388608, 0}};
    // clang-format on
    constexpr std::int64_t frames = 3000;
    for (const Row& row : rows) {
        tiltback_options o = options(2, TILTBACK_DOUBLE, TILTBACK_INT32);
        o.output_bits = row.bits;
        const std::vector<double> in(2 * frames, row.level / std::ldexp(1.0, row.bits - 1));
        std::vector<std::int32_t> out(2 * frames);
        const Filter f = make_filter(o);
        std::int64_t used = 0;
        std::int64_t produced = 0;
        std::int64_t rest = 0;
        ASSERT_EQ(tiltback_process(f.get(), in.data(), frames, &used, out.data(), frames, &produced), TILTBACK_OK);
        ASSERT_EQ(tiltback_process(f.get(), nullptr, 0, nullptr, out.data() + 2 * produced, frames - produced, &rest),
                  TILTBACK_OK);
        tiltback_output_peaks p{};
        ASSERT_EQ(tiltback_get_output_peaks(f.get(), &p), TILTBACK_OK);
        EXPECT_EQ(p.peak[0], row.peak) << row.bits << " bits at " << row.level;
        EXPECT_EQ(p.overflow, row.overflow) << row.bits << " bits at " << row.level;
    }
}

// Dither: on where asked for or where the word length shrinks, the same
// bytes for every cut and thread count, another seed another noise, and each
// value within one LSB of the plain rounding.
TEST(TiltbackFormats, DitherDependsOnSeedFrameAndChannelAlone) {
    const std::vector<std::int16_t> s16 = material(6);
    const std::vector<std::int32_t> s = widened<std::int32_t>(s16);
    struct Row {
        const char* name;
        std::int32_t dither;
        std::int32_t source_bits;
        bool dithered;
    };
    // clang-format off
    const Row rows[] = {
        {"off", TILTBACK_DITHER_OFF, 24, false},
        {"on", TILTBACK_DITHER_ON, 16, true},
        {"automatic, 24 to 16", TILTBACK_DITHER_AUTO, 24, true},
        {"automatic, 16 to 16", TILTBACK_DITHER_AUTO, 16, false},
        {"automatic, the container's 32 bits", TILTBACK_DITHER_AUTO, 0, true},
    };
    // clang-format on
    for (const Curve& c : curves) {
        const tiltback_options plain = options(6, TILTBACK_INT32, TILTBACK_INT16, c.curve, c.threads);
        const Filter p = make_filter(plain);
        const auto rounded = from_bytes<std::int16_t>(stream(p.get(), s.data(), source_frames, plain, 11));
        for (const Row& row : rows) {
            tiltback_options o = options(6, TILTBACK_INT32, TILTBACK_INT16, c.curve, c.threads);
            o.dither = row.dither;
            o.source_bits = row.source_bits;
            const Filter f = make_filter(o);
            const auto got = from_bytes<std::int16_t>(
                stream(f.get(), s.data(), source_frames, o, 12 + static_cast<std::uint32_t>(c.threads)));
            tiltback_output_peaks peaks{};
            tiltback_get_output_peaks(f.get(), &peaks);
            EXPECT_EQ(peaks.dithered, row.dithered ? 1 : 0) << row.name;
            std::int64_t changed = 0;
            std::int64_t far = 0;
            for (std::size_t i = 0; i < got.size(); ++i) {
                changed += got[i] != rounded[i];
                far += std::abs(got[i] - rounded[i]) > 1;
            }
            EXPECT_EQ(far, 0) << row.name;
            if (!row.dithered) {
                EXPECT_EQ(changed, 0) << row.name << ", curve " << c.curve;
            } else {
                EXPECT_GT(changed, static_cast<std::int64_t>(got.size()) / 4) << row.name;
                tiltback_options one = o;
                one.threads = 1;
                const Filter g = make_filter(one);
                EXPECT_EQ(from_bytes<std::int16_t>(stream(g.get(), s.data(), source_frames, one, 99)), got)
                    << row.name << ", curve " << c.curve << ", threads " << c.threads;
                one.dither_seed = 1;
                const Filter h = make_filter(one);
                EXPECT_NE(from_bytes<std::int16_t>(stream(h.get(), s.data(), source_frames, one, 99)), got) << row.name;
            }
        }
    }
}

// A 1 kHz sine at -100 dBFS, a third of a 16-bit LSB: plain rounding makes
// it silence, dither keeps it (its projection on the sine is the sine's
// amplitude after the filter, within the noise's spread).
TEST(TiltbackFormats, DitherKeepsASineBelowTheLsb) {
    constexpr std::int64_t count = 96000;
    const double amplitude = std::pow(10.0, -100.0 / 20.0);
    std::vector<double> sine(static_cast<std::size_t>(count));
    for (std::int64_t n = 0; n < count; ++n) {
        sine[static_cast<std::size_t>(n)] = amplitude * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(n) / rate);
    }
    for (const std::int32_t dither : {TILTBACK_DITHER_OFF, TILTBACK_DITHER_AUTO}) {
        tiltback_options o = options(1, TILTBACK_DOUBLE, TILTBACK_INT16);
        o.dither = dither;
        const Filter f = make_filter(o);
        const auto out = from_bytes<std::int16_t>(stream(f.get(), sine.data(), count, o, 20));
        double projection = 0.0;
        double power = 0.0;
        std::int64_t nonzero = 0;
        for (std::int64_t n = 0; n < count; ++n) {
            const double reference = sine[static_cast<std::size_t>(n)] * 32768.0;
            projection += out[static_cast<std::size_t>(n)] * reference;
            power += reference * reference;
            nonzero += out[static_cast<std::size_t>(n)] != 0;
        }
        if (dither == TILTBACK_DITHER_OFF) {
            EXPECT_EQ(nonzero, 0) << "rounding alone keeps nothing of the sine";
        } else {
            // De-emphasis takes 1 kHz down by about 0.4 dB: a gain near 0.95.
            EXPECT_NEAR(projection / power, 0.95, 0.1) << "the dithered sine is there at its level";
        }
    }
}

// Float input refuses what is not a sample, as double input does; integer
// input of every bit pattern is taken.
TEST(TiltbackFormats, FloatInputRefusesWhatIsNotASample) {
    for (const float bad : {NAN, INFINITY, 70000.0F}) {
        std::vector<float> in(3 * 100, 0.25F);
        in[3 * 60 + 2] = bad;
        const tiltback_options o = options(3, TILTBACK_FLOAT32, TILTBACK_INT16);
        const Filter f = make_filter(o);
        std::vector<std::int16_t> out(in.size());
        std::int64_t used = -1;
        std::int64_t produced = -1;
        EXPECT_EQ(tiltback_process(f.get(), in.data(), 100, &used, out.data(), 100, &produced),
                  TILTBACK_ERROR_ARGUMENT);
        EXPECT_EQ(used, 60) << bad;
        EXPECT_EQ(tiltback_measure(f.get(), in.data(), 100), TILTBACK_ERROR_ORDER) << "after process";
    }
}

// Automatic gain over any channel count takes the loudest channel to the
// target, the same as the stereo filter for two channels.
TEST(TiltbackFormats, AutomaticGainTakesTheLoudestChannel) {
    const std::vector<std::int16_t> s = material(5);
    const tiltback_options o = options(5, TILTBACK_INT16, TILTBACK_INT32);
    const Filter f = make_filter(o);
    ASSERT_EQ(tiltback_measure(f.get(), s.data(), source_frames), TILTBACK_OK);
    ASSERT_EQ(tiltback_measure(f.get(), nullptr, 0), TILTBACK_OK);
    tiltback_report report{};
    tiltback_get_report(f.get(), &report);
    double gain = 0.0;
    ASSERT_EQ(tiltback_set_auto_gain(f.get(), 30000.0, &gain), TILTBACK_OK);
    const double largest = *std::max_element(report.measured_peak, report.measured_peak + 5);
    EXPECT_GT(largest, 0.0);
    EXPECT_EQ(gain, 30000.0 / largest);
    EXPECT_EQ(report.measured_peak[5], 0.0) << "no sixth channel";
    (void)stream(f.get(), s.data(), source_frames, o, 30);
    tiltback_output_peaks peaks{};
    tiltback_get_output_peaks(f.get(), &peaks);
    EXPECT_NEAR(*std::max_element(peaks.peak, peaks.peak + 5), 30000.0 * 65536.0, 65536.0);

    // Two channels through the pairs (int32 input) and through the stereo filter agree.
    const std::vector<std::int16_t> two = material(2);
    const std::vector<std::int32_t> two32 = widened<std::int32_t>(two);
    double gains[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        const tiltback_options t = options(2, k == 0 ? TILTBACK_INT16 : TILTBACK_INT32, TILTBACK_INT16);
        const Filter g = make_filter(t);
        ASSERT_EQ(
            tiltback_measure(g.get(), k == 0 ? static_cast<const void*>(two.data()) : two32.data(), source_frames),
            TILTBACK_OK);
        ASSERT_EQ(tiltback_measure(g.get(), nullptr, 0), TILTBACK_OK);
        ASSERT_EQ(tiltback_set_auto_gain(g.get(), 0.0, &gains[k]), TILTBACK_OK);
    }
    EXPECT_EQ(gains[0], gains[1]);
}

// Dither of silence is the generator's value of (seed, frame, channel)
// rounded, at every frame of a long stream and every channel, whatever the
// cut: no other state takes part.
TEST(TiltbackFormats, DitherOfSilenceIsTheGeneratorsValue) {
    constexpr std::int64_t count = 150000; // past 2^16 and past a block
    constexpr int channels = 7;
    const std::vector<std::int16_t> silence(static_cast<std::size_t>(count * channels), 0);
    for (const std::int32_t format : {TILTBACK_INT16, TILTBACK_INT32}) {
        tiltback_options o = options(channels, TILTBACK_INT16, format);
        o.dither = TILTBACK_DITHER_ON;
        o.dither_seed = 12345;
        o.output_bits = format == TILTBACK_INT32 ? 24 : 0;
        const Filter f = make_filter(o);
        const std::vector<unsigned char> out = stream(f.get(), silence.data(), count, o, 40);
        const auto shorts = from_bytes<std::int16_t>(out);
        const auto words = from_bytes<std::int32_t>(out);
        std::int64_t wrong = 0;
        for (std::int64_t n = 0; n < count; ++n) {
            for (int ch = 0; ch < channels; ++ch) {
                const auto expected = static_cast<std::int32_t>(std::floor(tpdf_dither(12345, n, ch) + 0.5));
                const auto at = static_cast<std::size_t>(n * channels + ch);
                wrong += (format == TILTBACK_INT16 ? shorts[at] : words[at] / 256) != expected;
            }
        }
        EXPECT_EQ(wrong, 0) << format;
    }
}

// A call with no room (a null output of 0 frames, which the interface allows)
// takes input and writes nowhere, and the stream goes on to the bytes of one
// with room from the start: int16 and float input (the pairs' 16-bit and
// double outputs), every output format, pairs of channels and a channel
// alone, with and without dither.
TEST(TiltbackFormats, ACallWithoutRoomTakesInputAndWritesNothing) {
    for (const std::int32_t in_format : {TILTBACK_INT16, TILTBACK_FLOAT32}) {
        for (const std::int32_t out_format : {TILTBACK_INT16, TILTBACK_INT32, TILTBACK_FLOAT32, TILTBACK_DOUBLE}) {
            for (const std::int32_t channels : {1, 3, 8}) {
                for (const std::int32_t dither : {TILTBACK_DITHER_OFF, TILTBACK_DITHER_ON}) {
                    SCOPED_TRACE(::testing::Message() << "input " << in_format << ", output " << out_format << ", "
                                                      << channels << " channels, dither " << dither);
                    tiltback_options o = options(channels, in_format, out_format);
                    const bool integer = out_format == TILTBACK_INT16 || out_format == TILTBACK_INT32;
                    o.dither = integer ? dither : TILTBACK_DITHER_OFF;
                    o.output_bits = out_format == TILTBACK_INT32 ? 24 : 0;
                    const std::vector<std::int16_t> samples = material(channels);
                    const std::vector<unsigned char> in =
                        in_format == TILTBACK_INT16 ? as_bytes(samples) : as_bytes(widened<float>(samples));
                    const std::size_t in_frame = sample_size(in_format) * static_cast<std::size_t>(channels);
                    const std::size_t out_frame = sample_size(out_format) * static_cast<std::size_t>(channels);
                    const std::vector<unsigned char> expected =
                        stream(make_filter(o).get(), in.data(), source_frames, o, 5);
                    const Filter f = make_filter(o);
                    std::int64_t used = -1;
                    std::int64_t produced = -1;
                    ASSERT_EQ(tiltback_process(f.get(), in.data(), 1000, &used, nullptr, 0, &produced), TILTBACK_OK);
                    EXPECT_EQ(produced, 0);
                    EXPECT_GT(used, 0);
                    std::vector<unsigned char> out(static_cast<std::size_t>(source_frames + 1) * out_frame);
                    std::int64_t taken = used;
                    std::int64_t given = 0;
                    while (taken < source_frames) {
                        ASSERT_EQ(tiltback_process(f.get(), in.data() + static_cast<std::size_t>(taken) * in_frame,
                                                   source_frames - taken, &used,
                                                   out.data() + static_cast<std::size_t>(given) * out_frame,
                                                   source_frames + 1 - given, &produced),
                                  TILTBACK_OK);
                        taken += used;
                        given += produced;
                    }
                    do {
                        ASSERT_EQ(tiltback_process(f.get(), nullptr, 0, nullptr,
                                                   out.data() + static_cast<std::size_t>(given) * out_frame,
                                                   source_frames + 1 - given, &produced),
                                  TILTBACK_OK);
                        given += produced;
                    } while (produced > 0);
                    ASSERT_EQ(given, source_frames);
                    out.resize(static_cast<std::size_t>(source_frames) * out_frame);
                    EXPECT_EQ(out, expected);
                }
            }
        }
    }
}
