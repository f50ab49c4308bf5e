// Streams as users pipe them: sources whose length only their end tells,
// standard output as the destination, "-" for either file.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fault_support.h"
#include "test_support.h"
#include "thread_settings.h"

namespace {

namespace fs = std::filesystem;

// A canonical file with its RIFF and data size fields replaced.
Bytes with_sizes(Bytes file, std::uint32_t riff_size, std::uint32_t data_size) {
    for (int i = 0; i < 4; ++i) {
        file[static_cast<std::size_t>(4 + i)] = static_cast<unsigned char>(riff_size >> (8 * i));
        file[static_cast<std::size_t>(40 + i)] = static_cast<unsigned char>(data_size >> (8 * i));
    }
    return file;
}

struct LengthCase {
    const char* name;
    const char* program;
    std::vector<std::string> options;
    Bytes source;      // what the stream delivers
    bool piped;        // through standard input; otherwise a file by name
    Bytes truthful;    // the delivered samples in a file whose sizes tell the truth
    bool announced;    // the console says up front that the length is not known
    const char* error; // the warning on standard error
};

std::vector<LengthCase> length_cases() {
    const Bytes music48 = canonical_wave(48000, music_like(150000));
    const Bytes music44 = canonical_wave(44100, music_like(40000));
    const Bytes cut_music48 = canonical_wave(48000, music_like(70001));
    const Bytes cut_music44 = canonical_wave(44100, music_like(70001 / 2));
    // What one writer puts in the header of a pipe it cannot go back to, and what another does.
    const Bytes placeholder48 = with_sizes(music48, 0x7FFFF024u, 0x7FFFF000u);
    const Bytes unknown48 = with_sizes(music48, 0xFFFFFFFFu, 0xFFFFFFFFu);
    const Bytes unknown44 = with_sizes(music44, 0xFFFFFFFFu, 0xFFFFFFFFu);
    const Bytes unknown_empty = with_sizes(canonical_wave(48000, {}), 0xFFFFFFFFu, 0xFFFFFFFFu);
    // A declared length that the stream does not reach: inside a frame, and at 0 frames.
    const Bytes cut48(music48.begin(), music48.begin() + 44 + 4 * 70001 + 2);
    const Bytes cut44(music44.begin(), music44.begin() + 44 + 4 * (70001 / 2) + 3);
    const Bytes header_only48(music48.begin(), music48.begin() + 44);
    const Bytes empty48 = canonical_wave(48000, {});
    const char* shorter = "the source ended after";
    return {
        {"placeholder sizes", "ratemill", {}, placeholder48, true, music48, true, ""},
        {"unknown sizes, p0 s32", "ratemill", {"p0", "s32"}, unknown48, true, music48, true, ""},
        {"unknown sizes in a file", "ratemill", {"q"}, unknown48, false, music48, true, ""},
        {"unknown sizes, nothing", "ratemill", {}, unknown_empty, true, empty48, true, ""},
        {"declared, ends in a frame", "ratemill", {"p2"}, cut48, true, cut_music48, false, shorter},
        {"declared, ends at 0", "ratemill", {}, header_only48, true, empty48, false, shorter},
        {"placeholder sizes", "tiltback", {}, placeholder48, true, music48, true, ""},
        {"unknown sizes", "tiltback", {"0.5"}, unknown44, true, music44, true, ""},
        {"unknown sizes in a file, A", "tiltback", {"A"}, unknown44, false, music44, true, ""},
        {"declared, ends in a frame", "tiltback", {}, cut44, true, cut_music44, false, shorter},
        {"declared, ends at 0", "tiltback", {}, header_only48, true, empty48, false, shorter},
        {"placeholder sizes, exact", "tiltback", {"--exact"}, placeholder48, true, music48, true, ""},
        {"unknown sizes, exact", "tiltback", {"0.5", "--exact"}, unknown44, true, music44, true, ""},
        {"unknown sizes in a file, exact, A", "tiltback", {"--exact", "A"}, unknown44, false, music44, true, ""},
        {"declared, ends in a frame, exact", "tiltback", {"--exact"}, cut44, true, cut_music44, false, shorter},
    };
}

void destination_holds_what_the_stream_delivered(const TableRuns& runs) {
    for (const LengthCase& c : length_cases()) {
        if (!runs.includes(c.program)) {
            continue;
        }
        SCOPED_TRACE(std::string(c.program) + ": " + c.name);
        TempDir dir;
        write_file(dir / "truthful.wav", c.truthful);
        std::vector<std::string> arguments = {"truthful.wav", "expected.wav"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const RunResult truthful = runs.run(program_path(c.program), arguments, dir.path);
        ASSERT_EQ(truthful.status, 0) << truthful.output;

        RunOptions options;
        arguments[1] = "out.wav";
        if (c.piped) {
            arguments[0] = "-";
            options.standard_input = c.source;
        } else {
            arguments[0] = "in.wav";
            write_file(dir / "in.wav", c.source);
        }
        const RunResult run = runs.run(program_path(c.program), arguments, dir.path, options);
        EXPECT_EQ(run.status, 0) << run.output << run.errors;
        // The same bytes as the truthful file gives: real sizes, nothing invented
        // after the end; a stream of unknown length keeps the room ds64 would take.
        EXPECT_EQ(without_size_reserve(read_file(dir / "out.wav")), read_file(dir / "expected.wav"));
        EXPECT_EQ(run.output.find("not known") != std::string::npos, c.announced) << run.output;
        if (c.announced) {
            EXPECT_EQ(run.output.find("%"), std::string::npos) << "no share of an unknown whole: " << run.output;
        }
        EXPECT_EQ(last_line(run.output), last_line(truthful.output).replace(5, 12, "out.wav"));
        if (std::string(c.error).empty()) {
            EXPECT_EQ(run.errors, "");
        } else {
            EXPECT_NE(run.errors.find(c.error), std::string::npos) << run.errors;
        }
    }
}

TEST(StreamLength, DestinationHoldsWhatTheStreamDelivered) {
    destination_holds_what_the_stream_delivered(TableRuns{});
}

// Threads read a stream in order and stop where it ends: the same run as on one thread.
class StreamLengthAtThreads : public ::testing::TestWithParam<ThreadSetting> {};

TEST_P(StreamLengthAtThreads, DestinationHoldsWhatTheStreamDelivered) {
    destination_holds_what_the_stream_delivered(TableRuns{GetParam()});
}

INSTANTIATE_TEST_SUITE_P(Threads, StreamLengthAtThreads, ::testing::ValuesIn(thread_settings()));

TEST(StreamLength, ConsoleTellsTheRealLengthsAtTheEnd) {
    TempDir dir;
    RunOptions options;
    options.standard_input = with_sizes(canonical_wave(48000, music_like(150000)), 0xFFFFFFFFu, 0xFFFFFFFFu);
    const RunResult run = run_program(RATEMILL_PATH, {"-", "out.wav"}, dir.path, options);
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string tail = "input : length not known until the source ends.\n"
                             "output: length follows from the input's.\n"
                             "Writing file out.wav size = not known until the source ends\n"
                             "processing 0 second.\rprocessing 1 second.\rprocessing 3 second.\r"
                             "input : 150000 sample, 3.125000 second.\n"
                             "output: 137813 sample, 3.125011 second.\n";
    EXPECT_NE(run.output.find(tail), std::string::npos) << run.output;

    options.standard_input = with_sizes(canonical_wave(44100, music_like(50000)), 0x7FFFF024u, 0x7FFFF000u);
    const RunResult filtered = run_program(TILTBACK_PATH, {"-", "out.wav"}, dir.path, options);
    ASSERT_EQ(filtered.status, 0) << filtered.output;
    EXPECT_NE(filtered.output.find("data size = not known until the source ends.\nDEF parameter"), std::string::npos)
        << filtered.output;
    EXPECT_NE(filtered.output.find("data size = 200000( 50000 sample, 1 second.)\nfile[out.wav] max:("),
              std::string::npos)
        << filtered.output;
}

// An endless generator behind a header that declares its length: the run
// takes the declared frames and stops there, whatever follows, with the same
// destination as the file of those frames.
TEST(StreamLength, EndlessGeneratorStopsAtTheDeclaredLength) {
    TempDir dir;
    const Bytes declared = canonical_wave(48000, constant_frames(100000, 0, 0));
    write_file(dir / "header.wav", Bytes(declared.begin(), declared.begin() + 44));
    write_file(dir / "truthful.wav", declared);
    for (const char* program : {"ratemill", "tiltback"}) {
        SCOPED_TRACE(program);
        ASSERT_EQ(run_program(program_path(program), {"truthful.wav", "expected.wav"}, dir.path).status, 0);
        const RunResult run =
            run_shell("cat header.wav /dev/zero | " + program_command(program_path(program)) + " - out.wav", dir.path);
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(read_file(dir / "out.wav"), read_file(dir / "expected.wav"));
    }
}

// Standard output as the destination: the same bytes as a file destination,
// every console line on standard error instead.
TEST(StreamLength, StandardOutputCarriesOnlyTheWaveBytes) {
    TempDir dir;
    write_file(dir / "in.wav", canonical_wave(48000, music_like(400000)));
    struct Case {
        const char* program;
        std::string destination;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {"ratemill", "-", {}},
        {"ratemill", "/dev/stdout", {"s32", "p0"}},
        {"tiltback", "-", {"0.8"}},
        {"tiltback", "/dev/stdout", {"A"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " to " + c.destination);
        std::vector<std::string> arguments = {"in.wav", "file.wav"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const RunResult to_file = run_program(program_path(c.program), arguments, dir.path);
        ASSERT_EQ(to_file.status, 0);
        arguments[1] = c.destination;
        const RunResult to_output = run_program(program_path(c.program), arguments, dir.path);
        EXPECT_EQ(to_output.status, 0);
        const Bytes expected = read_file(dir / "file.wav");
        EXPECT_EQ(Bytes(to_output.output.begin(), to_output.output.end()), expected);
        std::string console = to_file.output;
        for (std::size_t at = console.find("file.wav"); at != std::string::npos; at = console.find("file.wav", at)) {
            console.replace(at, 8, c.destination);
            at += c.destination.size();
        }
        EXPECT_EQ(to_output.errors, console);
    }
}

// "-" both ways, and a pipe destination read back by the tools that read it.
TEST(StreamLength, PipeDestinationOfUnknownLengthReadsBack) {
    TempDir dir;
    // The placeholder sizes that one writer puts in a pipe: the copy's fields must change.
    const Bytes unknown = with_sizes(canonical_wave(48000, music_like(100000)), 0x7FFFF024u, 0x7FFFF000u);
    write_file(dir / "unknown.wav", unknown);
    write_file(dir / "truthful.wav", canonical_wave(48000, music_like(100000)));
    for (const char* program : {"ratemill", "tiltback"}) {
        SCOPED_TRACE(program);
        const RunResult truthful = run_program(program_path(program), {"truthful.wav", "expected.wav"}, dir.path);
        ASSERT_EQ(truthful.status, 0);
        const RunResult run = run_shell(
            "cat unknown.wav | " + program_command(program_path(program)) + " - - | cat > piped.wav", dir.path);
        ASSERT_EQ(run.status, 0) << run.errors;
        const Bytes piped = read_file(dir / "piped.wav");
        const Bytes expected = read_file(dir / "expected.wav");
        ASSERT_EQ(piped.size(), expected.size());
        EXPECT_EQ(le32_at(piped, 4), 0xFFFFFFFFu);
        EXPECT_EQ(le32_at(piped, 40), 0xFFFFFFFFu);
        EXPECT_EQ(Bytes(piped.begin() + 44, piped.end()), Bytes(expected.begin() + 44, expected.end()));
        const std::string samples_of_expected = "sox -D expected.wav -t raw - | cksum";
        const std::string readers[] = {
            "sox -D piped.wav -t raw - 2>/dev/null | cksum",
            "ffmpeg -loglevel error -i piped.wav -f s16le - | cksum",
            "flac -s -f -o piped.flac piped.wav 2>/dev/null && flac -s -d -c --force-raw-format --endian=little "
            "--sign=signed piped.flac | cksum",
        };
        const std::string tools[] = {"sox", "ffmpeg", "flac"};
        if (!have_tool("sox")) {
            GTEST_SKIP() << "sox is not installed: the pipe destination is not read back";
        }
        const RunResult reference = run_shell(samples_of_expected, dir.path);
        for (std::size_t i = 0; i < 3; ++i) {
            if (!have_tool(tools[i])) {
                std::printf("skipped: %s is not installed\n", tools[i].c_str());
                continue;
            }
            SCOPED_TRACE(tools[i]);
            const RunResult read_back = run_shell(readers[i], dir.path);
            EXPECT_EQ(read_back.output, reference.output) << read_back.errors;
        }
    }
}

// Standard output opened for appending (`>> app.wav`) is a file that cannot be
// rewritten in place: the run writes the stream form, the same bytes as into a
// pipe, after what the file held, and never its size fields a second time.
TEST(StreamLength, AppendingStandardOutputGetsTheStreamForm) {
    TempDir dir;
    write_file(dir / "unknown.wav", with_sizes(canonical_wave(48000, music_like(100000)), 0x7FFFF024u, 0x7FFFF000u));
    const Bytes held = {'h', 'e', 'l', 'd', '\n'};
    for (const char* program : {"ratemill", "tiltback"}) {
        SCOPED_TRACE(program);
        const std::string command = "cat unknown.wav | " + program_command(program_path(program)) + " - -";
        const RunResult piped = run_shell(command + " | cat > piped.wav", dir.path);
        ASSERT_EQ(piped.status, 0) << piped.errors;
        write_file(dir / "app.wav", held);
        const RunResult appended = run_shell(command + " >> app.wav", dir.path);
        ASSERT_EQ(appended.status, 0) << appended.errors;
        Bytes expected = held;
        append_bytes(expected, read_file(dir / "piped.wav"));
        EXPECT_EQ(read_file(dir / "app.wav"), expected);
    }
}

// A data size from 0x7FFF0000 up in a pipe is a placeholder for "until the
// end"; one below it is a real length, which a shorter stream falls short of.
TEST(StreamLength, PlaceholderDataSizesStartAt0x7FFF0000) {
    struct Case {
        std::uint32_t data_size;
        bool placeholder;
    };
    const Case cases[] = {
        {0x7FFEFFFCu, false}, {0x7FFEFFFFu, false}, {0x7FFF0000u, true}, {0x7FFF0001u, true}, {0x7FFF0004u, true}};
    const Bytes music = canonical_wave(48000, music_like(20000));
    for (const char* program : {"ratemill", "tiltback"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << program << ", data size 0x" << std::hex << c.data_size);
            TempDir dir;
            RunOptions options;
            options.standard_input = with_sizes(music, c.data_size + 36, c.data_size);
            const RunResult run = run_program(program_path(program), {"-", "out.wav"}, dir.path, options);
            EXPECT_EQ(run.status, 0) << run.output << run.errors;
            EXPECT_EQ(run.output.find("not known") != std::string::npos, c.placeholder) << run.output;
            EXPECT_EQ(run.errors.find("the source ended after") != std::string::npos, !c.placeholder) << run.errors;
        }
    }
}

// The programs that users pipe WAVE from, writing to a pipe, against the same
// source as a file that they could seek in.
TEST(StreamLength, RealProducersIntoBothPrograms) {
    for (const char* tool : {"sox", "ffmpeg"}) {
        if (!have_tool(tool)) {
            GTEST_SKIP() << tool << " is not installed";
        }
    }
    TempDir dir;
    const std::string make = "sox -D -n -r 48000 -c 2 -b 16 ";
    const std::string signal = " synth 3 sine 440 sine 1250 gain -2";
    ASSERT_EQ(run_shell(make + "made.wav" + signal, dir.path).status, 0);
    ASSERT_EQ(run_shell("ffmpeg -loglevel error -i made.wav -f wav ffmpeg_file.wav", dir.path).status, 0);
    struct Producer {
        const char* name;
        std::string to_pipe;   // writes the stream to standard output
        std::string file_form; // the same bytes as a file that the producer could seek in
    };
    const Producer producers[] = {
        {"sox", make + "-t wav -" + signal + " 2>/dev/null", "made.wav"},
        {"ffmpeg", "ffmpeg -loglevel error -i made.wav -f wav -", "ffmpeg_file.wav"},
    };
    for (const Producer& producer : producers) {
        for (const char* program : {"ratemill", "tiltback"}) {
            SCOPED_TRACE(std::string(producer.name) + " into " + program);
            const RunResult from_file =
                run_program(program_path(program), {producer.file_form, "from_file.wav"}, dir.path);
            ASSERT_EQ(from_file.status, 0) << from_file.output;
            const RunResult piped =
                run_shell(producer.to_pipe + " | " + program_command(program_path(program)) + " - piped.wav", dir.path);
            ASSERT_EQ(piped.status, 0) << piped.output << piped.errors;
            EXPECT_EQ(without_size_reserve(read_file(dir / "piped.wav")), read_file(dir / "from_file.wav"));
        }
    }
}

// An extensible source gives a plain PCM header, which sox and ffprobe read;
// a dangling link as the destination is an absent destination.
TEST(StreamLength, ExtensibleSourceAndDanglingLinkRows) {
    TempDir dir;
    Bytes body = format_body(-2, 2, 48000, 192000, 4, 16);
    append_le16(body, 22);
    append_le16(body, 16);
    append_le32(body, 3);
    append_bytes(body,
                 Bytes{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
    Bytes chunks = chunk("fmt ", body);
    append_bytes(chunks, chunk("data", music_like(2000)));
    write_file(dir / "extensible.wav", riff(chunks));
    const RunResult run = run_program(RATEMILL_PATH, {"extensible.wav", "out.wav"}, dir.path);
    ASSERT_EQ(run.status, 0) << run.output;
    const Bytes out = read_file(dir / "out.wav");
    EXPECT_EQ(le16_at(out, 20), 1u);
    EXPECT_EQ(le32_at(out, 16), 16u);
    if (have_tool("sox")) {
        EXPECT_EQ(run_shell("sox --i -r out.wav", dir.path).output, "44100\n");
    }

    fs::create_directory(dir / "store");
    fs::create_symlink("store/absent.wav", dir / "link.wav");
    const RunResult failed = run_program(RATEMILL_PATH, {"extensible.wav", "link.wav", "s44"}, dir.path);
    EXPECT_NE(failed.status, 0);
    EXPECT_FALSE(fs::exists(dir / "store/absent.wav"));
    EXPECT_TRUE(fs::is_symlink(dir / "link.wav"));
    EXPECT_TRUE(fs::is_empty(dir / "store"));
    const RunResult done = run_program(RATEMILL_PATH, {"extensible.wav", "link.wav"}, dir.path);
    EXPECT_EQ(done.status, 0);
    EXPECT_TRUE(fs::is_symlink(dir / "link.wav"));
    EXPECT_EQ(read_file(dir / "store/absent.wav"), out);
}

} // namespace
