// The fast conversion loop against the plain loop, byte for byte: destination
// bytes and console text, on every path this CPU can run.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conversion_harness.h"
#include "fast_buffers.h"
#include "fast_kernels.h"
#include "frame_span.h"
#include "sha256.h"

namespace {

struct PairCase {
    std::int32_t input_rate, output_rate;
};

// Runs the plain loop once, then every fast path, and expects each to write
// the same frames and print the same text.
void expect_paths_match_plain(const std::vector<StereoFrame>& source, const RunPlan& plan, double gain, bool quiet) {
    const ConversionRun plain = convert(source, plan, gain, quiet);
    ASSERT_EQ(static_cast<std::int32_t>(plain.output.size()), plan.output_frames);
    for (const Loop path : fast_paths()) {
        SCOPED_TRACE(loop_name(path));
        const ConversionRun fast = convert(source, plan, gain, quiet, path);
        EXPECT_EQ(fast.ok, plain.ok);
        EXPECT_EQ(fast.console, plain.console);
        EXPECT_EQ(first_difference(fast.output, plain.output), -1) << "first differing frame";
    }
}

// Long enough for several super-periods on every path (up to 32768 frames
// each), so their seams are covered too.
TEST(FastConversion, EveryPairAndPrecision) {
    for (const RatePair& pair : rate_pairs) {
        for (std::int32_t precision = 0; precision <= 3; ++precision) {
            SCOPED_TRACE(::testing::Message() << pair.input_rate << " -> " << pair.output_rate << " p" << precision);
            const std::int32_t S = 45000 + 131 * precision;
            const RunPlan plan = make_plan(pair.input_rate, pair.output_rate, precision, 0, S);
            expect_paths_match_plain(noise_frames(S, 7u + static_cast<std::uint32_t>(precision)), plan, 0.5, false);
        }
    }
}

// N = 1: spans of one or two taps, and with L > 2N whole phases without any.
// Also short sources that end inside the first super-period.
TEST(FastConversion, HalfOrderOneAndShortSources) {
    struct Case {
        std::int32_t half_order;
        std::int32_t source_frames;
    };
    const Case cases[] = {{1, 3001}, {1, 50000}, {0, 1}, {0, 7}, {0, 2999}};
    for (const RatePair& pair : rate_pairs) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << pair.input_rate << " -> " << pair.output_rate << " o" << c.half_order
                                              << ", S = " << c.source_frames);
            const RunPlan plan = make_plan(pair.input_rate, pair.output_rate, 1, c.half_order, c.source_frames);
            expect_paths_match_plain(noise_frames(c.source_frames, 99u), plan, 1.0, false);
        }
    }
}

// Sources ending at, just before and just after a block boundary: the block
// of silence, the progress line that comes with it, and the last frames.
TEST(FastConversion, SourcesEndingAroundABlockBoundary) {
    struct Case {
        PairCase pair;
        std::int32_t precision;
        std::int32_t source_frames;
    };
    const Case cases[] = {
        {{48000, 44100}, 0, 65536},
        {{48000, 44100}, 0, 65535},
        {{48000, 44100}, 0, 65537},
        {{44100, 48000}, 1, 65533},
        {{32000, 44100}, 0, 65540},
        {{44100, 32000}, 0, 131072},
        {{48000, 32000}, 3, 131071},
        {{32000, 48000}, 2, 131073},
        {{48000, 44100}, 0, 196607},
        // Past four blocks the ring's quarters are reused: the partial last
        // block must still be silence after its last frame.
        {{48000, 44100}, 0, 327000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.pair.input_rate << " -> " << c.pair.output_rate << " p" << c.precision
                                          << ", S = " << c.source_frames);
        const RunPlan plan = make_plan(c.pair.input_rate, c.pair.output_rate, c.precision, 0, c.source_frames);
        expect_paths_match_plain(noise_frames(c.source_frames, 3u), plan, 0.5, false);
    }
}

// Code 3 with o65535: spans of 65535 or 65536 frames, across a block boundary.
// The shortest source longer than a block, since every frame costs 65536 taps.
// Each loop is a test of its own (minutes under emulation), checked against
// the SHA-256 of the plain loop's frames and its console text as x86-64
// writes them; every loop on every architecture writes the same bytes.
class LongestSpans : public ::testing::TestWithParam<Loop> {};

TEST_P(LongestSpans, SameFramesAndTextAsThePlainLoop) {
    const std::int32_t S = 65537;
    const RunPlan plan = make_plan(48000, 32000, 1, 65535, S);
    const ConversionRun run = convert(noise_frames(S, 5u), plan, 0.5, false, GetParam());
    EXPECT_TRUE(run.ok);
    ASSERT_EQ(static_cast<std::int32_t>(run.output.size()), plan.output_frames);
    Bytes frames(run.output.size() * 4);
    std::memcpy(frames.data(), run.output.data(), frames.size());
    EXPECT_EQ(sha256_hex(frames), "ed17a0a489c7e5a560ef3ac56b12692c7d8676143bef39939a18c64aca1d69f1");
    EXPECT_EQ(run.console, "processing   0 %.\rprocessing  50 %.\rfile[out.wav] max:(26014,11698)\n");
}

std::vector<Loop> every_loop() {
    std::vector<Loop> loops = fast_paths();
    loops.insert(loops.begin(), nullptr);
    return loops;
}

INSTANTIATE_TEST_SUITE_P(EveryLoop, LongestSpans, ::testing::ValuesIn(every_loop()),
                         [](const ::testing::TestParamInfo<Loop>& loop) { return std::string(loop_name(loop.param)); });

// A data chunk that declares more frames than the file holds reads silence
// past the real end, and one that declares fewer never reads the rest; an
// empty source writes nothing; quiet runs print only their closing lines.
TEST(FastConversion, ShortReadsEmptySourcesAndQuietRuns) {
    {
        SCOPED_TRACE("declares 131071 frames, holds 132071");
        const RunPlan plan = make_plan(48000, 44100, 1, 0, 131071);
        expect_paths_match_plain(noise_frames(132071, 10u), plan, 0.5, false);
    }
    {
        SCOPED_TRACE("declares 150000 frames, holds 70001");
        const RunPlan plan = make_plan(48000, 44100, 0, 0, 150000);
        expect_paths_match_plain(noise_frames(70001, 11u), plan, 0.5, false);
    }
    {
        SCOPED_TRACE("declares 420000 frames, holds 300001 (past the ring's first round)");
        const RunPlan plan = make_plan(44100, 48000, 0, 0, 420000);
        expect_paths_match_plain(noise_frames(300001, 12u), plan, 0.5, false);
    }
    {
        SCOPED_TRACE("no source frames");
        const RunPlan plan = make_plan(48000, 44100, 1, 0, 0);
        expect_paths_match_plain({}, plan, 1.0, false);
    }
    {
        SCOPED_TRACE("quiet");
        const RunPlan plan = make_plan(44100, 48000, 2, 0, 70000);
        expect_paths_match_plain(noise_frames(70000, 13u), plan, 0.5, true);
    }
}

// Gains that silence, invert, clip (with the overflow mark) or overflow every
// product to an infinity: the output stage must treat every sum exactly as
// output_sample does.
TEST(FastConversion, GainsThatSilenceInvertOrClip) {
    const double gains[] = {
        0.0, -1.0, 0.99609375, 3.0, -7.5, std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest()};
    const std::int32_t S = 40000;
    const std::vector<StereoFrame> source = noise_frames(S, 17u);
    for (const double gain : gains) {
        SCOPED_TRACE(::testing::Message() << "gain " << gain);
        const RunPlan plan = make_plan(32000, 44100, 0, 0, S);
        expect_paths_match_plain(source, plan, gain, false);
    }
}

// Each path's output stage on sums chosen at every edge of output_sample:
// rounding halfway, the clip limits, signed zeros, infinities and NaN, laid
// out as a super-period's accumulators. A last super-period cut short (some
// lanes past the run's end, which must neither be written nor metered) and
// odd counts for the vector tails are covered too, and a whole super-period,
// which the AVX-512 path writes by blocks of 16 columns. The right channel's one
// large value comes just before a NaN and smaller values, so a NaN must not
// make a lane forget its peak.
TEST(FastConversion, OutputStageEdgeValues) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> values = {32767.4, -32768.0, -32767.6, -40000.0, 40000.0, 32766.5, -0.5,    0.49,
                                        2.5,     -2.5,     0.0,      -0.0,     inf,     -inf,    nan,     1e300,
                                        -1e-300, 32767.0,  32767.5,  -32768.5, 0.5,     -1.5,    12345.5, -12345.5};
    const std::vector<double> small = {-0.0, 0.5, -2.5, 99.5, -99.5, 1.5, 0.0, -0.49};
    auto right_value = [&](std::int32_t f) {
        return f == 1 ? std::nextafter(45000.0, 0.0) : f == 2 ? nan : small[static_cast<std::size_t>(f) % small.size()];
    };
    const double gains[] = {1.0, -1.0, 0.5, 0.0, inf, nan};
    const RunPlan plan = make_plan(48000, 44100, 1, 0, 1000);
    design_coefficients(plan, harness_table);
    // 37: two blocks of 16 columns and five more; 32: blocks only, so a run
    // cut short by one frame ends inside a block.
    for (const Loop path : fast_paths()) {
        for (const std::int32_t columns : {37, 32}) {
            FastLayout layout = plan_fast_layout(*path, plan, harness_table, harness_fast_buffers);
            layout.columns = columns;
            const std::int32_t V = layout.lanes;
            for (const std::int32_t frames : {columns * V, columns * V - 1, columns * V - columns - 2, 3}) {
                for (const double gain : gains) {
                    SCOPED_TRACE(::testing::Message() << loop_name(path) << ", " << columns << " columns, " << frames
                                                      << " frames, gain " << gain);
                    // Frame f = u + v * Q sits in column u, lane v; lanes past the
                    // end hold huge values that must not reach the peaks.
                    double* acc = harness_fast_buffers.accumulators;
                    for (std::int32_t u = 0; u < columns; ++u) {
                        for (std::int32_t v = 0; v < V; ++v) {
                            const std::int32_t f = u + v * columns;
                            const bool in_run = f < frames;
                            acc[2 * V * u + v] = in_run ? values[static_cast<std::size_t>(f) % values.size()] : 1e9;
                            acc[2 * V * u + V + v] = in_run ? right_value(f) : -1e9;
                        }
                    }
                    SampleStage stage{gain, 0.0, 0.0};
                    // Room for the frames asked for (none for the one-lane path's negative count).
                    std::vector<unsigned char> rendered(static_cast<std::size_t>(std::max(frames, 0)) * 4);
                    path->render_period(layout, harness_fast_buffers, frames, stage, rendered.data());

                    double left_peak = 0.0;
                    double right_peak = 0.0;
                    for (std::int32_t f = 0; f < frames; ++f) {
                        const std::int16_t left =
                            output_sample(values[static_cast<std::size_t>(f) % values.size()], gain, left_peak);
                        const std::int16_t right = output_sample(right_value(f), gain, right_peak);
                        const unsigned char* bytes = rendered.data() + 4 * static_cast<std::size_t>(f);
                        ASSERT_EQ(static_cast<std::int16_t>(bytes[0] | bytes[1] << 8), left) << "frame " << f;
                        ASSERT_EQ(static_cast<std::int16_t>(bytes[2] | bytes[3] << 8), right) << "frame " << f;
                    }
                    EXPECT_EQ(stage.left_peak, left_peak);
                    EXPECT_EQ(stage.right_peak, right_peak);
                }
            }
        }
    }
}

// The progress text carries the frame index of each block load, but rounded
// to a whole percent, so the index itself is checked against the plain
// loop's own recurrence: a block loads at the first frame whose span end
// reaches it.
TEST(FastConversion, BlockLoadFrames) {
    struct Case {
        PairCase pair;
        std::int32_t precision, half_order, source_frames;
    };
    const Case cases[] = {{{32000, 44100}, 0, 0, 400000}, {{48000, 44100}, 3, 0, 400000},
                          {{44100, 32000}, 1, 1, 400000}, {{48000, 32000}, 1, 65535, 400000},
                          {{32000, 48000}, 2, 0, 400000}, {{44100, 48000}, 0, 4095, 400000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.pair.input_rate << " -> " << c.pair.output_rate << " p" << c.precision
                                          << " o" << c.half_order);
        const RunPlan plan =
            make_plan(c.pair.input_rate, c.pair.output_rate, c.precision, c.half_order, c.source_frames);
        const std::int32_t L = plan.up_factor;
        const std::int32_t M = plan.down_factor;
        std::int32_t high = plan.half_order / L;
        std::int32_t high_rem = plan.half_order % L;
        std::int64_t loaded = 0;
        std::int32_t loads = 0;
        for (std::int32_t i = 0; i < plan.output_frames; ++i) {
            if (high >= loaded) {
                ASSERT_EQ(block_load_frame(plan, loaded), i) << "block " << loaded / source_block_frames;
                loaded += source_block_frames;
                ++loads;
            }
            high += M / L;
            high_rem += M % L;
            if (high_rem >= L) {
                high_rem -= L;
                high += 1;
            }
        }
        EXPECT_GE(loads, 5);
    }
}

namespace {

__extension__ using Wide = __int128;

Wide floor_wide(Wide a, Wide b) {
    const Wide q = a / b;
    return a % b != 0 && a < 0 ? q - 1 : q;
}

} // namespace

// The spans of output frames and the frames at which source blocks are read,
// at counts whose products with L or M pass 2^63 (a destination of up to 2^63
// bytes has that many frames), against the same formulas in 128 bits; the
// bound's L and M and the longest filters, at both ends of the range.
TEST(FastConversion, SpansAndBlockReadsAtExtremeCounts) {
    struct Ratio {
        std::int64_t L, M, N;
    };
    // clang-format off
    const Ratio ratios[] = {{8192, 8191, 1572863}, {8191, 8192, 1572863}, {8192, 1, 0}, {1, 8192, 65535},
                            {147, 160, 32767},     {160, 147, 4095},      {3, 2, 1},    {1, 1, 0}};
    // clang-format on
    constexpr std::int64_t most = INT64_MAX;
    const std::int64_t counts[] = {0,           1,           4095,           65536,         (std::int64_t{1} << 50) + 3,
                                   most / 8192, most / 8191, most / 160 - 1, most / 2 + 17, most - 8191,
                                   most};
    for (const Ratio& r : ratios) {
        SCOPED_TRACE(::testing::Message() << "L " << r.L << " M " << r.M << " N " << r.N);
        const Span span{r.L, r.M, r.N};
        ProgramPlan plan{};
        plan.up_factor = static_cast<std::int32_t>(r.L);
        plan.down_factor = static_cast<std::int32_t>(r.M);
        plan.half_order = static_cast<std::int32_t>(r.N);
        for (const std::int64_t i : counts) {
            SCOPED_TRACE(::testing::Message() << "count " << i);
            // Only counts whose answers are frame counts of 64 bits.
            const Wide low = -floor_wide(Wide{r.N} - Wide{i} * r.M, r.L);
            const Wide high = floor_wide(Wide{i} * r.M + r.N, r.L);
            if (high <= most) {
                EXPECT_EQ(span.low(i), static_cast<std::int64_t>(low));
                EXPECT_EQ(span.high(i), static_cast<std::int64_t>(high));
            }
            const Wide read = -floor_wide(Wide{r.N} - Wide{i} * r.L, r.M);
            if (read <= most) {
                EXPECT_EQ(block_read_frame(plan, i), static_cast<std::int64_t>(read < 0 ? 0 : read));
            }
        }
    }
}

// Every plan's layout fits the fixed buffers in both shapes of every path,
// including the extreme half-orders.
TEST(FastConversion, LayoutFitsItsBuffers) {
    struct Order {
        std::int32_t precision, half_order;
    };
    const Order orders[] = {{0, 0}, {1, 0},   {2, 0},   {3, 0},    {1, 1},    {1, 2},
                            {1, 3}, {1, 220}, {1, 221}, {1, 1000}, {1, 65535}};
    for (const RatePair& pair : rate_pairs) {
        for (const Order& order : orders) {
            const RunPlan plan = make_plan(pair.input_rate, pair.output_rate, order.precision, order.half_order, 1000);
            design_coefficients(plan, harness_table);
            for (const Loop path : fast_paths()) {
                for (const ShapeChoice shape : {ShapeChoice::own, ShapeChoice::long_filters}) {
                    SCOPED_TRACE(::testing::Message()
                                 << loop_name(path) << (shape == ShapeChoice::own ? " own shape " : " long shape ")
                                 << pair.input_rate << " -> " << pair.output_rate << " p" << order.precision << " o"
                                 << order.half_order);
                    const FastLayout layout = plan_fast_layout(*path, plan, harness_table, harness_fast_buffers, shape);
                    EXPECT_LE(layout.pad, fast_max_pad);
                    EXPECT_LE(layout.columns, fast_max_columns);
                    EXPECT_LE(layout.period_frames, fast_max_period_frames);
                    EXPECT_LE(layout.weight_doubles, fast_max_weights * fast_max_weight_copies);
                    EXPECT_LE(static_cast<std::int64_t>(layout.lanes - 1) * layout.lane_stride + layout.rows,
                              2 * source_block_frames);
                }
            }
        }
    }
}

} // namespace
