// tiltback's automatic gain from a source that cannot be repositioned: the
// source is copied to an unnamed file in $TMPDIR and both passes read the
// copy. A pipe from each producer gives the destination and console of the
// same bytes given by name; the copy never shows in the folder, goes away on
// every end, and a folder that is absent, unwritable or full is a clear
// failure that keeps the old destination. A fixed gain reads a pipe once and
// makes no copy.
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fault_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

const Bytes precious = {'o', 'l', 'd'};

// Single quotes for the shell.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

// The shell words of a tiltback run from standard input into out.wav with
// TMPDIR set to `spool_folder`.
std::string tiltback_from_pipe(const fs::path& spool_folder, const std::vector<std::string>& options) {
    std::string command =
        "TMPDIR=" + quoted(spool_folder.string()) + " " + program_command(TILTBACK_PATH) + " - out.wav";
    for (const std::string& option : options) {
        command += ' ';
        command += quoted(option);
    }
    return command;
}

// tiltback on the named `source` into out.wav; the run, with out.wav's bytes.
struct NamedRun {
    RunResult run;
    Bytes destination;
};
NamedRun run_by_name(const TempDir& dir, const std::string& source, const std::vector<std::string>& options) {
    std::vector<std::string> arguments = {source, "out.wav"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    NamedRun named{run_program(TILTBACK_PATH, arguments, dir.path), {}};
    named.destination = read_file(dir / "out.wav");
    fs::remove(dir / "out.wav");
    return named;
}

// The console of a named run as the same run from "-" prints it.
std::string as_from_pipe(std::string output, const std::string& source) {
    const std::string named = "file[" + source + "] max:(";
    const std::size_t at = output.find(named);
    if (at != std::string::npos) {
        output.replace(at, named.size(), "file[-] max:(");
    }
    return output;
}

// A source with a chunk before the format, sample data of a size that is not
// a whole number of frames, a chunk after the samples and bytes beyond the
// RIFF's end, which no run copies.
Bytes layered_source(std::int32_t frames) {
    Bytes data = music_like(frames);
    data.push_back(0x11);
    data.push_back(0x22);
    Bytes chunks = chunk("LIST", Bytes{'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 2, 0, 'x', 0});
    append_bytes(chunks, chunk("fmt ", pcm_format(44100)));
    append_bytes(chunks, chunk("data", data));
    append_bytes(chunks, Bytes{0}); // the pad byte after an odd chunk
    append_bytes(chunks, chunk("note", Bytes{'e', 'n', 'd', '!'}));
    Bytes file = riff(chunks);
    append_bytes(file, Bytes{'b', 'e', 'y', 'o', 'n', 'd'});
    return file;
}

// A stream of unknown length: both size fields say so, as ffmpeg writes to a pipe.
Bytes unknown_length_source(std::int32_t frames) {
    constexpr std::uint32_t unknown_size = 0xFFFFFFFF;
    Bytes chunks = chunk("fmt ", pcm_format(48000));
    append_bytes(chunks, chunk("data", music_like(frames), unknown_size));
    return riff(chunks, unknown_size);
}

const std::vector<std::vector<std::string>> automatic_gain_options = {
    {"A"}, {"a20000", "--exact"}, {"--exact", "A", "--jobs=4"}};

// --- the same destination as the file by name --------------------------------------

struct Producer {
    const char* name;
    const char* tool;    // must be on the PATH
    const char* prepare; // shell words run once in the folder before the runs, or ""
    const char* command; // shell words that write the stream of in.wav to standard output
};

// The test's name in the listings.
void PrintTo(const Producer& producer, std::ostream* out) {
    *out << producer.name;
}

class SpoolFromProducer : public testing::TestWithParam<Producer> {};

// Each producer's stream through a pipe, against the very bytes that pipe
// delivers saved as a file and given by name.
TEST_P(SpoolFromProducer, GivesTheDestinationOfTheFileByName) {
    const Producer& producer = GetParam();
    if (!have_tool(producer.tool)) {
        GTEST_SKIP() << producer.tool << " is not installed";
    }
    // cat passes any layout on as it is; the others write their own header.
    std::vector<Bytes> sources = {canonical_wave(44100, music_like(50001))};
    if (std::string(producer.tool) == "cat") {
        sources.push_back(layered_source(70000));
        sources.push_back(unknown_length_source(40000));
    }
    for (std::size_t s = 0; s < sources.size(); ++s) {
        SCOPED_TRACE("source " + std::to_string(s));
        TempDir dir;
        TempDir spool_folder;
        write_file(dir / "in.wav", sources[s]);
        if (producer.prepare[0] != '\0') {
            ASSERT_EQ(run_shell(producer.prepare, dir.path).status, 0);
        }
        ASSERT_EQ(run_shell(std::string(producer.command) + " | cat > stream.wav", dir.path).status, 0);
        for (const std::vector<std::string>& options : automatic_gain_options) {
            SCOPED_TRACE(options.size() > 1 ? options[0] + " " + options[1] : options[0]);
            const NamedRun named = run_by_name(dir, "stream.wav", options);
            ASSERT_EQ(named.run.status, 0) << named.run.output << named.run.errors;
            write_file(dir / "out.wav", precious);
            const RunResult piped = run_shell(
                std::string(producer.command) + " | " + tiltback_from_pipe(spool_folder.path, options), dir.path);
            EXPECT_EQ(piped.status, 0);
            EXPECT_EQ(piped.output, as_from_pipe(named.run.output, "stream.wav"));
            EXPECT_EQ(piped.errors, named.run.errors);
            EXPECT_EQ(without_size_reserve(read_file(dir / "out.wav")), named.destination);
            EXPECT_EQ(names_in(spool_folder.path), std::vector<std::string>{});
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pipes, SpoolFromProducer,
    testing::Values(Producer{"cat", "cat", "", "cat in.wav"},
                    Producer{"flac", "flac", "flac -s -f in.wav -o in.flac", "flac -s -dc in.flac"},
                    Producer{"sox", "sox", "", "sox -V1 in.wav -t wav -"},
                    Producer{"ffmpeg", "ffmpeg", "", "ffmpeg -nostdin -v error -i in.wav -f wav -"}),
    [](const testing::TestParamInfo<Producer>& param_info) { return std::string(param_info.param.name); });

// A stream that ends before its declared length keeps a stream's rules when it
// is copied: the warning of a stream, and a header that tells the real length.
TEST(Spool, AShortStreamKeepsTheRulesOfAStream) {
    TempDir dir;
    TempDir spool_folder;
    const Bytes whole = canonical_wave(44100, music_like(40000));
    const Bytes cut(whole.begin(), whole.begin() + 44 + 30000 * 4);
    write_file(dir / "in.wav", cut);
    Bytes expected = run_by_name(dir, "in.wav", {"A"}).destination; // a file keeps its declared sizes
    ASSERT_EQ(expected.size(), cut.size());
    for (const auto& [offset, value] : {std::pair<std::size_t, std::uint32_t>{4, 36 + 120000}, {40, 120000}}) {
        for (std::size_t i = 0; i < 4; ++i) {
            expected[offset + i] = static_cast<unsigned char>(value >> (8 * i));
        }
    }
    const RunResult piped = run_shell("cat in.wav | " + tiltback_from_pipe(spool_folder.path, {"A"}), dir.path);
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.errors, "tiltback: -: the source ended after 30000 of 40000 frames\n");
    EXPECT_EQ(read_file(dir / "out.wav"), expected);
    EXPECT_EQ(names_in(spool_folder.path), std::vector<std::string>{});
}

// A stream of unknown length that never ends: the copy grows until a file
// size limit (here 64 MiB) stops it, and the run fails with the copy's line,
// the old destination as it was and nothing left in TMPDIR.
TEST(Spool, AnEndlessStreamStopsAtTheFileSizeLimit) {
    TempDir dir;
    TempDir spool_folder;
    write_file(dir / "header.wav", unknown_length_source(0));
    write_file(dir / "out.wav", precious);
    const std::string limit = "trap '' XFSZ; ulimit -f " + std::to_string((64 << 20) / 512) + "; ";
    const RunResult run =
        run_shell(limit + "cat header.wav /dev/zero | " + tiltback_from_pipe(spool_folder.path, {"A"}), dir.path);
    EXPECT_EQ(run.status, 1) << run.errors;
    EXPECT_EQ(last_line(run.output), "can't write temporary file in " + spool_folder.path.string() + ".\n");
    EXPECT_EQ(read_file(dir / "out.wav"), precious);
    EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"header.wav", "out.wav"}));
    EXPECT_EQ(names_in(spool_folder.path), std::vector<std::string>{});
}

// --- failures ------------------------------------------------------------------------

constexpr const char* why_create =
    "the folder for the copy of a source that cannot be repositioned; set TMPDIR to a writable folder";
constexpr const char* why_write = "the folder for the copy of a source that cannot be repositioned; set TMPDIR "
                                  "to a folder with room for the whole source";

// What a run prints before its first pass (the measuring line of the named
// run's console starts it).
std::string before_the_passes(const std::string& output) {
    return output.substr(0, output.find("file[in.wav] max:("));
}

// A spool folder that is absent, not a folder or full (a file size limit
// beyond which writes fail) ends the run with its line and reason; the old
// destination stays, no new file is left beside it, nothing in the folder.
TEST(Spool, AFolderWithoutRoomIsAClearFailure) {
    TempDir dir;
    write_file(dir / "in.wav", layered_source(70000)); // 280 kB: beyond the 64 KiB limit below
    const std::string front = before_the_passes(run_by_name(dir, "in.wav", {"A"}).run.output);
    const std::string gain_report = front.substr(0, front.find("Auto(30000), ") + std::string("Auto(30000), ").size());
    struct Case {
        const char* name;
        const char* folder;    // TMPDIR, a name in a fresh folder ("": that folder)
        bool folder_is_a_file; // TMPDIR names a regular file
        const char* shell_setup;
        std::string printed_before; // the console up to the failure's line
        const char* line;           // the failure's line, before the folder's name
        const char* reason;
        const char* why;
    };
    const std::vector<Case> cases = {
        {"absent", "absent", false, "", gain_report, "can't create temporary file in ", "No such file or directory",
         why_create},
        {"a file", "plain", true, "", gain_report, "can't create temporary file in ", "Not a directory", why_create},
        {"full", "", false, "trap '' XFSZ; ulimit -f 128; ", front, "can't write temporary file in ", "File too large",
         why_write},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir spool_parent;
        const fs::path folder = c.folder[0] == '\0' ? spool_parent.path : spool_parent / c.folder;
        if (c.folder_is_a_file) {
            write_file(folder, precious);
        }
        write_file(dir / "out.wav", precious);
        const RunResult run =
            run_shell(std::string(c.shell_setup) + "cat in.wav | " + tiltback_from_pipe(folder, {"A"}), dir.path);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, c.printed_before + c.line + folder.string() + ".\n");
        EXPECT_EQ(run.errors, "tiltback: " + folder.string() + ": " + c.reason + " (" + c.why + ")\n");
        EXPECT_EQ(read_file(dir / "out.wav"), precious);
        EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"in.wav", "out.wav"}));
        EXPECT_EQ(names_in(spool_parent.path),
                  c.folder_is_a_file ? std::vector<std::string>{c.folder} : std::vector<std::string>{});
    }
}

// A folder the user may not write. As root the run goes as "nobody", in a
// folder that user owns.
TEST(Spool, AFolderThatCannotBeWrittenIsRefused) {
    const auto user = ordinary_user_for_root();
    if (geteuid() == 0 && !user) {
        GTEST_SKIP() << "running as root and no user \"nobody\" to run the program as";
    }
    TempDir dir;
    write_file(dir / "in.wav", canonical_wave(44100, music_like(1000)));
    write_file(dir / "out.wav", precious);
    fs::create_directory(dir / "locked");
    RunOptions options;
    options.through_emulator = false;
    if (user) {
        options.user = user;
        for (const char* name : {"", "in.wav", "out.wav", "locked"}) {
            ASSERT_EQ(chown((dir / name).c_str(), user->first, user->second), 0);
        }
    }
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    const RunResult run =
        run_program("/bin/sh", {"-c", "cat in.wav | " + tiltback_from_pipe(dir / "locked", {"A"})}, dir.path, options);
    fs::permissions(dir / "locked", fs::perms::owner_all);
    if (run.status == 126 || run.status == 127) {
        GTEST_SKIP() << "the program cannot be run from here as that user: " << run.errors;
    }
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(last_line(run.output),
              "Auto(30000), can't create temporary file in " + (dir / "locked").string() + ".\n");
    EXPECT_EQ(run.errors, "tiltback: " + (dir / "locked").string() + ": Permission denied (" + why_create + ")\n");
    EXPECT_EQ(read_file(dir / "out.wav"), precious);
    EXPECT_EQ(names_in(dir / "locked"), std::vector<std::string>{});
}

// A source the reader refuses ends the run after the copy was made: the
// reader's own line, and the copy gone with the run.
TEST(Spool, ARefusedSourceLeavesNothing) {
    TempDir dir;
    TempDir spool_folder;
    write_file(dir / "in.wav", Bytes{'f', 'L', 'a', 'C', 0, 0, 0, 34});
    write_file(dir / "out.wav", precious);
    const RunResult named = run_program(TILTBACK_PATH, {"in.wav", "out.wav", "A"}, dir.path);
    const RunResult piped = run_shell("cat in.wav | " + tiltback_from_pipe(spool_folder.path, {"A"}), dir.path);
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.output, named.output);
    EXPECT_EQ(piped.errors, "tiltback: -: not a RIFF/WAVE file (it starts with \"fLaC\")\n");
    EXPECT_EQ(read_file(dir / "out.wav"), precious);
    EXPECT_EQ(names_in(spool_folder.path), std::vector<std::string>{});
}

// --- signals ----------------------------------------------------------------------

// Starts `tiltback - out.wav A` in `dir` with TMPDIR `spool_folder`; its
// standard input is a pipe whose write end `feed` receives.
pid_t start_from_pipe(const TempDir& dir, const fs::path& spool_folder, int& feed) {
    int ends[2];
    if (pipe(ends) != 0) {
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        if (null < 0 || chdir(dir.path.c_str()) != 0 || setenv("TMPDIR", spool_folder.c_str(), 1) != 0) {
            _exit(126);
        }
        dup2(ends[0], STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        close(ends[0]);
        close(ends[1]);
        exec_program(TILTBACK_PATH, {"-", "out.wav", "A"});
    }
    close(ends[0]);
    feed = ends[1];
    return pid;
}

// The /proc path of the descriptor by which process `pid` holds a file in
// `folder` that has no name there; "" while it holds none.
std::string unnamed_file_of(pid_t pid, const fs::path& folder) {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code link_error;
        const std::string target = fs::read_symlink(entry.path(), link_error).string();
        if (!link_error && target.starts_with(folder.string() + "/") && target.ends_with(" (deleted)")) {
            return entry.path().string();
        }
    }
    return "";
}

// A signal while the source is being copied: the run ends by it, the old
// destination stays and nothing is left, neither beside it nor in TMPDIR.
// While it runs, the copy is a file of the user's alone that has no name.
TEST(Spool, ASignalMidRunLeavesNothing) {
    if (!fs::exists("/proc/self/fd")) {
        GTEST_SKIP() << "no /proc to see the copy through";
    }
    const Bytes source = canonical_wave(44100, music_like(200000));
    const Bytes first_part(source.begin(), source.begin() + 300000);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        TempDir dir;
        TempDir spool_folder;
        write_file(dir / "out.wav", precious);
        const fs::path folder = fs::canonical(spool_folder.path);
        int feed = -1;
        const pid_t pid = start_from_pipe(dir, folder, feed);
        ASSERT_GT(pid, 0);
        // The run holds the rest of the stream back: it waits for more while copying.
        const auto previous = std::signal(SIGPIPE, SIG_IGN);
        for (std::size_t done = 0; done < first_part.size();) {
            const ssize_t put = write(feed, first_part.data() + done, first_part.size() - done);
            if (put <= 0) {
                break;
            }
            done += static_cast<std::size_t>(put);
        }
        std::signal(SIGPIPE, previous);
        std::string copy;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while ((copy = unnamed_file_of(pid, folder)).empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_NE(copy, "") << "the run never held a copy in " << folder;
        struct stat info {};
        if (!copy.empty() && stat(copy.c_str(), &info) == 0) {
            EXPECT_EQ(info.st_mode & 0777, 0600u);
        }
        EXPECT_EQ(names_in(folder), std::vector<std::string>{});
        kill(pid, signal_number);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        close(feed);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), signal_number);
        EXPECT_EQ(read_file(dir / "out.wav"), precious);
        EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"out.wav"});
        EXPECT_EQ(names_in(folder), std::vector<std::string>{});
    }
}

// --- single pass -------------------------------------------------------------------

// Only automatic gain from a source that cannot be repositioned makes a copy:
// with TMPDIR naming no folder, a fixed gain from a pipe and automatic gain
// from a file run as ever.
TEST(Spool, OnlyAutomaticGainFromAPipeMakesACopy) {
    TempDir dir;
    write_file(dir / "in.wav", layered_source(40000));
    struct Case {
        const char* name;
        bool from_pipe;
        std::vector<std::string> options;
    };
    const std::vector<Case> cases = {
        {"fixed gain from a pipe", true, {"0.7"}},
        {"exact, fixed gain, four threads from a pipe", true, {"--exact", "--jobs=4"}},
        {"automatic gain from a file", false, {"A"}},
    };
    const fs::path absent = dir / "absent";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NamedRun named = run_by_name(dir, "in.wav", c.options);
        ASSERT_EQ(named.run.status, 0);
        std::string command = tiltback_from_pipe(absent, c.options);
        if (c.from_pipe) {
            command = "cat in.wav | " + command;
        } else {
            command.replace(command.find(" - out.wav"), std::string(" - out.wav").size(), " in.wav out.wav");
        }
        const RunResult run = run_shell(command, dir.path);
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(run.output, named.run.output);
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(read_file(dir / "out.wav"), named.destination);
        fs::remove(dir / "out.wav");
    }
}

} // namespace
