// A source file that shrinks while the run reads it (another program cuts it
// short) ends the run as the same file cut before the run began: the same
// warning, console, status and destination bytes, at one thread and at every
// thread setting, where ratemill's workers read the file themselves.
//
// The destination is a FIFO that the test reads: it takes the first bytes,
// cuts the source, then takes the rest. Until it reads on, the run cannot get
// further ahead of its destination than its threads keep in flight, so a cut
// that far beyond the destination's start is one that no read has passed yet.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "fault_support.h"
#include "test_support.h"
#include "thread_settings.h"

namespace {

namespace fs = std::filesystem;

// Reads the FIFO at `fifo` into `into` from a child process; after the first
// byte, when `cut_at` is not negative, cuts `source` to that many bytes.
pid_t drain_fifo(const fs::path& fifo, const fs::path& into, const fs::path& source, off_t cut_at) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open(fifo.c_str(), O_RDONLY);
        const int out = open(into.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        char buffer[65536];
        ssize_t got = in >= 0 && out >= 0 ? read(in, buffer, 1) : -1;
        if (got == 1 && cut_at >= 0 && truncate(source.c_str(), cut_at) != 0) {
            _exit(1);
        }
        while (got > 0 && write(out, buffer, static_cast<std::size_t>(got)) == got) {
            got = read(in, buffer, sizeof buffer);
        }
        _exit(got == 0 ? 0 : 1);
    }
    return pid;
}

struct FifoRun {
    RunResult run;
    Bytes destination; // what the FIFO carried
};

// Runs `path` with `arguments` (in.wav out.wav ...) in `dir`, out.wav a FIFO
// that a child drains, cutting in.wav to `cut_at` bytes after the first byte.
FifoRun run_into_fifo(const std::string& path, const std::vector<std::string>& arguments, const TempDir& dir,
                      off_t cut_at) {
    EXPECT_EQ(mkfifo((dir / "out.wav").c_str(), 0600), 0);
    const pid_t drainer = drain_fifo(dir / "out.wav", dir / "drained", dir / "in.wav", cut_at);
    FifoRun result{run_program(path, arguments, dir.path), {}};
    // A run that never opened the FIFO leaves the drainer waiting for a writer: it is ended.
    int status = 0;
    for (int tries = 0; tries < 200 && waitpid(drainer, &status, WNOHANG) == 0; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (waitpid(drainer, &status, WNOHANG) == 0) {
        kill(drainer, SIGKILL);
        waitpid(drainer, &status, 0);
        ADD_FAILURE() << "the run never wrote its destination";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the drainer failed";
    result.destination = read_file(dir / "drained");
    fs::remove(dir / "out.wav");
    fs::remove(dir / "drained");
    return result;
}

struct ShrinkCase {
    const char* program;
    std::vector<std::string> options;
    std::int32_t rate;
};

void shrinking_source_warns_as_a_cut_one(const TableRuns& runs) {
    const ShrinkCase cases[] = {
        {"ratemill", {}, 48000},
        {"ratemill", {"p0", "s48"}, 44100},
        {"tiltback", {"0.7"}, 44100},
    };
    for (const ShrinkCase& c : cases) {
        if (!runs.includes(c.program)) {
            continue;
        }
        const std::int64_t kept = frames_in_flight_at_most(threads_of(runs.setting));
        const auto frames = static_cast<std::int32_t>(kept + 100000);
        SCOPED_TRACE(::testing::Message() << c.program << ", " << frames << " frames cut to " << kept);
        const Bytes whole = canonical_wave(c.rate, music_like(frames));
        // Inside a frame: the part of the frame is not a frame.
        const auto cut_at = static_cast<off_t>(44 + 4 * kept + 2);
        TempDir dir;
        std::vector<std::string> arguments = {"in.wav", "out.wav"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());

        std::vector<std::string> one_thread = arguments;
        one_thread.insert(one_thread.end(), runs.one_thread().begin(), runs.one_thread().end());
        write_file(dir / "in.wav", Bytes(whole.begin(), whole.begin() + cut_at));
        const FifoRun cut = run_into_fifo(program_path(c.program), one_thread, dir, -1);
        ASSERT_EQ(cut.run.status, 0) << cut.run.output << cut.run.errors;
        ASSERT_NE(cut.run.errors.find("the source ends after " + std::to_string(kept) + " of "), std::string::npos)
            << cut.run.errors;

        std::vector<std::string> threaded = arguments;
        threaded.insert(threaded.end(), runs.setting.threaded.begin(), runs.setting.threaded.end());
        write_file(dir / "in.wav", whole);
        const FifoRun shrunk = run_into_fifo(program_path(c.program), threaded, dir, cut_at);
        EXPECT_EQ(shrunk.run.status, cut.run.status);
        EXPECT_EQ(shrunk.run.output, cut.run.output);
        EXPECT_EQ(shrunk.run.errors, cut.run.errors);
        EXPECT_TRUE(shrunk.destination == cut.destination)
            << shrunk.destination.size() << " bytes against " << cut.destination.size();
        EXPECT_EQ(fs::file_size(dir / "in.wav"), static_cast<std::uintmax_t>(cut_at));
    }
}

TEST(ShrinkingSource, WarnsAsTheSourceCutBeforeTheRun) {
    shrinking_source_warns_as_a_cut_one(TableRuns{});
}

class ShrinkingSourceAtThreads : public ::testing::TestWithParam<ThreadSetting> {};

TEST_P(ShrinkingSourceAtThreads, WarnsAsTheSourceCutBeforeTheRun) {
    shrinking_source_warns_as_a_cut_one(TableRuns{GetParam()});
}

INSTANTIATE_TEST_SUITE_P(Threads, ShrinkingSourceAtThreads, ::testing::ValuesIn(thread_settings()));

} // namespace
