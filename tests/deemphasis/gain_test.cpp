// The gain argument, the automatic gain and the rounding of scaled samples.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tiltback.h"

namespace {

struct GainCase {
    const char* name;
    std::vector<const char*> arguments; // after the program name
    GainMode mode;
    double value; // the factor (fixed) or the target peak (automatic)
    std::string report;
};

TEST(GainArgument, FormsAndReports) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<GainCase> cases = {
        {"two names", {"in", "out"}, GainMode::fixed, 1.0, "gain:1.000, "},
        {"0.5", {"in", "out", "0.5"}, GainMode::fixed, 0.5, "gain:0.500, "},
        {"-1.5", {"in", "out", "-1.5"}, GainMode::fixed, -1.5, "gain:-1.500, "},
        {"1e1", {"in", "out", "1e1"}, GainMode::fixed, 10.0, "gain:10.000, "},
        {"xyz", {"in", "out", "xyz"}, GainMode::fixed, 0.0, "gain:0.000, "},
        {"empty text", {"in", "out", ""}, GainMode::fixed, 0.0, "gain:0.000, "},
        {"leading blanks, trailing text", {"in", "out", "  2.25dB"}, GainMode::fixed, 2.25, "gain:2.250, "},
        {"beyond double range", {"in", "out", "1e999"}, GainMode::fixed, inf, "gain:inf, "},
        {"A", {"in", "out", "A"}, GainMode::automatic, 30000.0, "Auto(30000), "},
        {"a20000", {"in", "out", "a20000"}, GainMode::automatic, 20000.0, "Auto(20000), "},
        {"A0", {"in", "out", "A0"}, GainMode::automatic, 30000.0, "Auto(30000), "},
        {"A100", {"in", "out", "A100"}, GainMode::automatic, 100.0, "Auto(  100), "},
        {"abc", {"in", "out", "abc"}, GainMode::automatic, 30000.0, "Auto(30000), "},
        {"A-1000", {"in", "out", "A-1000"}, GainMode::automatic, -1000.0, "Auto(-1000), "},
        {"A 12x", {"in", "out", "A 12x"}, GainMode::automatic, 12.0, "Auto(   12), "},
        {"huge target saturates",
         {"in", "out", "A99999999999999999999999"},
         GainMode::automatic,
         2147483647.0,
         "Auto(2147483647), "},
        {"huge negative target saturates",
         {"in", "out", "a-99999999999999999999999"},
         GainMode::automatic,
         -2147483648.0,
         "Auto(-2147483648), "},
        {"four arguments: the third is not read", {"in", "out", "A", "x"}, GainMode::fixed, 1.0, "gain:1.000, "},
        {"five arguments", {"in", "out", "0.5", "x", "y"}, GainMode::fixed, 1.0, "gain:1.000, "},
    };
    for (const GainCase& c : cases) {
        SCOPED_TRACE(c.name);
        ::testing::internal::CaptureStdout();
        const GainSetting gain = settle_gain(static_cast<int>(c.arguments.size()), c.arguments.data());
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.report);
        EXPECT_EQ(gain.mode, c.mode);
        if (c.mode == GainMode::fixed) {
            EXPECT_EQ(gain.factor, c.value);
        } else {
            EXPECT_EQ(gain.target_peak, c.value);
            EXPECT_EQ(gain.factor, 1.0); // until the measuring pass sets it
        }
    }
}

TEST(AutomaticGain, TargetOverTheLargerPeak) {
    struct Case {
        const char* name;
        double target;
        MeasuredPeaks peaks;
        double gain;
    };
    for (const Case& c :
         {Case{"right larger", 30000.0, {100.0, 200.0}, 150.0}, Case{"left larger", 30000.0, {300.0, 200.0}, 100.0},
          Case{"tie", 1000.0, {250.0, 250.0}, 4.0}, Case{"negative target", -1000.0, {0.0, 500.0}, -2.0},
          Case{"silence gives 1.0", 30000.0, {0.0, 0.0}, 1.0},
          Case{"silence, negative target", -5.0, {0.0, 0.0}, 1.0}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(computed_gain(c.target, c.peaks), c.gain);
    }
}

TEST(ScaledSample, RoundsHalvesUpAndSaturates) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        double gain;
        double y;
        std::int32_t sample;
    };
    const std::vector<Case> cases = {
        {"2.5 rounds up", 0.5, 5.0, 3},
        {"-2.5 rounds up", 0.5, -5.0, -2},
        {"just below a half", 1.0, 2.4999999999, 2},
        {"-0.5 gives 0", 1.0, -0.5, 0},
        {"just below -0.5", 1.0, -0.5000001, -1},
        {"largest in range", 1.0, 2147483646.5, INT32_MAX},
        {"first beyond the top", 1.0, 2147483647.5, INT32_MAX},
        {"lowest in range", 1.0, -2147483648.5, INT32_MIN},
        {"first beyond the bottom", 1.0, -2147483649.0, INT32_MIN},
        {"huge gain", 1e300, 1.0, INT32_MAX},
        {"huge negative gain", -1e300, 1.0, INT32_MIN},
        {"infinite product", 1.0, inf, INT32_MAX},
        {"negative infinite product", 1.0, -inf, INT32_MIN},
        {"infinite gain on silence is NaN", inf, 0.0, 0},
        {"NaN gain", nan, 1000.0, 0},
        {"gain 0", 0.0, -32768.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scaled_sample(c.gain, c.y), c.sample);
    }
}

} // namespace
