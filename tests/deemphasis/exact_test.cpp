// The exact curve in-process: the designed taps against the analog curve, and
// every way of running its passes against the plain per-frame reference.
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exact_design.h"
#include "exact_jobs.h"
#include "exact_outputs.h"
#include "pass_stage.h"

namespace {

const double pi = std::acos(-1.0);

ExactFilter designed(std::int32_t rate) {
    ExactFilter f{};
    EXPECT_TRUE(exact_filter_design(rate, f)) << rate;
    return f;
}

// The taps' response at `hz`: sum of weights[i] e^(-j w k) with k = behind - i
// the tap's delay (negative: ahead).
std::complex<double> tap_response(const ExactFilter& f, double hz) {
    std::complex<double> sum = 0.0;
    for (std::int32_t i = 0; i < f.taps; ++i) {
        const double delay = f.behind - i;
        sum += f.weights[i] * std::polar(1.0, -2.0 * pi * hz * delay / f.sample_rate);
    }
    return sum;
}

std::complex<double> analog_curve(double hz) {
    const std::complex<double> jw(0.0, 2.0 * pi * hz);
    return (1.0 + jw * 15e-6) / (1.0 + jw * 50e-6);
}

TEST(ExactDesign, FollowsTheAnalogCurveToTheBandEdge) {
    struct Case {
        std::int32_t rate;
        double edge_hz;
    };
    const std::vector<Case> cases = {{6367, 0.4375 * 6367}, {32000, 14000.0},  {44100, 19293.75},
                                     {48000, 20000.0},      {88200, 20000.0},  {96000, 20000.0},
                                     {192000, 20000.0},     {384000, 20000.0}, {highest_exact_rate, 20000.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        const ExactFilter f = designed(c.rate);
        ASSERT_GT(f.taps, 0);
        ASSERT_LE(f.taps, exact_max_taps);
        EXPECT_EQ(f.taps, f.ahead + 1 + f.behind);
        EXPECT_EQ(f.band_edge_hz, c.edge_hz);
        double worst_db = 0.0;
        double worst_degrees = 0.0;
        for (int k = 0; k <= 1500; ++k) {
            const double hz = c.edge_hz * k / 1500.0;
            const std::complex<double> ratio = tap_response(f, hz) / analog_curve(hz);
            worst_db = std::max(worst_db, std::fabs(20.0 * std::log10(std::abs(ratio))));
            worst_degrees = std::max(worst_degrees, std::fabs(std::arg(ratio) * 180.0 / pi));
        }
        EXPECT_LT(worst_db, 0.001);
        EXPECT_LT(worst_degrees, 0.01);
        // Above the edge: never above the curve's gain at the edge, and next to
        // nothing at the Nyquist frequency.
        const double edge_gain = std::abs(analog_curve(c.edge_hz));
        for (int k = 0; k <= 300; ++k) {
            const double hz = c.edge_hz + (c.rate / 2.0 - c.edge_hz) * k / 300.0;
            EXPECT_LT(std::abs(tap_response(f, hz)), 1.0001 * edge_gain) << hz;
        }
        EXPECT_LT(std::abs(tap_response(f, c.rate / 2.0)), 1e-3);
    }
}

TEST(ExactDesign, RatesOutsideTheRangeAreRefused) {
    ExactFilter f{};
    EXPECT_FALSE(exact_filter_design(lowest_sample_rate - 1, f));
    EXPECT_FALSE(exact_filter_design(highest_exact_rate + 1, f));
    EXPECT_TRUE(exact_filter_design(lowest_sample_rate, f));
    // The interface refuses the same rates; the program's lines for the design and the refusal.
    tiltback_options o = tiltback_default_options();
    o.curve = TILTBACK_EXACT;
    tiltback_filter* filter = nullptr;
    EXPECT_EQ(tiltback_create(highest_exact_rate + 1, &o, &filter), TILTBACK_ERROR_RATE);
    ::testing::internal::CaptureStdout();
    report_exact_rate_unsupported(highest_exact_rate + 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "sample rate 1536001 Hz is not supported by the exact filter.\n");
    ASSERT_EQ(tiltback_create(44100, &o, &filter), TILTBACK_OK);
    tiltback_design design{};
    tiltback_get_design(filter, &design);
    tiltback_delete(filter);
    ::testing::internal::CaptureStdout();
    report_design(design);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "EXACT filter : 50/15 us analog curve to 19294 Hz, 122 taps (45 ahead, 76 behind)\n");
}

// --- the passes ------------------------------------------------------------------------------

// Noise with stretches of digital silence of many lengths, some shorter than
// the filter, some longer than a block.
Bytes gaps_frames(std::int32_t count) {
    Bytes bytes = noise_frames(count, 11);
    const std::int32_t gaps[][2] = {{100, 150},   {400, 2000},  {2100, 2220},   {2300, 5000},
                                    {5001, 9000}, {9100, 9101}, {10000, 50000}, {50500, 51600}};
    for (const auto& gap : gaps) {
        for (std::int32_t n = gap[0]; n < gap[1] && n < count; ++n) {
            for (std::size_t b = 0; b < 4; ++b) {
                bytes[4 * static_cast<std::size_t>(n) + b] = 0;
            }
        }
    }
    return bytes;
}

std::vector<StereoFrame> as_frames(const Bytes& bytes) {
    std::vector<StereoFrame> out(bytes.size() / 4);
    for (std::size_t m = 0; m < out.size(); ++m) {
        out[m].left = static_cast<std::int16_t>(le16_at(bytes, 4 * m));
        out[m].right = static_cast<std::int16_t>(le16_at(bytes, 4 * m + 2));
    }
    return out;
}

// The per-frame reference's filtered doubles of every frame of `x`, left and right.
std::vector<double> reference_sums(const ExactFilter& f, const std::vector<StereoFrame>& x) {
    std::vector<double> sums(2 * x.size());
    for (std::size_t n = 0; n < x.size(); ++n) {
        const FilteredFrame y = exact_reference_frame(f, x, static_cast<std::int32_t>(n));
        sums[2 * n] = y.left;
        sums[2 * n + 1] = y.right;
    }
    return sums;
}

// Every vector path's filtered doubles equal the reference sum, at block
// sizes that put block boundaries everywhere relative to the taps.
TEST(ExactPasses, FilteredValuesAreTheReferenceSums) {
    struct Case {
        const char* name;
        std::int32_t rate;
        std::int32_t frames;
        std::int32_t block;
    };
    const std::vector<Case> cases = {
        {"1 frame", 44100, 1, pass_block_frames},
        {"shorter than the filter", 44100, 50, pass_block_frames},
        {"blocks of 1 frame", 48000, 300, 1},
        {"blocks of 7 frames", 32000, 500, 7},
        {"blocks shorter than the filter", 192000, 2000, 100},
        {"blocks of 97", 6367, 3000, 97},
        {"whole blocks and a tail", 44100, 2 * pass_block_frames + 45, pass_block_frames},
        {"odd blocks", 48000, 60000, 12345},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ExactFilter f = designed(c.rate);
        for (const bool with_gaps : {false, true}) {
            SCOPED_TRACE(with_gaps ? "silences between noise" : "noise");
            const std::vector<StereoFrame> x = as_frames(with_gaps ? gaps_frames(c.frames) : noise_frames(c.frames, 7));
            const std::vector<double> expected = reference_sums(f, x);
            for (const TiltKernels* path : every_path()) {
                SCOPED_TRACE(path->name);
                const ExactKernels& kernels = *path->exact_kernels;
                EXPECT_STREQ(kernels.name, path->name);
                std::vector<double> y(expected.size(), std::nan(""));
                exact_filtered_values(kernels, f, x.data(), c.frames, c.block, y.data());
                std::size_t differ = 0;
                for (std::size_t q = 0; q < y.size(); ++q) {
                    differ += std::memcmp(&y[q], &expected[q], sizeof(double)) != 0 ? 1 : 0;
                }
                EXPECT_EQ(differ, 0u);
            }
        }
    }
}

// One full-scale frame in silence, at every position up to past the first
// thousand frames: each output that reaches it is filtered, every other one
// is +0.0, wherever the silence is cut.
TEST(ExactPasses, AnImpulseAnywhereInSilence) {
    const ExactFilter f = designed(44100);
    constexpr std::int32_t count = 1400;
    for (std::int32_t p = 0; p < 1300; ++p) {
        std::vector<StereoFrame> x(count, StereoFrame{0, 0});
        x[static_cast<std::size_t>(p)] = StereoFrame{32767, -32768};
        std::vector<double> expected(2 * count);
        for (std::int32_t n = 0; n < count; ++n) {
            const auto at = static_cast<std::size_t>(2 * n);
            const FilteredFrame y = exact_reference_frame(f, x, n);
            expected[at] = y.left;
            expected[at + 1] = y.right;
        }
        for (const TiltKernels* path : every_path()) {
            std::vector<double> y(expected.size(), std::nan(""));
            exact_filtered_values(*path->exact_kernels, f, x.data(), count, pass_block_frames, y.data());
            ASSERT_EQ(std::memcmp(y.data(), expected.data(), sizeof(double) * y.size()), 0)
                << "impulse at " << p << ", " << path->name;
        }
    }
}

// Full-scale square at half the rate: the filter's largest overshoot.
Bytes square_frames(std::int32_t count) {
    Bytes bytes;
    for (std::int32_t n = 0; n < count; ++n) {
        const std::uint16_t v = n % 2 == 0 ? 0x7FFF : 0x8000;
        append_le16(bytes, v);
        append_le16(bytes, static_cast<std::uint16_t>(~v));
    }
    return bytes;
}

// The sources of the run tables below: noise over `blocks` blocks and a tail,
// exactly a block, shorter than the filter, a partial last frame, a square,
// silence, one frame, a source that ends early and silences between sound.
// `seed` picks the noise.
struct RunSources {
    Bytes long_noise, at_boundary, short_noise, odd_tail, square, silence, one, cut, gaps;
};

RunSources run_sources(std::int32_t blocks, std::uint32_t seed) {
    const std::int32_t block = pass_block_frames;
    RunSources s{noise_frames(blocks * block + 77, seed),
                 noise_frames(block, seed + 1),
                 noise_frames(60, seed + 2),
                 noise_frames(block + 10, seed + 3),
                 square_frames(block + 3),
                 Bytes(4u * 5000, 0),
                 noise_frames(1, seed + 4),
                 noise_frames(20000, seed + 5),
                 gaps_frames(2 * block + 9)};
    append_bytes(s.odd_tail, {0x12, 0x34, 0x56});
    return s;
}

const GainSetting unity{GainMode::fixed, 1.0, 0.0};
const GainSetting automatic{GainMode::automatic, 1.0, 30000.0};

std::uint32_t whole(const Bytes& b) {
    return static_cast<std::uint32_t>(b.size());
}

TEST(ExactPasses, EveryMethodGivesTheReferenceRun) {
    struct Case {
        const char* name;
        std::int32_t rate;
        Bytes samples;
        std::uint32_t declared;
        GainSetting gain;
        bool full_disk;
    };
    const RunSources s = run_sources(2, 1);
    const std::vector<Case> cases = {
        {"blocks and a tail, gain 1.0", 44100, s.long_noise, whole(s.long_noise), unity, false},
        {"blocks and a tail, automatic gain", 48000, s.long_noise, whole(s.long_noise), automatic, false},
        {"a block exactly, gain 0.5", 32000, s.at_boundary, whole(s.at_boundary), {GainMode::fixed, 0.5, 0.0}, false},
        {"a block exactly, automatic gain", 192000, s.at_boundary, whole(s.at_boundary), automatic, false},
        {"shorter than the filter", 44100, s.short_noise, whole(s.short_noise), automatic, false},
        {"one frame", 44100, s.one, whole(s.one), automatic, false},
        {"one frame, gain 2", 96000, s.one, whole(s.one), {GainMode::fixed, 2.0, 0.0}, false},
        {"no sample data", 44100, {}, 0, automatic, false},
        {"lowest rate", 6367, s.long_noise, whole(s.long_noise), unity, false},
        {"partial last frame", 88200, s.odd_tail, whole(s.odd_tail), {GainMode::fixed, 0.7, 0.0}, false},
        {"square clips and overflows", 44100, s.square, whole(s.square), unity, false},
        {"square at gain -1", 44100, s.square, whole(s.square), {GainMode::fixed, -1.0, 0.0}, false},
        {"huge gain saturates", 48000, s.short_noise, whole(s.short_noise), {GainMode::fixed, 1e300, 0.0}, false},
        {"NaN gain", 44100, s.short_noise, whole(s.short_noise), {GainMode::fixed, std::nan(""), 0.0}, false},
        {"infinite gain",
         44100,
         s.short_noise,
         whole(s.short_noise),
         {GainMode::fixed, std::numeric_limits<double>::infinity(), 0.0},
         false},
        {"silence, automatic gain", 44100, s.silence, whole(s.silence), automatic, false},
        {"silences between sound, automatic gain", 44100, s.gaps, whole(s.gaps), automatic, false},
        {"silences between sound, gain 1.0", 192000, s.gaps, whole(s.gaps), unity, false},
        {"ends before its declared size", 44100, s.cut, 4u * 30000, unity, false},
        {"ends before its declared size, automatic gain", 44100, s.cut, 4u * 30000, automatic, false},
        {"full disk", 44100, s.long_noise, whole(s.long_noise), unity, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ExactFilter f = designed(c.rate);
        const Bytes file = wave_file(c.rate, c.samples, c.declared);
        const StageRun plain = expect_every_path_runs_as_the_reference(file, c.gain, &f, c.full_disk);
        EXPECT_EQ(plain.ok, !c.full_disk);
        if (plain.ok) {
            // One frame out per whole frame in, the rest as it was.
            EXPECT_EQ(plain.destination.size(), file.size());
        }
    }
}

// A case's name as a test name: letters and digits, the rest underscores.
std::string test_name(const char* name) {
    std::string out(name);
    for (char& ch : out) {
        const bool letter_or_digit = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
        ch = letter_or_digit ? ch : '_';
    }
    return out;
}

// The threaded passes (--jobs=N): for every thread count and batch size, the
// filtered values are the reference sums. Lengths put the batch and stretch
// boundaries everywhere relative to the taps and the end.
struct ValuesCase {
    const char* name;
    std::int32_t rate;
    std::int32_t frames;
    std::int32_t batch; // frames read at once; 0: the program's (threads x a block)
};

const ValuesCase values_cases[] = {
    {"one frame", 44100, 1, 0},
    {"shorter than the filter", 44100, 60, 0},
    {"shorter than the filter, tiny batches", 192000, 700, 50},
    {"exactly a block", 48000, pass_block_frames, 0},
    {"a block and one frame", 44100, pass_block_frames + 1, 0},
    {"blocks and a tail", 44100, 3 * pass_block_frames + 45, 0},
    {"batches of a block", 32000, 2 * pass_block_frames + 77, pass_block_frames},
    {"batches shorter than the filter ahead", 192000, 5000, 97},
    {"odd batches", 6367, 60000, 12345},
};

// One test per case, so that ctest runs the cases side by side.
class ExactJobsValues : public ::testing::TestWithParam<ValuesCase> {};

TEST_P(ExactJobsValues, ThreadsGiveTheReferenceValues) {
    const ValuesCase& c = GetParam();
    const ExactFilter f = designed(c.rate);
    for (const bool with_gaps : {false, true}) {
        SCOPED_TRACE(with_gaps ? "silences between noise" : "noise");
        const std::vector<StereoFrame> x = as_frames(with_gaps ? gaps_frames(c.frames) : noise_frames(c.frames, 9));
        const std::vector<double> expected = reference_sums(f, x);
        for (const std::int32_t threads : {1, 2, 3, 7, 16}) {
            SCOPED_TRACE(threads);
            ExactJobs work{};
            ASSERT_TRUE(prepare_exact_jobs(f, ExactJobsShape{threads, c.batch, false}, work));
            for (const TiltKernels* path : every_path()) {
                std::vector<double> y(expected.size(), std::nan(""));
                exact_jobs_filtered_values(*path->exact_kernels, f, x.data(), c.frames, work, y.data());
                EXPECT_EQ(std::memcmp(y.data(), expected.data(), sizeof(double) * y.size()), 0) << path->name;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ExactJobsValues, ::testing::ValuesIn(values_cases),
                         [](const ::testing::TestParamInfo<ValuesCase>& row) { return test_name(row.param.name); });

// The threaded passes run as the program runs them: the console, the
// destination, the frames counted and the source position are the per-frame
// reference's for every thread count, gain and path.
struct JobsRunCase {
    const char* name;
    std::int32_t rate;
    Bytes samples;
    std::uint32_t declared;
    GainSetting gain;
    std::int32_t batch;
    bool full_disk;
};

// Built on first use and shared by the tests of one process.
const std::vector<JobsRunCase>& jobs_run_cases() {
    static const RunSources s = run_sources(3, 11);
    static const std::vector<JobsRunCase> cases = {
        {"blocks and a tail, gain 0.7",
         44100,
         s.long_noise,
         whole(s.long_noise),
         {GainMode::fixed, 0.7, 0.0},
         0,
         false},
        {"blocks and a tail, automatic gain", 48000, s.long_noise, whole(s.long_noise), automatic, 0, false},
        {"small batches, automatic gain", 44100, s.long_noise, whole(s.long_noise), automatic, 3000, false},
        {"a block exactly, automatic gain", 192000, s.at_boundary, whole(s.at_boundary), automatic, 0, false},
        {"shorter than the filter", 44100, s.short_noise, whole(s.short_noise), automatic, 0, false},
        {"one frame", 96000, s.one, whole(s.one), {GainMode::fixed, 2.0, 0.0}, 0, false},
        {"no sample data", 44100, {}, 0, automatic, 0, false},
        {"partial last frame", 88200, s.odd_tail, whole(s.odd_tail), automatic, 0, false},
        {"square clips and overflows", 44100, s.square, whole(s.square), unity, 1000, false},
        {"NaN gain", 44100, s.short_noise, whole(s.short_noise), {GainMode::fixed, std::nan(""), 0.0}, 0, false},
        {"infinite gain",
         44100,
         s.gaps,
         whole(s.gaps),
         {GainMode::fixed, std::numeric_limits<double>::infinity(), 0.0},
         0,
         false},
        {"silences between sound, automatic gain", 44100, s.gaps, whole(s.gaps), automatic, 0, false},
        {"ends before its declared size, automatic gain", 44100, s.cut, 4u * 30000, automatic, 0, false},
        {"full disk", 44100, s.long_noise, whole(s.long_noise), unity, 0, true},
    };
    return cases;
}

// One test per case (by its index in the table), so that ctest runs the cases side by side.
class ExactJobsRuns : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ExactJobsRuns, ThreadsGiveTheReferenceRun) {
    const JobsRunCase& c = jobs_run_cases()[GetParam()];
    SCOPED_TRACE(c.name);
    const ExactFilter f = designed(c.rate);
    const Bytes file = wave_file(c.rate, c.samples, c.declared);
    const StageRun plain = run_stage(file, c.gain, &f, nullptr, c.full_disk);
    for (const std::int32_t threads : {1, 2, 3, 7, 16}) {
        SCOPED_TRACE(threads);
        for (const TiltKernels* kernels : every_path()) {
            SCOPED_TRACE(kernels->name);
            expect_the_reference_run(run_stage(file, c.gain, &f, kernels, c.full_disk, threads, c.batch), plain);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ExactJobsRuns, ::testing::Range<std::size_t>(0, jobs_run_cases().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& row) {
                             return test_name(jobs_run_cases()[row.param].name);
                         });

} // namespace
