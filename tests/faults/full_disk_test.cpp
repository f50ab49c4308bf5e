// A disk that fills up during the run: a limit on the size of the files the
// program writes (RLIMIT_FSIZE, so that the write that passes it fails with
// "File too large"), at every write of the destination in turn. Each run ends
// with the write failure's line and reason and leaves the old destination as
// it was and no other file, at one thread and at every thread setting.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fault_support.h"
#include "test_support.h"
#include "thread_settings.h"

namespace {

namespace fs = std::filesystem;

const Bytes precious = {'k', 'e', 'e', 'p', ' ', 'm', 'e'};

// Limits `step` bytes apart, so that each write the program makes meets one:
// for ratemill, which writes a super-period at a time (shortest on the
// portable path), the 4 KiB of the standard library's buffer, which every
// write that reaches the file but the last fills; for tiltback, which writes
// blocks of 32768 frames, 16 KiB. A limit one byte short of the whole file
// fails the last.
struct FullDiskCase {
    const char* name;
    const char* program;
    std::vector<std::string> options;
    bool piped;       // the source through standard input, read in order; otherwise in.wav by name
    std::size_t step; // bytes between limits; 0: a source longer than the threads keep in flight, and
                      // one limit early in it, where the workers wait for the writer when it fails
};

void full_disk_at_every_write(const TableRuns& runs) {
    const std::vector<FullDiskCase> cases = {
        {"from a file", "ratemill", {}, false, 4096},
        {"from a pipe, 32 kHz", "ratemill", {"s32"}, true, 4096},
        {"a long source from a file", "ratemill", {}, false, 0},
        {"a long source from a pipe", "ratemill", {}, true, 0},
        {"fixed gain, from a file", "tiltback", {}, false, 16384},
        {"automatic gain: a measuring pass first", "tiltback", {"A"}, false, 16384},
        {"fixed gain, from a pipe", "tiltback", {"0.7"}, true, 16384},
    };
    for (const FullDiskCase& c : cases) {
        if (!runs.includes(c.program)) {
            continue;
        }
        SCOPED_TRACE(std::string(c.program) + ", " + c.name);
        const std::string path = program_path(c.program);
        // Two blocks of source frames, a few super-periods and progress texts;
        // or more super-periods than the threads hold.
        const std::int64_t frames = c.step > 0 ? 70000 : frames_in_flight_at_most(threads_of(runs.setting)) + 100000;
        const Bytes source = canonical_wave(std::string(c.program) == "ratemill" ? 48000 : 44100,
                                            music_like(static_cast<std::int32_t>(frames)));
        TempDir dir;
        write_file(dir / "in.wav", source);
        std::vector<std::string> arguments = {c.piped ? "-" : "in.wav", "whole.wav"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        RunOptions options;
        if (c.piped) {
            options.standard_input = source;
        }
        // Early in a long destination; or nothing written, the header cut, the
        // first samples, every step of the whole destination, its last byte.
        std::vector<std::size_t> limits = {65536};
        if (c.step > 0) {
            std::vector<std::string> whole_arguments = arguments;
            whole_arguments.insert(whole_arguments.end(), runs.one_thread().begin(), runs.one_thread().end());
            ASSERT_EQ(run_program(path, whole_arguments, dir.path, options).status, 0);
            const std::size_t size = fs::file_size(dir / "whole.wav");
            fs::remove(dir / "whole.wav");
            limits = {0, 43, 44, 45};
            for (std::size_t limit = 44 + c.step; limit < size; limit += c.step) {
                limits.push_back(limit);
            }
            limits.push_back(size - 1);
        }
        arguments[1] = "out.wav";
        for (const std::size_t limit : limits) {
            SCOPED_TRACE(::testing::Message() << "at most " << limit << " bytes");
            write_file(dir / "out.wav", precious);
            options.file_size_limit = static_cast<long>(limit);
            const RunResult run = runs.run(path, arguments, dir.path, options);
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(last_line(run.output), "can't write output file out.wav.\n");
            EXPECT_EQ(run.errors, std::string(c.program) + ": out.wav: File too large\n");
            EXPECT_EQ(read_file(dir / "out.wav"), precious);
            EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"in.wav", "out.wav"}));
        }
    }
}

TEST(FullDisk, EveryWriteFails) {
    full_disk_at_every_write(TableRuns{});
}

class FullDiskAtThreads : public ::testing::TestWithParam<ThreadSetting> {};

TEST_P(FullDiskAtThreads, EveryWriteFails) {
    full_disk_at_every_write(TableRuns{GetParam()});
}

INSTANTIATE_TEST_SUITE_P(Threads, FullDiskAtThreads, ::testing::ValuesIn(thread_settings()));

} // namespace
