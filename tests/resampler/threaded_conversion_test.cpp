// The converter on worker threads against the same path without threads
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
#include "usable_cores.h"

namespace {

const std::int32_t thread_counts[] = {1, 2, 3, 7, 16};

// Runs `path` without threads, then on each number of workers, and expects
// the same frames, text and status.
void expect_threads_match(const std::vector<StereoFrame>& source, const RunPlan& plan, double gain, bool quiet,
                          Loop path, bool end_decides = false) {
    const ConversionRun single = convert(source, plan, gain, quiet, path, nullptr, end_decides);
    for (const std::int32_t workers : thread_counts) {
        SCOPED_TRACE(::testing::Message() << loop_name(path) << ", " << workers << " workers");
        const ConversionRun threaded = convert(source, plan, gain, quiet, path, nullptr, end_decides, workers);
        EXPECT_EQ(threaded.ok, single.ok);
        EXPECT_EQ(threaded.console, single.console);
        EXPECT_EQ(first_difference(threaded.output, single.output), -1) << "first differing frame";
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
// with the overflow mark, an inverting gain and a gain that overflows every
// product to an infinity.
constexpr double huge_gain = std::numeric_limits<double>::max();

std::vector<Case> cases() {
    std::vector<Case> rows;
    for (const RatePair& pair : rate_pairs) {
        for (std::int32_t precision = 0; precision <= 3; ++precision) {
            rows.push_back({pair.input_rate, pair.output_rate, precision, 0, 45000 + 131 * precision, 0.5, false});
        }
    }
    const Case more[] = {
        {48000, 44100, 1, 0, 1, 0.5, true},           {44100, 32000, 0, 0, 1, 1.0, true},
        {48000, 44100, 0, 0, 65536, 0.5, true},       {32000, 48000, 2, 0, 65537, 0.5, true},
        {44100, 48000, 1, 0, 131071, 3.0, true},      {48000, 32000, 1, 65535, 65537, 0.5, false},
        {48000, 44100, 0, 0, 1200000, 0.7, false},    {32000, 44100, 0, 1, 50000, -1.0, true},
        {44100, 48000, 0, 0, 40000, huge_gain, true},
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
    for (std::size_t n = c.every_path ? 0 : paths.size() - 1; n < paths.size(); ++n) {
        expect_threads_match(source, plan, c.gain, false, paths[n]);
    }
}

// Names such as 48000_44100_p1_o0_S65536_gain0_5.
std::string row_name(const ::testing::TestParamInfo<Case>& info) {
    const Case& c = info.param;
    std::string gain = c.gain == huge_gain ? "max" : ::testing::PrintToString(c.gain);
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
