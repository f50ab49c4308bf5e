// Pairs beyond the rate table through the program's conversion: the plain
// per-frame loop against every vector path and thread count, bytes and
// console text; and real producers and readers of 96000 and 192000 Hz files.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conversion_harness.h"
#include "ratemill_expect.h"

namespace {

struct PairCase {
    std::int32_t input_rate;
    std::int32_t output_rate;
    std::int32_t precision;
    std::int32_t source_frames;
};

// The rates users have in both directions, the largest ratio (147/5120), the
// same rate, and L or M at 8192.
// clang-format off
constexpr PairCase pair_cases[] = {
    {96000, 44100, 1, 9000},   {44100, 96000, 1, 4000},   {192000, 44100, 3, 12000}, {44100, 192000, 3, 3000},
    {96000, 44100, 4, 9000},   {88200, 48000, 2, 8000},   {22050, 16000, 0, 3000},   {8000, 384000, 1, 1500},
    {384000, 8000, 2, 40000},  {11025, 384000, 4, 700},   {384000, 11025, 4, 30000}, {352800, 176400, 1, 20000},
    {12000, 24000, 4, 2000},   {44100, 44100, 1, 5000},   {8191, 8192, 1, 9000},     {8192, 8191, 0, 9000},
};
// clang-format on

TEST(ProgramPairs, PlainLoopEveryPathAndThreadCountGiveTheSameBytes) {
    for (const PairCase& c : pair_cases) {
        SCOPED_TRACE(::testing::Message() << c.input_rate << " -> " << c.output_rate << " p" << c.precision);
        const RunPlan plan = make_plan(c.input_rate, c.output_rate, c.precision, 0, c.source_frames);
        const std::vector<StereoFrame> source =
            noise_frames(c.source_frames, 0x5eedu + static_cast<std::uint32_t>(c.output_rate));
        const ConversionRun plain = convert(source, plan, 0.7, true);
        ASSERT_TRUE(plain.ok);
        ASSERT_EQ(static_cast<std::int64_t>(plain.output.size()),
                  ratemill_output_frames(c.input_rate, c.output_rate, c.source_frames));
        for (const Loop path : fast_paths()) {
            for (const std::int32_t workers : {1, 3}) {
                SCOPED_TRACE(::testing::Message() << loop_name(path) << ", " << workers << " workers");
                const ConversionRun fast = convert(source, plan, 0.7, true, path, nullptr, false, workers);
                EXPECT_TRUE(fast.ok);
                EXPECT_EQ(fast.console, plain.console);
                EXPECT_EQ(first_difference(fast.output, plain.output), -1) << "first differing frame";
            }
        }
    }
}

// A stream that ends before the frames its header declares: its end decides
// the length, ceil(S * L / M) of the frames delivered, at pairs beyond the table.
TEST(ProgramPairs, StreamsEndingEarlyGiveTheFramesOfWhatCame) {
    const PairCase streams[] = {{96000, 44100, 1, 7000}, {8000, 384000, 0, 900}, {44100, 44100, 1, 3000}};
    for (const PairCase& c : streams) {
        SCOPED_TRACE(::testing::Message() << c.input_rate << " -> " << c.output_rate);
        const RunPlan plan = make_plan(c.input_rate, c.output_rate, c.precision, 0, 3 * c.source_frames);
        const std::vector<StereoFrame> source = noise_frames(c.source_frames, 5u);
        const std::int64_t frames = ratemill_output_frames(c.input_rate, c.output_rate, c.source_frames);
        const ConversionRun plain = convert(source, plan, 0.7, true, nullptr, nullptr, true);
        EXPECT_EQ(static_cast<std::int64_t>(plain.output.size()), frames);
        for (const Loop path : fast_paths()) {
            SCOPED_TRACE(loop_name(path));
            const ConversionRun fast = convert(source, plan, 0.7, true, path, nullptr, true, 3);
            EXPECT_EQ(fast.console, plain.console);
            EXPECT_EQ(first_difference(fast.output, plain.output), -1) << "first differing frame";
        }
    }
}

// The same rate with g1 is the source itself, on the plain loop and on the library.
TEST(ProgramPairs, SameRateAtUnityGainIsTheSource) {
    for (const std::int32_t rate : {8000, 44100, 384000}) {
        SCOPED_TRACE(rate);
        const RunPlan plan = make_plan(rate, rate, 4, 7, 7000);
        EXPECT_EQ(plan.half_order, 0);
        const std::vector<StereoFrame> source = noise_frames(7000, 17u);
        EXPECT_EQ(first_difference(convert(source, plan, 1.0, true).output, source), -1);
        EXPECT_EQ(first_difference(convert(source, plan, 1.0, true, fast_paths().back()).output, source), -1);
        // The program itself, with a cutoff and a half-order that a filter would use.
        TempDir dir;
        Bytes samples(source.size() * sizeof(StereoFrame));
        std::memcpy(samples.data(), source.data(), samples.size());
        const Bytes wave = canonical_wave(rate, samples);
        write_file(dir / "in.wav", wave);
        std::string rate_option = "s";
        rate_option += std::to_string(rate);
        const RunResult run =
            run_program(RATEMILL_PATH, {"in.wav", "out.wav", rate_option, "g1", "f1000", "o7", "q"}, dir.path);
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(read_file(dir / "out.wav"), wave);
    }
}

// A stereo sine of `seconds` at `rate` written by sox, as 16-bit WAVE.
bool sox_sine(const TempDir& dir, const std::string& name, std::int32_t rate, double frequency) {
    const std::string command = "sox -n -r " + std::to_string(rate) + " -b 16 -c 2 " + (dir / name).string() +
                                " synth 2 sine " + std::to_string(frequency) + " vol 0.5";
    return std::system(command.c_str()) == 0;
}

// The output of a shell command, trimmed of its line end.
std::string command_output(const std::string& command) {
    std::string text;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            text += buffer;
        }
        pclose(pipe);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

// sox writes 96000 and 192000 Hz sources; ratemill converts them both ways;
// sox and ffmpeg read the destinations at the output rate and length, and the
// samples are the sine at the output rate.
TEST(ProgramPairs, SoxSourcesConvertAndSoxAndFfmpegReadTheDestinations) {
    if (!have_tool("sox")) {
        GTEST_SKIP() << "sox is not installed";
    }
    struct Job {
        std::int32_t input_rate;
        std::int32_t output_rate;
        const char* rate_option;
    };
    const Job jobs[] = {{96000, 44100, "s44100"},
                        {192000, 44100, "s44100"},
                        {44100, 192000, "s192000"},
                        {44100, 96000, "s96000"},
                        {192000, 48000, "s48"}};
    constexpr double frequency = 997.0;
    for (const Job& job : jobs) {
        SCOPED_TRACE(::testing::Message() << job.input_rate << " -> " << job.output_rate);
        TempDir dir;
        ASSERT_TRUE(sox_sine(dir, "in.wav", job.input_rate, frequency));
        const RunResult run = run_program(RATEMILL_PATH, {"in.wav", "out.wav", job.rate_option, "p3", "q"}, dir.path);
        ASSERT_EQ(run.status, 0) << run.errors;
        const std::int64_t frames = ratemill_output_frames(job.input_rate, job.output_rate, 2LL * job.input_rate);
        const std::string out = (dir / "out.wav").string();
        EXPECT_EQ(command_output("sox --i -r " + out), std::to_string(job.output_rate));
        EXPECT_EQ(command_output("sox --i -s " + out), std::to_string(frames));
        if (have_tool("ffprobe")) {
            EXPECT_EQ(command_output("ffprobe -v error -show_entries stream=sample_rate,channels -of csv=p=0 " + out),
                      std::to_string(job.output_rate) + ",2");
        }
        // Away from the ends the frames follow 0.5 * 32767 * g * sin(2 pi f n / rate).
        const Bytes written = read_file(dir / "out.wav");
        const double pi = std::acos(-1.0);
        double worst = 0.0;
        for (std::int64_t n = job.output_rate / 10; n < frames - job.output_rate / 10; ++n) {
            const auto at = static_cast<std::size_t>(44 + 4 * n);
            const auto left = static_cast<std::int16_t>(written[at] | written[at + 1] << 8);
            const double expected = 0.5 * 32767.0 * (255.0 / 256.0) *
                                    std::sin(2.0 * pi * frequency * static_cast<double>(n) / job.output_rate);
            worst = std::max(worst, std::fabs(left - expected));
        }
        // sox's own 16-bit rounding and dither of the source, and ours of the destination.
        EXPECT_LT(worst, 4.0);
    }
}

} // namespace
