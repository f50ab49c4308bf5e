// Signals during a run whose source is a pipe, for both programs: the run
// reads in order (with threads, ratemill's calling thread reads while another
// writes; tiltback's threads filter each batch). The pipe carries a header
// whose sizes are not known, then silence without end, so the run goes on
// until a signal ends it. A signal that ends the run leaves the old
// destination and no other file; one that is ignored, or SIGPIPE from outside,
// leaves the run going. Nothing is written on standard error.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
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

const Bytes precious = {'k', 'e', 'e', 'p', ' ', 'm', 'e'};

// The bytes of the run's hidden new file beside out.wav, or -1 while there is none.
long new_file_size(const fs::path& folder) {
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with(".out.wav.")) {
            std::error_code error;
            const auto size = fs::file_size(entry.path(), error);
            return error ? -1 : static_cast<long>(size);
        }
    }
    return -1;
}

struct PipedRun {
    pid_t program;
    pid_t feeder;
};

// Starts `path` - out.wav `options` in `folder`, standard output to
// /dev/null and standard error to `errors` (a sanitizer's report lands there), its
// standard input a pipe that a child fills with a header of unknown sizes at
// `rate` and then silence until the pipe breaks; `ignored` (when not 0) is
// ignored as a shell's background job has it. Waits until samples reach the
// new file.
PipedRun start_piped_run(const std::string& path, const std::vector<std::string>& options, const fs::path& folder,
                         const fs::path& errors, std::int32_t rate, int ignored) {
    Bytes header = canonical_wave(rate, {});
    for (const std::size_t field : {std::size_t{4}, std::size_t{40}}) {
        for (std::size_t i = 0; i < 4; ++i) {
            header[field + i] = 0xFF;
        }
    }
    int ends[2];
    if (pipe(ends) != 0) {
        ADD_FAILURE() << "no pipe";
        return {-1, -1};
    }
    const pid_t feeder = fork();
    if (feeder == 0) {
        close(ends[0]);
        static const char silence[65536] = {};
        bool open_end = write(ends[1], header.data(), header.size()) == static_cast<ssize_t>(header.size());
        while (open_end) {
            open_end = write(ends[1], silence, sizeof silence) > 0;
        }
        _exit(0);
    }
    const pid_t program = fork();
    if (program == 0) {
        if (ignored != 0) {
            signal(ignored, SIG_IGN);
        }
        const int null = open("/dev/null", O_RDWR);
        const int error_file = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (null < 0 || error_file < 0 || chdir(folder.c_str()) != 0) {
            _exit(126);
        }
        dup2(ends[0], STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(error_file, STDERR_FILENO);
        close(ends[0]);
        close(ends[1]);
        std::vector<std::string> arguments = {"-", "out.wav"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        exec_program(path, arguments);
    }
    close(ends[0]);
    close(ends[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (new_file_size(folder) <= 44 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GT(new_file_size(folder), 44) << "the run never started writing samples";
    return {program, feeder};
}

// Waits for the run to end (the feeder then ends on its broken pipe); the run's wait status.
int wait_for(const PipedRun& run) {
    int status = 0;
    EXPECT_EQ(waitpid(run.program, &status, 0), run.program);
    int feeder_status = 0;
    waitpid(run.feeder, &feeder_status, 0);
    return status;
}

struct SignalCase {
    const char* name;
    int signal_number;
    int ignored;     // ignored by the program's parent
    bool ends_a_run; // the run ends by it; otherwise it goes on until SIGTERM
};

void signals_during_a_run_from_a_pipe(const TableRuns& runs) {
    const SignalCase cases[] = {
        {"SIGINT", SIGINT, 0, true},
        {"SIGTERM", SIGTERM, 0, true},
        {"SIGHUP", SIGHUP, 0, true},
        {"SIGINT, ignored", SIGINT, SIGINT, false},
        {"SIGPIPE from outside", SIGPIPE, 0, false},
    };
    for (const Program& program : runs.programs()) {
        for (const SignalCase& c : cases) {
            SCOPED_TRACE(std::string(program.name) + ", " + c.name);
            TempDir dir;
            const TempDir beside;
            write_file(dir / "out.wav", precious);
            std::vector<std::string> options = program.options;
            options.insert(options.end(), runs.setting.threaded.begin(), runs.setting.threaded.end());
            const PipedRun run =
                start_piped_run(program.path, options, dir.path, beside / "errors", program.rate, c.ignored);
            ASSERT_GT(run.program, 0);
            kill(run.program, c.signal_number);
            if (!c.ends_a_run) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                int status = 0;
                EXPECT_EQ(waitpid(run.program, &status, WNOHANG), 0) << "the run ended";
                EXPECT_GT(new_file_size(dir.path), 44);
                kill(run.program, SIGTERM);
            }
            const int status = wait_for(run);
            ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
            EXPECT_EQ(WTERMSIG(status), c.ends_a_run ? c.signal_number : SIGTERM);
            EXPECT_EQ(read_file(dir / "out.wav"), precious);
            EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"out.wav"});
            EXPECT_EQ(read_text(beside / "errors"), "");
        }
    }
}

TEST(StreamSignals, DuringARunFromAPipe) {
    signals_during_a_run_from_a_pipe(TableRuns{});
}

class StreamSignalsAtThreads : public ::testing::TestWithParam<ThreadSetting> {};

TEST_P(StreamSignalsAtThreads, DuringARunFromAPipe) {
    signals_during_a_run_from_a_pipe(TableRuns{GetParam()});
}

INSTANTIATE_TEST_SUITE_P(Threads, StreamSignalsAtThreads, ::testing::ValuesIn(thread_settings()));

} // namespace
