// The fast loop on worker threads against the same path without threads
// (what j1 runs): destination bytes and console text, byte for byte, for
// every number of threads. Run under ThreadSanitizer by the tsan preset.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conversion_harness.h"
#include "fast_kernels.h"
#include "ratemill.h"
#include "threaded_conversion.h"
#include "usable_cores.h"

namespace {

const std::int32_t thread_counts[] = {1, 2, 3, 7, 16};

std::vector<Loop> fast_paths() {
    const ConversionPathList list = supported_conversion_paths();
    return std::vector<Loop>(list.paths, list.paths + list.count);
}

// Runs `path` without threads, then on each number of workers, with the
// workers reading a whole file themselves where they can and with the calling
// thread reading in order, and expects the same frames, text and status.
void expect_threads_match(const std::vector<StereoFrame>& source, const RunPlan& plan, double gain, bool quiet,
                          Loop path, bool end_decides = false) {
    const ConversionRun single = convert(source, plan, gain, quiet, path, nullptr, end_decides);
    for (const std::int32_t workers : thread_counts) {
        for (const SourceReading reading : {SourceReading::any, SourceReading::in_order}) {
            SCOPED_TRACE(::testing::Message() << loop_name(path) << ", " << workers << " workers, "
                                              << (reading == SourceReading::any ? "any reading" : "in order"));
            const ConversionRun threaded =
                convert(source, plan, gain, quiet, path, nullptr, end_decides, workers, reading);
            EXPECT_EQ(threaded.ok, single.ok);
            EXPECT_EQ(threaded.console, single.console);
            EXPECT_EQ(first_difference(threaded.output, single.output), -1) << "first differing frame";
        }
    }
}

struct Case {
    std::int32_t input_rate, output_rate, precision, half_order, source_frames;
    double gain;
    bool every_path; // else the widest path only
};

// Every pair and precision over several super-periods (the last one cut by the
// source's end), then the lengths and gains that matter: one frame, exactly a
// block, one past it, a source that wraps the shared ring of blocks, clipping
// with the overflow mark, an inverting gain and a gain that makes no value.
std::vector<Case> cases() {
    std::vector<Case> rows;
    for (const RatePair& pair : rate_pairs) {
        for (std::int32_t precision = 0; precision <= 3; ++precision) {
            rows.push_back({pair.input_rate, pair.output_rate, precision, 0, 45000 + 131 * precision, 0.5, false});
        }
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case more[] = {
        {48000, 44100, 1, 0, 1, 0.5, true},        {44100, 32000, 0, 0, 1, 1.0, true},
        {48000, 44100, 0, 0, 65536, 0.5, true},    {32000, 48000, 2, 0, 65537, 0.5, true},
        {44100, 48000, 1, 0, 131071, 3.0, true},   {48000, 32000, 1, 65535, 65537, 0.5, false},
        {48000, 44100, 0, 0, 1200000, 0.7, false}, {32000, 44100, 0, 1, 50000, -1.0, true},
        {44100, 48000, 0, 0, 40000, nan, true},
    };
    rows.insert(rows.end(), std::begin(more), std::end(more));
    return rows;
}

// One test per row, so that ctest runs the rows side by side.
class ThreadedConversionRows : public ::testing::TestWithParam<Case> {};

TEST_P(ThreadedConversionRows, SameBytesForEveryThreadCount) {
    const Case& c = GetParam();
    const RunPlan plan = make_plan(c.input_rate, c.output_rate, c.precision, c.half_order, c.source_frames);
    const std::vector<StereoFrame> source = noise_frames(c.source_frames, 31u);
    const std::vector<Loop> paths = fast_paths();
    for (const Loop path : c.every_path ? paths : std::vector<Loop>{paths.back()}) {
        expect_threads_match(source, plan, c.gain, false, path);
    }
}

// Names such as 48000_44100_p1_o0_S65536_gain0_5.
std::string row_name(const ::testing::TestParamInfo<Case>& info) {
    const Case& c = info.param;
    std::string gain = std::isnan(c.gain) ? "nan" : ::testing::PrintToString(c.gain);
    std::replace(gain.begin(), gain.end(), '.', '_');
    std::replace(gain.begin(), gain.end(), '-', 'm');
    return std::to_string(c.input_rate) + "_" + std::to_string(c.output_rate) + "_p" + std::to_string(c.precision) +
           "_o" + std::to_string(c.half_order) + "_S" + std::to_string(c.source_frames) + "_gain" + gain;
}

INSTANTIATE_TEST_SUITE_P(Rows, ThreadedConversionRows, ::testing::ValuesIn(cases()), row_name);

// A source that declares more frames than it holds reads silence past its end
// with a warning; quiet runs print only their closing lines.
TEST(ThreadedConversion, ShortSourcesAndQuietRuns) {
    const RunPlan plan = make_plan(44100, 48000, 0, 0, 420000);
    expect_threads_match(noise_frames(300001, 12u), plan, 0.5, false, fast_paths().back());
    expect_threads_match(noise_frames(70000, 13u), make_plan(48000, 44100, 2, 0, 70000), 0.5, true,
                         fast_paths().back());
}

// A stream whose end decides the length: the frame count shrinks when a load
// finds the end, at 0, inside a block, on and around block boundaries.
TEST(ThreadedConversion, SourceEndDecidesTheLength) {
    struct Stream {
        std::int32_t input_rate, output_rate, half_order, planned, delivered;
        bool length_known;
    };
    const Stream streams[] = {
        {48000, 44100, 0, 150000, 0, true},      {48000, 44100, 0, 150000, 1, false},
        {44100, 48000, 0, 150000, 65536, true},  {32000, 44100, 0, 200000, 65537, false},
        {48000, 32000, 0, 140000, 131071, true}, {44100, 32000, 1, 90000, 70001, false},
        {48000, 44100, 0, 900000, 600001, true},
    };
    for (const Stream& s : streams) {
        SCOPED_TRACE(::testing::Message() << s.input_rate << " -> " << s.output_rate << " o" << s.half_order << ", "
                                          << s.delivered << " of " << s.planned);
        RunPlan plan = make_plan(s.input_rate, s.output_rate, 0, s.half_order, s.planned);
        plan.length_known = s.length_known;
        expect_threads_match(noise_frames(s.delivered, 5u), plan, 0.7, false, fast_paths().back(), true);
    }
}

// A length not known up front is read to the most the plan allows; one more
// frame means the destination would pass its size limit.
TEST(ThreadedConversion, UnknownLengthStopsAtThePlannedMost) {
    RunPlan plan = make_plan(48000, 44100, 0, 0, 70000);
    plan.length_known = false;
    for (const std::int32_t delivered : {70000, 70001}) {
        SCOPED_TRACE(delivered);
        expect_threads_match(noise_frames(delivered, 11u), plan, 1.0, true, fast_paths().back(), true);
        const ConversionRun run =
            convert(noise_frames(delivered, 11u), plan, 1.0, true, fast_paths().back(), nullptr, true, 3);
        EXPECT_EQ(run.ok, delivered == 70000) << run.console;
    }
}

// A destination that takes nothing: the same progress text as without
// threads, then the failure line once, and every worker stopped.
TEST(ThreadedConversion, WriteFailureIsReported) {
    const std::vector<StereoFrame> source = noise_frames(400000, 23u);
    const RunPlan plan = make_plan(48000, 44100, 1, 0, 400000);
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "quiet" : "with progress");
        const ConversionRun single = convert(source, plan, 0.5, quiet, fast_paths().back(), "/dev/full");
        ASSERT_FALSE(single.ok);
        for (const std::int32_t workers : {2, 16}) {
            for (const SourceReading reading : {SourceReading::any, SourceReading::in_order}) {
                SCOPED_TRACE(::testing::Message() << workers << (reading == SourceReading::any ? "" : " in order"));
                const ConversionRun threaded =
                    convert(source, plan, 0.5, quiet, fast_paths().back(), "/dev/full", false, workers, reading);
                EXPECT_FALSE(threaded.ok);
                EXPECT_EQ(threaded.console, single.console);
            }
        }
    }
}

// A super-period whose last frame's span ends exactly on the first frame of a
// block: it may be handed out (and its progress text printed) only once that
// block is loaded. The source is one impulse on that frame and the gain large,
// so even the window's smallest tap on it shows. Once for any super-period,
// once for the run's last, after which no later one would print the text.
TEST(ThreadedConversion, SpanEndingOnTheFirstFrameOfABlock) {
    const Loop path = fast_paths().back();
    for (const bool last_only : {false, true}) {
        bool found = false;
        for (const RatePair& pair : rate_pairs) {
            for (std::int32_t N = 1; N <= 400 && !found; ++N) {
                // The run's last frame reaches just past its source's end: a
                // source a few frames longer than two blocks.
                for (std::int32_t S = last_only ? 2 * source_block_frames + 1 : 140000;
                     S <= (last_only ? 2 * source_block_frames + 8 : 140000) && !found; ++S) {
                    const RunPlan plan = make_plan(pair.input_rate, pair.output_rate, 1, N, S);
                    const std::int64_t F = plan.output_frames;
                    const std::int64_t period =
                        plan_fast_layout(*path, plan, harness_table, harness_fast_buffers).period_frames;
                    std::int64_t block = 0;
                    for (std::int64_t first = last_only ? (F - 1) / period * period : 0; first < F && !found;
                         first += period) {
                        const std::int64_t last = std::min<std::int64_t>(first + period, F) - 1;
                        block = (last * plan.down_factor + N) / plan.up_factor;
                        found = block > 0 && block % source_block_frames == 0 && block < S;
                    }
                    if (found) {
                        SCOPED_TRACE(::testing::Message() << pair.input_rate << " -> " << pair.output_rate << " o" << N
                                                          << ", S = " << S << ", block at " << block);
                        std::vector<StereoFrame> source(static_cast<std::size_t>(S), StereoFrame{0, 0});
                        source[static_cast<std::size_t>(block)] = StereoFrame{32767, -32768};
                        expect_threads_match(source, plan, 1e9, false, path);
                    }
                }
            }
        }
        EXPECT_TRUE(found) << "no plan puts a span end on a block start" << (last_only ? " in the last period" : "");
    }
}

TEST(ThreadedConversion, UsableCoresIsACount) {
    const std::int32_t cores = usable_cores(most_threads);
    EXPECT_GE(cores, 1);
    EXPECT_LE(cores, most_threads);
    EXPECT_EQ(usable_cores(1), 1);
}

// The program itself: standard output (progress lines, peak line, overflow
// mark) and destination bytes of j1 for every j, from a file and from a pipe.
TEST(ThreadedConversion, ProgramWritesTheSameForEveryJ) {
    const Bytes source = canonical_wave(48000, music_like(300000));
    TempDir dir;
    write_file(dir / "in.wav", source);
    struct Run {
        std::vector<std::string> options;
        bool piped;
        bool tailed = false;
    };
    // A chunk after the samples, whose bytes must never be read as frames.
    Bytes tailed = source;
    const unsigned char list[] = {'L', 'I', 'S', 'T', 64, 0, 0, 0};
    tailed.insert(tailed.end(), std::begin(list), std::end(list));
    tailed.insert(tailed.end(), 64, 0x55);
    const auto riff_size = static_cast<std::uint32_t>(tailed.size() - 8);
    for (int n = 0; n < 4; ++n) {
        tailed[static_cast<std::size_t>(4 + n)] = static_cast<unsigned char>(riff_size >> (8 * n));
    }
    write_file(dir / "tailed.wav", tailed);
    const Run runs[] = {
        {{"g4"}, false}, {{"p0", "s32"}, false}, {{"p2", "q"}, false}, {{}, true}, {{"g2"}, false, true}};
    for (const Run& r : runs) {
        std::vector<std::string> arguments = {r.piped ? "-" : r.tailed ? "tailed.wav" : "in.wav", "out.wav"};
        arguments.insert(arguments.end(), r.options.begin(), r.options.end());
        RunOptions options;
        if (r.piped) {
            options.standard_input = source;
        }
        const RunResult single = run_program(RATEMILL_PATH, arguments, dir.path, options);
        ASSERT_EQ(single.status, 0) << single.output << single.errors;
        const Bytes expected = read_file(dir / "out.wav");
        for (const char* j : {"j2", "j3", "J7", "j16", "j0", "j4"}) {
            SCOPED_TRACE(::testing::Message()
                         << j << (r.piped ? ", piped" : "") << ", " << ::testing::PrintToString(r.options));
            std::vector<std::string> with_threads = arguments;
            with_threads.emplace_back(j);
            const RunResult run = run_program(RATEMILL_PATH, with_threads, dir.path, options);
            EXPECT_EQ(run.status, 0) << run.errors;
            EXPECT_EQ(run.output, single.output);
            EXPECT_EQ(run.errors, single.errors);
            EXPECT_EQ(read_file(dir / "out.wav"), expected);
        }
    }
}

} // namespace
