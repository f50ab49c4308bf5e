// The console never costs the conversion: a console that goes away, a log
// that a signal cuts, a destination pipe that closes.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fault_support.h"
#include "test_support.h"
#include "thread_settings.h"

namespace {

namespace fs = std::filesystem;

// `| head -1`: the run goes on, completes silently and writes the whole destination.
void console_that_goes_away_does_not_stop_the_run(const TableRuns& runs) {
    TempDir dir;
    write_file(dir / "in.wav", canonical_wave(48000, music_like(480000)));
    for (const Program& each : runs.programs()) {
        const std::string program = each.name;
        SCOPED_TRACE(program);
        std::vector<std::string> arguments = {"in.wav", "expected.wav"};
        arguments.insert(arguments.end(), runs.one_thread().begin(), runs.one_thread().end());
        const RunResult reference = run_program(program_path(program), arguments, dir.path);
        ASSERT_EQ(reference.status, 0);
        // The source a file, or a pipe (read in order, the progress then printed by another thread).
        for (const char* source : {"", "cat in.wav | "}) {
            SCOPED_TRACE(source);
            const std::string name = *source == '\0' ? "in.wav" : "-";
            const RunResult run =
                run_shell(std::string("{ ") + source + program_command(program_path(program)) + " " + name +
                              " out.wav" + runs.extra_words() + "; echo $? > status; } | head -1",
                          dir.path);
            EXPECT_EQ(run.output, reference.output.substr(0, reference.output.find('\n') + 1));
            EXPECT_EQ(read_text(dir / "status"), "0\n");
            EXPECT_EQ(read_file(dir / "out.wav"), read_file(dir / "expected.wav"));
            fs::remove(dir / "out.wav");
        }
    }
}

// A destination pipe that closes still ends the run by SIGPIPE, as a shell
// expects: the source a file (which threads read themselves) or a pipe.
void destination_pipe_that_closes_ends_the_run(const TableRuns& runs) {
    TempDir dir;
    write_file(dir / "in.wav", canonical_wave(48000, music_like(480000)));
    for (const Program& each : runs.programs()) {
        for (const char* source : {"", "cat in.wav | "}) {
            SCOPED_TRACE(std::string(each.name) + " " + source);
            const std::string name = *source == '\0' ? "in.wav" : "-";
            run_shell(std::string("{ ") + source + program_command(each.path) + " " + name + " -" + runs.extra_words() +
                          " 2>/dev/null; echo $? > status; } | head -c 1000 > /dev/null",
                      dir.path);
            EXPECT_EQ(read_text(dir / "status"), std::to_string(128 + SIGPIPE) + "\n");
        }
    }
}

TEST(Console, ConsoleThatGoesAwayDoesNotStopTheRun) {
    console_that_goes_away_does_not_stop_the_run(TableRuns{});
}

TEST(Console, DestinationPipeThatClosesEndsTheRun) {
    destination_pipe_that_closes_ends_the_run(TableRuns{});
}

class ConsoleAtThreads : public ::testing::TestWithParam<ThreadSetting> {};

TEST_P(ConsoleAtThreads, ConsoleThatGoesAwayDoesNotStopTheRun) {
    console_that_goes_away_does_not_stop_the_run(TableRuns{GetParam()});
}

TEST_P(ConsoleAtThreads, DestinationPipeThatClosesEndsTheRun) {
    destination_pipe_that_closes_ends_the_run(TableRuns{GetParam()});
}

INSTANTIATE_TEST_SUITE_P(Threads, ConsoleAtThreads, ::testing::ValuesIn(thread_settings()));

// Progress text has no line end, so the program flushes it itself: a console
// or a log reading standard output sees it while the source is still being
// read, not only once the run ends. The source comes through a pipe that this
// test holds open.
TEST(Console, ProgressArrivesWhileTheSourceIsStillOpen) {
    TempDir dir;
    const std::int32_t declared = 48000 * 20;
    Bytes front = canonical_wave(48000, constant_frames(declared, 100, -100));
    front.resize(44 + 4 * 300000);
    int in_ends[2];
    int out_ends[2];
    ASSERT_EQ(pipe(in_ends), 0);
    ASSERT_EQ(pipe(out_ends), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        if (null < 0 || chdir(dir.path.c_str()) != 0) {
            _exit(126);
        }
        dup2(in_ends[0], STDIN_FILENO);
        dup2(out_ends[1], STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        close(in_ends[0]);
        close(in_ends[1]);
        close(out_ends[0]);
        close(out_ends[1]);
        exec_program(RATEMILL_PATH, {"-", "out.wav"});
    }
    ASSERT_GT(pid, 0);
    close(in_ends[0]);
    close(out_ends[1]);
    // The pipe holds far less than this, so the program has read most of it
    // (several blocks) once the write returns.
    // A program that ends early fails the write rather than this test process.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    std::size_t sent = 0;
    while (sent < front.size()) {
        const ssize_t put = write(in_ends[1], front.data() + sent, front.size() - sent);
        if (put <= 0) {
            break;
        }
        sent += static_cast<std::size_t>(put);
    }
    std::signal(SIGPIPE, previous);
    EXPECT_EQ(sent, front.size());
    std::string console;
    char buffer[4096];
    for (int waited = 0; waited < 30 && console.find("processing") == std::string::npos; ++waited) {
        pollfd end{out_ends[0], POLLIN, 0};
        if (poll(&end, 1, 1000) > 0) {
            const ssize_t got = read(out_ends[0], buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            console.append(buffer, static_cast<std::size_t>(got));
        }
    }
    EXPECT_NE(console.find("processing"), std::string::npos) << "before the source ends: " << console;
    close(in_ends[1]);
    for (ssize_t got = 0; (got = read(out_ends[0], buffer, sizeof buffer)) > 0;) {
        console.append(buffer, static_cast<std::size_t>(got));
    }
    close(out_ends[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << console;
}

// Standard output to a file and the run stopped by SIGINT: every line printed
// before the signal is in the file (the console is line-buffered). Quiet, so
// that no progress text flushes the console on its own.
TEST(Console, LogKeepsItsLinesWhenTheRunIsInterrupted) {
    TempDir dir;
    write_file(dir / "in.wav", canonical_wave(48000, music_like(48000 * 30)));
    const pid_t pid = fork();
    if (pid == 0) {
        const int log = open((dir / "convert.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = open("/dev/null", O_RDWR);
        if (log < 0 || null < 0 || chdir(dir.path.c_str()) != 0) {
            _exit(126);
        }
        dup2(null, STDIN_FILENO);
        dup2(log, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        exec_program(RATEMILL_PATH, {"in.wav", "out.wav", "o65535", "s32", "q"});
    }
    ASSERT_GT(pid, 0);
    std::string log;
    for (int tries = 0; tries < 2000 && log.find("Writing file") == std::string::npos; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        log = read_text(dir / "convert.log");
    }
    kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
    log = read_text(dir / "convert.log");
    EXPECT_TRUE(log.starts_with("Wave sampling frequency converter(ratemill)")) << log;
    EXPECT_NE(log.find("\nWriting file out.wav size = "), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(dir / "out.wav"));
}

} // namespace
