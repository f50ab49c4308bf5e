// Filter design, output stage and the conversion loop, run in-process.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conversion_harness.h"
#include "conversion_reference.h"
#include "filter_design.h"
#include "test_support.h"

namespace {

// Checks three stages of a conversion in turn: the filter coefficients, the rounding and peak
// tracking that turn sums into 16-bit samples, and the plain loop as a whole, whose output is
// compared with sums worked out separately. The loop tests go through convert(), which copies the
// run's filter into harness_table. This alias reads that same memory, so a test must run convert()
// or design_coefficients() for its plan before it takes weights from the table, and a later call
// for another plan replaces them.
CoefficientTable& table = harness_table;

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& piece) {
    std::size_t count = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
        ++count;
    }
    return count;
}

TEST(FilterDesign, BesselSeries) {
    EXPECT_EQ(bessel_i0(0.0), 1.0);
    EXPECT_EQ(bessel_i0(10.0), 2815.716628466254);
    EXPECT_NEAR(bessel_i0(1.0), 1.266065878, 1e-9);
    EXPECT_NEAR(bessel_i0(5.0), 27.23987182, 1e-8);
    // This reciprocal is the window's value at the outermost tap for a beta of 10, the factor that
    // the N = 1 check in CoefficientValues relies on.
    EXPECT_NEAR(1.0 / bessel_i0(10.0), 0.0003551493747, 1e-13);
}

// A kept design serves only a plan of the same L, fc, Fv and N: each plan
// differs from the one before in one of them alone and gets its own filter.
// The test harness keeps its design the same way.
TEST(FilterDesign, KeptDesignFollowsThePlan) {
    const RunPlan base = make_plan(48000, 32000, 1, 200, 0);
    std::vector<RunPlan> plans;
    for (int field = 0; field < 4; ++field) {
        // The base plan goes in before each changed plan and once more at the end, nine plans in
        // all. Each step into a change and back out of it then differs in one field, and a kept
        // design that overlooked that field would hand back the previous filter.
        RunPlan changed = base;
        changed.up_factor += field == 0 ? 1 : 0;
        changed.cutoff_hz *= field == 1 ? 0.9 : 1.0;
        changed.virtual_rate *= field == 2 ? 1.5 : 1.0;
        changed.half_order += field == 3 ? 1 : 0;
        plans.push_back(base);
        plans.push_back(changed);
    }
    plans.push_back(base);
    const auto kept = std::make_unique<FilterDesign>();
    const auto fresh = std::make_unique<CoefficientTable>();
    for (std::size_t n = 0; n < plans.size(); ++n) {
        SCOPED_TRACE(n);
        design_coefficients(plans[n], *fresh);
        // The kept design lives across the whole loop, while the fresh table is designed anew for
        // each plan and so shows what the kept one must equal.
        const CoefficientTable& designed = design_filter(plans[n], *kept);
        const auto taps = static_cast<std::size_t>(plans[n].half_order + 1);
        // The comparison is byte for byte but covers the N + 1 taps of this plan alone, so values
        // left further up by a longer design don't matter.
        EXPECT_EQ(std::memcmp(designed.h, fresh->h, sizeof(double) * taps), 0);
    }
}

TEST(FilterDesign, CoefficientValues) {
    struct Case {
        const char* name;
        std::int32_t input_rate, output_rate, precision, half_order;
        std::int32_t n;
        double value;
    };
    // The centre tap is 2 * fc * L / Fv. For 32000 -> 48000, with fc = 15100, L = 3 and Fv =
    // 96000, that is 90600 / 96000 = 0.94375.
    const Case cases[] = {
        {"code 1 p1 h[0]", 48000, 44100, 1, 0, 0, 0.8833333333},
        {"code 1 p1 h[1]", 48000, 44100, 1, 0, 1, 0.8832808393},
        {"code 1 p1 h[12287]", 48000, 44100, 1, 0, 12287, -6.758255698e-7},
        {"code 4 p1 h[0]", 32000, 48000, 1, 0, 0, 0.94375},
        {"code 4 p1 h[1]", 32000, 48000, 1, 0, 1, 0.7973466034},
        {"code 4 p1 h[191]", 32000, 48000, 1, 0, 191, 4.707787260e-7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunPlan plan = make_plan(c.input_rate, c.output_rate, c.precision, c.half_order, 0);
        design_coefficients(plan, table);
        // The tolerance is relative, because the taps range from nearly 1 down to below 1e-6; a
        // fixed one would either reject the large taps or check nothing of the small ones.
        EXPECT_NEAR(table.h[c.n], c.value, std::fabs(c.value) * 1e-9);
    }
    // With N = 1 the outer tap is h0 * sin(x) / x / I0(10), x = 2 pi fc / Fv.
    const RunPlan o1 = make_plan(32000, 48000, 1, 1, 0);
    design_coefficients(o1, table);
    const double x = 2.0 * std::acos(-1.0) * 15100.0 / 96000.0;
    // Here x is about 0.988, so the expected tap is about 0.7974 / 2815.7 = 2.83e-4.
    EXPECT_NEAR(table.h[1], 0.94375 * std::sin(x) / x / bessel_i0(10.0), 1e-15);
}

TEST(OutputStage, SampleValueTable) {
    struct Case {
        double v;
        std::int16_t sample;
        double peak;
    };
    // Halves round upwards, towards positive infinity: 2.5 gives 3, -2.5 gives -2 and -0.5 gives
    // 0. The peak is the magnitude before rounding and clamping, so 40000.0 yields the sample
    // 32767 but the peak 40000.0. NaN becomes silence and leaves the peak alone.
    const Case cases[] = {
        {32767.4, 32767, 32767.4},
        {-32768.0, -32768, 32768.0},
        {-32767.6, -32768, 32767.6},
        {-40000.0, -32768, 40000.0},
        {40000.0, 32767, 40000.0},
        {32766.5, 32767, 32766.5},
        {-0.5, 0, 0.5},
        {0.49, 0, 0.49},
        {2.5, 3, 2.5},
        {-2.5, -2, 2.5},
        {0.0, 0, 0.0},
        {std::nan(""), 0, 0.0},
        {INFINITY, 32767, INFINITY},
        {-INFINITY, -32768, INFINITY},
        {-1e-300, 0, 1e-300},
        {1e-300, 0, 1e-300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        double peak = 0.0;
        EXPECT_EQ(output_sample(c.v, 1.0, peak), c.sample);
        EXPECT_EQ(peak, c.peak);
    }
    double peak = 100.0; // the peak only grows
    EXPECT_EQ(output_sample(-20.0, 2.0, peak), -40);
    EXPECT_EQ(peak, 100.0);
}

// Sends each case's sums through emit_frame, then checks the closing lines, which report the peaks
// gathered on the way, and the number of bytes written.
TEST(OutputStage, ClosingLines) {
    struct Case {
        const char* name;
        bool quiet;
        std::vector<std::pair<double, double>> sums;
        std::string console;
    };
    // The printed maximum is the rounded peak, but overflow is judged on the unrounded one:
    // 32767.4 prints as 32767 with the notice, while 32767.0 prints the same number without it.
    // The limit is 32767 on both sides, so -32768 counts as overflow although a sample can hold
    // it.
    const std::vector<Case> cases = {
        {"quiet run",
         true,
         {{20000.4, 0.0}, {0.0, -18000.6}},
         "processing 100 %. done.\nfile[out.wav] max:(20000,18001)\n"},
        {"no frame at all", false, {}, "file[out.wav] max:(0,0)\n"},
        {"no frame, quiet", true, {}, "processing 100 %. done.\nfile[out.wav] max:(0,0)\n"},
        {"left beyond the range only", false, {{32767.4, 100.0}}, "file[out.wav] max:(32767,100) Overflow!\n"},
        {"right beyond the range only", false, {{100.0, -32767.4}}, "file[out.wav] max:(100,32767) Overflow!\n"},
        {"both beyond: one notice", false, {{-40000.0, 50000.0}}, "file[out.wav] max:(40000,50000) Overflow!\n"},
        {"-32768 itself overflows", false, {{0.0, -32768.0}}, "file[out.wav] max:(0,32768) Overflow!\n"},
        {"32767 itself does not", false, {{32767.0, -32767.0}}, "file[out.wav] max:(32767,32767)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::FILE* out = std::fopen((dir / "out.raw").c_str(), "wb");
        // Opening for reading needs the file to exist, so this must follow the "wb" open that
        // creates it.
        std::FILE* in = std::fopen((dir / "out.raw").c_str(), "rb");
        OutputStage stage{{out, "out.wav"}, 1.0, c.quiet, 1, 0.0, 0.0};
        ::testing::internal::CaptureStdout();
        for (const auto& [left, right] : c.sums) {
            EXPECT_TRUE(emit_frame(stage, left, right));
        }
        ProgramPlan plan{};
        const SourceFrames source{in, "in.wav", 0, false, 0, false};
        print_closing_lines(stage, source, plan);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.console);
        // Closing flushes the buffered frames, so it has to come before the file size is read back
        // below.
        EXPECT_TRUE(close_output(stage.destination));
        std::fclose(in);
        EXPECT_EQ(read_file(dir / "out.raw").size(), 4 * c.sums.size());
    }
}

TEST(OutputStage, ProgressText) {
    OutputStage stage{{nullptr, "out.wav"}, 1.0, false, 1000, 0.0, 0.0};
    ::testing::internal::CaptureStdout();
    report_progress(stage, 0);
    report_progress(stage, 996);
    report_progress(stage, 994);
    report_progress(stage, 333);
    stage.quiet = true;
    report_progress(stage, 500);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "processing   0 %.\rprocessing 100 %.\rprocessing  99 %.\rprocessing  33 %.\r");
}

// With N = 1 only the source frames within one virtual-rate sample of an output
// instant contribute, which gives each pair its own short pattern: frame i sums
// the k with |k*L - i*M| <= 1, ascending, each weighted h[|k*L - i*M|].
TEST(ConversionLoop, HalfOrderOnePatterns) {
    // Both channels are ramps without zeros or repeats, so a frame taken from the wrong place, or
    // swapped channels, changes the result.
    std::vector<StereoFrame> source;
    for (int k = 0; k < 30; ++k) {
        source.push_back(
            StereoFrame{static_cast<std::int16_t>(1000 + 37 * k), static_cast<std::int16_t>(-500 - 11 * k)});
    }
    struct Case {
        const char* name;
        std::int32_t input_rate;
        std::int32_t output_rate;
        std::size_t output_frames;
    };
    // The output length is S * L / M rounded up: 30 * 3 / 2 = 45, 30 * 2 / 3 = 20, and 30 * 441 /
    // 320 = 41.3, which gives 42.
    const Case cases[] = {
        {"code 4 (L = 3, M = 2)", 32000, 48000, 45},
        {"code 3 (L = 2, M = 3)", 48000, 32000, 20},
        {"code 0 (L = 441, M = 320)", 32000, 44100, 42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunPlan plan = make_plan(c.input_rate, c.output_rate, 1, 1, 30);
        const ConversionRun run = convert(source, plan, 1.0, true);
        ASSERT_EQ(run.output.size(), c.output_frames);
        for (std::size_t i = 0; i < c.output_frames; ++i) {
            for (bool left : {true, false}) {
                double v = 0.0;
                for (int k = 0; k < 30; ++k) {
                    const std::int64_t d =
                        static_cast<std::int64_t>(k) * plan.up_factor - static_cast<std::int64_t>(i) * plan.down_factor;
                    if (d >= -1 && d <= 1) {
                        const StereoFrame& x = frame_at(source, k);
                        // The terms are added in ascending k, as in the loop under test, because
                        // the order of floating-point additions can change the last bits. The
                        // weights are those convert() has just put into the table.
                        v = v + static_cast<double>(left ? x.left : x.right) * table.h[d < 0 ? -d : d];
                    }
                }
                double peak = 0.0;
                const StereoFrame& y = frame_at(run.output, static_cast<std::int64_t>(i));
                EXPECT_EQ(left ? y.left : y.right, output_sample(v, 1.0, peak)) << "frame " << i;
            }
        }
    }
    // For 32000 -> 44100, frame i carries signal only when i * 320 lies within
    // 1 of a multiple of 441: frames 1 to 6 are silence.
    const ConversionRun sparse = convert(source, make_plan(32000, 44100, 1, 1, 30), 1.0, true);
    for (std::int64_t i = 0; i < 42; ++i) {
        const std::int64_t r = (i * 320) % 441;
        // A remainder of 440 is one short of the next multiple, hence within 1 of it. Among these
        // 42 frames just frame 0 qualifies; the next would be frame 164, as 164 * 320 = 119 * 441
        // + 1.
        const bool carries = r == 0 || r == 1 || r == 440;
        EXPECT_EQ(frame_at(sparse.output, i).left != 0, carries) << "frame " << i;
    }
}

// Every default filter's weights for one output frame sum to 1 within 1e-5, so a
// constant 10000 comes out as 10000 * 255/256, rounded: 9961.
TEST(ConversionLoop, ConstantSourceGives9961AwayFromTheEnds) {
    const std::int32_t S = 3000;
    const std::vector<StereoFrame> source(S, StereoFrame{10000, 10000});
    for (const RatePair& pair : rate_pairs) {
        const std::int32_t input_rate = pair.input_rate;
        const std::int32_t output_rate = pair.output_rate;
        for (std::int32_t precision = 0; precision <= 3; ++precision) {
            SCOPED_TRACE(::testing::Message() << input_rate << " -> " << output_rate << " p" << precision);
            const RunPlan plan = make_plan(input_rate, output_rate, precision, 0, S);
            // The gain is 255/256, so the ideal value is 9960.9375. A weight sum off by 1e-5 moves
            // it by about 0.1, which still rounds to 9961.
            const ConversionRun run = convert(source, plan, 0.99609375, true);
            ASSERT_EQ(static_cast<std::int32_t>(run.output.size()), plan.output_frames);
            int inside = 0;
            for (std::int64_t i = 0; i < plan.output_frames; ++i) {
                const std::int64_t centre = i * plan.down_factor;
                // Near the ends the span reaches positions where the source has no frame, and the
                // sum lacks those weights. Source frame S would sit at S * L, so a span must end
                // before that point to be complete.
                if (centre - plan.half_order < 0 ||
                    centre + plan.half_order >= static_cast<std::int64_t>(S) * plan.up_factor) {
                    continue;
                }
                ++inside;
                ASSERT_EQ(frame_at(run.output, i).left, 9961) << "frame " << i;
                ASSERT_EQ(frame_at(run.output, i).right, 9961) << "frame " << i;
            }
            // Guards against an empty pass: with a span longer than the source, the loop above
            // would skip each frame and compare nothing.
            EXPECT_GT(inside, 100);
        }
    }
}

// One plan and source for the closed-form comparison. The two lengths differ on purpose in some
// cases: a file that holds less than declared still gives the full planned output, with the absent
// frames counting as silence, and frames beyond the declared length are ignored.
struct StreamCase {
    const char* name;
    std::int32_t input_rate, output_rate, precision, half_order;
    std::int32_t source_frames;   // frames the file holds
    std::int32_t declared_frames; // frames the plan expects (more when the data chunk overstates)
    std::int32_t check_every;     // compare every n-th frame (1: all) plus the frames near the ends
};

// The streaming loop against the closed form, around block boundaries and for
// the longest spans.
const StreamCase stream_cases[] = {
    {"S = 65536, code 1", 48000, 44100, 1, 0, 65536, 65536, 1},
    {"S a few frames below 65536, code 1", 48000, 44100, 1, 0, 65533, 65533, 1},
    {"S = 65537, code 5", 44100, 48000, 0, 0, 65537, 65537, 1},
    {"S = 131072, code 4 p3", 32000, 48000, 3, 0, 131072, 131072, 1},
    {"S = 131071, code 2 p0", 44100, 32000, 0, 0, 131071, 131071, 3},
    {"short source, code 0 p0", 32000, 44100, 0, 0, 1000, 1000, 1},
    {"code 3 with o65535: spans of a whole half", 48000, 32000, 1, 65535, 70000, 70000, 997},
    {"data chunk declares more than the file holds", 48000, 44100, 0, 0, 70000, 200000, 7},
    {"the file holds more than the data chunk declares", 48000, 44100, 1, 0, 132071, 131071, 5},
    {"code 3 with o1 across a block", 48000, 32000, 1, 1, 70001, 70001, 1},
};

// One test per case, so that ctest runs the cases side by side.
class ConversionLoopCases : public ::testing::TestWithParam<StreamCase> {};

// Converts noise with the plain loop, checks the progress lines against the number of blocks the
// last span needs, then compares selected frames exactly with reference_frame, which uses no input
// buffer.
TEST_P(ConversionLoopCases, MatchesTheClosedFormAcrossBlocks) {
    const StreamCase& c = GetParam();
    SCOPED_TRACE(c.name);
    const std::vector<StereoFrame> source =
        noise_frames(c.source_frames, 12345u + static_cast<std::uint32_t>(c.source_frames));
    const RunPlan plan = make_plan(c.input_rate, c.output_rate, c.precision, c.half_order, c.declared_frames);
    const ConversionRun run = convert(source, plan, 0.5, false);
    ASSERT_TRUE(run.ok);
    ASSERT_EQ(static_cast<std::int32_t>(run.output.size()), plan.output_frames);

    // One progress line per block load: floor(h_last / 65536) + 1.
    const std::int64_t h_last =
        ((static_cast<std::int64_t>(plan.output_frames) - 1) * plan.down_factor + plan.half_order) / plan.up_factor;
    // For 48000 -> 32000 with o1 and S = 70001, the last of 46668 frames reaches source frame
    // (46667 * 3 + 1) / 2 = 70001, which lies in block 1, so two lines are due. The count follows
    // the plan, not the frames the file holds.
    EXPECT_EQ(count_of(run.console, "processing"), static_cast<std::size_t>(h_last / 65536 + 1));

    for (std::int64_t i = 0; i < plan.output_frames; ++i) {
        const bool near_end = i < 300 || i + 300 >= plan.output_frames;
        // True when the source position under frame i lies fewer than 300 frames from a block
        // boundary. Offset 10 in a block gives 32758, above the limit of 32468; the middle of a
        // block gives 0.
        const bool near_block = std::llabs((i * plan.down_factor / plan.up_factor) % 65536 - 32768) > 32768 - 300;
        // Sampling keeps the long spans affordable: with o65535 and L = 2, one reference frame
        // sums about 65535 source frames.
        if (!near_end && !near_block && i % c.check_every != 0) {
            continue;
        }
        const StereoFrame expected = reference_frame(source, plan, table, 0.5, i);
        ASSERT_EQ(frame_at(run.output, i).left, expected.left) << "frame " << i;
        ASSERT_EQ(frame_at(run.output, i).right, expected.right) << "frame " << i;
    }
}

// Names such as 48000_44100_p1_o0_S65536_of65536.
std::string stream_case_name(const ::testing::TestParamInfo<StreamCase>& info) {
    // GoogleTest accepts only letters, digits and underscores here and needs unique names, so the
    // descriptive name can't serve. check_every is not part of the name, so two cases must differ
    // in some other field.
    const StreamCase& c = info.param;
    return std::to_string(c.input_rate) + "_" + std::to_string(c.output_rate) + "_p" + std::to_string(c.precision) +
           "_o" + std::to_string(c.half_order) + "_S" + std::to_string(c.source_frames) + "_of" +
           std::to_string(c.declared_frames);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConversionLoopCases, ::testing::ValuesIn(stream_cases), stream_case_name);

// An empty source is a successful run: no block is loaded, hence no progress line even though the
// run isn't quiet, and the closing line still appears with both peaks at 0.
TEST(ConversionLoop, NoSourceFrames) {
    const RunPlan plan = make_plan(48000, 44100, 1, 0, 0);
    const ConversionRun run = convert({}, plan, 1.0, false);
    EXPECT_TRUE(run.ok);
    EXPECT_TRUE(run.output.empty());
    EXPECT_EQ(run.console, "file[out.wav] max:(0,0)\n");
}

} // namespace
