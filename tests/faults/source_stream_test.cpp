// Sources that cannot be repositioned: a pipe into standard input that
// delivers what it declares gives the same console text, status and
// destination bytes as the same file by name.
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fault_support.h"
#include "test_support.h"
#include "thread_settings.h"

namespace {

namespace fs = std::filesystem;

// The program's name both picks the binary and decides whether a run set takes the case; the
// options go after the two file names.
struct StreamCase {
    const char* name;
    const char* program;
    std::vector<std::string> options;
    Bytes source;
};

std::vector<StreamCase> stream_cases() {
    // At 4 bytes a frame this is 600000 bytes of samples, far more than a Linux pipe holds by
    // default, so the program must read while the pipe is still being filled.
    const Bytes long48 = canonical_wave(48000, music_like(150000));
    // A chunk before the format makes the reader pass over 26 bytes without seeking; the even size
    // needs no pad byte.
    Bytes with_chunks = chunk("LIST", Bytes(26, 'a'));
    append_bytes(with_chunks, chunk("fmt ", pcm_format(44100)));
    append_bytes(with_chunks, chunk("data", music_like(40000)));
    // A chunk after the samples checks that what follows them is also handled alike from a pipe.
    append_bytes(with_chunks, chunk("note", Bytes{'e', 'n', 'd', '!'}));
    const Bytes layered44 = riff(with_chunks);
    return {
        {"defaults", "ratemill", {}, long48},
        {"p0, gain, 32 kHz", "ratemill", {"p0", "g0.5", "s32"}, long48},
        {"p2, quiet", "ratemill", {"p2", "q"}, long48},
        {"fixed gain", "tiltback", {}, layered44},
        {"gain 0.7", "tiltback", {"0.7"}, long48},
        {"exact, fixed gain", "tiltback", {"--exact"}, layered44},
        {"exact, gain 0.7", "tiltback", {"0.7", "--exact"}, long48},
    };
}

void pipe_gives_the_same_run_as_the_file(const TableRuns& runs) {
    for (const StreamCase& c : stream_cases()) {
        if (!runs.includes(c.program)) {
            continue;
        }
        SCOPED_TRACE(std::string(c.program) + ": " + c.name);
        TempDir dir;
        write_file(dir / "in.wav", c.source);
        std::vector<std::string> by_name = {"in.wav", "out.wav"};
        // Options follow the names, so index 0 stays the source and can be swapped below.
        by_name.insert(by_name.end(), c.options.begin(), c.options.end());
        const RunResult named = runs.run(program_path(c.program), by_name, dir.path);
        // A failure here returns from the whole function, since without a good named run there is
        // nothing to compare with.
        ASSERT_EQ(named.status, 0) << named.output;
        const Bytes expected = read_file(dir / "out.wav");
        // Without this, a piped run that wrote nothing could pass on the named run's destination.
        fs::remove(dir / "out.wav");

        std::vector<std::string> piped_arguments = by_name;
        piped_arguments[0] = "/dev/stdin";
        RunOptions options;
        options.standard_input = c.source;
        const RunResult piped = runs.run(program_path(c.program), piped_arguments, dir.path, options);
        EXPECT_EQ(piped.output, named.output);
        EXPECT_EQ(piped.status, named.status);
        // Checked against empty, not against the named run, so a warning in the piped run fails
        // the case.
        EXPECT_EQ(piped.errors, "");
        EXPECT_EQ(read_file(dir / "out.wav"), expected);
    }
}

TEST(SourceStream, PipeGivesTheSameRunAsTheFile) {
    pipe_gives_the_same_run_as_the_file(TableRuns{});
}

// Threads read a pipe in order: the same run as on one thread.
class SourceStreamAtThreads : public ::testing::TestWithParam<ThreadSetting> {};

TEST_P(SourceStreamAtThreads, PipeGivesTheSameRunAsTheFile) {
    pipe_gives_the_same_run_as_the_file(TableRuns{GetParam()});
}

INSTANTIATE_TEST_SUITE_P(Threads, SourceStreamAtThreads, ::testing::ValuesIn(thread_settings()));

} // namespace
