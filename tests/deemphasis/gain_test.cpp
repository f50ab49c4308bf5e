// The gain argument, the automatic gain and the rounding of scaled samples.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filter_steps.h"
#include "options.h"
#include "sample_rounding.h"

namespace {

// One row of the table below: the arguments, what the parser must store for them and the text the
// report must print. A single value field serves both modes because mode decides which option it
// is compared with.
struct GainCase {
    const char* name;
    std::vector<const char*> arguments; // after the program name
    GainMode mode;
    double value; // the factor (fixed) or the target peak (automatic)
    // Compared for equality, so the trailing comma and blank count, and a newline at the end would
    // fail the row.
    std::string report;
};

// Each row goes through parse_tiltback_options and then report_gain under one capture of standard
// output. The parser therefore has to print nothing when it succeeds, or its text would stand in
// front of the report.
TEST(GainArgument, FormsAndReports) {
    // A bare A and A0 both end at a target of 30000. The target is padded to five places, so 12
    // prints as three blanks and 12, while longer numbers print in full. Targets beyond 32 bits
    // stop at 2147483647 or -2147483648 and are not refused.
    const std::vector<GainCase> cases = {
        {"two names", {"in", "out"}, GainMode::fixed, 1.0, "gain:1.000, "},
        {"0.5", {"in", "out", "0.5"}, GainMode::fixed, 0.5, "gain:0.500, "},
        {"-1.5", {"in", "out", "-1.5"}, GainMode::fixed, -1.5, "gain:-1.500, "},
        {"1e1", {"in", "out", "1e1"}, GainMode::fixed, 10.0, "gain:10.000, "},
        {"leading blanks", {"in", "out", "  2.25"}, GainMode::fixed, 2.25, "gain:2.250, "},
        {"A", {"in", "out", "A"}, GainMode::automatic, 30000.0, "Auto(30000), "},
        {"a20000", {"in", "out", "a20000"}, GainMode::automatic, 20000.0, "Auto(20000), "},
        {"A0", {"in", "out", "A0"}, GainMode::automatic, 30000.0, "Auto(30000), "},
        {"A100", {"in", "out", "A100"}, GainMode::automatic, 100.0, "Auto(  100), "},
        {"A-1000", {"in", "out", "A-1000"}, GainMode::automatic, -1000.0, "Auto(-1000), "},
        {"A, blanks, digits", {"in", "out", "A 12"}, GainMode::automatic, 12.0, "Auto(   12), "},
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
    };
    for (const GainCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The program name takes index 0, as in main. The vector has no null pointer after the
        // last argument, so the parser must go by the count it is given.
        std::vector<const char*> argv = {"tiltback"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        // Fresh options for each row, so that a gain stored by one row cannot satisfy the next.
        TiltbackOptions options{};
        ::testing::internal::CaptureStdout();
        const bool parsed = parse_tiltback_options(static_cast<int>(argv.size()), argv.data(), options);
        report_gain(options.gain);
        EXPECT_TRUE(parsed);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.report);
        EXPECT_EQ(options.gain.mode, c.mode);
        if (c.mode == GainMode::fixed) {
            // Exact comparison works here because each fixed gain in the table, such as 0.5 or
            // -1.5, has an exact double.
            EXPECT_EQ(options.gain.factor, c.value);
        } else {
            EXPECT_EQ(options.gain.target_peak, c.value);
            EXPECT_EQ(options.gain.factor, 1.0); // until the measuring pass sets it
        }
    }
}

// Text that is not entirely a number, a second gain or an unknown --flag: the
// illegal-parameter line naming the argument at fault and its reason.
TEST(GainArgument, MistypedArgumentsAreRefused) {
    // The refused text is looked for on both streams: quoted in the line on standard output, and
    // between colons in the reason on standard error.
    struct Case {
        const char* name;
        std::vector<const char*> arguments; // after the two file names
        const char* refused;                // the argument the line names
        const char* reason;                 // part of the reason on standard error
    };
    // Several rows fix the order of the checks. In "0.5 extra" the second word is a second gain,
    // not a bad number, so the count is checked before the text is read as a number. "abc" starts
    // with a and so gets the target-peak reason. A lone "-" is a gain, while a leading "--" makes
    // an option. Far too many digits after --jobs= give the range reason, as 257 does.
    const std::vector<Case> cases = {
        {"letter O for zero", {"O.5"}, "O.5", "the gain is not a number"},
        {"a word", {"half"}, "half", "the gain is not a number"},
        {"decimal comma", {"0,5"}, "0,5", "the gain is not a number"},
        {"empty text", {""}, "", "the gain is not a number"},
        {"trailing text", {"2.25dB"}, "2.25dB", "the gain is not a number"},
        {"trailing blank", {"0.5 "}, "0.5 ", "the gain is not a number"},
        {"beyond double range", {"1e999"}, "1e999", "the gain is not a number"},
        {"nan", {"nan"}, "nan", "the gain is not a number"},
        {"inf", {"inf"}, "inf", "the gain is not a number"},
        {"a sign alone", {"-"}, "-", "the gain is not a number"},
        {"A with letters", {"abc"}, "abc", "the target peak after A is not a whole number"},
        {"A with a fraction", {"A1.5"}, "A1.5", "the target peak after A is not a whole number"},
        {"A with a sign alone", {"A-"}, "A-", "the target peak after A is not a whole number"},
        {"text after the gain", {"0.5", "extra"}, "extra", "a second gain"},
        {"A then a number", {"A", "0.5"}, "0.5", "a second gain"},
        {"two numbers", {"1", "2"}, "2", "a second gain"},
        {"--help after the names", {"--help"}, "--help", "unknown option (see tiltback --help)"},
        {"unknown flag after a gain", {"A", "--fast"}, "--fast", "unknown option (see tiltback --help)"},
        {"the first fault is the one reported", {"x", "--fast"}, "x", "the gain is not a number"},
        {"--jobs without a number", {"--jobs"}, "--jobs", "--jobs= takes a whole number"},
        {"--jobs= empty", {"--exact", "--jobs="}, "--jobs=", "--jobs= takes a whole number"},
        {"--jobs= negative", {"--jobs=-1"}, "--jobs=-1", "--jobs= takes a whole number"},
        {"--jobs= with a plus sign", {"--jobs=+4"}, "--jobs=+4", "--jobs= takes a whole number"},
        {"--jobs= with a blank", {"--jobs= 4"}, "--jobs= 4", "--jobs= takes a whole number"},
        {"--jobs= with trailing text", {"--jobs=4x"}, "--jobs=4x", "--jobs= takes a whole number"},
        {"--jobs= a fraction", {"--jobs=1.5"}, "--jobs=1.5", "--jobs= takes a whole number"},
        {"--jobs= beyond 256", {"--jobs=257"}, "--jobs=257", "from 0 to 256"},
        {"--jobs= far beyond", {"--jobs=99999999999999999999"}, "--jobs=99999999999999999999", "from 0 to 256"},
        {"--jobs without the equals sign", {"--jobs4"}, "--jobs4", "unknown option"},
        {"--Jobs", {"--Jobs=4"}, "--Jobs=4", "unknown option"},
        {"--jobs=N then a fault", {"--jobs=2", "x"}, "x", "the gain is not a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both file names are always present, so the fault lies in what follows them and not in a
        // missing name.
        std::vector<const char*> argv = {"tiltback", "in", "out"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        TiltbackOptions options{};
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        // Both streams are captured during the call, because a refusal writes to each: the fixed
        // line to standard output and the explanation to standard error.
        const bool parsed = parse_tiltback_options(static_cast<int>(argv.size()), argv.data(), options);
        const std::string reason = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(parsed);
        // Equality rather than a search: for "x --fast" the output must be the line for x alone,
        // which shows that parsing ends at the first fault.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), std::string("illegal parameter '") + c.refused + "'\n");
        // An empty argument would leave nothing between the colons on standard error, so it is
        // expected there as two quotes. Standard output quotes its argument anyway and needs no
        // such case.
        const std::string subject = c.refused[0] != '\0' ? c.refused : "''";
        EXPECT_NE(reason.find(": " + subject + ": "), std::string::npos) << reason;
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        // One newline means one reason, even where two arguments are wrong.
        EXPECT_EQ(std::count(reason.begin(), reason.end(), '\n'), 1) << reason;
    }
}

// --jobs=N anywhere after the two names, beside the gain and --exact; the
// last one given counts.
TEST(GainArgument, JobsForms) {
    // The expected options after a successful parse. Gain values are not compared here, only the
    // mode, since the first test covers them.
    struct Case {
        const char* name;
        std::vector<const char*> arguments; // after the two file names
        std::int32_t jobs;
        bool exact;
        GainMode mode;
    };
    // With no option the count is 1. An explicit 0 is stored as 0, so the parser does not turn it
    // into a number of cores. A repeated --jobs= replaces the earlier one, unlike a repeated gain,
    // which is refused.
    const std::vector<Case> cases = {
        {"absent", {}, 1, false, GainMode::fixed},
        {"alone", {"--jobs=4"}, 4, false, GainMode::fixed},
        {"0: one per core", {"--exact", "--jobs=0"}, 0, true, GainMode::fixed},
        {"256, the most", {"--jobs=256"}, 256, false, GainMode::fixed},
        {"leading zeros", {"--jobs=007"}, 7, false, GainMode::fixed},
        {"before the gain and --exact", {"--jobs=4", "A", "--exact"}, 4, true, GainMode::automatic},
        {"between the gain and --exact", {"0.5", "--jobs=3", "--exact"}, 3, true, GainMode::fixed},
        {"after both", {"--exact", "a100", "--jobs=16"}, 16, true, GainMode::automatic},
        {"the last one counts", {"--jobs=2", "--exact", "--jobs=5"}, 5, true, GainMode::fixed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<const char*> argv = {"tiltback", "in", "out"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        TiltbackOptions options{};
        EXPECT_TRUE(parse_tiltback_options(static_cast<int>(argv.size()), argv.data(), options));
        EXPECT_EQ(options.jobs, c.jobs);
        EXPECT_EQ(options.exact, c.exact);
        EXPECT_EQ(options.gain.mode, c.mode);
    }
}

// The gain is the target divided by the larger of the two peaks: 30000 over 200 gives 150. A
// negative target keeps its sign, so -1000 over 500 gives -2 and inverts the signal. Two zero
// peaks would divide by zero, and the answer is 1.0 instead.
TEST(AutomaticGain, TargetOverTheLargerPeak) {
    struct Case {
        const char* name;
        double target;
        MeasuredPeaks peaks;
        double gain;
    };
    // The rows sit in a braced list, whose array lives until the loop ends, so binding c by
    // reference is sound. Each quotient is exact in a double, which allows EXPECT_EQ.
    for (const Case& c :
         {Case{"right larger", 30000.0, {100.0, 200.0}, 150.0}, Case{"left larger", 30000.0, {300.0, 200.0}, 100.0},
          Case{"tie", 1000.0, {250.0, 250.0}, 4.0}, Case{"negative target", -1000.0, {0.0, 500.0}, -2.0},
          Case{"silence gives 1.0", 30000.0, {0.0, 0.0}, 1.0},
          Case{"silence, negative target", -5.0, {0.0, 0.0}, 1.0}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(computed_gain(c.target, c.peaks), c.gain);
    }
}

// Halves go toward plus infinity, as floor(v + 0.5) does: 2.5 gives 3 and -2.5 gives -2, where
// rounding away from zero would give -3. Limits have to be applied before the conversion to an
// integer, because converting an out-of-range double is undefined in C++.
TEST(ScaledSample, RoundsHalvesUpAndSaturates) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        double gain;
        double y;
        std::int32_t sample;
    };
    // The edges follow from the half: 2147483646.5 still rounds to the top value by itself, while
    // 2147483647.5 would become 2147483648 and is held back. Infinity times 0 is NaN, which passes
    // no range comparison and must come out as 0.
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
        // Both forms answer to the same rows, so a disagreement between them on a tie, a limit or
        // a NaN shows up under the name of the case.
        EXPECT_EQ(scaled_sample(c.gain, c.y), c.sample);
        EXPECT_EQ(reference_scaled_sample(c.gain, c.y), c.sample); // the per-frame references' form
    }
}

} // namespace
