// The reader's checks of every supported format, on format chunks built in
// the test: the settled record of each accepted format, and the line and
// reason of each refusal.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reasons.h"
#include "test_support.h"
#include "wave_reader.h"

namespace {

// The prefix handed to read_wave_input, whose %d takes the format tag. format_line spells out the
// same opening words, so the two strings have to change together or the output comparisons fail.
constexpr const char* label = "Wav format : type:%d, ";

const Bytes pcm_guid = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// Differs from pcm_guid in its first byte alone: 3 instead of 1, the same numbers the plain
// headers carry as their format tags.
const Bytes float_guid = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                          0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// The leading 7 is what the refusal of "extensible mu-law" has to report as sub-format 7.
const Bytes mulaw_guid = {0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                          0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// Equal to pcm_guid but for the last byte. The row that uses it expects a refusal, so a reader
// that looked at the leading 1 alone would fail here.
const Bytes odd_guid = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x72};

// One expected reason holds this rate in figures (48000 Hz times 6 bytes is 288000), so a new rate
// means a new text there.
constexpr std::int32_t rate = 48000;

/// A plain format body (16 bytes) with a consistent block align and byte rate
/// unless `block_align` is given.
Bytes plain(std::int16_t tag, std::int16_t channels, std::int16_t bits, int block_align = -1) {
    // Any negative value asks for the computed align, so an explicit 0 is kept as 0. For 2
    // channels of 24 bits the result is 2 * 3 = 6. The division drops a remainder: 12-bit samples
    // count as 1 byte, which is why the 12-bit row under tag 1 passes 4 itself.
    const int align = block_align >= 0 ? block_align : channels * (bits / 8);
    // The byte rate follows the align in use, also an overridden one. A row with a wrong block
    // align therefore has a byte rate that agrees with it, and the align is the one thing left to
    // refuse.
    return format_body(tag, channels, rate, align * rate, static_cast<std::int16_t>(align), bits);
}

/// The 40-byte extensible body.
Bytes extensible(std::int16_t channels, std::int16_t container, std::uint16_t valid, std::uint32_t mask,
                 const Bytes& guid, std::uint16_t extension_size = 22) {
    // As an unsigned 16-bit number -2 is 0xFFFE, the extensible tag, which is how the settled
    // records show it. The sizes add up to 16 + 2 + 2 + 4 + 16 = 40 bytes.
    Bytes body = plain(-2, channels, container);
    // The declared size is written as given while the 22 bytes after it stay the same. With 10 the
    // body is still 40 bytes long, so the refusal must come from this field and not from the
    // chunk's length.
    append_le16(body, extension_size);
    append_le16(body, valid);
    append_le32(body, mask);
    append_bytes(body, guid);
    return body;
}

/// A whole file: the format chunk, optionally a fact chunk, and `data_bytes` of samples.
Bytes file_with(const Bytes& fmt, std::size_t data_bytes = 48, bool fact = false) {
    // The format chunk has to come first, since format_line reads its fields at fixed offsets from
    // the start of the file.
    Bytes chunks = chunk("fmt ", fmt);
    if (fact) {
        Bytes frames;
        // The count of 4 disagrees with the data on purpose of the check: 48 bytes are 6 frames of
        // float32 stereo and 2 frames of float32 5.1, and the rows expect 6 and 2. A reader that
        // took its frame count from this chunk would fail.
        append_le32(frames, 4);
        append_bytes(chunks, chunk("fact", frames));
    }
    // The default of 48 bytes is a whole number of frames for the accepted rows, whose frames take
    // 1, 2, 4, 6, 8 or 24 bytes.
    append_bytes(chunks, chunk("data", Bytes(data_bytes, 0)));
    return riff(chunks);
}

// `line` decides which half of a row is used. When it is null, the test compares `settled` and
// `frame_count`; otherwise it compares `line` and `reason`, and the other two are left empty.
struct FormatCase {
    const char* name;
    Bytes file;
    SampleFormat settled;     // checked when accepted
    std::int32_t frame_count; // checked when accepted
    const char* line;         // the refusal's line after the format line; nullptr: accepted
    const char* reason;       // the refusal's reason on standard error, as a whole line
};

// Accepted formats come first, refusals after them. A settled record lists mask, tag, channels,
// container bits, valid bits, coding and block align: 20 valid bits in 24-bit stereo give {0x3,
// 0xFFFE, 2, 24, 20, integer, 6}, and 48 / 6 = 8 frames. Refusals over the tag or sub-format
// expect the line "not PCM format coding."; those over channels, widths, align or byte rate expect
// "unknown sample data format."
std::vector<FormatCase> format_cases() {
    using C = SampleCoding;
    // Built outside the table because append_le16 changes the body in place; the row then wraps
    // the finished 18 bytes.
    Bytes float18 = plain(3, 2, 32);
    append_le16(float18, 0); // extension size 0, as float headers have
    // clang-format off
    return {
        {"8-bit mono", file_with(plain(1, 1, 8)), {0, 1, 1, 8, 8, C::integer, 1}, 48, nullptr, nullptr},
        {"16-bit stereo", file_with(plain(1, 2, 16)), {0, 1, 2, 16, 16, C::integer, 4}, 12, nullptr, nullptr},
        {"24-bit stereo, tag 1", file_with(plain(1, 2, 24)), {0, 1, 2, 24, 24, C::integer, 6}, 8, nullptr, nullptr},
        {"32-bit mono, tag 1", file_with(plain(1, 1, 32)), {0, 1, 1, 32, 32, C::integer, 4}, 12, nullptr, nullptr},
        {"float32 stereo, 18-byte fmt and a fact chunk", file_with(float18, 48, true),
         {0, 3, 2, 32, 32, C::ieee_float, 8}, 6, nullptr, nullptr},
        {"float64 mono, tag 3", file_with(plain(3, 1, 64)), {0, 3, 1, 64, 64, C::ieee_float, 8}, 6, nullptr, nullptr},
        {"extensible 20 valid bits in 24", file_with(extensible(2, 24, 20, 0x3, pcm_guid)),
         {0x3, 0xFFFE, 2, 24, 20, C::integer, 6}, 8, nullptr, nullptr},
        {"extensible 12 valid bits in 16", file_with(extensible(1, 16, 12, 0x4, pcm_guid)),
         {0x4, 0xFFFE, 1, 16, 12, C::integer, 2}, 24, nullptr, nullptr},
        {"extensible valid bits 0 mean the whole container", file_with(extensible(2, 32, 0, 0x3, pcm_guid)),
         {0x3, 0xFFFE, 2, 32, 32, C::integer, 8}, 6, nullptr, nullptr},
        {"extensible float32 5.1 with its mask and a fact chunk",
         file_with(extensible(6, 32, 32, 0x60F, float_guid), 48, true),
         {0x60F, 0xFFFE, 6, 32, 32, C::ieee_float, 24}, 2, nullptr, nullptr},
        {"extensible 7.1 24-bit", file_with(extensible(8, 24, 24, 0x63F, pcm_guid)),
         {0x63F, 0xFFFE, 8, 24, 24, C::integer, 24}, 2, nullptr, nullptr},
        {"extensible 16-bit stereo without a mask", file_with(extensible(2, 16, 16, 0, pcm_guid)),
         {0, 0xFFFE, 2, 16, 16, C::integer, 4}, 12, nullptr, nullptr},

        {"mu-law", file_with(plain(7, 1, 8)), {}, 0, "not PCM format coding.\n",
         "the source is mu-law (format tag 7); supported are integer PCM of 8, 16, 24 and 32 bits and IEEE float "
         "of 32 and 64 bits"},
        {"MP3", file_with(plain(0x55, 2, 0, 1)), {}, 0, "not PCM format coding.\n",
         "the source is MP3 (format tag 85); supported are integer PCM of 8, 16, 24 and 32 bits and IEEE float "
         "of 32 and 64 bits"},
        {"an unknown tag", file_with(plain(0x1234, 2, 16)), {}, 0, "not PCM format coding.\n",
         "the source is in a coding not supported (format tag 4660); supported are integer PCM of 8, 16, 24 and 32 "
         "bits and IEEE float of 32 and 64 bits"},
        {"extensible mu-law", file_with(extensible(1, 8, 8, 0x4, mulaw_guid)), {}, 0, "not PCM format coding.\n",
         "the source is mu-law (extensible, sub-format 7); supported are integer PCM of 8, 16, 24 and 32 bits and "
         "IEEE float of 32 and 64 bits"},
        {"extensible with a GUID of no tag", file_with(extensible(2, 16, 16, 0x3, odd_guid)), {}, 0,
         "not PCM format coding.\n",
         "the source has an extensible sub-format that is neither PCM nor IEEE float; supported are integer PCM of "
         "8, 16, 24 and 32 bits and IEEE float of 32 and 64 bits"},
        {"extensible tag in an 18-byte chunk", file_with([] { Bytes b = plain(-2, 2, 24); append_le16(b, 0); return b; }()),
         {}, 0, "not PCM format coding.\n",
         "the source has the extensible format tag in a format chunk shorter than 40 bytes"},
        {"extensible with a 10-byte extension", file_with(extensible(2, 24, 24, 0x3, pcm_guid, 10)), {}, 0,
         "not PCM format coding.\n",
         "the source has the extensible format tag with an extension of 10 bytes, where 22 describe its samples"},
        {"9 channels", file_with(extensible(9, 16, 16, 0x1FF, pcm_guid)), {}, 0, "unknown sample data format.\n",
         "the source has 9 channels; 1 to 8 are supported"},
        {"0 channels", file_with(plain(1, 0, 16, 4)), {}, 0, "unknown sample data format.\n",
         "the source has 0 channels; 1 to 8 are supported"},
        {"12-bit samples in 16-bit containers, tag 1", file_with(plain(1, 2, 12, 4)), {}, 0,
         "unknown sample data format.\n",
         "the source has 12-bit samples in 16-bit containers under format tag 1; supported are integer PCM of 8, "
         "16, 24 and 32 bits and IEEE float of 32 and 64 bits (fewer valid bits than the container only in the "
         "extensible format)"},
        {"12-bit containers, extensible", file_with(extensible(1, 12, 12, 0x4, pcm_guid)), {}, 0,
         "unknown sample data format.\n",
         "the source has 12-bit integer samples; supported are integer PCM of 8, 16, 24 and 32 bits and IEEE float "
         "of 32 and 64 bits"},
        {"0-bit samples with block align 0", file_with(plain(1, 2, 0, 0)), {}, 0, "unknown sample data format.\n",
         "the source has 0-bit integer samples; supported are integer PCM of 8, 16, 24 and 32 bits and IEEE float "
         "of 32 and 64 bits"},
        {"40-bit integer samples", file_with(plain(1, 1, 40)), {}, 0, "unknown sample data format.\n",
         "the source has 40-bit integer samples; supported are integer PCM of 8, 16, 24 and 32 bits and IEEE float "
         "of 32 and 64 bits"},
        {"16-bit float", file_with(plain(3, 2, 16)), {}, 0, "unknown sample data format.\n",
         "the source has 16-bit float samples; supported are integer PCM of 8, 16, 24 and 32 bits and IEEE float "
         "of 32 and 64 bits"},
        {"28 valid bits in 24", file_with(extensible(2, 24, 28, 0x3, pcm_guid)), {}, 0,
         "unknown sample data format.\n",
         "the source declares 28 valid bits in 24-bit containers; valid bits cannot exceed the container"},
        {"24 valid bits in float32", file_with(extensible(2, 32, 24, 0x3, float_guid)), {}, 0,
         "unknown sample data format.\n",
         "the source declares 24 valid bits in 32-bit float samples; float samples use the whole container"},
        {"24-bit stereo with block align 4", file_with(plain(1, 2, 24, 4)), {}, 0, "unknown sample data format.\n",
         "a block align of 4 bytes, where 2 channels of 24-bit samples take 6"},
        {"byte rate off by one", file_with(format_body(1, 2, rate, 6 * rate + 1, 6, 24)), {}, 0,
         "unknown sample data format.\n", "a byte rate of 288001, where 48000 Hz times 6 bytes is 288000"},
    };
    // clang-format on
}

// Rebuilds the line the reader prints from the file's own bytes, so the table needs no copy of it.
// Accepted and refused files both get this line, which makes it the start of the expected output
// in either branch.
std::string format_line(const Bytes& file) {
    // The body starts at 12 bytes of RIFF header plus 8 of chunk header. Its first 16 bytes have
    // the same layout in the 16-, 18- and 40-byte forms, so one slice serves them all.
    const Bytes fmt(file.begin() + 20, file.begin() + 36);
    char text[160];
    // The casts to signed types matter for the tag: 0xFFFE has to print as -2. The fixed text
    // takes 63 characters and the numbers at most 46, so the line fits the buffer uncut.
    std::snprintf(text, sizeof text, "Wav format : type:%d, %d ch, %d S/sec, %d byte/sec, %d byte/sample, %d bps\n",
                  static_cast<std::int16_t>(le16_at(fmt, 0)), static_cast<std::int16_t>(le16_at(fmt, 2)),
                  static_cast<std::int32_t>(le32_at(fmt, 4)), static_cast<std::int32_t>(le32_at(fmt, 8)),
                  static_cast<std::int16_t>(le16_at(fmt, 12)), static_cast<std::int16_t>(le16_at(fmt, 14)));
    return text;
}

// Compares field by field. A field added to SampleFormat has to be added here too, or the tests
// won't notice when it is wrong.
bool same_format(const SampleFormat& a, const SampleFormat& b) {
    return a.channel_mask == b.channel_mask && a.format_tag == b.format_tag && a.channels == b.channels &&
           a.container_bits == b.container_bits && a.valid_bits == b.valid_bits && a.coding == b.coding &&
           a.block_align == b.block_align;
}

TEST(SupportedFormats, SettledRecordOrRefusalWithItsReason) {
    // The expected error lines begin with this name, so it is set before the first read.
    set_source_name("in.wav");
    for (const FormatCase& c : format_cases()) {
        SCOPED_TRACE(c.name);
        // The test owns the stream and closes it at the end of the round. The checks in between
        // are EXPECTs, which don't leave the loop early.
        std::FILE* source = stream_of(c.file);
        WaveReader reader{source, WaveReadMode::skip, {}};
        // Without this the reader keeps its default, under which the next test sees mono, 24-bit
        // and float sources refused.
        reader.formats = AcceptedFormats::supported;
        WaveInput input{};
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        // Both captures must be ended before the next round, because googletest allows one capture
        // of a stream at a time.
        const RunStatus status = read_wave_input(reader, label, input);
        const std::string output = ::testing::internal::GetCapturedStdout();
        const std::string errors = ::testing::internal::GetCapturedStderr();
        if (c.line == nullptr) {
            EXPECT_EQ(status, RunStatus::ok);
            EXPECT_EQ(output, format_line(c.file));
            // An accepted file has to leave standard error empty, so even a warning fails the row.
            EXPECT_EQ(errors, "");
            EXPECT_TRUE(same_format(input.sample, c.settled))
                << "tag " << input.sample.format_tag << " ch " << input.sample.channels << " bits "
                << input.sample.container_bits << "/" << input.sample.valid_bits << " mask "
                << input.sample.channel_mask << " align " << input.sample.block_align;
            EXPECT_EQ(input.frame_count, c.frame_count);
        } else {
            EXPECT_EQ(status, RunStatus::failed);
            // The whole output is compared: the format line comes first, even for a refused file,
            // and nothing may follow the refusal's line.
            EXPECT_EQ(output, format_line(c.file) + c.line);
            // The closing line break is part of the search, so a reason with extra words at its
            // end is not found. Text before or after that line is allowed.
            EXPECT_NE(errors.find(std::string("in.wav: ") + c.reason + "\n"), std::string::npos) << errors;
        }
        std::fclose(source);
    }
}

// Read for 16-bit stereo alone, the reader still settles the record, and every
// other format meets today's checks.
TEST(SupportedFormats, SixteenBitStereoModeSettlesTheRecordAndRefusesTheRest) {
    struct Case {
        const char* name;
        Bytes file;
        RunStatus status;
        SampleFormat settled;
    };
    const std::vector<Case> cases = {
        {"canonical", file_with(plain(1, 2, 16)), RunStatus::ok, stereo16_format},
        {"extensible keeps its mask",
         file_with(extensible(2, 16, 16, 0x3, pcm_guid)),
         RunStatus::ok,
         {0x3, 0xFFFE, 2, 16, 16, SampleCoding::integer, 4}},
        {"24-bit stereo", file_with(plain(1, 2, 24)), RunStatus::failed, {}},
        {"float32 stereo", file_with(plain(3, 2, 32)), RunStatus::failed, {}},
        {"16-bit mono", file_with(plain(1, 1, 16)), RunStatus::failed, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::FILE* source = stream_of(c.file);
        // `formats` stays at its default here, which is what restricts the reader to 16-bit
        // stereo.
        WaveReader reader{source, WaveReadMode::skip, {}};
        WaveInput input{};
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        // Only the status is compared. The captured text is dropped, as the table holds no
        // messages for this mode.
        EXPECT_EQ(read_wave_input(reader, label, input), c.status);
        ::testing::internal::GetCapturedStdout();
        ::testing::internal::GetCapturedStderr();
        if (c.status == RunStatus::ok) {
            EXPECT_TRUE(same_format(input.sample, c.settled));
        }
        std::fclose(source);
    }
}

// A stream of unknown length takes a whole number of the source's frames.
TEST(SupportedFormats, UnknownLengthIsWholeFrames) {
    Bytes file = file_with(plain(1, 2, 24), 60);
    // The size field is the four bytes just before the samples. Counting back from the end works
    // because the data chunk is last and its 60 bytes, being even, need no pad byte.
    const std::size_t data_size_at = file.size() - 60 - 4;
    for (std::size_t i = 0; i < 4; ++i) {
        // All four bytes 0xFF make the size 0xFFFFFFFF, which the reader has to take as "unknown"
        // and not as a length.
        file[data_size_at + i] = 0xFF;
    }
    std::FILE* source = stream_of(file);
    WaveReader reader{source, WaveReadMode::skip, {}};
    reader.formats = AcceptedFormats::supported;
    WaveInput input{};
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(read_wave_input(reader, label, input), RunStatus::ok);
    ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(input.length_known);
    EXPECT_EQ(input.data_bytes % 6, 0);
    // The size taken must be within one frame of the most a signed 32-bit file offset allows. With
    // the samples starting at byte 44 the bound is 2147483597, and the first multiple of 6 above
    // it is 2147483598.
    EXPECT_GT(input.data_bytes, 0x7FFFFFFF - 6 - input.data_start);
    // The count follows from the assumed size, 357913933 frames for the bytes above, and not from
    // the 10 frames the stream really holds.
    EXPECT_EQ(input.frame_count, input.data_bytes / 6);
    std::fclose(source);
}

} // namespace
