// Fault tests of the built programs: bad destinations, bad sources, the same
// file on both sides, sources cut short at every byte and absurd size fields.
// Every run must end with one defined last line and status, without a crash.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "fault_support.h"
#include "test_support.h"
#include "thread_settings.h"

namespace {

// A small valid file with a chunk before the format and one after the samples.
Bytes layered_file(std::int32_t rate) {
    Bytes chunks = chunk("LIST", Bytes{'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 2, 0, 'x', 0});
    append_bytes(chunks, chunk("fmt ", pcm_format(rate)));
    append_bytes(chunks, chunk("data", constant_frames(50, 1200, -3400)));
    append_bytes(chunks, chunk("note", Bytes{'e', 'n', 'd', '!'}));
    return riff(chunks);
}

void bad_destinations(const TableRuns& runs) {
    for (const Program& program : runs.programs()) {
        SCOPED_TRACE(program.name);
        TempDir dir;
        write_file(dir / "in.wav", canonical_wave(program.rate, constant_frames(20000, 100, -100)));
        std::filesystem::create_directory(dir / "folder");
        struct Case {
            std::string destination;
            std::string line;
            std::string reason;
        };
        for (const Case& c :
             {Case{"/dev/full", "can't write output file /dev/full.\n", "No space left on device"},
              Case{"missing/out.wav", "can't create output file missing/out.wav.\n", "No such file or directory"},
              Case{"folder", "can't create output file folder.\n", "Is a directory"}}) {
            SCOPED_TRACE(c.destination);
            const RunResult run = runs.run(program.path, arguments(program, "in.wav", c.destination), dir.path);
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(last_line(run.output), c.line);
            EXPECT_EQ(run.errors, std::string(program.name) + ": " + c.destination + ": " + c.reason + "\n");
        }
    }
}

// A shell's file size limit (SIGXFSZ at its default action) makes the first
// write past it fail like a full disk: the run ends with its line and reason,
// and the old destination stays, with no new file left beside it.
TEST(Faults, FileSizeLimitLeavesTheOldDestination) {
    for (const Program& program : programs()) {
        SCOPED_TRACE(program.name);
        TempDir dir;
        write_file(dir / "in.wav", canonical_wave(program.rate, constant_frames(20000, 100, -100)));
        const Bytes old = {'o', 'l', 'd'};
        write_file(dir / "out.wav", old);
        std::string command = "ulimit -f 16; " + program_command(program.path);
        for (const std::string& word : arguments(program, "in.wav", "out.wav")) {
            command += " '" + word + "'";
        }
        const RunResult run = run_shell(command, dir.path);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(last_line(run.output), "can't write output file out.wav.\n");
        EXPECT_EQ(run.errors, std::string(program.name) + ": out.wav: File too large\n");
        EXPECT_EQ(read_file(dir / "out.wav"), old);
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"in.wav", "out.wav"}));
    }
}

TEST(Faults, DestinationInAFolderThatCannotBeWritten) {
    // Permissions do not bind root: as root, copies of the programs run as "nobody".
    const OrdinaryUserPrograms ordinary({RATEMILL_PATH, TILTBACK_PATH});
    if (!ordinary.skip.empty()) {
        GTEST_SKIP() << ordinary.skip;
    }
    for (const Program& program : programs()) {
        SCOPED_TRACE(program.name);
        TempDir dir;
        write_file(dir / "in.wav", canonical_wave(program.rate, constant_frames(100, 1, 1)));
        std::filesystem::create_directory(dir / "locked");
        if (ordinary.user) {
            for (const char* name : {"", "in.wav", "locked"}) {
                ASSERT_EQ(chown((dir / name).c_str(), ordinary.user->first, ordinary.user->second), 0);
            }
        }
        std::filesystem::permissions(dir / "locked",
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        const RunResult run = run_program(ordinary.path(program.path), arguments(program, "in.wav", "locked/out.wav"),
                                          dir.path, ordinary.options());
        std::filesystem::permissions(dir / "locked", std::filesystem::perms::owner_all);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(last_line(run.output), "can't create output file locked/out.wav.\n");
    }
}

TEST(Faults, SourceIsAFolder) {
    for (const Program& program : programs()) {
        SCOPED_TRACE(program.name);
        TempDir dir;
        std::filesystem::create_directory(dir / "folder");
        const RunResult run = run_program(program.path, arguments(program, "folder", "out.wav"), dir.path);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(last_line(run.output), "can't create input file folder.\n");
        EXPECT_EQ(run.errors, std::string(program.name) + ": folder: Is a directory\n");
        EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
    }
}

TEST(Faults, DestinationIsTheSource) {
    for (const Program& program : programs()) {
        SCOPED_TRACE(program.name);
        TempDir dir;
        const Bytes source = layered_file(program.rate);
        write_file(dir / "in.wav", source);
        std::filesystem::create_hard_link(dir / "in.wav", dir / "hard.wav");
        std::filesystem::create_symlink("in.wav", dir / "soft.wav");
        for (const std::string destination : {"in.wav", "./in.wav", "hard.wav", "soft.wav"}) {
            SCOPED_TRACE(destination);
            const RunResult run = run_program(program.path, arguments(program, "in.wav", destination), dir.path);
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(last_line(run.output), "destination file " + destination + " is the source file.\n");
            EXPECT_EQ(read_file(dir / "in.wav"), source);
        }
    }
}

// The lines a run may end with when the source is damaged.
bool is_defined_ending(const std::string& line) {
    static const char* const endings[] = {
        "is not RIFF.\n",
        "fmt chunk not found.\n",
        "data chunk not found.\n",
        "not PCM format coding.\n",
        "not STEREO file.\n",
        "not 16bit STEREO file.\n",
        "unknown sample data format.\n",
        "data chunk size out of range.\n",
        "combination unsupported.\n",
        "not supported by the de-emphasis filter.\n",
        "max:(",
    };
    for (const char* ending : endings) {
        if (line.find(ending) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The exit status that goes with a run's last line: 0 for a completed run,
// 255 for a refused pair of rates, 1 for every other failure.
int status_for(const std::string& line) {
    if (line.find("max:(") != std::string::npos) {
        return 0;
    }
    return line.find("combination unsupported.") != std::string::npos ? 255 : 1;
}

// A completed run leaves the destination (for ratemill exactly the planned
// frames after its header); a failed one leaves no destination and no other file.
void expect_outcome(const Program& program, const RunResult& run, const std::filesystem::path& folder) {
    const std::filesystem::path out = folder / "out.wav";
    EXPECT_EQ(run.status, status_for(last_line(run.output))) << run.output;
    if (run.status != 0) {
        EXPECT_FALSE(std::filesystem::exists(out));
        EXPECT_EQ(files_in(folder), 1u) << "only the source is left";
        return;
    }
    ASSERT_TRUE(std::filesystem::exists(out));
    EXPECT_EQ(files_in(folder), 2u);
    if (std::string(program.name) != "ratemill") {
        return;
    }
    const std::size_t at = run.output.find("Writing file out.wav size = ");
    ASSERT_NE(at, std::string::npos);
    const Bytes written = read_file(out);
    if (run.output.compare(at + 28, 9, "not known") == 0) {
        // A length that the source's end decided: the last output line tells
        // it, and the header's sizes were set to it.
        const std::size_t line = run.output.rfind("output: ");
        ASSERT_NE(line, std::string::npos);
        const long frames = std::stol(run.output.substr(line + 8));
        EXPECT_EQ(static_cast<long>(written.size()), 44 + 4 * frames);
        EXPECT_EQ(le32_at(written, 4), written.size() - 8);
        EXPECT_EQ(le32_at(written, 40), written.size() - 44);
        return;
    }
    const long size = std::stol(run.output.substr(at + 28));
    EXPECT_EQ(static_cast<long>(written.size()), size);
}

void source_cut_at_every_byte(const TableRuns& runs) {
    for (const Program& program : runs.programs()) {
        SCOPED_TRACE(program.name);
        TempDir dir;
        const Bytes whole = layered_file(program.rate);
        // With threads every third cut: the header is read before any thread
        // starts, and a stride prime to the 4-byte frame still cuts the
        // samples at every offset within a frame.
        const std::size_t stride = runs.threaded() ? 3 : 1;
        for (std::size_t length = 0; length <= whole.size(); length += stride) {
            SCOPED_TRACE(length);
            const Bytes cut(whole.begin(), whole.begin() + static_cast<long>(length));
            write_file(dir / "in.wav", cut);
            std::filesystem::remove(dir / "out.wav");
            const RunResult run = runs.run(program.path, arguments(program, "in.wav", "out.wav"), dir.path);
            ASSERT_TRUE(is_defined_ending(last_line(run.output))) << run.output;
            expect_outcome(program, run, dir.path);
            ASSERT_EQ(read_file(dir / "in.wav"), cut);
        }
    }
}

void absurd_size_fields(const TableRuns& runs) {
    // Offsets of the size fields in layered_file: RIFF, LIST, fmt, data, note.
    const Bytes whole = layered_file(44100);
    const std::size_t fields[] = {4, 16, 36, 60, 268};
    ASSERT_EQ(std::string(whole.begin() + 264, whole.begin() + 268), "note");
    const std::uint32_t values[] = {0u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
    for (const Program& program : runs.programs()) {
        SCOPED_TRACE(program.name);
        TempDir dir;
        for (const std::size_t field : fields) {
            for (const std::uint32_t value : values) {
                // A data size of 2^31 - 1 or 2^31 asks ratemill for half a billion frames
                // of silence after the 50 real ones: specified, and too long for a test.
                if (field == 60 && (value == 0x7FFFFFFFu || value == 0x80000000u) &&
                    std::string(program.name) == "ratemill") {
                    continue;
                }
                SCOPED_TRACE(::testing::Message() << "field at " << field << " = " << value);
                Bytes file = layered_file(program.rate);
                file[field] = static_cast<unsigned char>(value);
                file[field + 1] = static_cast<unsigned char>(value >> 8);
                file[field + 2] = static_cast<unsigned char>(value >> 16);
                file[field + 3] = static_cast<unsigned char>(value >> 24);
                write_file(dir / "in.wav", file);
                std::filesystem::remove(dir / "out.wav");
                const RunResult run = runs.run(program.path, arguments(program, "in.wav", "out.wav"), dir.path);
                EXPECT_TRUE(is_defined_ending(last_line(run.output))) << run.output;
                expect_outcome(program, run, dir.path);
            }
        }
    }
}

TEST(Faults, BadDestinations) {
    bad_destinations(TableRuns{});
}

TEST(Faults, SourceCutAtEveryByte) {
    source_cut_at_every_byte(TableRuns{});
}

TEST(Faults, AbsurdSizeFields) {
    absurd_size_fields(TableRuns{});
}

// The same tables with threads: the same run as on one thread.
class FaultsAtThreads : public ::testing::TestWithParam<ThreadSetting> {};

TEST_P(FaultsAtThreads, BadDestinations) {
    bad_destinations(TableRuns{GetParam()});
}

TEST_P(FaultsAtThreads, SourceCutAtEveryByte) {
    source_cut_at_every_byte(TableRuns{GetParam()});
}

TEST_P(FaultsAtThreads, AbsurdSizeFields) {
    absurd_size_fields(TableRuns{GetParam()});
}

INSTANTIATE_TEST_SUITE_P(Threads, FaultsAtThreads, ::testing::ValuesIn(thread_settings()));

TEST(Faults, EndsRightAfterAnEmptyChunkHeader) {
    for (const Program& program : programs()) {
        SCOPED_TRACE(program.name);
        TempDir dir;
        Bytes chunks = chunk("fmt ", pcm_format(program.rate));
        append_bytes(chunks, chunk("LIST", {}));
        write_file(dir / "in.wav", riff(chunks));
        const RunResult run = run_program(program.path, arguments(program, "in.wav", "out.wav"), dir.path);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(last_line(run.output), "data chunk not found.\n");
    }
}

} // namespace

namespace {

// The reasons for files that sox and flac write, as a user hands them over.
TEST(Faults, ReasonsForFilesOtherProgramsWrite) {
    if (std::system("command -v sox >/dev/null && command -v flac >/dev/null") != 0) {
        GTEST_SKIP() << "sox or flac is not installed";
    }
    TempDir dir;
    const std::string at = "cd '" + dir.path.string() + "' && ";
    ASSERT_EQ(std::system((at + "sox -q -n -r 44100 -c 2 -b 16 cd.wav synth 0.1 sine 440 && "
                                "flac -s -o cd.flac cd.wav")
                              .c_str()),
              0);
    ASSERT_EQ(std::system((at + "sox -q -n -r 8000 -c 1 -e u-law law.wav synth 0.1 sine 440").c_str()), 0);
    struct Case {
        const char* program; // null: both
        const char* source;
        std::string reason;
    };
    const std::string supported = "supported are integer PCM of 8, 16, 24 and 32 bits and IEEE float of 32 and 64 bits";
    for (const Program& program : programs()) {
        for (const Case& c : {Case{nullptr, "law.wav", "the source is mu-law (format tag 7); " + supported},
                              Case{nullptr, "cd.flac", "not a RIFF/WAVE file (it starts with \"fLaC\")"}}) {
            if (c.program != nullptr && std::string(c.program) != program.name) {
                continue;
            }
            SCOPED_TRACE(std::string(program.name) + " " + c.source);
            const RunResult run = run_program(program.path, arguments(program, c.source, "out.wav"), dir.path);
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.errors, std::string(program.name) + ": " + c.source + ": " + c.reason + "\n");
            EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
        }
    }
}

} // namespace
