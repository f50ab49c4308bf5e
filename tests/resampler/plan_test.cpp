// Rate-pair selection and the output frame count.
#include <cstdint>

#include <gtest/gtest.h>

#include "filter_design.h"
#include "plan.h"
#include "run_plan.h"
#include "wave_io.h"

namespace {

// Each code depends on direction, so a pair and its reverse have different codes: 32000 to 44100
// is 0, while 44100 to 32000 is 2. A result of -1 covers equal rates, rates outside the table,
// zero and negative input alike. It does not mean the conversion is refused: settle_plan accepts
// 44100 to 44100 in the length cases below.
TEST(RatePairs, CodeByRates) {
    struct Case {
        std::int32_t input_rate;
        std::int32_t output_rate;
        std::int32_t code;
    };
    for (const Case& c : {Case{32000, 44100, 0}, Case{48000, 44100, 1}, Case{44100, 32000, 2}, Case{48000, 32000, 3},
                          Case{32000, 48000, 4}, Case{44100, 48000, 5}, Case{44100, 44100, -1}, Case{32000, 32000, -1},
                          Case{48000, 48000, -1}, Case{22050, 44100, -1}, Case{22050, 32000, -1},
                          Case{22050, 48000, -1}, Case{0, 44100, -1}, Case{-44100, 48000, -1}}) {
        SCOPED_TRACE(::testing::Message() << c.input_rate << " -> " << c.output_rate);
        EXPECT_EQ(rate_pair_code(c.input_rate, c.output_rate), c.code);
    }
}

TEST(RatePairs, OutputFramesAreTheCeilingOfSTimesLOverM) {
    // 319, 320 and 321 straddle the down factor of 32000 to 44100. 4869577 and 4869578 straddle
    // the 32-bit limit for the up factor 441: the products are 2147483457 and 2147483898, and only
    // the first fits in a signed 32-bit integer.
    const std::int32_t lengths[] = {0, 1, 2, 319, 320, 321, 1000, 65535, 65536, 4869577, 4869578, 100000007, 536870911};
    for (const RatePair& pair : rate_pairs) {
        const std::int32_t L = pair.up_factor;
        const std::int32_t M = pair.down_factor;
        for (const std::int32_t S : lengths) {
            SCOPED_TRACE(::testing::Message() << "L=" << L << " M=" << M << " S=" << S);
            // The cast has to come before the multiplication, or S * L would overflow 32 bits for
            // the long lengths. Adding M - 1 turns the truncating division into a ceiling: S =
            // 321, L = 441, M = 320 gives 141880 / 320 = 443, where the exact quotient is about
            // 442.4. S = 0 still gives 0.
            const std::int64_t expected = (static_cast<std::int64_t>(S) * L + M - 1) / M;
            // The rates are passed as zero, so the count has to come from the two factors alone.
            EXPECT_EQ(count_output_frames(S, RatePair{0, 0, L, M}), expected);
        }
    }
}

// Every rate pair at every precision: the factors, the virtual rate and the
// table's default (half-order, cutoff), and options that override either.
TEST(Plan, DefaultFilterOfEveryPairAndPrecision) {
    // The factors are the two rates divided by their greatest common divisor, and the virtual rate
    // is input rate times up: 32000 * 441 = 14112000. Both arrays are indexed by precision, 0 to
    // 3.
    struct Row {
        std::int32_t input_rate, output_rate, code, up, down;
        double virtual_rate;
        std::int32_t half_orders[4];
        double cutoffs[4];
    };
    const Row rows[] = {
        {32000, 44100, 0, 441, 320, 14112000.0, {12287, 24575, 49151, 65535}, {14500, 15100, 15540, 15680}},
        {48000, 44100, 1, 147, 160, 7056000.0, {4095, 12287, 24575, 32767}, {19400, 21200, 21400, 21600}},
        {44100, 32000, 2, 320, 441, 14112000.0, {12287, 24575, 49151, 65535}, {14500, 15100, 15540, 15680}},
        {48000, 32000, 3, 2, 3, 96000.0, {95, 191, 383, 511}, {14500, 15100, 15540, 15680}},
        {32000, 48000, 4, 3, 2, 96000.0, {95, 191, 383, 511}, {14500, 15100, 15540, 15680}},
        {44100, 48000, 5, 160, 147, 7056000.0, {4095, 12287, 24575, 32767}, {19400, 21200, 21400, 21600}},
    };
    for (const Row& row : rows) {
        for (std::int32_t precision = 0; precision <= 3; ++precision) {
            SCOPED_TRACE(::testing::Message() << row.input_rate << " -> " << row.output_rate << " p" << precision);
            // Options are built anew for every precision because the overrides set further down
            // would otherwise replace the next pass's table defaults.
            ConverterOptions options;
            options.output_rate = row.output_rate;
            options.precision = precision;
            ProgramPlan plan{};
            ASSERT_EQ(settle_plan(options, row.input_rate, 1000, plan), PlanStatus::ok);
            EXPECT_EQ(plan.code, row.code);
            EXPECT_EQ(plan.input_rate, row.input_rate);
            EXPECT_EQ(plan.output_rate, row.output_rate);
            EXPECT_EQ(plan.up_factor, row.up);
            EXPECT_EQ(plan.down_factor, row.down);
            // Exact comparison of doubles works here because these rates are whole numbers that a
            // double holds without rounding.
            EXPECT_EQ(plan.virtual_rate, row.virtual_rate);
            EXPECT_EQ(plan.precision, precision);
            EXPECT_EQ(plan.half_order, row.half_orders[precision]);
            EXPECT_EQ(plan.cutoff_hz, row.cutoffs[precision]);

            options.half_order = 7;
            options.cutoff_hz = 12345.0;
            // The same plan object is settled a second time, so the defaults left from the first
            // call must be overwritten.
            ASSERT_EQ(settle_plan(options, row.input_rate, 1000, plan), PlanStatus::ok);
            EXPECT_EQ(plan.half_order, 7);
            EXPECT_EQ(plan.cutoff_hz, 12345.0);
        }
    }
}

// Frame counts, durations, and the largest destination a 32-bit header holds.
TEST(Plan, LengthsAndTheSizeLimit) {
    struct Case {
        std::int32_t input_rate, output_rate;
        std::int64_t source_frames;
        PlanStatus status;
        std::int64_t output_frames;
        double source_seconds, output_seconds;
    };
    // Past 2 and 4 GiB the plan holds; a destination of 2^63 bytes or more is too large.
    constexpr std::int64_t huge = INT64_MAX / 4;
    // In the 805306351 row, S * 2 / 3 rounds up to 536870901 frames; at 4 bytes each plus a
    // 44-byte header that is exactly 2^31 bytes. In the too_large row the frame count saturates at
    // INT64_MAX, while the seconds are still worked out in floating point from the unsaturated
    // length.
    const Case cases[] = {
        {48000, 44100, 480000, PlanStatus::ok, 441000, 10.0, 10.0},
        {32000, 48000, 0, PlanStatus::ok, 0, 0.0, 0.0},
        {44100, 32000, 1, PlanStatus::ok, 1, 1.0 / 44100.0, 1.0 / 32000.0},
        {48000, 32000, 805306351, PlanStatus::ok, 536870901, 805306351.0 / 48000.0, 536870901.0 / 32000.0},
        {32000, 48000, 1610612736, PlanStatus::ok, 2415919104, 1610612736.0 / 32000.0, 2415919104.0 / 48000.0},
        {44100, 44100, 1000, PlanStatus::ok, 1000, 1000.0 / 44100.0, 1000.0 / 44100.0},
        {8000, 384000, 536870911, PlanStatus::ok, 25769803728, 536870911.0 / 8000.0, 25769803728.0 / 384000.0},
        {8000, 384000, huge, PlanStatus::too_large, INT64_MAX, static_cast<double>(huge) / 8000.0,
         static_cast<double>(huge) * 48.0 / 1.0 / 384000.0},
        {44100, 44101, 1000, PlanStatus::unsupported, 0, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.input_rate << " -> " << c.output_rate << ", S = " << c.source_frames);
        ConverterOptions options;
        options.output_rate = c.output_rate;
        ProgramPlan plan{};
        ASSERT_EQ(settle_plan(options, c.input_rate, c.source_frames, plan), c.status);
        // An unsupported plan has only its status checked, so the zeros in that row are
        // placeholders. A too_large plan goes on to the field checks.
        if (c.status == PlanStatus::unsupported) {
            continue;
        }
        EXPECT_EQ(plan.source_frames, c.source_frames);
        EXPECT_EQ(plan.output_frames, c.output_frames);
        EXPECT_EQ(plan.source_seconds, c.source_seconds);
        EXPECT_EQ(plan.output_seconds, c.output_seconds);
    }
}

// A length not known up front: the plan reads at most an S whose destination
// stays below 2^63 bytes, for every pair, and a source that declares less
// keeps its own bound.
TEST(RunPlan, UnknownLengthReadsAtMostWhatFitsBelow2To63Bytes) {
    // The limit is in bytes, and dividing by the 4-byte frame turns it into source frames.
    const std::int64_t most = unknown_length_data_bytes_64(44, 4) / 4;
    for (const RatePair& pair : rate_pairs) {
        SCOPED_TRACE(::testing::Message() << pair.input_rate << " -> " << pair.output_rate);
        ConverterOptions options;
        options.output_rate = pair.output_rate;
        ProgramPlan plan{};
        ASSERT_EQ(settle_plan(options, pair.input_rate, most, plan, false), PlanStatus::ok);
        EXPECT_FALSE(plan.length_known);
        // The bound leaves room for 200 bytes beside the 4-byte frames without passing INT64_MAX.
        EXPECT_LE(plan.output_frames, (INT64_MAX - 200) / 4);
        EXPECT_EQ(plan.destination_bounds, pair.up_factor > pair.down_factor);
        // Comparing two truth values checks both directions at once: converting up must lower the
        // source bound, since at 3/2 the output would be half as long again, and converting down
        // must leave it untouched.
        EXPECT_EQ(plan.source_frames == most, pair.up_factor <= pair.down_factor);
        ASSERT_EQ(settle_plan(options, pair.input_rate, 1000, plan, false), PlanStatus::ok);
        EXPECT_EQ(plan.source_frames, 1000);
    }
}

// Converting down, a destination of larger frames than the source's still
// bounds the frames read: 24-bit stereo read to its end as 64-bit float
// stereo keeps every output frame count in range, so no later sum overflows.
TEST(RunPlan, UnknownLengthCountsTheDestinationsFrameBytes) {
    const std::int64_t most = unknown_length_data_bytes_64(68, 6) / 6;
    ConverterOptions options;
    options.output_rate = 44100;
    // Frames shrink by 147/160 but grow from 6 to 16 bytes, so the destination needs about 2.45
    // times the source's bytes. Comparing the up and down factors alone would miss this.
    options.frame_bytes = 16;
    ProgramPlan plan{};
    ASSERT_EQ(settle_plan(options, 48000, most, plan, false), PlanStatus::ok);
    EXPECT_TRUE(plan.destination_bounds);
    EXPECT_LT(plan.source_frames, most);
    EXPECT_LE(plan.output_frames, INT64_MAX / 16);
    // The output count must match the lowered source_frames, not the length passed in.
    EXPECT_EQ(plan.output_frames, ratemill_output_frames(48000, 44100, plan.source_frames));
}

} // namespace
