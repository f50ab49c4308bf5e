// tiltback --exact as a user runs it: where the argument goes, the console,
// the destination's layout, automatic gain and a pipe from a real sox.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_support.h"
#include "tiltback_expect.h"

namespace {

// Two tones and a little noise, integer arithmetic only.
Bytes music(std::int32_t count) {
    std::vector<std::pair<int, int>> samples;
    std::uint32_t state = 12345u;
    for (std::int32_t n = 0; n < count; ++n) {
        state = state * 1664525u + 1013904223u;
        const int noise = static_cast<int>(state >> 20) - 2048;
        const int left = static_cast<int>(14000.0 * std::sin(0.0627 * n)) + noise;
        const int right = static_cast<int>(-9000.0 * std::sin(0.4 * n)) - noise;
        samples.emplace_back(left, right);
    }
    return frames(samples);
}

// A source with chunks before and after the samples and a partial last frame.
Bytes layered_source(std::int32_t rate, std::int32_t count) {
    Bytes samples = music(count);
    samples.push_back(0x55);
    Bytes chunks = chunk("LIST", Bytes(26, 'a'));
    append_bytes(chunks, chunk("fmt ", pcm_format(rate)));
    append_bytes(chunks, chunk("data", samples));
    chunks.push_back(0); // pad byte of the odd-sized chunk
    append_bytes(chunks, chunk("note", Bytes{'e', 'n', 'd', '!'}));
    return riff(chunks);
}

std::string exact_line_44100() {
    return "EXACT filter : 50/15 us analog curve to 19294 Hz, 122 taps (45 ahead, 76 behind)\n";
}

// Writes `source` to dir/in.wav and runs tiltback in.wav out.wav with `options` after the names.
RunResult run_on_in_wav(const TempDir& dir, const Bytes& source, const std::vector<std::string>& options) {
    write_file(dir / "in.wav", source);
    std::vector<std::string> arguments = {"in.wav", "out.wav"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return run_program(TILTBACK_PATH, arguments, dir.path);
}

// Where --exact and --jobs=N may stand, and what they give: before or after
// the gain and each other, twice, with automatic gain; --jobs=N without
// --exact is the default filter, single-threaded, as without it. Each row
// gives the same console and destination as options in another order.
TEST(TiltbackExact, ArgumentPlacementTable) {
    struct Case {
        const char* name;
        std::vector<std::string> options; // after the two names
        std::vector<std::string> same_as; // options giving the same console and destination
        const char* gain_report;          // the console's gain report; null: not checked
        bool exact;                       // the console names the --exact filter
    };
    const std::vector<Case> cases = {
        {"alone", {"--exact"}, {"1", "--exact"}, "gain:1.000, ", true},
        {"after the gain", {"0.5", "--exact"}, {"--exact", "0.5"}, "gain:0.500, ", true},
        {"before the gain", {"--exact", "0.5"}, {"0.5", "--exact"}, "gain:0.500, ", true},
        {"before automatic gain", {"--exact", "A"}, {"A", "--exact"}, "Auto(30000), ", true},
        {"after automatic gain with a peak", {"a20000", "--exact"}, {"--exact", "A20000"}, "Auto(20000), ", true},
        {"twice", {"--exact", "0.8", "--exact"}, {"0.8", "--exact"}, "gain:0.800, ", true},
        {"jobs after the gain and --exact", {"0.5", "--exact", "--jobs=4"}, {"0.5", "--exact"}, nullptr, true},
        {"jobs before the gain and --exact", {"--jobs=4", "0.5", "--exact"}, {"0.5", "--exact"}, nullptr, true},
        {"jobs between them, automatic gain", {"A", "--jobs=4", "--exact"}, {"A", "--exact"}, nullptr, true},
        {"jobs one per core", {"--exact", "--jobs=0"}, {"--exact"}, nullptr, true},
        {"jobs without --exact: the default filter", {"--jobs=4", "A"}, {"A"}, nullptr, false},
        {"jobs without --exact, one per core", {"0.7", "--jobs=0"}, {"0.7"}, nullptr, false},
    };
    const std::int32_t count = 70000;
    const Bytes source = layered_source(44100, count);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const RunResult run = run_on_in_wav(dir, source, c.options);
        EXPECT_EQ(run.status, 0) << run.output;
        if (c.gain_report != nullptr) {
            const std::string front =
                c.gain_report + tiltback_format_line(44100) + data_size_line(4 * count + 1, 44100);
            EXPECT_EQ(run.output.substr(0, tiltback_banner().size() + front.size()), tiltback_banner() + front);
        }
        EXPECT_EQ(run.output.find(exact_line_44100()) != std::string::npos, c.exact) << run.output;
        const Bytes out = read_file(dir / "out.wav");
        std::vector<std::string> other = {"in.wav", "out.wav"};
        other.insert(other.end(), c.same_as.begin(), c.same_as.end());
        const RunResult same = run_program(TILTBACK_PATH, other, dir.path);
        EXPECT_EQ(same.status, 0) << same.output;
        EXPECT_EQ(run.output, same.output);
        EXPECT_EQ(out, read_file(dir / "out.wav"));
    }
}

// Every byte that is not a sample value carried over; the samples are not the
// default filter's; automatic gain puts the louder channel on the target.
TEST(TiltbackExact, LayoutAndAutomaticGain) {
    const Bytes source = layered_source(48000, 40000);
    TempDir dir;
    write_file(dir / "in.wav", source);
    const RunResult exact = run_program(TILTBACK_PATH, {"in.wav", "out.wav", "A29000", "--exact"}, dir.path);
    ASSERT_EQ(exact.status, 0) << exact.output;
    const RunResult plain = run_program(TILTBACK_PATH, {"in.wav", "plain.wav", "A29000"}, dir.path);
    ASSERT_EQ(plain.status, 0);
    const Bytes out = read_file(dir / "out.wav");
    ASSERT_EQ(out.size(), source.size());
    const std::size_t data_start = 12 + 34 + 24 + 8;
    const std::size_t data_end = data_start + 4 * 40000;
    EXPECT_TRUE(std::equal(source.begin(), source.begin() + data_start, out.begin()));
    EXPECT_TRUE(std::equal(source.begin() + data_end, source.end(), out.begin() + data_end));
    EXPECT_NE(out, read_file(dir / "plain.wav"));
    EXPECT_NE(exact.output.find("gain:"), std::string::npos);
    EXPECT_NE(exact.output.find("file[out.wav] max:(29000,"), std::string::npos) << exact.output;
    const std::vector<std::int16_t> samples = samples_from(out, data_start);
    int largest = 0;
    for (std::size_t i = 0; i < 2 * 40000; ++i) {
        largest = std::max(largest, std::abs(static_cast<int>(samples[i])));
    }
    EXPECT_EQ(largest, 29000);
}

TEST(TiltbackExact, RatesAboveTheFilterAreRefused) {
    TempDir dir;
    write_file(dir / "in.wav", canonical_wave(2000000, music(100)));
    const RunResult run = run_program(TILTBACK_PATH, {"in.wav", "out.wav", "--exact"}, dir.path);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("sample rate 2000000 Hz is not supported by the exact filter.\n"), std::string::npos)
        << run.output;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
}

// sox writing `seconds` of a signal into a pipe (a header that cannot know the
// length) and tiltback --exact reading it at a fixed gain with `arguments`
// after "- piped.wav": the bytes of the same signal from a file that sox could
// finish, filtered on one thread.
void expect_sox_pipe_gives_the_file_bytes(const char* seconds, const std::string& arguments) {
    if (!have_tool("sox")) {
        GTEST_SKIP() << "sox is not installed";
    }
    TempDir dir;
    const std::string make = "sox -D -n -r 44100 -c 2 -b 16 ";
    const std::string signal = std::string(" synth ") + seconds + " sine 997 sine 5000 gain -3";
    ASSERT_EQ(run_shell(make + "made.wav" + signal, dir.path).status, 0);
    const RunResult named = run_program(TILTBACK_PATH, {"made.wav", "named.wav", "0.9", "--exact"}, dir.path);
    ASSERT_EQ(named.status, 0) << named.output;
    const RunResult piped = run_shell(make + "-t wav -" + signal + " 2>/dev/null | " + program_command(TILTBACK_PATH) +
                                          " - piped.wav " + arguments,
                                      dir.path);
    EXPECT_EQ(piped.status, 0) << piped.output << piped.errors;
    EXPECT_EQ(piped.errors, "");
    EXPECT_EQ(without_size_reserve(read_file(dir / "piped.wav")), read_file(dir / "named.wav"));
}

TEST(TiltbackExact, PipeFromSoxAtFixedGain) {
    expect_sox_pipe_gives_the_file_bytes("3", "--exact 0.9");
}

// --jobs=N through the program: the whole console and the destination are
// those of --jobs=1 (and of no --jobs) for every N, every gain and length.
TEST(TiltbackExactJobs, EveryThreadCountGivesTheSameRun) {
    struct Case {
        const char* name;
        std::int32_t rate;
        std::int32_t frames;
        std::string gain;
    };
    const std::int32_t block = 32768; // the passes' block
    const std::vector<Case> cases = {
        {"one frame", 44100, 1, "A"},
        {"shorter than the filter", 192000, 100, "0.5"},
        {"exactly a block", 48000, block, "A20000"},
        {"blocks and a tail", 44100, 3 * block + 45, "A"},
        {"overflowing gain", 44100, 2 * block + 1, "3"},
        {"past three batches of three threads", 32000, 9 * block + 7, "-0.8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir / "in.wav", layered_source(c.rate, c.frames));
        const RunResult one =
            run_program(TILTBACK_PATH, {"in.wav", "out.wav", c.gain, "--exact", "--jobs=1"}, dir.path);
        ASSERT_EQ(one.status, 0) << one.output;
        const Bytes expected = read_file(dir / "out.wav");
        const RunResult plain = run_program(TILTBACK_PATH, {"in.wav", "out.wav", c.gain, "--exact"}, dir.path);
        EXPECT_EQ(plain.output, one.output);
        EXPECT_EQ(read_file(dir / "out.wav"), expected);
        for (const char* jobs : {"--jobs=2", "--jobs=3", "--jobs=7", "--jobs=16", "--jobs=0"}) {
            SCOPED_TRACE(jobs);
            const RunResult run = run_program(TILTBACK_PATH, {"in.wav", "out.wav", c.gain, "--exact", jobs}, dir.path);
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.output, one.output);
            EXPECT_EQ(run.errors, one.errors);
            EXPECT_EQ(read_file(dir / "out.wav"), expected);
        }
    }
}

// A --jobs= value that is not 0 .. 256 is refused before anything is written.
TEST(TiltbackExactJobs, BadJobCountsAreRefused) {
    const Bytes source = layered_source(44100, 1000);
    for (const char* bad : {"--jobs", "--jobs=", "--jobs=257", "--jobs=-2", "--jobs=2x", "--jobs=+1"}) {
        SCOPED_TRACE(bad);
        TempDir dir;
        write_file(dir / "in.wav", source);
        const RunResult run = run_program(TILTBACK_PATH, {"in.wav", "out.wav", "--exact", bad}, dir.path);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, tiltback_banner() + "illegal parameter '" + bad + "'\n");
        EXPECT_NE(run.errors.find("--jobs= takes a whole number"), std::string::npos) << run.errors;
        EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
    }
}

// The same with four threads.
TEST(TiltbackExactJobs, PipeFromSoxAtFixedGain) {
    expect_sox_pipe_gives_the_file_bytes("5", "--jobs=4 0.9 --exact");
}

// The signal mask of a thread that runs (not a zombie, not dead) from its
// /proc status; false for a thread that has ended or gone.
bool live_thread_mask(const std::filesystem::path& task, std::uint64_t& blocked) {
    std::ifstream file(task / "status");
    std::string line;
    bool live = false;
    bool found = false;
    while (std::getline(file, line)) {
        if (line.rfind("State:", 0) == 0) {
            live = line.find('Z') == std::string::npos && line.find('X') == std::string::npos;
        } else if (line.rfind("SigBlk:", 0) == 0) {
            blocked = std::stoull(line.substr(7), nullptr, 16);
            found = true;
        }
    }
    return live && found;
}

// The filter's worker threads start with the signals that end a run blocked,
// as the program holds them back around each threaded call, so that its
// cleanup runs on its own thread: every thread but the first that /proc shows
// during a run of --jobs=2 blocks SIGINT, SIGTERM, SIGHUP and SIGPIPE.
TEST(TiltbackExactJobs, WorkerThreadsBlockTheEndingSignals) {
    if (program_command(TILTBACK_PATH) != std::string("'") + TILTBACK_PATH + "'") {
        GTEST_SKIP() << "under emulation the threads' masks are the emulator's";
    }
    TempDir dir;
    const std::string source = (dir / "in.wav").string();
    const std::string destination = (dir / "out.wav").string();
    write_file(source, canonical_wave(44100, music(44100 * 60)));
    const std::uint64_t ending =
        (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1)) | (1ull << (SIGHUP - 1)) | (1ull << (SIGPIPE - 1));
    int seen = 0;
    int unblocked = 0;
    for (int run = 0; run < 5 && seen == 0; ++run) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execl(TILTBACK_PATH, "tiltback", source.c_str(), destination.c_str(), "1.0", "--exact", "--jobs=2",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        const std::filesystem::path tasks = "/proc/" + std::to_string(child) + "/task";
        int status = 0;
        while (waitpid(child, &status, WNOHANG) == 0) {
            std::error_code error;
            for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
                if (task.path().filename() == std::to_string(child)) {
                    continue;
                }
                // A thread that is ending shows a mask that no longer
                // holds; one read that is not blocked is checked again.
                std::uint64_t blocked = 0;
                if (!live_thread_mask(task.path(), blocked)) {
                    continue;
                }
                ++seen;
                if ((blocked & ending) != ending && live_thread_mask(task.path(), blocked) &&
                    (blocked & ending) != ending) {
                    ++unblocked;
                }
            }
        }
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_GT(seen, 0) << "no worker thread seen in five runs";
    EXPECT_EQ(unblocked, 0) << unblocked << " of " << seen << " looks at worker threads";
}

} // namespace
