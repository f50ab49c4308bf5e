// RF64 with a real peer: ffmpeg reads a sparse RF64 file past 4 GiB that the
// writer's header opens, and the reader takes what ffmpeg writes as RF64, to
// a file and through a pipe, and a recording of it cut off before its sizes.
#include <cstdio>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_support.h"
#include "wave_reader.h"
#include "wave_writer.h"

namespace {

constexpr std::int32_t rate = 48000;

// The pattern at frame f of the large file: a ramp that differs per frame
// and per channel, so that a shifted or swapped read shows.
std::int16_t pattern(std::int64_t frame, int channel) {
    return static_cast<std::int16_t>((frame * 7 + channel * 12345) % 60000 - 30000);
}

Bytes pattern_bytes(std::int64_t first_frame, std::int64_t frames) {
    Bytes bytes;
    for (std::int64_t f = first_frame; f < first_frame + frames; ++f) {
        for (int ch = 0; ch < 2; ++ch) {
            append_le16(bytes, static_cast<std::uint16_t>(pattern(f, ch)));
        }
    }
    return bytes;
}

TEST(Rf64Peers, FfmpegReadsASparseRf64FilePast4GiB) {
    if (!have_tool("ffmpeg") || !have_tool("ffprobe")) {
        GTEST_SKIP() << "ffmpeg or ffprobe is not installed";
    }
    TempDir dir;
    const auto path = dir / "large.wav";
    const std::int64_t frames = std::int64_t{25166} * rate; // 4.5 GiB of 16-bit stereo
    const WaveHeader header = make_large_wave_header(stereo16_format, rate, frames, LargeSizes::plain);
    ASSERT_EQ(read_le32(header.bytes), make_tag("RF64"));
    write_file(path, Bytes(header.bytes, header.bytes + header.size));
    ASSERT_EQ(truncate(path.c_str(), wave_file_bytes(header, frames)), 0);

    // Patterns of 480 frames (10 ms) at a few places, silence between them.
    const std::int64_t places[] = {0, std::int64_t{12500} * rate, frames - 480};
    {
        std::FILE* file = std::fopen(path.c_str(), "r+b");
        for (const std::int64_t at : places) {
            const Bytes bytes = pattern_bytes(at, 480);
            ASSERT_EQ(fseeko(file, header.size + at * 4, SEEK_SET), 0);
            ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
        }
        std::fclose(file);
    }

    const RunResult probe =
        run_shell("ffprobe -v error -show_entries stream=duration_ts,duration -of default=nw=1 large.wav", dir.path);
    ASSERT_EQ(probe.status, 0) << probe.errors;
    EXPECT_NE(probe.output.find("duration_ts=" + std::to_string(frames) + "\n"), std::string::npos) << probe.output;
    EXPECT_NE(probe.output.find("duration=25166.000000\n"), std::string::npos) << probe.output;

    if (have_tool("sox")) {
        const RunResult sox = run_shell("sox --i -s large.wav", dir.path);
        EXPECT_EQ(sox.output, std::to_string(frames) + "\n") << sox.errors;
    }

    for (const std::int64_t at : places) {
        SCOPED_TRACE("frame " + std::to_string(at));
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.2f", static_cast<double>(at) / rate);
        const RunResult read = run_shell(std::string("ffmpeg -nostdin -v error -ss ") + seconds +
                                             " -i large.wav -t 0.01 -c:a pcm_s16le -f s16le -y back.raw",
                                         dir.path);
        ASSERT_EQ(read.status, 0) << read.errors;
        EXPECT_EQ(read_file(dir / "back.raw"), pattern_bytes(at, 480));
    }
}

/// Reads `source` with the reader of any size, then the samples that follow:
/// the frames it states, or every byte to the end for a length not known.
struct ReadBack {
    RunStatus status = RunStatus::failed;
    WaveInput input{};
    Bytes samples;
};

ReadBack read_back(std::FILE* source) {
    ReadBack r;
    WaveReader reader{source, WaveReadMode::skip, {}};
    reader.formats = AcceptedFormats::supported;
    reader.sizes = SourceSizes::any;
    ::testing::internal::CaptureStdout();
    r.status = read_wave_input(reader, "type: %d, ", r.input);
    ::testing::internal::GetCapturedStdout();
    if (r.status != RunStatus::ok) {
        return r;
    }
    const std::int64_t limit = r.input.data_bytes_64; // for a length not known, past any stream's end
    for (int c = std::fgetc(source); c != EOF && static_cast<std::int64_t>(r.samples.size()) < limit;
         c = std::fgetc(source)) {
        r.samples.push_back(static_cast<unsigned char>(c));
    }
    return r;
}

constexpr const char* ffmpeg_sine =
    "ffmpeg -nostdin -v error -f lavfi -i sine=f=440:d=0.5:r=48000 -ac 2 -c:a pcm_s16le";

TEST(Rf64Peers, ReaderTakesWhatFfmpegWritesAsRf64) {
    if (!have_tool("ffmpeg")) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    TempDir dir;
    ASSERT_EQ(run_shell(std::string(ffmpeg_sine) + " -rf64 always made.wav", dir.path).status, 0);
    ASSERT_EQ(run_shell("ffmpeg -nostdin -v error -i made.wav -c:a pcm_s16le -f s16le made.raw", dir.path).status, 0);
    const Bytes raw = read_file(dir / "made.raw");
    ASSERT_EQ(raw.size(), 24000u * 4);

    {
        SCOPED_TRACE("a file");
        std::FILE* source = std::fopen((dir / "made.wav").c_str(), "rb");
        const ReadBack r = read_back(source);
        std::fclose(source);
        ASSERT_EQ(r.status, RunStatus::ok);
        EXPECT_EQ(r.input.form, WaveForm::rf64);
        EXPECT_TRUE(r.input.length_known);
        EXPECT_EQ(r.input.frame_count_64, 24000);
        EXPECT_EQ(r.input.ds64_sample_count, 24000);
        EXPECT_EQ(r.samples, raw);
    }
    {
        SCOPED_TRACE("a pipe: ds64's sizes 0, read to the stream's end");
        std::FILE* source =
            popen((std::string("cd ") + dir.path.string() + " && " + ffmpeg_sine + " -rf64 always -f wav - 2>/dev/null")
                      .c_str(),
                  "r");
        const ReadBack r = read_back(source);
        pclose(source);
        ASSERT_EQ(r.status, RunStatus::ok);
        EXPECT_EQ(r.input.form, WaveForm::rf64);
        EXPECT_FALSE(r.input.length_known);
        EXPECT_FALSE(r.input.sizes_assumed);
        EXPECT_EQ(r.samples, raw);
    }
    {
        SCOPED_TRACE("a plain recording cut off before its sizes");
        ASSERT_EQ(run_shell(std::string(ffmpeg_sine) + " -bitexact plain.wav", dir.path).status, 0);
        Bytes file = read_file(dir / "plain.wav");
        ASSERT_EQ(le32_at(file, 36), make_tag("data"));
        for (const std::size_t at : {std::size_t{4}, std::size_t{40}}) {
            file[at] = file[at + 1] = file[at + 2] = file[at + 3] = 0;
        }
        write_file(dir / "cut.wav", file);
        std::FILE* source = std::fopen((dir / "cut.wav").c_str(), "rb");
        const ReadBack r = read_back(source);
        std::fclose(source);
        ASSERT_EQ(r.status, RunStatus::ok);
        EXPECT_TRUE(r.input.sizes_assumed);
        EXPECT_NE(size_assumption(r.input), nullptr);
        EXPECT_EQ(r.samples, raw);
    }
}

} // namespace
