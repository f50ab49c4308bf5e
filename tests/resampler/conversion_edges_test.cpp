// The edges of a run on every way the program can convert: the converter on
// each vector path without threads against the plain loop, and on the widest
// path with worker threads against the same path without threads.
// Destination bytes, console text and status, byte for byte.
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "conversion_harness.h"
#include "fast_kernels.h"

namespace {

/// One way to run a conversion: a vector path, on `workers` threads (0: none).
struct Runner {
    Loop path;
    std::int32_t workers;
};

// Failure messages name the runner rather than print its bytes.
void PrintTo(const Runner& runner, std::ostream* out) {
    *out << loop_name(runner.path) << ", " << runner.workers << " workers";
}

/// What a run on `runner` must equal: the plain loop for a path without
/// threads, the same path without threads for a threaded run.
Runner reference_of(const Runner& runner) {
    return runner.workers == 0 ? Runner{nullptr, 0} : Runner{runner.path, 0};
}

ConversionRun run_on(const Runner& runner, const std::vector<StereoFrame>& source, const RunPlan& plan, double gain,
                     bool quiet, const char* destination = nullptr, bool end_decides = false) {
    return convert(source, plan, gain, quiet, runner.path, destination, end_decides, runner.workers);
}

// Runs `source` on the runner and on its reference, and expects the same
// status, text and frames.
void expect_same_as_reference(const Runner& runner, const std::vector<StereoFrame>& source, const RunPlan& plan,
                              double gain, bool quiet, bool end_decides = false) {
    const ConversionRun expected = run_on(reference_of(runner), source, plan, gain, quiet, nullptr, end_decides);
    const ConversionRun run = run_on(runner, source, plan, gain, quiet, nullptr, end_decides);
    EXPECT_EQ(run.ok, expected.ok);
    EXPECT_EQ(run.console, expected.console);
    EXPECT_EQ(run.errors, expected.errors);
    EXPECT_EQ(first_difference(run.output, expected.output), -1) << "first differing frame";
}

class ConversionEdges : public ::testing::TestWithParam<Runner> {};

// A super-period whose last frame's span ends on a block's first frame: the
// block is loaded (and its progress text printed) before that super-period is
// computed or handed out, not after it. Once for any super-period, once for
// the run's last (after which no later one would print the text), and once
// for a run's last span ending one frame short of a block that the next frame
// would reach: that block is never loaded and its progress text never
// printed. The plan is searched for the runner's own path, since the
// super-period width is the path's. The source is one impulse on the span's
// last frame and the gain is large, so even the window's smallest tap on it
// shows in the output.
TEST_P(ConversionEdges, SpanEndingAroundTheFirstFrameOfABlock) {
    const Runner& runner = GetParam();
    struct Where {
        const char* name;
        bool last_only;
        std::int32_t short_of_block; // frames between the span's end and the block start
        std::int32_t first_length, last_length;
    };
    const std::int32_t B = source_block_frames;
    const Where wheres[] = {
        {"any super-period", false, 0, 140000, 140000},
        {"the last super-period", true, 0, 2 * B + 1, 2 * B + 8},
        {"the last super-period, one frame short", true, 1, 2 * B - 8, 2 * B + 8},
    };
    for (const Where& where : wheres) {
        SCOPED_TRACE(where.name);
        bool found = false;
        for (const RatePair& pair : rate_pairs) {
            for (std::int32_t N = 1; N <= 400 && !found; ++N) {
                for (std::int32_t S = where.first_length; S <= where.last_length && !found; ++S) {
                    const RunPlan plan = make_plan(pair.input_rate, pair.output_rate, 1, N, S);
                    const std::int64_t F = plan.output_frames;
                    const std::int64_t M = plan.down_factor;
                    const std::int64_t L = plan.up_factor;
                    const std::int64_t period =
                        plan_fast_layout(*runner.path, plan, harness_table, harness_fast_buffers).period_frames;
                    std::int64_t high = 0;
                    for (std::int64_t first = where.last_only ? (F - 1) / period * period : 0; first < F && !found;
                         first += period) {
                        const std::int64_t last = std::min(first + period, F) - 1;
                        high = (last * M + N) / L;
                        const std::int64_t block = high + where.short_of_block;
                        found = block > 0 && block % B == 0 && high < S &&
                                (where.short_of_block == 0 || ((last + 1) * M + N) / L >= block);
                    }
                    if (found) {
                        SCOPED_TRACE(::testing::Message() << pair.input_rate << " -> " << pair.output_rate << " o" << N
                                                          << ", S = " << S << ", span end " << high);
                        std::vector<StereoFrame> source(static_cast<std::size_t>(S), StereoFrame{0, 0});
                        source[static_cast<std::size_t>(high)] = StereoFrame{32767, -32768};
                        expect_same_as_reference(runner, source, plan, 1e9, false);
                    }
                }
            }
        }
        EXPECT_TRUE(found) << "no plan puts a span end there";
    }
}

// A stream whose end decides the length: planned for more frames than it
// delivers, a run writes exactly the frames of the real length, the same as
// a run planned for that length, and prints the same text as its reference.
// Ends at 0, inside the first block, on and around block boundaries, past the
// threads' ring of blocks, and with a span (o1) too short to reach past the
// end, or to reach the block whose read found it.
TEST_P(ConversionEdges, SourceEndDecidesTheLength) {
    const Runner& runner = GetParam();
    struct Stream {
        std::int32_t input_rate, output_rate, half_order, planned, delivered;
        bool length_known;
    };
    const Stream streams[] = {
        {48000, 44100, 0, 150000, 0, true},
        {48000, 44100, 0, 150000, 1, false},
        {44100, 48000, 0, 150000, 65536, true},
        {32000, 44100, 0, 200000, 65537, false},
        {48000, 32000, 0, 140000, 131071, true},
        {44100, 32000, 1, 90000, 70001, false},
        {32000, 48000, 1, 9000, 8999, true},
        {48000, 44100, 0, 900000, 600001, true},
        // The read that finds the end, on block 1's start, reads a block no output frame reads.
        {48000, 32000, 1, 140000, 65536, true},
    };
    for (const Stream& s : streams) {
        SCOPED_TRACE(::testing::Message() << s.input_rate << " -> " << s.output_rate << " o" << s.half_order << ", "
                                          << s.delivered << " of " << s.planned);
        const std::vector<StereoFrame> source = noise_frames(s.delivered, 5u);
        RunPlan plan = make_plan(s.input_rate, s.output_rate, 0, s.half_order, s.planned);
        plan.length_known = s.length_known;
        if (runner.workers == 0) {
            // The plain loop itself against a run planned for the real length.
            const RunPlan real = make_plan(s.input_rate, s.output_rate, 0, s.half_order, s.delivered);
            const ConversionRun truthful = convert(source, real, 0.7, true);
            const ConversionRun plain = convert(source, plan, 0.7, false, nullptr, nullptr, true);
            EXPECT_TRUE(plain.ok);
            EXPECT_EQ(first_difference(plain.output, truthful.output), -1);
            EXPECT_NE(plain.console.find("output: " + std::to_string(real.output_frames) + " sample"),
                      std::string::npos)
                << plain.console;
        }
        expect_same_as_reference(runner, source, plan, 0.7, false, true);
    }
}

// A length not known up front is read to the most the plan allows; one more
// frame means the destination would pass its size limit.
TEST_P(ConversionEdges, UnknownLengthStopsAtThePlannedMost) {
    const Runner& runner = GetParam();
    RunPlan plan = make_plan(48000, 44100, 0, 0, 70000);
    plan.length_known = false;
    for (const std::int32_t delivered : {70000, 70001}) {
        SCOPED_TRACE(delivered);
        const std::vector<StereoFrame> source = noise_frames(delivered, 11u);
        for (const Runner& each : {reference_of(runner), runner}) {
            SCOPED_TRACE(::testing::Message() << loop_name(each.path) << ", " << each.workers << " workers");
            const ConversionRun run = run_on(each, source, plan, 1.0, true, nullptr, true);
            EXPECT_EQ(run.ok, delivered == 70000) << run.console;
            EXPECT_EQ(run.console.ends_with("output file would reach 2^63 bytes, which is not supported.\n"),
                      delivered != 70000)
                << run.console;
        }
        expect_same_as_reference(runner, source, plan, 1.0, true, true);
    }
}

// A file one frame shorter than its header says, whose last planned frame
// starts a block: with a short filter (L + N < M) no output frame may read
// that block, which is then never read, so the run finds no early end and
// warns of none; or only the last output frame's span ends on it, and the
// read finds the end and warns. Both as the reference reads. The plans are
// searched for.
TEST_P(ConversionEdges, LastBlockOfAShortFile) {
    const Runner& runner = GetParam();
    for (const bool read : {false, true}) {
        SCOPED_TRACE(read ? "the last span ends on the block" : "no span reaches the block");
        bool found = false;
        for (std::int32_t N = 1; N <= 100 && !found; ++N) {
            for (std::int32_t block = 1; block <= 8 && !found; ++block) {
                const std::int32_t S = block * source_block_frames + 1;
                const RunPlan plan = make_plan(44100, 32000, 0, N, S);
                const std::int64_t last_read =
                    (static_cast<std::int64_t>(plan.output_frames - 1) * plan.down_factor + N) / plan.up_factor;
                found = read ? last_read == S - 1 : last_read < S - 1;
                if (found) {
                    SCOPED_TRACE(::testing::Message() << "o" << N << ", S = " << S);
                    expect_same_as_reference(runner, noise_frames(S - 1, 29u), plan, 0.5, false);
                }
            }
        }
        EXPECT_TRUE(found) << "no plan puts the last span there";
    }
}

// A destination that takes nothing: the failure line once, after the same
// progress text as the reference, every worker stopped and both files closed.
TEST_P(ConversionEdges, WriteFailureIsReported) {
    const Runner& runner = GetParam();
    for (const std::int32_t S : {100000, 400000}) {
        const std::vector<StereoFrame> source = noise_frames(S, 23u);
        const RunPlan plan = make_plan(48000, 44100, 1, 0, S);
        for (const bool quiet : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "S = " << S << (quiet ? ", quiet" : ", with progress"));
            for (const Runner& each : {reference_of(runner), runner}) {
                SCOPED_TRACE(::testing::Message() << loop_name(each.path) << ", " << each.workers << " workers");
                const ConversionRun run = run_on(each, source, plan, 0.5, quiet, "/dev/full");
                EXPECT_FALSE(run.ok);
                EXPECT_EQ(run.console,
                          std::string(quiet ? "" : "processing   0 %.\r") + "can't write output file /dev/full.\n");
            }
        }
    }
}

// A destination that takes the first `bytes` and then refuses (the file size
// limit, its signal ignored) for as long as it lives.
struct FileSizeLimit {
    rlimit before{};
    void (*before_signal)(int) = nullptr;
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &before);
        before_signal = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, before.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, before_signal);
    }
};

// A write that fails part way, several runs of output in: the same progress
// text before the failure line, the same frames before it, and nothing after
// it, whatever the threads (with threads, later runs are already converted
// and waiting to be written when the write fails).
TEST_P(ConversionEdges, WriteFailingPartWayStopsWhereTheReferenceStops) {
    const Runner& runner = GetParam();
    constexpr std::int32_t S = 300000;
    const std::vector<StereoFrame> source = noise_frames(S, 31u);
    const RunPlan plan = make_plan(44100, 48000, 1, 0, S);
    // Above the source's bytes, below the output's: the write fails about ten runs in.
    constexpr rlim_t limit = S * 4 + 60000;
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "quiet" : "with progress");
        ConversionRun expected;
        ConversionRun run;
        {
            const FileSizeLimit sized(limit);
            expected = run_on(reference_of(runner), source, plan, 0.5, quiet);
            run = run_on(runner, source, plan, 0.5, quiet);
        }
        EXPECT_FALSE(expected.ok);
        EXPECT_FALSE(run.ok);
        EXPECT_EQ(run.console, expected.console);
        EXPECT_EQ(run.errors, expected.errors);
        EXPECT_EQ(run.output.size(), limit / 4);
        EXPECT_EQ(first_difference(run.output, expected.output), -1) << "first differing frame";
        EXPECT_NE(expected.console.find("can't write"), std::string::npos);
    }
}

std::vector<Runner> without_threads() {
    std::vector<Runner> runners;
    for (const Loop path : fast_paths()) {
        runners.push_back({path, 0});
    }
    return runners;
}

std::vector<Runner> on_threads() {
    std::vector<Runner> runners;
    for (const std::int32_t workers : {2, 3, 7, 16}) {
        runners.push_back({fast_paths().back(), workers});
    }
    return runners;
}

// Names such as avx2, or avx512_3_workers.
std::string runner_name(const ::testing::TestParamInfo<Runner>& info) {
    const Runner& r = info.param;
    ::testing::Message name;
    name << loop_name(r.path);
    if (r.workers > 0) {
        name << "_" << r.workers << "_workers";
    }
    return name.GetString();
}

INSTANTIATE_TEST_SUITE_P(Paths, ConversionEdges, ::testing::ValuesIn(without_threads()), runner_name);
INSTANTIATE_TEST_SUITE_P(Threads, ConversionEdges, ::testing::ValuesIn(on_threads()), runner_name);

} // namespace
