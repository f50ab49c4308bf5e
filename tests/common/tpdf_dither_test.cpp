// The dither generator: its distribution, its independence between channels,
// frames and seeds, and values that depend on (seed, frame, channel) alone.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "tpdf_dither.h"

namespace {

constexpr std::int64_t frames = 1 << 19;
constexpr int channels = 2;

std::vector<double> block(std::uint64_t seed, std::int64_t first_frame, std::int64_t count, int width) {
    std::vector<double> values(static_cast<std::size_t>(count * width));
    fill_tpdf_dither(seed, first_frame, count, width, values.data());
    return values;
}

double correlation(const std::vector<double>& a, const std::vector<double>& b) {
    double ab = 0;
    double aa = 0;
    double bb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ab += a[i] * b[i];
        aa += a[i] * a[i];
        bb += b[i] * b[i];
    }
    return ab / std::sqrt(aa * bb);
}

// Triangular on [-1, 1): mean 0, variance 1/6, and the density 1 - |d|, so
// that each of eight bins of width 1/4 holds its share of the triangle's area.
TEST(TpdfDither, TriangularWithMeanZeroAndVarianceOneSixth) {
    const std::vector<double> d = block(default_dither_seed, 0, frames, channels);
    const auto n = static_cast<double>(d.size());
    double sum = 0;
    double squares = 0;
    std::vector<double> bins(8, 0.0);
    for (double v : d) {
        ASSERT_GE(v, -1.0);
        ASSERT_LT(v, 1.0);
        sum += v;
        squares += v * v;
        bins[static_cast<std::size_t>(std::floor((v + 1.0) * 4.0))] += 1.0;
    }
    const double mean = sum / n;
    const double variance = squares / n - mean * mean;
    // Five standard errors: sqrt(1/6 / n) for the mean, sqrt((E[d^4] - 1/36) / n)
    // for the variance (E[d^4] = 1/15 for the triangle).
    EXPECT_NEAR(mean, 0.0, 5 * std::sqrt(1.0 / 6.0 / n));
    EXPECT_NEAR(variance, 1.0 / 6.0, 5 * std::sqrt((1.0 / 15.0 - 1.0 / 36.0) / n));
    for (int b = 0; b < 8; ++b) {
        // Area of 1 - |d| over [lo, lo + 1/4], halved (the triangle's area is 1).
        const double lo = -1.0 + b * 0.25;
        const double hi = lo + 0.25;
        const auto cdf = [](double x) { return x < 0 ? (x + 1) * (x + 1) / 2 : 1 - (1 - x) * (1 - x) / 2; };
        const double share = cdf(hi) - cdf(lo);
        SCOPED_TRACE(b);
        EXPECT_NEAR(bins[static_cast<std::size_t>(b)] / n, share, 5 * std::sqrt(share / n));
    }
}

// No correlation between the two channels of a frame, a frame's first
// channel and the last of the frame before, neighbouring frames of a channel,
// frames 256 apart (the counter's stride for a frame), or neighbouring seeds.
TEST(TpdfDither, NoCorrelationBetweenChannelsFramesOrSeeds) {
    const std::vector<double> d = block(default_dither_seed, 0, frames + 256, channels);
    const auto channel_run = [&](int c, std::int64_t from) {
        std::vector<double> run(static_cast<std::size_t>(frames));
        for (std::int64_t f = 0; f < frames; ++f) {
            run[static_cast<std::size_t>(f)] = d[static_cast<std::size_t>((from + f) * channels + c)];
        }
        return run;
    };
    const std::vector<double> left = channel_run(0, 0);
    const std::vector<double> neighbour_seed = [] {
        std::vector<double> other = block(default_dither_seed + 1, 0, frames, channels);
        std::vector<double> run(static_cast<std::size_t>(frames));
        for (std::int64_t f = 0; f < frames; ++f) {
            run[static_cast<std::size_t>(f)] = other[static_cast<std::size_t>(f * channels)];
        }
        return run;
    }();
    struct Case {
        const char* name;
        std::vector<double> other;
    };
    const Case cases[] = {
        {"right channel, same frame", channel_run(1, 0)},
        {"right channel, frame before",
         [&] {
             std::vector<double> run = channel_run(1, 0);
             run.insert(run.begin(), 0.0);
             run.pop_back();
             return run;
         }()},
        {"next frame, same channel", channel_run(0, 1)},
        {"frame 256 later", channel_run(0, 256)},
        {"seed + 1", neighbour_seed},
    };
    const double bound = 5.0 / std::sqrt(static_cast<double>(frames));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_LT(std::fabs(correlation(left, c.other)), bound);
    }
}

// The same sample has the same value for any block split, order of calls,
// channel count of the block, and in one call alone; and the values are these
// bits on every machine.
TEST(TpdfDither, ValuesDependOnSeedFrameAndChannelAlone) {
    constexpr std::int64_t first = 1000000;
    constexpr std::int64_t count = 5000;
    const std::vector<double> whole = block(42, first, count, channels);

    std::vector<double> pieces(whole.size());
    // Blocks of growing size, filled from the last to the first.
    std::vector<std::pair<std::int64_t, std::int64_t>> spans;
    for (std::int64_t at = 0, size = 1; at < count; at += size, size = size * 3 + 1) {
        spans.emplace_back(at, std::min(size, count - at));
    }
    for (auto span = spans.rbegin(); span != spans.rend(); ++span) {
        fill_tpdf_dither(42, first + span->first, span->second, channels,
                         pieces.data() + static_cast<std::size_t>(span->first * channels));
    }
    EXPECT_EQ(std::memcmp(whole.data(), pieces.data(), whole.size() * sizeof(double)), 0);

    const std::vector<double> wide = block(42, first, count, 6);
    for (std::int64_t f = 0; f < count; ++f) {
        for (int c = 0; c < channels; ++c) {
            const double value = whole[static_cast<std::size_t>(f * channels + c)];
            ASSERT_EQ(value, wide[static_cast<std::size_t>(f * 6 + c)]);
            ASSERT_EQ(value, tpdf_dither(42, first + f, c));
        }
    }
    EXPECT_NE(tpdf_dither(42, first, 0), tpdf_dither(43, first, 0));

    // Pinned values: a change to the generator changes every dithered destination.
    struct Pinned {
        std::uint64_t seed;
        std::int64_t frame;
        int channel;
        double value;
    };
    for (const Pinned& p :
         {Pinned{default_dither_seed, 0, 0, 0x1.dfada1cap-1}, Pinned{default_dither_seed, 0, 1, -0x1.9e144b94p-2},
          Pinned{default_dither_seed, 1, 0, 0x1.c0f2e218p-2}, Pinned{7, 2147483647, 7, -0x1.623edd94p-2}}) {
        SCOPED_TRACE(p.frame);
        EXPECT_EQ(tpdf_dither(p.seed, p.frame, p.channel), p.value)
            << std::hexfloat << tpdf_dither(p.seed, p.frame, p.channel);
    }
}

} // namespace
