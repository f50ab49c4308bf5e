// Any pair of rates through the converter's interface: the design rule
// against the rate table, the refusals, the fast kernels on every path and
// thread count against a plain per-frame sum, and sines against the analytic
// signal at the output rate.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "converter.h"
#include "fast_kernels.h"
#include "filter_design.h"
#include "frame_span.h"
#include "pair_plan.h"
#include "plan_report.h"
#include "ratemill/ratemill.h"

namespace {

template <class... Parts> std::string words(const Parts&... parts) {
    std::ostringstream line;
    (line << ... << parts);
    return line.str();
}

struct Pair {
    std::int32_t input_rate;
    std::int32_t output_rate;
};

constexpr std::int32_t rates_in_use[] = {8000,  11025, 12000, 16000, 22050,  24000,  32000,  44100,
                                         48000, 64000, 88200, 96000, 176400, 192000, 352800, 384000};

// Every ordered pair of the rates in use, and the ratio's bound reached from both sides.
std::vector<Pair> every_pair() {
    std::vector<Pair> pairs;
    for (const std::int32_t a : rates_in_use) {
        for (const std::int32_t b : rates_in_use) {
            if (a != b) {
                pairs.push_back(Pair{a, b});
            }
        }
    }
    pairs.push_back(Pair{8191, 8192});
    pairs.push_back(Pair{8192, 8191});
    return pairs;
}

// The frames from `source` that the plan's filter makes, one frame at a time:
// y_i = sum over k of x_k * h[|k*L - i*M|], |k*L - i*M| <= N, k ascending,
// with x_k = 0 outside the source.
std::vector<double> plain_sums(const RunPlan& plan, const std::vector<double>& h, const std::vector<double>& source) {
    const std::int64_t L = plan.up_factor;
    const std::int64_t M = plan.down_factor;
    const std::int64_t N = plan.half_order;
    const auto frames = static_cast<std::int64_t>(source.size() / 2);
    const std::int64_t outputs = ratemill_output_frames(plan.input_rate, plan.output_rate, frames);
    std::vector<double> sums(2 * static_cast<std::size_t>(outputs));
    for (std::int64_t i = 0; i < outputs; ++i) {
        // The first k with k*L >= i*M - N.
        const std::int64_t from = i * M - N;
        std::int64_t k = from >= 0 ? (from + L - 1) / L : -((-from) / L);
        double left = 0.0;
        double right = 0.0;
        for (; k * L <= i * M + N; ++k) {
            const double w = h[static_cast<std::size_t>(std::llabs(k * L - i * M))];
            const bool inside = k >= 0 && k < frames;
            left = left + (inside ? source[2 * static_cast<std::size_t>(k)] : 0.0) * w;
            right = right + (inside ? source[2 * static_cast<std::size_t>(k) + 1] : 0.0) * w;
        }
        sums[2 * static_cast<std::size_t>(i)] = left;
        sums[2 * static_cast<std::size_t>(i) + 1] = right;
    }
    return sums;
}

RunPlan plan_of(const Pair& pair, std::int32_t precision) {
    RunPlan plan{};
    EXPECT_EQ(plan_for_pair(pair.input_rate, pair.output_rate, precision, 0.0, 0, 0, plan), PairStatus::ok);
    return plan;
}

std::vector<double> design(const RunPlan& plan) {
    std::vector<double> h(static_cast<std::size_t>(plan.half_order) + 1);
    design_any_filter(plan, h.data());
    return h;
}

// Full-range noise, 16-bit values.
std::vector<std::int16_t> noise(std::int64_t frames, std::uint32_t seed) {
    std::vector<std::int16_t> out(2 * static_cast<std::size_t>(frames));
    std::uint32_t state = seed;
    for (std::int16_t& sample : out) {
        state = state * 1664525u + 1013904223u;
        sample = static_cast<std::int16_t>(static_cast<int>(state >> 16) - 32768);
    }
    return out;
}

// Converts the whole of `in` in calls of `chunk` frames each way.
template <class In, class Out>
std::vector<Out> convert(ratemill_converter* converter, const std::vector<In>& in, std::int64_t chunk) {
    const auto frames = static_cast<std::int64_t>(in.size() / 2);
    std::vector<Out> out;
    std::vector<Out> buffer(2 * static_cast<std::size_t>(chunk));
    std::int64_t taken = 0;
    for (;;) {
        const bool more = taken < frames;
        std::int64_t used = 0;
        std::int64_t made = 0;
        const int status =
            ratemill_process(converter, more ? in.data() + 2 * taken : nullptr,
                             more ? std::min(chunk, frames - taken) : 0, &used, buffer.data(), chunk, &made);
        EXPECT_EQ(status, RATEMILL_OK);
        taken += used;
        out.insert(out.end(), buffer.begin(), buffer.begin() + 2 * made);
        if (status != RATEMILL_OK || (!more && made == 0)) {
            return out;
        }
    }
}

struct Converter {
    ratemill_converter* handle = nullptr;
    Converter(const Pair& pair, const ratemill_options& options, const FastKernels& path) {
        EXPECT_EQ(create_converter(pair.input_rate, pair.output_rate, &options, path, &handle), RATEMILL_OK);
    }
    ~Converter() { ratemill_delete(handle); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
};

// Source frames that give a few tens of thousands of output frames, and cross a 65536-frame block
// where the pair reads that far.
std::int64_t source_frames_for(const RunPlan& plan) {
    const std::int64_t wanted = 24000 * static_cast<std::int64_t>(plan.down_factor) / plan.up_factor;
    return wanted < 2000 ? 2000 : (wanted > 70001 ? 70001 : wanted);
}

} // namespace

// The rule against the rate table: every half-order of the table at p0..p2,
// and at p3 for the pairs with 48000 Hz; the cutoffs of the two pairs of
// 44100 and 48000 Hz. The pairs of 32000 and 44100 Hz keep a p3 half-order
// capped at 65535 (the rule gives 98303), and the pairs with 32000 Hz
// cutoffs further from their Nyquist frequency than the rule's.
TEST(PairPlan, RuleGivesTheTablesValuesWhereTheTableFollowsIt) {
    for (std::int32_t code = 0; code < rate_pair_count; ++code) {
        const RatePair& pair = rate_pairs[code];
        const std::int64_t x = std::max(pair.up_factor, pair.down_factor);
        const std::int32_t lower = std::min(pair.input_rate, pair.output_rate);
        for (std::int32_t precision = 0; precision <= 3; ++precision) {
            SCOPED_TRACE(words("code ", code, " p", precision));
            const bool capped = precision == 3 && (code == 0 || code == 2);
            if (capped) {
                EXPECT_EQ(rule_half_order(x, precision), 98303);
            } else {
                EXPECT_EQ(rule_half_order(x, precision), default_half_order(code, precision));
            }
            const bool with_32000 = lower == 32000;
            EXPECT_EQ(rule_cutoff_hz(lower, precision) == default_cutoff(code, precision), !with_32000)
                << rule_cutoff_hz(lower, precision);
            // The table's own plans stay the table's.
            const RunPlan plan = plan_of(Pair{pair.input_rate, pair.output_rate}, precision);
            EXPECT_EQ(plan.half_order, default_half_order(code, precision));
            EXPECT_EQ(plan.cutoff_hz, default_cutoff(code, precision));
            EXPECT_EQ(plan.kaiser_beta, 10.0);
        }
    }
}

// Lengths are 2^k or 3 * 2^k, the least one reaching periods * X; the cutoff
// is rounded to whole Hz and lies below the lower Nyquist frequency.
TEST(PairPlan, RuleRoundsLengthsUpAndCutoffsToWholeHertz) {
    struct Row {
        std::int64_t x;
        std::int32_t precision;
        std::int32_t half_order;
    };
    // clang-format off
    const Row rows[] = {
        {1,    0, 23},     // 24 periods of X = 1: 24 = 3 * 8
        {2,    0, 47},     // 48
        {3,    0, 95},     // 72 -> 96
        {5,    0, 127},    // 120 -> 128
        {5120, 4, 786431}, // 768000 -> 786432 = 3 * 2^18
        {8192, 3, 1572863},// 1310720 -> 3 * 2^19
        {8192, 4, 1572863},// 1228800 -> 3 * 2^19
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(words("X ", row.x, " p", row.precision));
        EXPECT_EQ(rule_half_order(row.x, row.precision), row.half_order);
    }
    EXPECT_EQ(rule_cutoff_hz(8000, 4), 3820.0);   // 21058 * 8000 / 44100 = 3820.05
    EXPECT_EQ(rule_cutoff_hz(96000, 0), 42231.0); // 19400 * 96000 / 44100 = 42231.3
    EXPECT_EQ(rule_cutoff_hz(44100, 4), 21058.0);
    EXPECT_EQ(rule_cutoff_hz(48000, 0), 21116.0); // 21115.6, rounded up
    for (const std::int32_t rate : rates_in_use) {
        for (std::int32_t precision = 0; precision <= highest_precision; ++precision) {
            EXPECT_LT(rule_cutoff_hz(rate, precision), rate / 2.0) << rate << " p" << precision;
        }
    }
}

namespace {

// I0(x) by its power series in long double, every term down to 1e-30.
double bessel_i0_long(double x) {
    long double sum = 1.0L;
    long double term = 1.0L;
    for (int k = 1; term > 1e-30L * sum; ++k) {
        term = term * (static_cast<long double>(x) / 2.0L) * (static_cast<long double>(x) / 2.0L) /
               (static_cast<long double>(k) * k);
        sum += term;
    }
    return static_cast<double>(sum);
}

} // namespace

// Precision 4's window against I0 summed in long double: the taps are
// h0 * sin(x) / x * I0(20 sqrt(1 - (n/N)^2)) / I0(20), the outermost one
// 1 / I0(20) of its sinc, within 1e-12 (sin of a large x keeps x's rounding).
TEST(PairPlan, StudioWindowIsTheKaiserWindowOfBeta20) {
    const RunPlan plan = plan_of(Pair{48000, 8000}, studio_precision);
    ASSERT_EQ(plan.kaiser_beta, 20.0);
    const std::vector<double> h = design(plan);
    const double pi = std::acos(-1.0);
    const double h0 = 2.0 * plan.cutoff_hz / plan.input_rate;
    EXPECT_DOUBLE_EQ(h[0], h0);
    const double i0_beta = bessel_i0_long(20.0);
    const std::int32_t N = plan.half_order;
    for (const std::int32_t n : {1, N / 3, N / 2, N - 1, N}) {
        const double x = 2.0 * pi * plan.cutoff_hz * n / plan.virtual_rate;
        const double r = static_cast<double>(n) / N;
        const double window = bessel_i0_long(20.0 * std::sqrt(1.0 - r * r)) / i0_beta;
        const double expected = h0 * std::sin(x) / x * window;
        EXPECT_NEAR(h[static_cast<std::size_t>(n)], expected, 1e-12 * std::fabs(expected)) << "n " << n;
    }
}

// Refusals name the rates and, past the bound, the ratio; pairs at the bound convert.
TEST(PairPlan, PairsBeyondTheBoundOrTheRangeAreRefusedWithTheirRatio) {
    struct Row {
        Pair pair;
        PairStatus status;
        const char* reason; // a part of the reason
    };
    // clang-format off
    const Row rows[] = {
        {{8191, 8192},     PairStatus::ok,                ""},
        {{8192, 8191},     PairStatus::ok,                ""},
        {{11025, 384000},  PairStatus::ok,                ""},
        {{384000, 8000},   PairStatus::ok,                ""},
        {{44100, 44100},   PairStatus::ok,                ""},
        {{8193, 8192},     PairStatus::ratio_too_large,   "8193 Hz -> 8192 Hz is the ratio 8192/8193 in lowest terms"},
        {{8000, 8193},     PairStatus::ratio_too_large,   "is the ratio 8193/8000 in lowest terms; its terms must be at most 8192"},
        {{44100, 44101},   PairStatus::ratio_too_large,   "44101/44100"},
        {{7999, 44100},    PairStatus::rate_out_of_range, "7999 Hz -> 44100 Hz: both rates must lie from 8000 to 384000 Hz"},
        {{48000, 384001},  PairStatus::rate_out_of_range, "384001 Hz"},
        {{0, 44100},       PairStatus::rate_out_of_range, "0 Hz"},
        {{-44100, 44100},  PairStatus::rate_out_of_range, "-44100 Hz"},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(words(row.pair.input_rate, "->", row.pair.output_rate));
        EXPECT_EQ(check_pair(row.pair.input_rate, row.pair.output_rate), row.status);
        const std::string reason = pair_refusal(row.pair.input_rate, row.pair.output_rate);
        EXPECT_NE(reason.find(row.reason), std::string::npos) << reason;
        EXPECT_EQ(reason.empty(), row.status == PairStatus::ok) << reason;
        ratemill_converter* converter = nullptr;
        const int created = ratemill_create(row.pair.input_rate, row.pair.output_rate, nullptr, &converter);
        EXPECT_EQ(created, row.status == PairStatus::ok ? RATEMILL_OK : RATEMILL_ERROR_RATES);
        EXPECT_EQ(ratemill_output_frames(row.pair.input_rate, row.pair.output_rate, 5) < 0,
                  row.status != PairStatus::ok);
        ratemill_delete(converter);
    }
}

// The same rate in and out is the samples times the gain: with gain 1, the samples unchanged.
TEST(PairPlan, SameRateGivesTheSamplesWithTheGain) {
    const std::vector<std::int16_t> source = noise(70001, 5);
    for (const double gain : {1.0, 0.5}) {
        ratemill_options options = ratemill_default_options();
        options.gain = gain;
        options.threads = 2;
        ratemill_converter* converter = nullptr;
        ASSERT_EQ(ratemill_create(96000, 96000, &options, &converter), RATEMILL_OK);
        const std::vector<std::int16_t> out = convert<std::int16_t, std::int16_t>(converter, source, 5000);
        ratemill_delete(converter);
        ASSERT_EQ(out.size(), source.size());
        for (std::size_t n = 0; n < out.size(); ++n) {
            ASSERT_EQ(out[n], static_cast<std::int16_t>(std::floor(source[n] * gain + 0.5))) << "sample " << n;
        }
    }
}

namespace {

// Every pair of the rates in use and the bound's two pairs: int16 in and out
// on every vector path and 1, 2, 3 or every core's threads, and double in and
// out, give the plain per-frame sums through the output stage, at the
// precisions `wanted` says for the pair's index.
template <class Wanted> void check_every_pair(Wanted wanted) {
    const ConversionPathList paths = supported_conversion_paths();
    const std::vector<Pair> pairs = every_pair();
    constexpr std::int32_t thread_counts[] = {1, 2, 3, 0};
    std::int32_t row = 0;
    for (std::size_t p = 0; p < pairs.size(); ++p) {
        const Pair& pair = pairs[p];
        for (std::int32_t precision = 0; precision <= highest_precision; ++precision) {
            if (!wanted(p, precision)) {
                continue;
            }
            ++row;
            SCOPED_TRACE(words(pair.input_rate, "->", pair.output_rate, " p", precision));
            const RunPlan plan = plan_of(pair, precision);
            const std::vector<double> h = design(plan);
            const std::int64_t frames = source_frames_for(plan);
            const std::vector<std::int16_t> source = noise(frames, static_cast<std::uint32_t>(row));
            std::vector<double> in16(source.begin(), source.end());
            const std::vector<double> sums = plain_sums(plan, h, in16);
            std::vector<std::int16_t> expected(sums.size());
            const double gain = default_gain;
            for (std::size_t n = 0; n < sums.size(); ++n) {
                double peak = 0.0;
                expected[n] = output_sample(sums[n], gain, peak);
            }
            for (std::int32_t n = 0; n < paths.count; ++n) {
                const std::int32_t threads = thread_counts[(row + n) % 4];
                SCOPED_TRACE(words(paths.paths[n]->name, " j", threads));
                ratemill_options options = ratemill_default_options();
                options.precision = precision;
                options.threads = threads;
                const Converter converter(pair, options, *paths.paths[n]);
                const std::vector<std::int16_t> out =
                    convert<std::int16_t, std::int16_t>(converter.handle, source, 3001 + 1000 * n);
                ASSERT_EQ(out.size(), expected.size());
                EXPECT_TRUE(out == expected);
            }
            ratemill_options options = ratemill_default_options();
            options.precision = precision;
            options.threads = 1 + row % 2;
            options.input_format = RATEMILL_DOUBLE;
            options.output_format = RATEMILL_DOUBLE;
            const Converter converter(pair, options, *paths.paths[0]);
            std::vector<double> scaled(in16.size());
            for (std::size_t n = 0; n < scaled.size(); ++n) {
                scaled[n] = in16[n] / 32768.0;
            }
            const std::vector<double> out = convert<double, double>(converter.handle, scaled, 2999);
            ASSERT_EQ(out.size(), sums.size());
            std::size_t differ = 0;
            for (std::size_t n = 0; n < out.size(); ++n) {
                differ += out[n] == (sums[n] * gain) / 32768.0 ? 0 : 1;
            }
            EXPECT_EQ(differ, 0u);
        }
    }
}

} // namespace

namespace {

// A sine at 0.4 of the lower Nyquist frequency, double in and out, against
// sin(2 pi f t) at the output instants, away from the ends where the filter
// rings: the error falls with the precision. (Measured: at most 2.9e-6,
// 9e-7, 4.3e-7, 3e-7 and 2.9e-11 for p0..p4.)
void check_sine(const Pair& pair, std::int32_t precision) {
    // Largest error, full scale 1, of a sine of amplitude 0.5 by precision.
    constexpr double bound[highest_precision + 1] = {1e-5, 2e-6, 1e-6, 1e-6, 1e-10};
    SCOPED_TRACE(words(pair.input_rate, "->", pair.output_rate, " p", precision));
    const RunPlan plan = plan_of(pair, precision);
    const double f = 0.4 * std::min(pair.input_rate, pair.output_rate) / 2.0;
    const double pi = std::acos(-1.0);
    const std::int64_t frames = std::max<std::int64_t>(source_frames_for(plan), 20000);
    std::vector<double> in(2 * static_cast<std::size_t>(frames));
    for (std::int64_t k = 0; k < frames; ++k) {
        const double s = 0.5 * std::sin(2.0 * pi * f * static_cast<double>(k) / pair.input_rate);
        in[2 * static_cast<std::size_t>(k)] = s;
        in[2 * static_cast<std::size_t>(k) + 1] = -s;
    }
    ratemill_options options = ratemill_default_options();
    options.precision = precision;
    options.gain = 1.0;
    options.input_format = RATEMILL_DOUBLE;
    options.output_format = RATEMILL_DOUBLE;
    ratemill_converter* converter = nullptr;
    ASSERT_EQ(ratemill_create(pair.input_rate, pair.output_rate, &options, &converter), RATEMILL_OK);
    const std::vector<double> out = convert<double, double>(converter, in, 8192);
    ratemill_delete(converter);
    // Output frames whose span lies wholly inside the source.
    const std::int64_t L = plan.up_factor;
    const std::int64_t M = plan.down_factor;
    const std::int64_t reach = plan.half_order / L + 1;
    const auto outputs = static_cast<std::int64_t>(out.size() / 2);
    double worst = 0.0;
    std::int64_t checked = 0;
    for (std::int64_t i = 0; i < outputs; ++i) {
        const std::int64_t centre = i * M / L;
        if (centre - reach < 0 || centre + reach >= frames) {
            continue;
        }
        const double t = static_cast<double>(i) / pair.output_rate;
        const double s = 0.5 * std::sin(2.0 * pi * f * t);
        worst = std::max({worst, std::fabs(out[2 * static_cast<std::size_t>(i)] - s),
                          std::fabs(out[2 * static_cast<std::size_t>(i) + 1] + s)});
        ++checked;
    }
    EXPECT_GT(checked, 100);
    EXPECT_LT(worst, bound[precision]);
}

} // namespace

TEST(PairConversion, SineMatchesTheAnalyticSignalAtEveryPrecision) {
    const Pair pairs[] = {{96000, 44100},  {44100, 96000}, {192000, 8000}, {8000, 192000}, {11025, 384000},
                          {384000, 11025}, {44100, 48000}, {22050, 16000}, {8191, 8192},   {176400, 88200}};
    for (const Pair& pair : pairs) {
        for (std::int32_t precision = 0; precision < highest_precision; ++precision) {
            check_sine(pair, precision);
        }
    }
}

namespace {

// Output frame i of the kernels' ring: sum over k of ring[k] * h[|k*L - i*M|]
// for k = low(i) .. high(i) ascending, frames at ring slot k & (ring - 1).
void ring_sums(const RunPlan& plan, const std::vector<double>& h, const StereoFrame* ring, std::int64_t i, double& left,
               double& right) {
    const Span span{plan.up_factor, plan.down_factor, plan.half_order};
    constexpr std::uint64_t mask = static_cast<std::uint64_t>(fast_ring_frames) - 1;
    left = 0.0;
    right = 0.0;
    for (std::int64_t k = span.low(i); k <= span.high(i); ++k) {
        const double w = h[static_cast<std::size_t>(std::llabs(k * span.L - i * span.M))];
        const StereoFrame& x = ring[static_cast<std::uint64_t>(k) & mask];
        left = left + static_cast<double>(x.left) * w;
        right = right + static_cast<double>(x.right) * w;
    }
}

} // namespace

// Both shapes of every path (a path's own and its long filters', whichever
// the filter's length would pick) give the plain sums of a super-period, at
// pairs of short and long filters, few and many phases, the bound's L and a
// chunk of columns wider than L; the super-periods of a run's start (lanes
// reading frames before 0) and of its middle.
TEST(PairConversion, EveryShapeOfEveryPathGivesThePlainSums) {
    struct Case {
        Pair pair;
        std::int32_t precision;
    };
    const Case cases[] = {{{48000, 44100}, 1}, {{96000, 44100}, 3}, {{44100, 192000}, 1}, {{192000, 44100}, 3},
                          {{32000, 48000}, 0}, {{8000, 11025}, 0},  {{11025, 384000}, 0}, {{8191, 8192}, 0},
                          {{384000, 8000}, 2}, {{88200, 44100}, 4}, {{44100, 88200}, 4}};
    const auto buffers = std::make_unique<FastConversionBuffers>();
    std::uint32_t state = 99u;
    for (StereoFrame& frame : buffers->ring) {
        state = state * 1664525u + 1013904223u;
        frame.left = static_cast<std::int16_t>(static_cast<int>(state >> 16) - 32768);
        state = state * 1664525u + 1013904223u;
        frame.right = static_cast<std::int16_t>(static_cast<int>(state >> 16) - 32768);
    }
    const ConversionPathList paths = supported_conversion_paths();
    for (const Case& c : cases) {
        const RunPlan plan = plan_of(c.pair, c.precision);
        const std::vector<double> h = design(plan);
        const Span span{plan.up_factor, plan.down_factor, plan.half_order};
        for (std::int32_t n = 0; n < paths.count; ++n) {
            for (const ShapeChoice shape : {ShapeChoice::own, ShapeChoice::long_filters}) {
                SCOPED_TRACE(words(c.pair.input_rate, "->", c.pair.output_rate, " p", c.precision, " ",
                                   paths.paths[n]->name, shape == ShapeChoice::own ? " own shape" : " long shape"));
                std::vector<double> weights;
                const FastLayout layout = plan_fast_layout(*paths.paths[n], plan, h.data(), weights, *buffers, shape);
                const std::int32_t V = layout.lanes;
                const std::int32_t Q = layout.columns;
                ASSERT_LE(static_cast<std::int64_t>(V - 1) * layout.lane_stride + layout.rows, fast_ring_frames);
                for (const std::int64_t period : {0, 3}) {
                    const std::int64_t base = span.low(0) + period * V * layout.lane_stride;
                    paths.paths[n]->accumulate_period(layout, *buffers, base);
                    std::int64_t differ = 0;
                    // Every frame of a short super-period, every 7th of a long one.
                    const std::int32_t step = layout.period_frames > 20000 ? 7 : 1;
                    for (std::int32_t f = 0; f < layout.period_frames; f += step) {
                        double left = 0.0;
                        double right = 0.0;
                        ring_sums(plan, h, buffers->ring, period * layout.period_frames + f, left, right);
                        const double* acc = buffers->accumulators + 2 * V * (f % Q) + f / Q;
                        differ += acc[0] == left && acc[V] == right ? 0 : 1;
                    }
                    EXPECT_EQ(differ, 0) << "super-period " << period;
                }
            }
        }
    }
}

namespace {

// The pairs in shards of their own, one ctest entry each, so the long tables
// run side by side: shard k takes the pairs whose index is k modulo the count.
constexpr std::size_t pair_shards = 8;

std::string shard_name(const ::testing::TestParamInfo<std::size_t>& info) {
    return "shard" + std::to_string(info.param);
}

class PairShards : public ::testing::TestWithParam<std::size_t> {};

// p0 for every pair, p1..p3 for every fifth.
TEST_P(PairShards, EveryPairPathAndThreadCountGivesThePlainSums) {
    const std::size_t shard = GetParam();
    check_every_pair([shard](std::size_t p, std::int32_t precision) {
        return p % pair_shards == shard && (precision == 0 || (precision < highest_precision && p % 5 == 0));
    });
}

TEST_P(PairShards, EveryPairPathAndThreadCountGivesThePlainSumsAtStudioPrecision) {
    const std::size_t shard = GetParam();
    check_every_pair([shard](std::size_t p, std::int32_t precision) {
        return p % pair_shards == shard && precision == highest_precision;
    });
}

TEST_P(PairShards, SineMatchesTheAnalyticSignalAtEveryPairAtStudioPrecision) {
    const std::vector<Pair> pairs = every_pair();
    for (std::size_t p = GetParam(); p < pairs.size(); p += pair_shards) {
        check_sine(pairs[p], highest_precision);
    }
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Pairs, PairShards, ::testing::Range(std::size_t{0}, pair_shards), shard_name);
