// Files of every size through the programs: RF64 sources and destinations,
// recordings cut off before their sizes were written, streams past 4 GiB.
//
// The large runs (LargeFiles.*) read sparse sources, a header written in
// front of a hole that reads as silence, with a few marks of music at known
// frames, and write real destinations of 4.5 GiB: each takes some seconds,
// mostly the system's writing, and they are the ones a slow CI run leaves out.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fault_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t gib = std::int64_t{1} << 30;
constexpr std::int32_t rate = 48000;

void append_le64(Bytes& bytes, std::uint64_t value) {
    append_le32(bytes, static_cast<std::uint32_t>(value));
    append_le32(bytes, static_cast<std::uint32_t>(value >> 32));
}

std::uint64_t le64_at(const Bytes& bytes, std::size_t offset) {
    return le32_at(bytes, offset) | static_cast<std::uint64_t>(le32_at(bytes, offset + 4)) << 32;
}

// The front of a 16-bit source of `frames` frames of `channels` channels:
// plain RIFF, or RF64 with ds64's sizes (and 0xFFFFFFFF in the 32-bit fields).
Bytes wave_front(std::int64_t frames, bool rf64, std::int32_t front_rate = rate, std::int16_t channels = 2) {
    const std::int64_t data = frames * 2 * channels;
    Bytes front;
    append_tag(front, rf64 ? "RF64" : "RIFF");
    const std::int64_t header = rf64 ? 80 : 44;
    append_le32(front, rf64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(header - 8 + data));
    append_tag(front, "WAVE");
    if (rf64) {
        Bytes body;
        append_le64(body, static_cast<std::uint64_t>(header - 8 + data));
        append_le64(body, static_cast<std::uint64_t>(data));
        append_le64(body, static_cast<std::uint64_t>(frames));
        append_le32(body, 0);
        append_bytes(front, chunk("ds64", body));
    }
    const auto align = static_cast<std::int16_t>(2 * channels);
    append_bytes(front, chunk("fmt ", format_body(1, channels, front_rate, front_rate * align, align, 16)));
    append_tag(front, "data");
    append_le32(front, rf64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(data));
    return front;
}

// A sparse source: the front, a hole to the end of `frames` frames, and
// `mark` written at each frame of `at`.
void write_sparse_source(const fs::path& path, std::int64_t frames, bool rf64, const Bytes& mark,
                         const std::vector<std::int64_t>& at, std::int32_t source_rate = rate,
                         std::int16_t channels = 2) {
    const Bytes front = wave_front(frames, rf64, source_rate, channels);
    write_file(path, front);
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(front.size()) + frames * 2 * channels), 0);
    for (const std::int64_t frame : at) {
        const off_t offset = static_cast<off_t>(front.size()) + frame * 2 * channels;
        ASSERT_EQ(pwrite(fd, mark.data(), mark.size(), offset), static_cast<ssize_t>(mark.size()));
    }
    close(fd);
}

bool have_ffmpeg() {
    return have_tool("ffmpeg") && have_tool("ffprobe");
}

// What ffprobe reads as the file's length in frames.
std::string ffprobe_frames(const fs::path& dir, const std::string& file) {
    const RunResult run =
        run_shell("ffprobe -v error -show_entries stream=duration_ts -of default=nw=1:nk=1 " + file, dir);
    return run.output;
}

// `count` frames from whole second `second` on as ffmpeg decodes them.
Bytes ffmpeg_frames(const fs::path& dir, const std::string& file, std::int64_t second, std::int32_t count) {
    const RunResult run = run_shell("ffmpeg -loglevel error -ss " + std::to_string(second) + " -i " + file +
                                        " -af atrim=end_sample=" + std::to_string(count) + " -f s16le - > part.raw",
                                    dir);
    EXPECT_EQ(run.status, 0) << run.errors;
    return read_file(dir / "part.raw");
}

bool emulated(const std::string& path) {
    return program_command(path) != "'" + path + "'";
}

// Whether the programs run under a sanitizer, where 4.5 GiB takes minutes: the
// large runs are the plain builds' (the programs are built as the tests are).
constexpr bool sanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

// tiltback on a sparse 4.5 GiB RF64 source of 16-bit mono, 2^31 frames and
// more: an RF64 destination of the same length whose samples ffmpeg reads at
// the start, past 4 GiB and at the end as those of a small file with the same
// music after the same silence; and the same run stopped by a file size limit
// at 4.25 GiB keeps the old destination.
TEST(LargeFiles, TiltbackPast4GiB) {
    if (sanitized()) {
        GTEST_SKIP() << "under a sanitizer: 4.5 GiB through the instrumented program takes minutes";
    }
    if (emulated(TILTBACK_PATH)) {
        GTEST_SKIP() << "under emulation: 4.5 GiB through the emulated filter takes minutes";
    }
    if (!have_ffmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    TempDir dir;
    if (fs::space(dir.path).available < static_cast<std::uintmax_t>(6 * gib)) {
        GTEST_SKIP() << "less than 6 GiB free in " << dir.path;
    }
    const std::int64_t frames = (4 * gib + gib / 2) / 2;
    const Bytes mark = music_like(rate / 2);               // a second of mono frames
    const std::int64_t past_4gib = 4 * gib / 2 / rate + 1; // the first whole second past 4 GiB
    const std::int64_t last = frames / rate - 1;           // a whole second that ends before the file
    write_sparse_source(dir / "big.wav", frames, true, mark, {0, past_4gib * rate, last * rate}, rate, 1);
    // The reference: the mark, a second of silence, the mark.
    write_file(dir / "small.wav", riff(joined({chunk("fmt ", format_body(1, 1, rate, 2 * rate, 2, 16)),
                                               chunk("data", joined({mark, Bytes(2 * rate, 0), mark}))})));
    ASSERT_EQ(run_program(TILTBACK_PATH, {"small.wav", "small_out.wav"}, dir.path).status, 0);
    const Bytes first = ffmpeg_frames(dir.path, "small_out.wav", 0, 1000);
    const Bytes after_silence = ffmpeg_frames(dir.path, "small_out.wav", 2, 1000);
    ASSERT_EQ(first.size(), 2000u);
    ASSERT_NE(first, Bytes(2000, 0));

    write_file(dir / "out.wav", {'o', 'l', 'd'});
    RunOptions limited;
    limited.file_size_limit = 4 * gib + gib / 4;
    const RunResult stopped = run_program(TILTBACK_PATH, {"big.wav", "out.wav"}, dir.path, limited);
    EXPECT_EQ(stopped.status, 1);
    EXPECT_EQ(last_line(stopped.output), "can't write output file out.wav.\n");
    EXPECT_EQ(stopped.errors, "tiltback: out.wav: File too large\n");
    EXPECT_EQ(read_file(dir / "out.wav"), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(names_in(dir.path),
              (std::vector<std::string>{"big.wav", "out.wav", "part.raw", "small.wav", "small_out.wav"}));

    const RunResult run = run_program(TILTBACK_PATH, {"big.wav", "out.wav"}, dir.path);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    EXPECT_NE(run.output.find("data size = 4831838208( 2415919104 sample, 50331 second.)\n"), std::string::npos)
        << run.output;
    EXPECT_EQ(fs::file_size(dir / "out.wav"), fs::file_size(dir / "big.wav"));
    EXPECT_EQ(ffprobe_frames(dir.path, "out.wav"), std::to_string(frames) + "\n");
    EXPECT_EQ(ffmpeg_frames(dir.path, "out.wav", 0, 1000), first);
    EXPECT_EQ(ffmpeg_frames(dir.path, "out.wav", past_4gib, 1000), after_silence);
    EXPECT_EQ(ffmpeg_frames(dir.path, "out.wav", last, 1000), after_silence);
    fs::remove(dir / "out.wav");
}

// The same 30001 frames in four small files: plain.wav (canonical, its
// bytes returned), rf64.wav (RF64 with ds64), crashed.wav (the plain file
// with its RIFF and data sizes 0, as a recorder that stopped leaves it) and
// overlong.wav (RF64 whose ds64 declares a terabyte of samples).
Bytes write_small_forms(const TempDir& dir, const Bytes& samples) {
    const Bytes plain = canonical_wave(rate, samples);
    write_file(dir / "plain.wav", plain);
    Bytes rf64 = wave_front(30001, true);
    append_bytes(rf64, samples);
    write_file(dir / "rf64.wav", rf64);
    Bytes crashed = plain;
    std::memset(crashed.data() + 4, 0, 4);
    std::memset(crashed.data() + 40, 0, 4);
    write_file(dir / "crashed.wav", crashed);
    Bytes overlong = wave_front(std::int64_t{1} << 38, true);
    append_bytes(overlong, samples);
    write_file(dir / "overlong.wav", overlong);
    return plain;
}

// The forms of small files: an RF64 source gives plain RIFF with its ds64 as
// JUNK unless --rf64 asks for RF64; a stream from `ffmpeg -rf64 always` and a
// recording cut off before its sizes were written give the file's samples;
// --float from a stream of unknown length gets the real frame count in its
// fact chunk. Each against the same samples in a plain file given by name.
TEST(Sizes, TiltbackFormsOfSmallFiles) {
    if (!have_ffmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    TempDir dir;
    const Bytes samples = music_like(30001);
    const Bytes plain = write_small_forms(dir, samples);
    ASSERT_EQ(run_program(TILTBACK_PATH, {"plain.wav", "plain_out.wav"}, dir.path).status, 0);
    ASSERT_EQ(run_program(TILTBACK_PATH, {"plain.wav", "float_out.wav", "--float"}, dir.path).status, 0);
    const Bytes expected = read_file(dir / "plain_out.wav");
    const Bytes expected_float = read_file(dir / "float_out.wav");
    // The plain destination with a 36-byte chunk after its RIFF header.
    const auto with_room = [&](const char* tag, const Bytes& body) {
        Bytes file(expected.begin(), expected.begin() + 12);
        append_bytes(file, chunk(tag, body));
        file.insert(file.end(), expected.begin() + 12, expected.end());
        const auto riff_size = static_cast<std::uint32_t>(file.size() - 8);
        for (std::size_t i = 0; i < 4; ++i) {
            file[4 + i] = static_cast<unsigned char>(riff_size >> (8 * i));
        }
        return file;
    };
    Bytes ds64_body;
    append_le64(ds64_body, expected.size() + 36 - 8);
    append_le64(ds64_body, samples.size());
    append_le64(ds64_body, 30001);
    append_le32(ds64_body, 0);
    Bytes as_rf64 = with_room("ds64", ds64_body);
    std::memcpy(as_rf64.data(), "RF64", 4);
    for (const std::size_t at : {std::size_t{4}, std::size_t{76}}) {
        std::memset(as_rf64.data() + at, 0xFF, 4);
    }

    struct Case {
        const char* name;
        std::string command;
        Bytes destination;
        const char* errors;
    };
    const std::string tiltback = program_command(TILTBACK_PATH);
    const Case cases[] = {
        {"RF64 source", tiltback + " rf64.wav out.wav", with_room("JUNK", Bytes(28, 0)), ""},
        {"RF64 asked for", tiltback + " plain.wav out.wav --rf64", as_rf64, ""},
        {"RF64 source, RF64 asked for", tiltback + " rf64.wav out.wav --rf64", as_rf64, ""},
        {"ffmpeg -rf64 always to a pipe",
         "ffmpeg -loglevel error -i plain.wav -rf64 always -bitexact -f wav - | " + tiltback + " - out.wav",
         with_room("JUNK", Bytes(28, 0)), ""},
        {"cut off before its sizes", tiltback + " crashed.wav out.wav", expected,
         "tiltback: crashed.wav: warning: the RIFF and data sizes are 0, as a recording cut off before its sizes "
         "were written leaves them; the samples are taken to run to the end of the file\n"},
        {"--float from a stream",
         "ffmpeg -loglevel error -i plain.wav -bitexact -f wav - | " + tiltback + " - out.wav --float", expected_float,
         ""},
        // Under a file size limit, so that a run that took the declared size would stop.
        {"RF64 declaring a terabyte", "ulimit -f 131072; " + tiltback + " overlong.wav out.wav",
         with_room("JUNK", Bytes(28, 0)),
         "tiltback: overlong.wav: warning: the data size in the header passes the end of the file, as an interrupted "
         "recording leaves it; the samples are taken to run to the end of the file\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult run = run_shell(c.command, dir.path);
        ASSERT_EQ(run.status, 0) << run.output << run.errors;
        EXPECT_EQ(run.errors, c.errors);
        const Bytes out = read_file(dir / "out.wav");
        if (std::string(c.name).starts_with("ffmpeg") || std::string(c.name).starts_with("--float")) {
            // ffmpeg's own chunks (LIST) in front of the samples: the samples, the sizes and the frame count.
            EXPECT_EQ(
                Bytes(out.end() - static_cast<std::ptrdiff_t>(samples.size()) * (c.name[0] == '-' ? 2 : 1), out.end()),
                Bytes(c.destination.end() - static_cast<std::ptrdiff_t>(samples.size()) * (c.name[0] == '-' ? 2 : 1),
                      c.destination.end()));
            EXPECT_EQ(le32_at(out, 4), out.size() - 8);
            EXPECT_EQ(std::memcmp(out.data() + 12, "JUNK", 4), 0);
        } else {
            EXPECT_EQ(out, c.destination);
        }
        EXPECT_EQ(ffprobe_frames(dir.path, "out.wav"), "30001\n");
        if (c.name[0] == '-') {
            const std::size_t fact = std::string(out.begin(), out.end()).find("fact");
            ASSERT_NE(fact, std::string::npos);
            EXPECT_EQ(le32_at(out, fact + 8), 30001u);
        }
        if (std::memcmp(out.data(), "RF64", 4) == 0) {
            EXPECT_EQ(le64_at(out, 20), out.size() - 8);
        }
    }
}

// ratemill from a sparse 3 GiB plain RIFF source at 32000 Hz (sizes past
// 2 GiB read as unsigned) to 48000 Hz: a 4.5 GiB RF64 destination whose
// samples ffmpeg reads at the start, past 4 GiB and at the end as those of a
// small file with the same music after the same silence.
TEST(LargeFiles, RatemillPast4GiB) {
    if (sanitized()) {
        GTEST_SKIP() << "under a sanitizer: 4.5 GiB through the instrumented program takes minutes";
    }
    if (emulated(RATEMILL_PATH)) {
        GTEST_SKIP() << "under emulation: 4.5 GiB through the emulated converter takes minutes";
    }
    if (!have_ffmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    TempDir dir;
    if (fs::space(dir.path).available < static_cast<std::uintmax_t>(6 * gib)) {
        GTEST_SKIP() << "less than 6 GiB free in " << dir.path;
    }
    constexpr std::int32_t source_rate = 32000;
    const std::int64_t frames = 3 * gib / 4;
    const Bytes mark = music_like(source_rate);
    const std::int64_t past_4gib = 4 * gib / 4 / rate + 1; // the first whole second past 4 GiB of output
    const std::int64_t last = frames / source_rate - 1;
    write_sparse_source(dir / "big.wav", frames, false, mark, {0, past_4gib * source_rate, last * source_rate},
                        source_rate);
    write_file(dir / "small.wav", canonical_wave(source_rate, joined({mark, Bytes(4 * source_rate, 0), mark})));
    const std::vector<std::string> options = {"s48", "p0", "q", "j0"};
    std::vector<std::string> arguments = {"small.wav", "small_out.wav"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    ASSERT_EQ(run_program(RATEMILL_PATH, arguments, dir.path).status, 0);
    const Bytes small = read_file(dir / "small_out.wav");
    const Bytes first(small.begin() + 44, small.begin() + 44 + 4 * 1000);
    const Bytes after_silence(small.begin() + 44 + 8 * rate, small.begin() + 44 + 8 * rate + 4 * 1000);

    arguments[0] = "big.wav";
    arguments[1] = "out.wav";
    const RunResult run = run_program(RATEMILL_PATH, arguments, dir.path);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    EXPECT_NE(run.output.find("input : 805306368 sample, 25165.824000 second.\n"
                              "output: 1207959552 sample, 25165.824000 second.\n"
                              "Writing file out.wav size = 4831838288\n"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(fs::file_size(dir / "out.wav"), 4831838288u);
    EXPECT_EQ(ffprobe_frames(dir.path, "out.wav"), "1207959552\n");
    EXPECT_EQ(ffmpeg_frames(dir.path, "out.wav", 0, 1000), first);
    EXPECT_EQ(ffmpeg_frames(dir.path, "out.wav", past_4gib, 1000), after_silence);
    EXPECT_EQ(ffmpeg_frames(dir.path, "out.wav", last, 1000), after_silence);
    fs::remove(dir / "out.wav");
}

// A stream of unknown length past 4 GiB into a file (silence behind a front
// of unknown sizes): the room reserved in front becomes ds64 at the end, with
// the real sizes, for both programs (ratemill at the same rate, gain alone).
TEST(LargeFiles, StreamPast4GiBBecomesRF64AtTheEnd) {
    if (sanitized() || emulated(TILTBACK_PATH)) {
        GTEST_SKIP() << "4.4 GB through an instrumented or emulated program takes minutes";
    }
    if (!have_ffmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    TempDir dir;
    if (fs::space(dir.path).available < static_cast<std::uintmax_t>(5 * gib)) {
        GTEST_SKIP() << "less than 5 GiB free in " << dir.path;
    }
    Bytes front = canonical_wave(rate, {});
    for (const std::size_t at : {std::size_t{4}, std::size_t{40}}) {
        std::memset(front.data() + at, 0xFF, 4);
    }
    write_file(dir / "front.wav", front);
    constexpr std::int64_t data = 4400000000;
    for (const char* command : {"tiltback", "ratemill"}) {
        SCOPED_TRACE(command);
        const std::string program = program_command(program_path(command));
        const RunResult run = run_shell("{ cat front.wav; head -c " + std::to_string(data) + " /dev/zero; } | " +
                                            program + " - out.wav" + (command[0] == 'r' ? " s48 q j0" : ""),
                                        dir.path);
        ASSERT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(run.errors, "");
        const std::int64_t file_bytes = 44 + 36 + data;
        ASSERT_EQ(fs::file_size(dir / "out.wav"), static_cast<std::uintmax_t>(file_bytes));
        std::FILE* out = std::fopen((dir / "out.wav").c_str(), "rb");
        ASSERT_NE(out, nullptr);
        Bytes header(80);
        ASSERT_EQ(std::fread(header.data(), 1, header.size(), out), header.size());
        std::fclose(out);
        EXPECT_EQ(std::string(header.begin(), header.begin() + 4), "RF64");
        EXPECT_EQ(std::string(header.begin() + 12, header.begin() + 16), "ds64");
        EXPECT_EQ(le64_at(header, 20), static_cast<std::uint64_t>(file_bytes - 8));
        EXPECT_EQ(le64_at(header, 28), static_cast<std::uint64_t>(data));
        EXPECT_EQ(le64_at(header, 36), static_cast<std::uint64_t>(data / 4));
        EXPECT_EQ(le32_at(header, 76), 0xFFFFFFFFu);
        EXPECT_EQ(ffprobe_frames(dir.path, "out.wav"), std::to_string(data / 4) + "\n");
        fs::remove(dir / "out.wav");
    }
}

// ratemill's forms of small files: an RF64 source gives today's plain
// destination, w64 the same samples in RF64; a stream from `ffmpeg -rf64
// always` and a recording cut off before its sizes were written give the
// file's destination (the stream's with ds64's room in front).
TEST(Sizes, RatemillFormsOfSmallFiles) {
    if (!have_ffmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    TempDir dir;
    const Bytes samples = music_like(30001);
    const Bytes plain = write_small_forms(dir, samples);
    ASSERT_EQ(run_program(RATEMILL_PATH, {"plain.wav", "plain_out.wav", "q"}, dir.path).status, 0);
    const Bytes expected = read_file(dir / "plain_out.wav");
    const std::string ratemill = program_command(RATEMILL_PATH);
    struct Case {
        const char* name;
        std::string command;
        bool rf64;         // the destination is RF64, its samples those of the plain one
        bool reserve;      // the plain destination with ds64's room in front
        const char* error; // the start of standard error
    };
    const Case cases[] = {
        {"RF64 source", ratemill + " rf64.wav out.wav q", false, false, ""},
        {"w64", ratemill + " plain.wav out.wav q w64", true, false, ""},
        {"RF64 source, w64", ratemill + " rf64.wav out.wav w64 q", true, false, ""},
        {"ffmpeg -rf64 always to a pipe",
         "ffmpeg -loglevel error -i plain.wav -rf64 always -bitexact -f wav - | " + ratemill + " - out.wav q", false,
         true, ""},
        {"cut off before its sizes", ratemill + " crashed.wav out.wav q", false, false,
         "ratemill: crashed.wav: warning: the RIFF and data sizes are 0"},
        // Under a file size limit: padding the declared terabyte with silence would fill the disk.
        {"RF64 declaring a terabyte", "ulimit -f 131072; " + ratemill + " overlong.wav out.wav q", false, false,
         "ratemill: overlong.wav: warning: the data size in the header passes the end of the file, as an interrupted "
         "recording leaves it; the samples are taken to run to the end of the file\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult run = run_shell(c.command, dir.path);
        ASSERT_EQ(run.status, 0) << run.output << run.errors;
        EXPECT_TRUE(run.errors.starts_with(c.error)) << run.errors;
        EXPECT_EQ(run.errors.empty(), std::string(c.error).empty()) << run.errors;
        const Bytes out = read_file(dir / "out.wav");
        EXPECT_EQ(ffprobe_frames(dir.path, "out.wav"), ffprobe_frames(dir.path, "plain_out.wav"));
        if (c.rf64) {
            ASSERT_GT(out.size(), 80u);
            EXPECT_EQ(std::memcmp(out.data(), "RF64", 4), 0);
            EXPECT_EQ(le64_at(out, 20), out.size() - 8);
            EXPECT_EQ(le64_at(out, 28), expected.size() - 44);
            EXPECT_EQ(Bytes(out.begin() + 80, out.end()), Bytes(expected.begin() + 44, expected.end()));
        } else {
            EXPECT_EQ(c.reserve ? without_size_reserve(out) : out, expected);
            EXPECT_EQ(std::memcmp(out.data() + 12, "JUNK", 4) == 0, c.reserve);
        }
    }
}

// RF64 in every form of the destination: a 24-bit 5.1 source gives RF64
// with the format's 40-byte extensible fmt, and with m the ds64 RIFF size
// counts the carried chunks on both sides of the samples. ffmpeg reads each
// to the frame count of the plain destination.
TEST(Sizes, RatemillRF64WithAnyFormatAndCarriedChunks) {
    if (!have_ffmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    TempDir dir;
    Bytes format51 = format_body(-2, 6, rate, rate * 18, 18, 24);
    append_bytes(format51, {22,   0,    24,   0,    0x3F, 0,    0,    0,    0x01, 0x00, 0x00, 0x00,
                            0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
    const Bytes samples51 = music_like(3 * 4801); // 4801 frames of 18 bytes
    write_file(dir / "s51.wav", riff(joined({chunk("fmt ", format51), chunk("data", samples51)})));
    write_file(dir / "m.wav",
               riff(joined({chunk("fmt ", format_body(1, 2, rate, 4 * rate, 4, 16)), chunk("LIST", Bytes(14, 'a')),
                            chunk("data", music_like(4801)), chunk("zzzz", Bytes(6, 'z'))})));
    struct Case {
        const char* source;
        const char* options;
        std::uint32_t fmt_bytes;
        std::uint64_t chunk_bytes; // carried chunks' bytes besides ds64, fmt and data
    };
    const Case cases[] = {{"s51.wav", "", 40, 0}, {"m.wav", "m", 16, 8 + 14 + 8 + 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const std::string options = std::string(" q ") + c.options;
        ASSERT_EQ(run_shell(program_command(RATEMILL_PATH) + " " + c.source + " plain.wav" + options, dir.path).status,
                  0);
        const RunResult run =
            run_shell(program_command(RATEMILL_PATH) + " " + c.source + " out.wav w64" + options, dir.path);
        ASSERT_EQ(run.status, 0) << run.output << run.errors;
        const Bytes out = read_file(dir / "out.wav");
        const Bytes plain = read_file(dir / "plain.wav");
        ASSERT_GT(out.size(), 80u);
        EXPECT_EQ(std::memcmp(out.data(), "RF64", 4), 0);
        EXPECT_EQ(std::memcmp(out.data() + 12, "ds64", 4), 0);
        EXPECT_EQ(le64_at(out, 20), out.size() - 8);
        EXPECT_EQ(out.size(), plain.size() + 36); // ds64's chunk, nothing else changed in size
        EXPECT_EQ(std::memcmp(out.data() + 48, "fmt ", 4), 0);
        EXPECT_EQ(le32_at(out, 52), c.fmt_bytes);
        const std::uint64_t data_bytes = le64_at(out, 28);
        EXPECT_EQ(out.size(), 48 + 8 + c.fmt_bytes + 8 + data_bytes + (data_bytes & 1) + c.chunk_bytes);
        EXPECT_EQ(ffprobe_frames(dir.path, "out.wav"), ffprobe_frames(dir.path, "plain.wav"));
    }
}

} // namespace
