// The container module on small files built in the test.
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_support.h"
#include "wave_reader.h"
#include "wave_writer.h"

namespace {

// Builds small WAVE files in memory, runs the reader, header writer, trailing copy and output
// checks on temporary streams, and compares return status, printed text, stream position and
// bytes. The reader is driven by a table that runs once per read mode, so skipping and copying
// must give the same results from the same files. The writer tests rebuild the expected header
// with the same chunk helpers, and the trailing copy starts where the reader and the sample loop
// would have stopped, right after the samples. Standard output is captured around the calls under
// test, since messages are part of what is checked.
constexpr const char* label = "Wav format : type:%d, ";

// The tail starts with the type number, because it stands where the %d of label is filled in: "1,
// 2 ch, ..." gives "Wav format : type:1, 2 ch, ...".
std::string format_line(const char* tail) {
    return std::string("Wav format : type:") + tail;
}
const std::string pcm44100_line = format_line("1, 2 ch, 44100 S/sec, 176400 byte/sec, 4 byte/sample, 16 bps\n");
// The format tag is held as a signed 16-bit number, so 0xFFFE prints as -2.
const std::string extensible_line = format_line("-2, 2 ch, 44100 S/sec, 176400 byte/sec, 4 byte/sample, 16 bps\n");

// Joins the chunks in the given order behind the 12-byte RIFF/WAVE header. The body of the first
// chunk therefore starts at byte 20, and a 16-byte fmt chunk followed directly by data puts the
// samples at 12 + 24 + 8 = 44.
Bytes with_chunks(std::initializer_list<Bytes> chunks) {
    Bytes all;
    for (const Bytes& c : chunks) {
        append_bytes(all, c);
    }
    return riff(all);
}

// The 40-byte extensible format body: the 16 bytes with tag 0xFFFE, then the
// extension size, valid bits, a channel mask and the subformat GUID (PCM
// unless a byte of it is flipped).
Bytes extensible_format(std::uint16_t extension_size, std::uint16_t valid_bits, int flipped_guid_byte = -1) {
    Bytes body = format_body(-2, 2, 44100, 176400, 4, 16);
    // The size is written as given and need not match the bytes that follow, so a case can declare
    // 21 while 22 are present.
    append_le16(body, extension_size);
    append_le16(body, valid_bits);
    append_le32(body, 3); // front left and right; not looked at
    Bytes guid = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    if (flipped_guid_byte >= 0) {
        // XOR with a nonzero mask changes the byte whatever it holds. Valid indexes are 0 to 15,
        // which are bytes 24 to 39 of the body; the default of -1 leaves the GUID whole.
        guid[static_cast<std::size_t>(flipped_guid_byte)] ^= 0x40;
    }
    append_bytes(body, guid);
    return body;
}

// One input file and what reading it must give. On failure the three numbers at 0 are fillers that
// the test does not compare, but status, output and copied still count.
struct ReadCase {
    const char* name;
    Bytes file;
    RunStatus status;
    // The whole of standard output, not a part of it: a file refused after its format was read
    // expects the format line followed by the error line.
    std::string output;
    std::int32_t data_start; // checked when status is ok
    std::int32_t data_bytes;
    // Whole 4-byte frames in data_bytes, rounded down: 10 bytes give 2 frames, and 0x7FFFFFFF
    // bytes give 0x1FFFFFFF.
    std::int32_t frame_count;
    // On a refusal this shows how far the reader got. 36 is 12 + 8 + 16, stopped after the basic
    // format body; 60 is 24 more, stopped after the extension; 44 is stopped after the data
    // chunk's header.
    long copied; // bytes the copy-through destination holds; -1: all bytes the reader consumed
};

// The rows go from accepted layouts to refused ones, with some accepted edge values among the
// latter. Two truncated headers differ on purpose: a source cut inside the RIFF size has its 7
// bytes copied, while one cut inside the form type copies 8 of its 10, without the partial tag.
// The byte rate row relies on wrapping: 0x40000001 * 4 is 0x100000004, whose low 32 bits are 4,
// the declared byte rate.
std::vector<ReadCase> read_cases() {
    // Ten 4-byte frames, so 40 data bytes.
    const Bytes ten_frames = constant_frames(10, 1, -1);
    // The data chunk declares size 0 but is followed by 40 bytes, and the RIFF size counts them.
    // The reader must take the size from the RIFF: it ends at byte 84, the samples start at 44,
    // and 84 - 44 gives 40.
    Bytes data_zero_size = riff([&] {
        Bytes c = chunk("fmt ", pcm_format(44100));
        append_bytes(c, chunk("data", ten_frames, 0));
        return c;
    }());
    Bytes short_riff = with_chunks({chunk("fmt ", pcm_format(44100)), chunk("data", {}, 0)});
    // RIFF size too small for the data chunk that a zero size field stretches to its end.
    short_riff[4] = 20;
    // The size field is little-endian in bytes 4 to 7, so clearing the upper three leaves 20. The
    // RIFF then ends at 8 + 20 = 28, which is 16 bytes before the samples at 44, and the stretched
    // data size would be negative.
    short_riff[5] = short_riff[6] = short_riff[7] = 0;

    // clang-format off
    return {
        {"canonical header", canonical_wave(44100, ten_frames), RunStatus::ok, pcm44100_line, 44, 40, 10, 44},
        {"LIST chunk between fmt and data",
         with_chunks({chunk("fmt ", pcm_format(44100)), chunk("LIST", Bytes(26, 'x')), chunk("data", ten_frames)}),
         RunStatus::ok, pcm44100_line, 78, 40, 10, 78},
        {"40000-byte chunk before fmt",
         with_chunks({chunk("JUNK", Bytes(40000, 7)), chunk("fmt ", pcm_format(44100)), chunk("data", ten_frames)}),
         RunStatus::ok, pcm44100_line, 40052, 40, 10, 40052},
        {"data size 0 runs to the end of the RIFF", data_zero_size, RunStatus::ok, pcm44100_line, 44, 40, 10, 44},
        {"10 data bytes make 2 frames",
         with_chunks({chunk("fmt ", pcm_format(44100)), chunk("data", Bytes(10, 0))}), RunStatus::ok,
         pcm44100_line, 44, 10, 2, 44},
        {"18-byte fmt chunk: its last 2 bytes are passed over",
         with_chunks({chunk("fmt ", [] { Bytes b = pcm_format(44100); append_le16(b, 0); return b; }()),
                      chunk("data", ten_frames)}),
         RunStatus::ok, pcm44100_line, 46, 40, 10, 46},
        {"17-byte fmt chunk with its pad byte",
         with_chunks({chunk("fmt ", [] { Bytes b = pcm_format(44100); b.push_back(9); b.push_back(0); return b; }(), 17),
                      chunk("data", ten_frames)}),
         RunStatus::ok, pcm44100_line, 46, 40, 10, 46},
        {"odd chunk followed by its pad byte",
         with_chunks({chunk("fmt ", pcm_format(44100)), chunk("note", Bytes{1, 2, 3, 0}, 3), chunk("data", ten_frames)}),
         RunStatus::ok, pcm44100_line, 56, 40, 10, 56},
        {"chunk size 0xFFFFFFFF counts as no body",
         with_chunks({chunk("fmt ", pcm_format(44100)), chunk("bad!", {}, 0xFFFFFFFFu), chunk("data", ten_frames)}),
         RunStatus::ok, pcm44100_line, 52, 40, 10, 52},
        {"96000 Hz passes the format checks", canonical_wave(96000, ten_frames), RunStatus::ok,
         format_line("1, 2 ch, 96000 S/sec, 384000 byte/sec, 4 byte/sample, 16 bps\n"), 44, 40, 10, 44},
        {"rate 0 with byte rate 0 passes the format checks",
         with_chunks({chunk("fmt ", format_body(1, 2, 0, 0, 4, 16)), chunk("data", ten_frames)}), RunStatus::ok,
         format_line("1, 2 ch, 0 S/sec, 0 byte/sec, 4 byte/sample, 16 bps\n"), 44, 40, 10, 44},

        {"empty source", {}, RunStatus::failed, "tag 00000000 is not RIFF.\n", 0, 0, 0, 0},
        {"source shorter than a chunk header", Bytes{'R', 'I', 'F'}, RunStatus::failed,
         "tag 00464952 is not RIFF.\n", 0, 0, 0, 0},
        {"RIFX", [] { Bytes b = canonical_wave(44100, {}); b[3] = 'X'; return b; }(), RunStatus::failed,
         "tag 58464952 is not RIFF.\n", 0, 0, 0, 0},
        {"source ends inside the RIFF size: only the bytes read are copied", Bytes{'R', 'I', 'F', 'F', 'R', 'I', 'W'},
         RunStatus::failed, "tag 00000000 is not RIFF.\n", 0, 0, 0, 7},
        {"source ends inside the form type", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A'},
         RunStatus::failed, "tag 00004157 is not RIFF.\n", 0, 0, 0, 8},
        {"form type not WAVE", [] { Bytes b = canonical_wave(44100, {}); b[11] = 'X'; return b; }(),
         RunStatus::failed, "tag 58564157 is not RIFF.\n", 0, 0, 0, 8},
        {"format tag 0xFFFE prints as -2",
         with_chunks({chunk("fmt ", format_body(-2, 2, 44100, 176400, 4, 16)), chunk("data", ten_frames)}),
         RunStatus::failed, format_line("-2, 2 ch, 44100 S/sec, 176400 byte/sec, 4 byte/sample, 16 bps\n") +
                                   "not PCM format coding.\n", 0, 0, 0, 36},
        {"16-bit mono", with_chunks({chunk("fmt ", format_body(1, 1, 44100, 88200, 2, 16))}), RunStatus::failed,
         format_line("1, 1 ch, 44100 S/sec, 88200 byte/sec, 2 byte/sample, 16 bps\n") + "not STEREO file.\n", 0, 0,
         0, 36},
        {"8-bit stereo fails before the block-align check",
         with_chunks({chunk("fmt ", format_body(1, 2, 44100, 88200, 2, 8))}), RunStatus::failed,
         format_line("1, 2 ch, 44100 S/sec, 88200 byte/sec, 2 byte/sample, 8 bps\n") + "not 16bit STEREO file.\n",
         0, 0, 0, 36},
        {"16-bit with 3 channels, block align 6 and a consistent byte rate",
         with_chunks({chunk("fmt ", format_body(1, 3, 44100, 264600, 6, 16))}), RunStatus::failed,
         format_line("1, 3 ch, 44100 S/sec, 264600 byte/sec, 6 byte/sample, 16 bps\n") + "not STEREO file.\n", 0, 0,
         0, 36},
        {"block align 2 for 16-bit stereo",
         with_chunks({chunk("fmt ", format_body(1, 2, 44100, 88200, 2, 16))}), RunStatus::failed,
         format_line("1, 2 ch, 44100 S/sec, 88200 byte/sec, 2 byte/sample, 16 bps\n") +
             "unknown sample data format.\n", 0, 0, 0, 36},
        {"byte rate 176401 at 44100 Hz",
         with_chunks({chunk("fmt ", format_body(1, 2, 44100, 176401, 4, 16))}), RunStatus::failed,
         format_line("1, 2 ch, 44100 S/sec, 176401 byte/sec, 4 byte/sample, 16 bps\n") +
             "unknown sample data format.\n", 0, 0, 0, 36},
        {"byte rate check wraps as a 32-bit product",
         with_chunks({chunk("fmt ", format_body(1, 2, 0x40000001, 4, 4, 16)), chunk("data", ten_frames)}),
         RunStatus::ok, format_line("1, 2 ch, 1073741825 S/sec, 4 byte/sec, 4 byte/sample, 16 bps\n"), 44, 40, 10,
         44},
        {"file ends inside the fmt body: missing bytes count as zero",
         riff(Bytes{'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0}, 100), RunStatus::failed,
         format_line("1, 2 ch, 0 S/sec, 0 byte/sec, 0 byte/sample, 0 bps\n") + "not 16bit STEREO file.\n", 0, 0, 0,
         -1},
        {"no fmt chunk", with_chunks({chunk("data", ten_frames)}), RunStatus::failed, "fmt chunk not found.\n", 0,
         0, 0, -1},
        {"no data chunk", with_chunks({chunk("fmt ", pcm_format(44100)), chunk("LIST", Bytes(4, 0))}),
         RunStatus::failed, pcm44100_line + "data chunk not found.\n", 0, 0, 0, -1},
        {"file ends right after a chunk header of size 0",
         with_chunks({chunk("fmt ", pcm_format(44100)), chunk("LIST", {})}), RunStatus::failed,
         pcm44100_line + "data chunk not found.\n", 0, 0, 0, -1},
        {"file ends inside a chunk body",
         riff(Bytes{'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0,
                    'J', 'U', 'N', 'K', 100, 0, 0, 0, 1, 2, 3}),
         RunStatus::failed, pcm44100_line + "data chunk not found.\n", 0, 0, 0, -1},
        {"data size 2^31 is out of range",
         with_chunks({chunk("fmt ", pcm_format(44100)), chunk("data", ten_frames, 0x80000000u)}),
         RunStatus::failed, pcm44100_line + "data chunk size out of range.\n", 0, 0, 0, 44},
        {"data size 0 with a RIFF size that ends before the samples", short_riff, RunStatus::failed,
         pcm44100_line + "data chunk size out of range.\n", 0, 0, 0, 44},
        {"data size 2^31 - 1 is taken as read",
         with_chunks({chunk("fmt ", pcm_format(44100)), chunk("data", ten_frames, 0x7FFFFFFFu)}), RunStatus::ok,
         pcm44100_line, 44, 0x7FFFFFFF, 0x1FFFFFFF, 44},
        {"extensible PCM", with_chunks({chunk("fmt ", extensible_format(22, 16)), chunk("data", ten_frames)}),
         RunStatus::ok, extensible_line, 68, 40, 10, 68},
        {"extensible PCM with a longer extension and a mask of its own",
         with_chunks({chunk("fmt ", [] { Bytes b = extensible_format(24, 16); b[20] = 0x3F; b.push_back(7); b.push_back(7); return b; }()),
                      chunk("data", ten_frames)}),
         RunStatus::ok, extensible_line, 70, 40, 10, 70},
        {"extensible in a 39-byte chunk",
         with_chunks({chunk("fmt ", [] { Bytes b = extensible_format(22, 16); b.pop_back(); return b; }()),
                      chunk("data", ten_frames)}),
         RunStatus::failed, extensible_line + "not PCM format coding.\n", 0, 0, 0, 36},
        {"extensible with an extension size of 21",
         with_chunks({chunk("fmt ", extensible_format(21, 16)), chunk("data", ten_frames)}), RunStatus::failed,
         extensible_line + "not PCM format coding.\n", 0, 0, 0, 60},
        {"extensible with 24 valid bits",
         with_chunks({chunk("fmt ", extensible_format(22, 24)), chunk("data", ten_frames)}), RunStatus::failed,
         extensible_line + "not PCM format coding.\n", 0, 0, 0, 60},
        {"extensible with valid bits 0x8010", with_chunks({chunk("fmt ", extensible_format(22, 0x8010)), chunk("data", ten_frames)}),
         RunStatus::failed, extensible_line + "not PCM format coding.\n", 0, 0, 0, 60},
        {"extensible, first GUID byte wrong",
         with_chunks({chunk("fmt ", extensible_format(22, 16, 0)), chunk("data", ten_frames)}), RunStatus::failed,
         extensible_line + "not PCM format coding.\n", 0, 0, 0, 60},
        {"extensible, last GUID byte wrong",
         with_chunks({chunk("fmt ", extensible_format(22, 16, 15)), chunk("data", ten_frames)}), RunStatus::failed,
         extensible_line + "not PCM format coding.\n", 0, 0, 0, 60},
        {"source ends inside the extension",
         [] { const Bytes whole = riff(chunk("fmt ", extensible_format(22, 16))); return Bytes(whole.begin(), whole.end() - 10); }(),
         RunStatus::failed, extensible_line + "not PCM format coding.\n", 0, 0, 0, -1},
        {"extensible mono is PCM but not stereo",
         with_chunks({chunk("fmt ", [] { Bytes b = extensible_format(22, 16); b[2] = 1; return b; }()), chunk("data", ten_frames)}),
         RunStatus::failed, format_line("-2, 1 ch, 44100 S/sec, 176400 byte/sec, 4 byte/sample, 16 bps\n") + "not STEREO file.\n",
         0, 0, 0, 60},
    };
    // clang-format on
}

// The parameter is the read mode, so one test body serves both modes.
class WaveRead : public ::testing::TestWithParam<WaveReadMode> {};

TEST_P(WaveRead, CasesTable) {
    const WaveReadMode mode = GetParam();
    for (const ReadCase& c : read_cases()) {
        // Names the row in a failure message; the loop goes on after a failed EXPECT, so several
        // rows can report in one run.
        SCOPED_TRACE(c.name);
        std::FILE* source = stream_of(c.file);
        std::FILE* copy = std::tmpfile();
        // The destination is handed over in skip mode too, so that the test can check that nothing
        // was written to it.
        WaveReader reader{source, mode, {copy, "copy.wav"}};
        WaveInput input{};
        ::testing::internal::CaptureStdout();
        const RunStatus status = read_wave_input(reader, label, input);
        // Ends the capture before the checks below, so their failure messages reach the real
        // output instead of the captured text.
        const std::string output = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(output, c.output);
        // Taken before the streams are closed; it is compared for accepted files, where the reader
        // must stop at the first sample byte in either mode.
        const long consumed = std::ftell(source);
        if (c.status == RunStatus::ok) {
            EXPECT_EQ(input.data_start, c.data_start);
            EXPECT_EQ(input.data_bytes, c.data_bytes);
            EXPECT_EQ(input.frame_count, c.frame_count);
            EXPECT_EQ(consumed, c.data_start);
        }
        const Bytes copied = contents_of(copy);
        if (mode == WaveReadMode::skip) {
            EXPECT_TRUE(copied.empty());
        } else {
            const long expected = c.copied < 0 ? static_cast<long>(c.file.size()) : c.copied;
            // Fatal, because the comparison below walks c.file for as many bytes as were copied,
            // and a copy longer than the file would run past its end.
            ASSERT_EQ(static_cast<long>(copied.size()), expected);
            // The copy must be an unchanged prefix of the source, also when the file is refused
            // partway.
            EXPECT_TRUE(std::equal(copied.begin(), copied.end(), c.file.begin()));
        }
        std::fclose(source);
        std::fclose(copy);
    }
}

// The prefix makes the suite BothModes/WaveRead, which keeps it apart from the plain WaveRead
// suite below. The lambda turns the mode into the last part of the test name, in place of a bare
// index.
INSTANTIATE_TEST_SUITE_P(BothModes, WaveRead, ::testing::Values(WaveReadMode::skip, WaveReadMode::copy_through),
                         [](const ::testing::TestParamInfo<WaveReadMode>& param_info) {
                             return param_info.param == WaveReadMode::skip ? std::string("skip")
                                                                           : std::string("copy_through");
                         });

// The reader prints the caller's label as it stands and goes on with the rest of the format on the
// same line, so a caller with other wording gets its own text.
TEST(WaveRead, TiltbackLabelContinuesAnOpenLine) {
    // A file without samples is accepted: the data size of 0 is stretched to the end of the RIFF,
    // 8 + 36 - 44, which is again 0.
    std::FILE* source = stream_of(canonical_wave(48000, {}));
    // Skip mode is run here with no copy destination at all.
    WaveReader reader{source, WaveReadMode::skip, {}};
    WaveInput input{};
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(read_wave_input(reader, "type: %d, ", input), RunStatus::ok);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "type: 1, 2 ch, 48000 S/sec, 192000 byte/sec, 4 byte/sample, 16 bps\n");
    // The RIFF size field as stored, which leaves out the first 8 bytes: 44 - 8.
    EXPECT_EQ(input.riff_size, 36);
    EXPECT_EQ(input.format.sample_rate, 48000);
    std::fclose(source);
}

// Checks that the header is exactly 44 bytes and that the printed size is that of the finished
// file, 44 + 4 * frames, although no samples have been written yet: 7 frames give 72.
TEST(WaveHeader, CanonicalLayoutAndSizeLine) {
    struct Case {
        std::int32_t output_rate;
        std::int32_t frames;
        const char* line;
    };
    // Its rate of 32000 differs from the output rates below, so a header that took its rate or
    // byte rate from the source would not match.
    const WaveFormat source_format{1, 2, 32000, 128000, 4, 16};
    for (const Case& c :
         {Case{44100, 1000, "Writing file out.wav size = 4044\n"}, Case{44100, 0, "Writing file out.wav size = 44\n"},
          Case{48000, 7, "Writing file out.wav size = 72\n"}}) {
        SCOPED_TRACE(c.frames);
        std::FILE* stream = std::tmpfile();
        ::testing::internal::CaptureStdout();
        EXPECT_TRUE(write_wave_header({stream, "out.wav"}, source_format, c.output_rate, c.frames));
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.line);
        const Bytes header = contents_of(stream);
        // The size is passed explicitly because the samples it counts are not in the buffer: for
        // 1000 frames it is 4036, while the header alone would give 36.
        Bytes expected = riff(chunk("fmt ", pcm_format(c.output_rate)), static_cast<std::uint32_t>(4 * c.frames + 36));
        // An empty body with a declared size: the header of a data chunk whose samples come later.
        append_bytes(expected, chunk("data", {}, static_cast<std::uint32_t>(4 * c.frames)));
        EXPECT_EQ(header, expected);
        std::fclose(stream);
    }
}

// The copy stops at the end of the RIFF or of the source, whichever comes first, and a source that
// ends early is still a success.
TEST(TrailingCopy, CopiesToTheEndOfTheRiff) {
    struct Case {
        const char* name;
        Bytes trailing;          // bytes after the samples
        std::int64_t riff_extra; // RIFF size beyond (or short of) the real length
        std::size_t copied;      // bytes expected in the destination
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"nothing after the samples", {}, 0, 0},
        {"LIST chunk of 100 bytes", chunk("LIST", Bytes(100, 3)), 0, 108},
        {"50000 trailing bytes", Bytes(50000, 5), 0, 50000},
        {"RIFF declares 1000 bytes more than the file", Bytes(20, 1), 1000, 20},
        {"bytes past the end of the RIFF stay behind", Bytes(30, 2), -10, 20},
        {"RIFF ends before the position", Bytes(30, 2), -100, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 44 header bytes and 4 frames of 4 bytes put the end of the samples at byte 60, the
        // position used below.
        Bytes file = canonical_wave(44100, constant_frames(4, 1, 2));
        append_bytes(file, c.trailing);
        // The size is worked out here and passed as an argument, so the size field inside the file
        // does not have to follow the appended bytes. With 30 trailing bytes and -10 the file has
        // 90 bytes, the size is 72, the RIFF ends at 80, and 80 - 60 leaves 20 to copy. With -100
        // the size is -18, the end lies before the position, and nothing is copied.
        const auto riff_size = static_cast<std::int32_t>(static_cast<std::int64_t>(file.size()) - 8 + c.riff_extra);
        std::FILE* source = stream_of(file);
        // The stream has to stand at the position given to copy_trailing_bytes, here the first
        // byte after the samples.
        std::fseek(source, 60, SEEK_SET);
        std::FILE* destination = std::tmpfile();
        EXPECT_TRUE(copy_trailing_bytes(source, {destination, "out.wav"}, riff_size, 60));
        const Bytes copied = contents_of(destination);
        // Fatal, so that the comparison below does not run past the end of the file's bytes when
        // too many were copied.
        ASSERT_EQ(copied.size(), c.copied);
        EXPECT_TRUE(std::equal(copied.begin(), copied.end(), file.begin() + 60));
        std::fclose(source);
        std::fclose(destination);
    }
}

TEST(WriteChecks, FullDiskIsReportedOnce) {
    // A Linux device that accepts being opened but fails writes with "no space left", which gives
    // a full disk without filling one.
    std::FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    const OutputFile file{full, "full.wav"};
    // Far more than a usual stream buffer holds, so the write reaches the device, and fails,
    // within the call itself.
    const Bytes big(100000, 1);
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(write_output(file, big.data(), big.size()));
    // Comparing the whole captured text also shows that the message is printed once.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "can't write output file full.wav.\n");
    // A plain fclose, as the failure has already been reported and checked.
    std::fclose(full);

    // A small write sits in the stream's buffer; the failure shows at the close.
    full = std::fopen("/dev/full", "wb");
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(write_output({full, "full.wav"}, big.data(), 10));
    // Closing flushes the 10 buffered bytes, which is when the device refuses them. A caller that
    // checked its writes alone would take the file for complete, so the result of the close has to
    // be checked too.
    EXPECT_FALSE(close_output({full, "full.wav"}));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "can't write output file full.wav.\n");
}

} // namespace
