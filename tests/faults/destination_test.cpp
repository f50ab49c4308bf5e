// The destination of both programs: a run that fails or is interrupted leaves
// an existing destination byte for byte and no other file; a completed run
// replaces it, keeping its permission bits and any symbolic link in front of it.
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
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

const Bytes precious = {'k', 'e', 'e', 'p', ' ', 'm', 'e'};

Bytes with_format(const Bytes& format, bool with_data = true) {
    Bytes chunks = chunk("fmt ", format);
    if (with_data) {
        append_bytes(chunks, chunk("data", constant_frames(100, 1000, -1000)));
    }
    return riff(chunks);
}

enum class Which { ratemill, tiltback, both };

struct FailureCase {
    const char* name;
    Which which;
    std::optional<Bytes> source; // none: in.wav does not exist
    std::vector<std::string> options;
    int status;
    std::string last_line; // how the run's standard output ends
    std::string reason;    // standard error after "<program>: ", empty: nothing
    long file_size_limit = -1;
    bool through_pipe = false; // the source on standard input ("-"), where its declared sizes hold
};

std::vector<FailureCase> failure_cases() {
    const Bytes long44 = canonical_wave(44100, constant_frames(100000, 1000, -1000));
    const Bytes long48 = canonical_wave(48000, constant_frames(100000, 1000, -1000));
    Bytes no_data = with_format(pcm_format(48000), false);
    Bytes short_riff = riff(chunk("fmt ", pcm_format(48000)));
    append_bytes(short_riff, chunk("data", {}, 0));
    short_riff[4] = 20; // the RIFF ends before the samples would start
    // RF64 fronts whose ds64 gives `data` sample bytes: past the largest file,
    // and at 8000 Hz 2^57 frames, which 48 times as many would not fit.
    const auto rf64_front = [](std::int32_t rate, std::uint64_t data) {
        Bytes ds64;
        for (const std::uint64_t value : {data + 72, data, data / 4}) {
            append_le32(ds64, static_cast<std::uint32_t>(value));
            append_le32(ds64, static_cast<std::uint32_t>(value >> 32));
        }
        append_le32(ds64, 0);
        Bytes file = riff(joined({chunk("ds64", ds64), chunk("fmt ", pcm_format(rate))}), 0xFFFFFFFFu);
        std::memcpy(file.data(), "RF64", 4);
        append_bytes(file, chunk("data", {}, 0xFFFFFFFFu));
        return file;
    };
    const Bytes past_2_63 = rf64_front(48000, 0x7FFFFFFFFFFFFFF0u);
    const Bytes huge = rf64_front(8000, std::uint64_t{1} << 59);
    // The extensible form with a float subformat: 16 valid bits, not PCM.
    Bytes float_extensible = format_body(-2, 2, 48000, 192000, 4, 16);
    append_le16(float_extensible, 22);
    append_le16(float_extensible, 16);
    append_le32(float_extensible, 3);
    append_bytes(float_extensible,
                 {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
    // clang-format off
    return {
        {"missing source", Which::both, std::nullopt, {}, 1, "can't create input file in.wav.\n",
         "in.wav: No such file or directory\n"},
        {"not RIFF", Which::both, Bytes{'R', 'I', 'F', 'X', 0, 0, 0, 0}, {}, 1, "tag 58464952 is not RIFF.\n",
         "in.wav: not a RIFF/WAVE file (it starts with \"RIFX\")\n"},
        {"not RIFF, bytes shown as text", Which::both, Bytes{'f', 'L', 'a', 'C', 0, 0, 0, 34}, {}, 1,
         "tag 43614C66 is not RIFF.\n", "in.wav: not a RIFF/WAVE file (it starts with \"fLaC\")\n"},
        {"not RIFF, other bytes in hex", Which::both, Bytes{0xFF, 0xFB, '"', 0x90}, {}, 1,
         "tag 9022FBFF is not RIFF.\n", "in.wav: not a RIFF/WAVE file (it starts with \"\\xFF\\xFB\\x22\\x90\")\n"},
        {"shorter than a tag", Which::both, Bytes{'R', 'I'}, {}, 1, "tag 00004952 is not RIFF.\n",
         "in.wav: not a RIFF/WAVE file (it starts with \"RI\")\n"},
        {"empty source", Which::both, Bytes{}, {}, 1, "tag 00000000 is not RIFF.\n",
         "in.wav: not a RIFF/WAVE file (it is empty)\n"},
        {"not WAVE", Which::both, Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'X'}, {}, 1,
         "tag 58564157 is not RIFF.\n", "in.wav: not a RIFF/WAVE file (its RIFF form type is \"WAVX\")\n"},
        {"no fmt chunk", Which::both, riff(chunk("data", constant_frames(4, 1, 1))), {}, 1, "fmt chunk not found.\n",
         "in.wav: no \"fmt \" chunk before the end of the file\n"},
        {"not PCM", Which::both, with_format(format_body(3, 2, 48000, 192000, 4, 16)), {}, 1,
         "unknown sample data format.\n", "in.wav: the source has 16-bit float samples; supported are integer PCM of 8, 16, 24 and 32 bits and IEEE float of 32 and 64 bits\n"},
        {"extensible float", Which::both, with_format(float_extensible), {}, 1, "unknown sample data format.\n",
         "in.wav: the source has 16-bit float samples; supported are integer PCM of 8, 16, 24 and 32 bits and IEEE float of 32 and 64 bits\n"},
        {"nine channels", Which::both, with_format(format_body(1, 9, 48000, 864000, 18, 16)), {}, 1, "unknown sample data format.\n", "in.wav: the source has 9 channels; 1 to 8 are supported\n"},
        {"mu-law", Which::both, with_format(format_body(7, 1, 8000, 8000, 1, 8)), {}, 1, "not PCM format coding.\n", "in.wav: the source is mu-law (format tag 7); supported are integer PCM of 8, 16, 24 and 32 bits and IEEE float of 32 and 64 bits\n"},
        {"12-bit container", Which::both, with_format(format_body(1, 2, 48000, 144000, 3, 12)), {}, 1, "unknown sample data format.\n", "in.wav: the source has 12-bit integer samples; supported are integer PCM of 8, 16, 24 and 32 bits and IEEE float of 32 and 64 bits\n"},
        {"block align", Which::both, with_format(format_body(1, 2, 48000, 192000, 2, 16)), {}, 1, "unknown sample data format.\n", "in.wav: a block align of 2 bytes, where 2 channels of 16-bit samples take 4\n"},
        {"byte rate", Which::both, with_format(format_body(1, 2, 48000, 192001, 4, 16)), {}, 1, "unknown sample data format.\n", "in.wav: a byte rate of 192001, where 48000 Hz times 4 bytes is 192000\n"},
        {"no data chunk", Which::both, no_data, {}, 1, "data chunk not found.\n",
         "in.wav: no \"data\" chunk before the end of the file\n"},
        {"data size out of range", Which::both, short_riff, {}, 1, "data chunk size out of range.\n",
         "in.wav: the data chunk declares 0 bytes and the RIFF size (20) ends before the samples\n"},
        {"data past 2^63 bytes", Which::both, past_2_63, {}, 1, "data chunk size out of range.\n",
         "in.wav: the data chunk declares 9223372036854775792 bytes, past the largest file of 2^63 bytes\n"},
        {"write fails mid-run", Which::ratemill, long48, {"q"}, 1, "can't write output file out.wav.\n",
         "out.wav: File too large\n", 65536},
        {"write fails mid-run", Which::tiltback, long44, {}, 1, "can't write output file out.wav.\n",
         "out.wav: File too large\n", 65536},
        {"illegal option", Which::ratemill, long48, {"zz"}, 1, "illegal parameter 'zz'\n",
         "zz: unknown option (see ratemill --help)\n"},
        {"bad s option", Which::ratemill, long48, {"s44"}, 1, "[s] parameter should be 32 or 48!\n",
         "s44: the output rate is given in Hz, 8000..384000 (s32 and s48 stand for 32000 and 48000 Hz): for 44100 Hz, "
         "give s44100\n"},
        {"bad gain", Which::ratemill, long48, {"g0,5"}, 1, "illegal parameter 'g0,5'\n",
         "g0,5: the gain is not a number: \"0,5\"\n"},
        {"bad gain", Which::tiltback, long44, {"0,5"}, 1, "illegal parameter '0,5'\n",
         "0,5: the gain is not a number (a number, or A[<peak>] for automatic gain)\n"},
        {"unsupported pair", Which::ratemill, long44, {"s44101"}, 255,
         "input freq. 44100 Hz / output freq. 44101 Hz combination unsupported.\n",
         "in.wav: unsupported pair of rates: 44100 Hz -> 44101 Hz is the ratio 44101/44100 in lowest terms; its "
         "terms must be at most 8192\n"},
        {"2^63-byte destination", Which::ratemill, huge, {"s384000"}, 255,
         "output file would reach 2^63 bytes, which is not supported.\n",
         "-: the destination would have more than 2305843009213693951 frames, 2^63 bytes or more; files of "
         "2^63 bytes or more are not supported\n", -1, true},
        {"rate too low", Which::tiltback, with_format(pcm_format(6366)), {}, 1,
         "sample rate 6366 Hz is not supported by the de-emphasis filter.\n",
         "in.wav: a sample rate of 6366 Hz; the de-emphasis filter needs 6367 Hz or more\n"},
    };
    // clang-format on
}

void every_failure_keeps_an_existing_destination(const TableRuns& runs) {
    for (const FailureCase& c : failure_cases()) {
        for (const Program& program : runs.programs()) {
            const std::string name = program.name;
            const std::string& path = program.path;
            if (c.which != Which::both && (c.which == Which::ratemill) != (name == "ratemill")) {
                continue;
            }
            SCOPED_TRACE(std::string(name) + ": " + c.name);
            TempDir dir;
            write_file(dir / "out.wav", precious);
            if (c.source) {
                write_file(dir / "in.wav", *c.source);
            }
            std::vector<std::string> arguments = {c.through_pipe ? "-" : "in.wav", "out.wav"};
            arguments.insert(arguments.end(), c.options.begin(), c.options.end());
            RunOptions options;
            options.file_size_limit = c.file_size_limit;
            if (c.through_pipe) {
                options.standard_input = c.source;
            }
            const RunResult run = runs.run(path, arguments, dir.path, options);
            EXPECT_EQ(run.status, c.status);
            EXPECT_TRUE(run.output.ends_with(c.last_line)) << last_line(run.output);
            EXPECT_EQ(run.errors, c.reason.empty() ? "" : name + ": " + c.reason);
            EXPECT_EQ(read_file(dir / "out.wav"), precious);
            const std::vector<std::string> expected =
                c.source ? std::vector<std::string>{"in.wav", "out.wav"} : std::vector<std::string>{"out.wav"};
            EXPECT_EQ(names_in(dir.path), expected);
        }
    }
}

TEST(Destination, EveryFailureKeepsAnExistingDestination) {
    every_failure_keeps_an_existing_destination(TableRuns{});
}

class DestinationAtThreads : public ::testing::TestWithParam<ThreadSetting> {};

TEST_P(DestinationAtThreads, EveryFailureKeepsAnExistingDestination) {
    every_failure_keeps_an_existing_destination(TableRuns{GetParam()});
}

INSTANTIATE_TEST_SUITE_P(Threads, DestinationAtThreads, ::testing::ValuesIn(thread_settings()));

const std::vector<Program> both_programs = programs();

// The arguments of a run from in.wav to `destination`.
std::vector<std::string> arguments_for(const Program& program, const std::string& destination) {
    return arguments(program, "in.wav", destination);
}

// What the program writes for in.wav, as a first run to a fresh name shows it.
Bytes fresh_output(const Program& program, const TempDir& dir) {
    const RunResult run = run_program(program.path, arguments_for(program, "fresh.wav"), dir.path);
    EXPECT_EQ(run.status, 0);
    Bytes bytes = read_file(dir / "fresh.wav");
    fs::remove(dir / "fresh.wav");
    return bytes;
}

// The kept modes include group and other write bits, which a mask (the umask,
// or a narrower set of bits) would lose.
TEST(Destination, CompletedRunReplacesItKeepingItsPermissions) {
    for (const Program& program : both_programs) {
        SCOPED_TRACE(program.name);
        TempDir dir;
        write_file(dir / "in.wav", canonical_wave(program.rate, constant_frames(3000, 500, -500)));
        const Bytes expected = fresh_output(program, dir);
        ASSERT_GT(expected.size(), 44u);
        for (const mode_t mode : {0640u, 0664u, 0606u}) {
            SCOPED_TRACE(mode);
            write_file(dir / "out.wav", precious);
            ASSERT_EQ(chmod((dir / "out.wav").c_str(), mode), 0);
            const mode_t mask = umask(022);
            const RunResult run = run_program(program.path, arguments_for(program, "out.wav"), dir.path);
            umask(mask);
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.errors, "");
            EXPECT_EQ(read_file(dir / "out.wav"), expected);
            struct stat info {};
            ASSERT_EQ(stat((dir / "out.wav").c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, mode);
            EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"in.wav", "out.wav"}));
        }
    }
}

TEST(Destination, NewDestinationTakesTheUmask) {
    for (const Program& program : both_programs) {
        SCOPED_TRACE(program.name);
        TempDir dir;
        write_file(dir / "in.wav", canonical_wave(program.rate, constant_frames(10, 500, -500)));
        const mode_t mask = umask(027);
        const RunResult run = run_program(program.path, arguments_for(program, "out.wav"), dir.path);
        umask(mask);
        EXPECT_EQ(run.status, 0);
        struct stat info {};
        ASSERT_EQ(stat((dir / "out.wav").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0640u);
    }
}

TEST(Destination, SymbolicLinkStaysALinkToTheReplacedTarget) {
    for (const Program& program : both_programs) {
        SCOPED_TRACE(program.name);
        TempDir dir;
        write_file(dir / "in.wav", canonical_wave(program.rate, constant_frames(3000, 500, -500)));
        const Bytes expected = fresh_output(program, dir);
        fs::create_directory(dir / "store");
        write_file(dir / "store" / "target.wav", precious);
        fs::create_symlink("store/target.wav", dir / "link.wav");
        fs::create_symlink("link.wav", dir / "out.wav"); // two links deep
        const RunResult run = run_program(program.path, arguments_for(program, "out.wav"), dir.path);
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(fs::is_symlink(dir / "out.wav"));
        EXPECT_TRUE(fs::is_symlink(dir / "link.wav"));
        EXPECT_EQ(read_file(dir / "store" / "target.wav"), expected);
        EXPECT_EQ(names_in(dir / "store"), std::vector<std::string>{"target.wav"});

        // A failure behind the link keeps the target's bytes.
        write_file(dir / "store" / "target.wav", precious);
        const std::vector<std::string> bad = program.name == std::string("ratemill")
                                                 ? std::vector<std::string>{"in.wav", "out.wav", "zz"}
                                                 : std::vector<std::string>{"none.wav", "out.wav"};
        EXPECT_EQ(run_program(program.path, bad, dir.path).status, 1);
        EXPECT_EQ(read_file(dir / "store" / "target.wav"), precious);
        EXPECT_EQ(names_in(dir / "store"), std::vector<std::string>{"target.wav"});
    }
}

// Drains the FIFO at `path` into a file beside it from a child process.
pid_t drain_fifo(const fs::path& path, const fs::path& into) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open(path.c_str(), O_RDONLY);
        const int out = open(into.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        char buffer[4096];
        ssize_t got = 0;
        while (in >= 0 && out >= 0 && (got = read(in, buffer, sizeof buffer)) > 0) {
            if (write(out, buffer, static_cast<std::size_t>(got)) != got) {
                break;
            }
        }
        _exit(0);
    }
    return pid;
}

// A destination that is not a regular file is written directly. The test's
// own FIFO stands for a device such as /dev/null, so that a fault here can
// never replace a device of the machine (/dev/full has its own test).
TEST(Destination, NonRegularFilesAreWrittenDirectly) {
    for (const Program& program : both_programs) {
        SCOPED_TRACE(program.name);
        TempDir dir;
        write_file(dir / "in.wav", canonical_wave(program.rate, constant_frames(3000, 500, -500)));
        const Bytes expected = fresh_output(program, dir);
        ASSERT_EQ(mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
        const pid_t reader = drain_fifo(dir / "pipe.wav", dir / "drained");
        const RunResult run = run_program(program.path, arguments_for(program, "pipe.wav"), dir.path);
        // A run that replaced the FIFO never opened it: the reader then waits
        // for a writer that never comes, and is ended.
        int status = 0;
        for (int tries = 0; tries < 500 && waitpid(reader, &status, WNOHANG) == 0; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (waitpid(reader, &status, WNOHANG) == 0) {
            kill(reader, SIGKILL);
            waitpid(reader, &status, 0);
        }
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(fs::status(dir / "pipe.wav").type(), fs::file_type::fifo);
        EXPECT_EQ(read_file(dir / "drained"), expected);
        EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"drained", "in.wav", "pipe.wav"}));
    }
}

// Starts `path` with `arguments` in `cwd`, output to /dev/null, with
// `ignored` (when not 0) ignored as a background job of a shell has it.
pid_t start_program(const std::string& path, const std::vector<std::string>& arguments, const fs::path& cwd,
                    int ignored = 0) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (ignored != 0) {
            signal(ignored, SIG_IGN);
        }
        const int null = open("/dev/null", O_RDWR);
        if (null < 0 || chdir(cwd.c_str()) != 0) {
            _exit(126);
        }
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        exec_program(path, arguments);
    }
    return pid;
}

// The size of the one hidden new file beside out.wav, or -1 while there is none.
long temporary_size(const fs::path& folder) {
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind(".out.wav.", 0) == 0) {
            std::error_code error;
            const auto size = fs::file_size(entry.path(), error);
            return error ? -1 : static_cast<long>(size);
        }
    }
    return -1;
}

// Starts a long ratemill run (half a minute at 48000 Hz with the longest
// filter: seconds of work, written a super-period at a time) with `extra`
// options and waits until it has written samples into its new file.
pid_t start_long_run(const TempDir& dir, int ignored = 0, const std::vector<std::string>& extra = {}) {
    if (!fs::exists(dir / "in.wav")) {
        write_file(dir / "in.wav", canonical_wave(48000, constant_frames(48000 * 30, 3000, -3000)));
    }
    std::vector<std::string> arguments = {"in.wav", "out.wav", "s32", "o65535", "q"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const pid_t pid = start_program(RATEMILL_PATH, arguments, dir.path, ignored);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (temporary_size(dir.path) <= 44 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GT(temporary_size(dir.path), 44) << "the run never started writing samples";
    return pid;
}

// Sends `signal_number` to a long run once it writes samples; the run's wait status.
int status_after_signal(const TempDir& dir, int signal_number, const std::vector<std::string>& extra = {}) {
    const pid_t pid = start_long_run(dir, 0, extra);
    int status = 0;
    if (pid > 0) {
        kill(pid, signal_number);
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
    }
    return status;
}

// With threads the workers read the file themselves; only the calling thread takes signals.
void interrupted_run_leaves_the_old_destination(const TableRuns& runs) {
    TempDir dir;
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        write_file(dir / "out.wav", precious);
        const int status = status_after_signal(dir, signal_number, runs.setting.threaded);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), signal_number);
        EXPECT_EQ(read_file(dir / "out.wav"), precious);
        EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"in.wav", "out.wav"}));
    }
}

// SIGPIPE from outside (no pipe of the run closed) does not end a run into a
// regular file: the program ignores it so that a console that goes away does
// not stop the run. The destination is completed and no new file is left. (A
// destination pipe that closes does end the run by SIGPIPE: console_test.)
// With threads the source is as many times longer, so that the run still
// goes on when the signal comes.
void sigpipe_during_a_run_into_a_file_completes_it(const TableRuns& runs) {
    TempDir dir;
    const int seconds = 2 * threads_of(runs.setting);
    write_file(dir / "in.wav", canonical_wave(48000, constant_frames(48000 * seconds, 3000, -3000)));
    std::vector<std::string> arguments = {"in.wav", "expected.wav", "s32", "o65535", "q"};
    arguments.insert(arguments.end(), runs.setting.threaded.begin(), runs.setting.threaded.end());
    ASSERT_EQ(run_program(RATEMILL_PATH, arguments, dir.path).status, 0);
    write_file(dir / "out.wav", precious);
    const int status = status_after_signal(dir, SIGPIPE, runs.setting.threaded);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(dir / "out.wav"), read_file(dir / "expected.wav"));
    EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"expected.wav", "in.wav", "out.wav"}));
}

void an_ignored_signal_stays_ignored(const TableRuns& runs) {
    TempDir dir;
    write_file(dir / "out.wav", precious);
    const pid_t pid = start_long_run(dir, SIGINT, runs.setting.threaded);
    ASSERT_GT(pid, 0);
    kill(pid, SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the run ended on an ignored SIGINT";
    kill(pid, SIGTERM);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_EQ(read_file(dir / "out.wav"), precious);
    EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"in.wav", "out.wav"}));
}

TEST(Destination, InterruptedRunLeavesTheOldDestination) {
    interrupted_run_leaves_the_old_destination(TableRuns{});
}

TEST(Destination, SigpipeDuringARunIntoAFileCompletesIt) {
    sigpipe_during_a_run_into_a_file_completes_it(TableRuns{});
}

TEST(Destination, AnIgnoredSignalStaysIgnored) {
    an_ignored_signal_stays_ignored(TableRuns{});
}

// The long runs above are ratemill's.
class SignalsAtThreads : public ::testing::TestWithParam<ThreadSetting> {};

TEST_P(SignalsAtThreads, InterruptedRunLeavesTheOldDestination) {
    interrupted_run_leaves_the_old_destination(TableRuns{GetParam()});
}

TEST_P(SignalsAtThreads, SigpipeDuringARunIntoAFileCompletesIt) {
    sigpipe_during_a_run_into_a_file_completes_it(TableRuns{GetParam()});
}

TEST_P(SignalsAtThreads, AnIgnoredSignalStaysIgnored) {
    an_ignored_signal_stays_ignored(TableRuns{GetParam()});
}

INSTANTIATE_TEST_SUITE_P(Threads, SignalsAtThreads, ::testing::ValuesIn(thread_settings_of("ratemill")));

} // namespace

namespace {

// An existing destination that the user may not write is refused before
// anything is written; one they may write is replaced and stays theirs. As
// root, copies of the programs run as "nobody" in a folder that user owns.
TEST(Destination, WriteProtectedDestinationIsRefused) {
    const OrdinaryUserPrograms ordinary({RATEMILL_PATH, TILTBACK_PATH});
    if (!ordinary.skip.empty()) {
        GTEST_SKIP() << ordinary.skip;
    }
    const auto& user = ordinary.user;
    for (const Program& program : both_programs) {
        SCOPED_TRACE(program.name);
        TempDir dir;
        write_file(dir / "in.wav", canonical_wave(program.rate, constant_frames(3000, 500, -500)));
        const Bytes expected = fresh_output(program, dir);
        write_file(dir / "protected.wav", precious);
        write_file(dir / "writable.wav", precious);
        ASSERT_EQ(chmod((dir / "protected.wav").c_str(), 0444), 0);
        ASSERT_EQ(chmod((dir / "writable.wav").c_str(), 0644), 0);
        const RunOptions options = ordinary.options();
        if (user) {
            for (const char* name : {"", "in.wav", "protected.wav", "writable.wav"}) {
                ASSERT_EQ(chown((dir / name).c_str(), user->first, user->second), 0);
            }
        }
        const std::string path = ordinary.path(program.path);
        const RunResult refused = run_program(path, arguments_for(program, "protected.wav"), dir.path, options);
        EXPECT_EQ(refused.status, 1);
        EXPECT_TRUE(refused.output.ends_with("\n\ncan't create output file protected.wav.\n")) << refused.output;
        EXPECT_EQ(refused.errors, std::string(program.name) + ": protected.wav: Permission denied\n");
        EXPECT_EQ(read_file(dir / "protected.wav"), precious);
        struct stat info {};
        ASSERT_EQ(stat((dir / "protected.wav").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0444u);

        const RunResult replaced = run_program(path, arguments_for(program, "writable.wav"), dir.path, options);
        EXPECT_EQ(replaced.status, 0) << replaced.errors;
        EXPECT_EQ(read_file(dir / "writable.wav"), expected);
        ASSERT_EQ(stat((dir / "writable.wav").c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, user ? user->first : geteuid());
        EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"in.wav", "protected.wav", "writable.wav"}));
    }
}

// As root, the replacement keeps the owner and group of a file of another
// user, and root may replace a read-only file (as cp does).
TEST(Destination, ReplacementKeepsOwnerAndGroup) {
    const auto user = ordinary_user_for_root();
    if (!user) {
        GTEST_SKIP() << "setting another user's owner needs root and a user \"nobody\"";
    }
    for (const Program& program : both_programs) {
        SCOPED_TRACE(program.name);
        TempDir dir;
        write_file(dir / "in.wav", canonical_wave(program.rate, constant_frames(3000, 500, -500)));
        const Bytes expected = fresh_output(program, dir);
        for (const mode_t mode : {0640u, 0444u}) {
            SCOPED_TRACE(mode);
            write_file(dir / "out.wav", precious);
            ASSERT_EQ(chown((dir / "out.wav").c_str(), user->first, user->second), 0);
            ASSERT_EQ(chmod((dir / "out.wav").c_str(), mode), 0);
            const RunResult run = run_program(program.path, arguments_for(program, "out.wav"), dir.path);
            EXPECT_EQ(run.status, 0) << run.errors;
            EXPECT_EQ(read_file(dir / "out.wav"), expected);
            struct stat info {};
            ASSERT_EQ(stat((dir / "out.wav").c_str(), &info), 0);
            EXPECT_EQ(info.st_uid, user->first);
            EXPECT_EQ(info.st_gid, user->second);
            EXPECT_EQ(info.st_mode & 07777, mode);
        }
    }
}

} // namespace
