// The destination's header for every format, byte by byte, and files made of
// it and a known ramp of samples read back by sox, ffmpeg and flac as the
// same samples.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decoded_file.h"
#include "sample_codec.h"
#include "test_support.h"
#include "wave_writer.h"

namespace {

// The tag is the plain PCM or float one even where the header will be extensible; choosing the
// form is left to make_wave_header. The block align comes from the container, not the valid bits:
// 20 valid bits in 24-bit stereo take 2 * 24 / 8 = 6 bytes.
SampleFormat destination(SampleCoding coding, int container, int valid, int channels, std::uint32_t mask = 0) {
    return SampleFormat{mask,
                        coding == SampleCoding::ieee_float ? float_format_tag : pcm_format_tag,
                        static_cast<std::uint16_t>(channels),
                        static_cast<std::uint16_t>(container),
                        static_cast<std::uint16_t>(valid),
                        coding,
                        static_cast<std::uint16_t>(channels * container / 8)};
}
// A `valid` of 0 stands for the whole container. The mask comes after it, so a call that gives a
// mask has to pass the 0 as well, as in integer(16, 6, 0, 0x60F).
SampleFormat integer(int container, int channels, int valid = 0, std::uint32_t mask = 0) {
    return destination(SampleCoding::integer, container, valid == 0 ? container : valid, channels, mask);
}
// Float samples fill their container, so there is no `valid` here and the mask is the third
// argument, not the fourth as in integer().
SampleFormat floating(int container, int channels, std::uint32_t mask = 0) {
    return destination(SampleCoding::ieee_float, container, container, channels, mask);
}

const Bytes pcm_guid = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
const Bytes float_guid = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                          0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

constexpr std::int32_t rate = 48000;

// The expected header, built from the layout's parts: `fmt` is the "fmt "
// body, `fact` whether a fact chunk follows it.
Bytes expected_header(const Bytes& fmt, bool fact, std::uint32_t frames, std::uint32_t data_bytes) {
    Bytes chunks = chunk("fmt ", fmt);
    if (fact) {
        Bytes count;
        append_le32(count, frames);
        append_bytes(chunks, chunk("fact", count));
    }
    // The data chunk gets an empty body but declares `data_bytes`, so the header ends right after
    // the size field.
    append_bytes(chunks, chunk("data", {}, data_bytes));
    // The 4 is the "WAVE" word, and an odd data size adds its pad byte here though the data
    // chunk's own size leaves it out. Three frames of 8-bit mono: 24 + 8 bytes of chunks, + 4 + 3
    // + 1 = 40.
    const auto riff_size = static_cast<std::uint32_t>(chunks.size() + 4 + data_bytes + (data_bytes & 1));
    return riff(chunks, riff_size);
}

// The tag is an argument and not f.format_tag, because the extensible form writes -2 where the
// format itself holds the PCM or float tag.
Bytes plain_fmt(std::int16_t tag, const SampleFormat& f) {
    // The bits field holds the container's width. Fewer valid bits show up in the extensible part
    // alone.
    return format_body(tag, static_cast<std::int16_t>(f.channels), rate, f.block_align * rate,
                       static_cast<std::int16_t>(f.block_align), static_cast<std::int16_t>(f.container_bits));
}
Bytes float_fmt(const SampleFormat& f) {
    Bytes body = plain_fmt(3, f);
    // An extension size of 0 makes the body 18 bytes.
    append_le16(body, 0);
    return body;
}
// The mask is given apart from the format because the two can differ: a format with mask 0 is
// expected to get a standard one, such as 0x3F for six channels.
Bytes extensible_fmt(const SampleFormat& f, std::uint32_t mask) {
    Bytes body = plain_fmt(-2, f);
    // The extension's length: 2 bytes of valid bits, 4 of mask and 16 of GUID.
    append_le16(body, 22);
    append_le16(body, f.valid_bits);
    append_le32(body, mask);
    append_bytes(body, f.coding == SampleCoding::ieee_float ? float_guid : pcm_guid);
    return body;
}

// The rows pin down which form a format gets. 8- and 16-bit integers in mono or stereo have the
// 16-byte body; more channels, wider containers or unused bits lead to the extensible one. Float
// in mono or stereo has tag 3 with 18 bytes, 5.1 float is extensible, and both carry a fact chunk.
TEST(DestinationHeader, FormFollowsTheFormat) {
    struct Case {
        const char* name;
        SampleFormat format;
        std::int32_t frames;
        Bytes expected;
    };
    // The formats are named ahead of the table because a row needs its format twice, as the input
    // and inside the expected header.
    const SampleFormat u8_mono = integer(8, 1);
    const SampleFormat s16_stereo = integer(16, 2);
    const SampleFormat s16_mono = integer(16, 1);
    const SampleFormat s24_stereo = integer(24, 2);
    const SampleFormat s20_stereo = integer(24, 2, 20);
    const SampleFormat s32_mono = integer(32, 1);
    const SampleFormat s16_side51 = integer(16, 6, 0, 0x60F);
    const SampleFormat s16_six = integer(16, 6);
    const SampleFormat s24_71 = integer(24, 8);
    const SampleFormat u8_three = integer(8, 3);
    const SampleFormat f32_stereo = floating(32, 2);
    const SampleFormat f64_mono = floating(64, 1);
    const SampleFormat f32_51 = floating(32, 6, 0x3F);
    // clang-format off
    const std::vector<Case> cases = {
        {"8-bit mono: canonical, odd data counts its pad byte", u8_mono, 3,
         expected_header(plain_fmt(1, u8_mono), false, 3, 3)},
        {"16-bit stereo: canonical", s16_stereo, 10, expected_header(plain_fmt(1, s16_stereo), false, 10, 40)},
        {"16-bit mono: canonical", s16_mono, 10, expected_header(plain_fmt(1, s16_mono), false, 10, 20)},
        {"8-bit, 3 channels: extensible, standard mask", u8_three, 5,
         expected_header(extensible_fmt(u8_three, 0x7), false, 5, 15)},
        {"24-bit stereo: extensible", s24_stereo, 10, expected_header(extensible_fmt(s24_stereo, 0x3), false, 10, 60)},
        {"20 valid bits in 24: extensible", s20_stereo, 10,
         expected_header(extensible_fmt(s20_stereo, 0x3), false, 10, 60)},
        {"32-bit mono: extensible, front centre", s32_mono, 10,
         expected_header(extensible_fmt(s32_mono, 0x4), false, 10, 40)},
        {"16-bit 5.1 keeps the source's mask", s16_side51, 10,
         expected_header(extensible_fmt(s16_side51, 0x60F), false, 10, 120)},
        {"16-bit, 6 channels without a mask: 5.1", s16_six, 10,
         expected_header(extensible_fmt(s16_six, 0x3F), false, 10, 120)},
        {"24-bit 7.1", s24_71, 10, expected_header(extensible_fmt(s24_71, 0x63F), false, 10, 240)},
        {"float32 stereo: tag 3 and a fact chunk", f32_stereo, 10, expected_header(float_fmt(f32_stereo), true, 10, 80)},
        {"float64 mono: tag 3 and a fact chunk", f64_mono, 7, expected_header(float_fmt(f64_mono), true, 7, 56)},
        {"float32 5.1: extensible float and a fact chunk", f32_51, 10,
         expected_header(extensible_fmt(f32_51, 0x3F), true, 10, 240)},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WaveHeader header = make_wave_header(c.format, rate, c.frames);
        // Only the first `size` bytes of the header's buffer count as its content.
        EXPECT_EQ(Bytes(header.bytes, header.bytes + header.size), c.expected);
        // The size field's offset: the last four bytes of the header.
        EXPECT_EQ(header.data_size_at, header.size - 4);
        std::FILE* stream = std::tmpfile();
        ::testing::internal::CaptureStdout();
        // Just the header goes to the stream, yet the printed size is that of the finished file,
        // so no samples are needed to check it.
        EXPECT_TRUE(write_format_header({stream, "out.wav"}, header, c.frames));
        const std::string line = ::testing::internal::GetCapturedStdout();
        const std::uint32_t data = c.format.block_align * static_cast<std::uint32_t>(c.frames);
        // The size printed is header, data and pad byte together: 44 + 3 + 1 = 48 for three frames
        // of 8-bit mono.
        EXPECT_EQ(line, "Writing file out.wav size = " + std::to_string(c.expected.size() + data + (data & 1)) + "\n");
        std::fclose(stream);
    }
}

// 16-bit stereo gives today's header, for a known length and a stream's.
TEST(DestinationHeader, SixteenBitStereoIsTodaysHeader) {
    for (const bool known : {true, false}) {
        SCOPED_TRACE(known);
        std::FILE* today = std::tmpfile();
        ::testing::internal::CaptureStdout();
        // The source format says 44100 Hz while the destination rate is 48000. The other header is
        // made from 48000 alone, so the two match only if this one also states the destination's
        // rate.
        ASSERT_TRUE(write_wave_header({today, "out.wav"}, WaveFormat{1, 2, 44100, 176400, 4, 16}, rate, 1234, known));
        const std::string today_line = ::testing::internal::GetCapturedStdout();
        std::FILE* ours = std::tmpfile();
        ::testing::internal::CaptureStdout();
        ASSERT_TRUE(
            write_format_header({ours, "out.wav"}, make_wave_header(stereo16_format, rate, 1234, known), 1234, known));
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), today_line);
        // A stream that was just written has to be repositioned before it can be read.
        std::rewind(today);
        std::rewind(ours);
        // The buffers are larger than the header, so a read of exactly 44 bytes also shows that
        // nothing was written after it.
        Bytes a(64);
        Bytes b(64);
        EXPECT_EQ(std::fread(a.data(), 1, a.size(), today), 44U);
        EXPECT_EQ(std::fread(b.data(), 1, b.size(), ours), 44U);
        EXPECT_EQ(a, b);
        std::fclose(today);
        std::fclose(ours);
    }
}

// A stream's header says "unknown" in every size field; patched at the end
// they hold the real sizes, the fact chunk's frame count included.
TEST(DestinationHeader, PatchedSizesOfAStream) {
    // One format for each form of header: canonical, extensible, float with a fact chunk, and
    // extensible float with one. Five frames of 24-bit mono are 15 bytes, which brings in the pad
    // byte.
    for (const SampleFormat& format : {integer(16, 2), integer(24, 1), floating(32, 2), floating(64, 6)}) {
        SCOPED_TRACE(format.container_bits);
        const WaveHeader header = make_wave_header(format, rate, 0, false);
        // The same header with its length known from the start; the patched file has to end up
        // equal to it.
        const WaveHeader known = make_wave_header(format, rate, 5);
        // Offset 4 is the RIFF size. A `fact_frames_at` of 0 means the header has no fact chunk,
        // and the loop passes over it.
        for (std::int32_t at : {4, header.data_size_at, header.fact_frames_at}) {
            if (at != 0) {
                EXPECT_EQ(le32_at(Bytes(header.bytes, header.bytes + header.size), static_cast<std::size_t>(at)),
                          0xFFFFFFFFU);
            }
        }
        std::FILE* stream = std::tmpfile();
        const OutputFile file{stream, "out.wav", true};
        ::testing::internal::CaptureStdout();
        ASSERT_TRUE(write_format_header(file, header, 0, false));
        ::testing::internal::GetCapturedStdout();
        const Bytes samples(static_cast<std::size_t>(5 * format.block_align), 0x11);
        ASSERT_TRUE(write_output(file, samples.data(), samples.size()));
        // The pad depends on the data's byte count, 15 for 24-bit mono, and is written directly
        // after the samples, before the sizes are patched.
        ASSERT_TRUE(write_data_pad(file, static_cast<std::int64_t>(samples.size())));
        // Takes frames, not bytes, so the byte sizes have to be worked out from the header's
        // format.
        ASSERT_TRUE(patch_header_sizes(file, header, 5));
        std::rewind(stream);
        Bytes front(static_cast<std::size_t>(header.size));
        ASSERT_EQ(std::fread(front.data(), 1, front.size(), stream), front.size());
        EXPECT_EQ(front, Bytes(known.bytes, known.bytes + known.size));
        std::fclose(stream);
    }
}

// --- real readers -------------------------------------------------------------------

// A ramp in a destination format: frame 0 holds the lowest value, frame 1
// the highest, the rest a spread that differs in every channel; each value
// exact in the format and in a 32-bit integer. `as_int32` is each value
// left-justified in 32 bits, `as_double` at full scale 1.0.
struct Ramp {
    std::vector<double> units; // 16-bit units, what the encoder takes
    std::vector<std::int32_t> as_int32;
    std::vector<double> as_double;
};

// Values are interleaved, frame by frame and channel by channel, in all three vectors. The same
// arguments give the same ramp, so a failure can be repeated.
Ramp ramp_for(const SampleFormat& format, int frames) {
    // Integers on a grid of `bits` bits: the valid bits, or 24 for float
    // (exact in a float and, scaled by 2^31, in a 32-bit integer).
    const int bits = format.coding == SampleCoding::ieee_float ? 24 : format.valid_bits;
    // For 8 bits the range is -128 to 127. The 64-bit type is needed at 32 bits, where the negated
    // low, 2^31, no longer fits an int.
    const std::int64_t low = -(std::int64_t{1} << (bits - 1));
    const std::int64_t high = -low - 1;
    Ramp ramp;
    for (int f = 0; f < frames; ++f) {
        for (int c = 0; c < format.channels; ++c) {
            std::int64_t k = 0;
            if (f == 0) {
                k = low;
            } else if (f == 1) {
                k = high;
            } else {
                const std::int64_t span = high - low + 1;
                // Both terms are non-negative, so the remainder lies in 0 to span - 1 and k stays
                // within low and high. For 8 bits, frame 2 gives 98 in channel 0 and 153 in
                // channel 1, so k is -30 and 25; swapped channels would be noticed.
                k = low + (static_cast<std::int64_t>(f) * 2654435761LL + c * 40503LL) % span;
            }
            // Division by a power of two is exact in a double. The lowest value becomes -1.0 and
            // the highest stays just under 1.0, 127/128 for 8 bits.
            const double x = static_cast<double>(k) / static_cast<double>(-low);
            ramp.units.push_back(x * 32768.0);
            ramp.as_double.push_back(x);
            // Multiplies instead of shifting because k may be negative. An 8-bit -30 becomes -30 *
            // 2^24 = -503316480.
            ramp.as_int32.push_back(static_cast<std::int32_t>(k * (std::int64_t{1} << (32 - bits))));
        }
    }
    return ramp;
}

Bytes wave_file(const SampleFormat& format, const Ramp& ramp, int frames) {
    const WaveHeader header = make_wave_header(format, rate, frames);
    Bytes file(header.bytes, header.bytes + header.size);
    Bytes samples(static_cast<std::size_t>(frames) * format.block_align);
    EXPECT_EQ(encode_samples(format, ramp.units.data(), frames, samples.data()), 0);
    append_bytes(file, samples);
    // 999 frames of 8-bit mono are 999 bytes. The header's RIFF size already counts the pad byte,
    // so the file must contain it.
    if (samples.size() % 2 == 1) {
        file.push_back(0);
    }
    return file;
}

// Copies with memcpy because the bytes need not be aligned for T. They are taken in the host's
// byte order, which has to be little-endian to match the output asked of ffmpeg. Bytes left over
// after the last whole value are dropped.
template <typename T> std::vector<T> values_of(const Bytes& raw) {
    std::vector<T> values(raw.size() / sizeof(T));
    std::memcpy(values.data(), raw.data(), values.size() * sizeof(T));
    return values;
}

struct ReaderCase {
    const char* name;
    SampleFormat format;
    const char* layout; // the channel layout ffprobe names from the extensible mask; nullptr: no mask
};

// Both reader tests run over this list; the flac test passes over the float rows. A null layout
// goes with the canonical and tag 3 headers, which have no mask field.
std::vector<ReaderCase> reader_cases() {
    // clang-format off
    return {
        {"8-bit mono", integer(8, 1), nullptr},
        {"8-bit stereo", integer(8, 2), nullptr},
        {"16-bit stereo", integer(16, 2), nullptr},
        {"16-bit mono", integer(16, 1), nullptr},
        {"24-bit stereo", integer(24, 2), "stereo"},
        {"20 in 24 stereo", integer(24, 2, 20), "stereo"},
        {"32-bit stereo", integer(32, 2), "stereo"},
        {"16-bit 5.1 (side)", integer(16, 6, 0, 0x60F), "5.1(side)"},
        {"24-bit 5.1 (back), the standard mask", integer(24, 6), "5.1"},
        {"24-bit 7.1", integer(24, 8), "7.1"},
        {"float32 stereo", floating(32, 2), nullptr},
        {"float64 mono", floating(64, 1), nullptr},
        {"float32 5.1 (side)", floating(32, 6, 0x60F), "5.1(side)"},
        {"float64 4 channels", floating(64, 4), "quad"},
    };
    // clang-format on
}

constexpr int ramp_frames = 999; // odd: the 8-bit mono file ends in a pad byte

// sox and ffmpeg give the ramp back as 32-bit integers (sox's own sample
// width), ffmpeg float files also as doubles; ffprobe names the mask's layout.
TEST(DestinationReaders, SoxAndFfmpegReadTheSamplesWritten) {
    bool ran = false;
    for (const ReaderCase& c : reader_cases()) {
        SCOPED_TRACE(c.name);
        // A fresh directory for each row lets the file names repeat.
        TempDir dir;
        const Ramp ramp = ramp_for(c.format, ramp_frames);
        write_file(dir / "ramp.wav", wave_file(c.format, ramp, ramp_frames));
        // sox refuses samples of fewer valid bits than their container
        // ("padded samples"), however written.
        if (have_tool("sox") && c.format.valid_bits == c.format.container_bits) {
            ran = true;
            // The output is raw, without a header, so the file is nothing but the values to
            // compare. Float rows can be compared as integers too, since their ramp uses 24 bits.
            const RunResult run = run_shell("sox -V1 ramp.wav -t s32 sox.raw", dir.path);
            ASSERT_EQ(run.status, 0) << run.errors;
            EXPECT_EQ(values_of<std::int32_t>(read_file(dir / "sox.raw")), ramp.as_int32);
        }
        if (have_tool("ffmpeg")) {
            ran = true;
            const bool is_float = c.format.coding == SampleCoding::ieee_float;
            // Names both the codec and the raw output format, so the result again has no header.
            // Float32 files are read as doubles, which hold their values exactly.
            const std::string codec = is_float ? "pcm_f64le -f f64le" : "pcm_s32le -f s32le";
            const RunResult run =
                run_shell("ffmpeg -nostdin -v error -i ramp.wav -c:a " + codec + " ffmpeg.raw", dir.path);
            ASSERT_EQ(run.status, 0) << run.errors;
            if (is_float) {
                EXPECT_EQ(values_of<double>(read_file(dir / "ffmpeg.raw")), ramp.as_double);
            } else {
                EXPECT_EQ(values_of<std::int32_t>(read_file(dir / "ffmpeg.raw")), ramp.as_int32);
            }
            const RunResult probe =
                run_shell("ffprobe -v error -show_entries stream=channels,channel_layout,sample_rate"
                          " -of default=noprint_wrappers=1 ramp.wav",
                          dir.path);
            ASSERT_EQ(probe.status, 0) << probe.errors;
            EXPECT_NE(probe.output.find("channels=" + std::to_string(c.format.channels) + "\n"), std::string::npos)
                << probe.output;
            EXPECT_NE(probe.output.find("sample_rate=48000\n"), std::string::npos) << probe.output;
            if (c.layout != nullptr) {
                // The line break ends the match, so "5.1" is not found in "5.1(side)".
                EXPECT_NE(probe.output.find(std::string("channel_layout=") + c.layout + "\n"), std::string::npos)
                    << probe.output;
            }
        }
    }
    // Skipping is decided after the loop, so one installed tool is enough for the test to count as
    // run.
    if (!ran) {
        GTEST_SKIP() << "neither sox nor ffmpeg is installed";
    }
}

// flac encodes each integer destination; decoded to raw samples (whole bytes
// of the valid bits, right-justified), they are the ramp. flac has no raw
// output of 20 bits: such a file decodes to a WAVE file of flac's own, 20
// valid bits in 24, which this module reads back as the ramp.
TEST(DestinationReaders, FlacReadsTheIntegerSamplesWritten) {
    if (!have_tool("flac")) {
        GTEST_SKIP() << "flac is not installed";
    }
    for (const ReaderCase& c : reader_cases()) {
        if (c.format.coding == SampleCoding::ieee_float) {
            continue;
        }
        SCOPED_TRACE(c.name);
        TempDir dir;
        const Ramp ramp = ramp_for(c.format, ramp_frames);
        write_file(dir / "ramp.wav", wave_file(c.format, ramp, ramp_frames));
        const int valid = c.format.valid_bits;
        // 20 valid bits leave a remainder of 4 and take the way through a WAVE file; the raw
        // comparison below needs whole bytes.
        if (valid % 8 != 0) {
            const RunResult run =
                run_shell("flac -s -o ramp.flac ramp.wav && flac -s -d -o back.wav ramp.flac", dir.path);
            ASSERT_EQ(run.status, 0) << run.errors;
            const DecodedFile back = decode_file(dir / "back.wav");
            ASSERT_EQ(back.status, RunStatus::ok) << back.output << back.errors;
            // Checked apart from the samples, because left-justified values would be the same if
            // the file declared 24 valid bits.
            EXPECT_EQ(back.input.sample.valid_bits, valid);
            EXPECT_EQ(back.as_int32, ramp.as_int32);
            continue;
        }
        // Signed output is asked for at all widths. WAVE stores 8-bit samples unsigned, and with
        // signed ones the loop below needs no special case for them.
        const RunResult run =
            run_shell("flac -s -o ramp.flac ramp.wav && flac -s -d -o back.raw --force-raw-format --endian=little "
                      "--sign=signed ramp.flac",
                      dir.path);
        ASSERT_EQ(run.status, 0) << run.errors;
        const Bytes raw = read_file(dir / "back.raw");
        const auto size = static_cast<std::size_t>(valid / 8);
        // Has to hold before the loop, which indexes `raw` by the ramp's length and would run past
        // the end of a shorter file.
        ASSERT_EQ(raw.size(), ramp.as_int32.size() * size);
        for (std::size_t i = 0; i < ramp.as_int32.size(); ++i) {
            std::uint32_t word = 0;
            for (std::size_t b = 0; b < size; ++b) {
                // Puts the bytes together lowest first. The lowest 24-bit sample, 00 00 80,
                // becomes 0x00800000.
                word |= static_cast<std::uint32_t>(raw[i * size + b]) << (8 * b);
            }
            // Moving the sample's top bit to bit 31 also gives it its sign: 0x00800000 shifted by
            // 8 is 0x80000000, the lowest 32-bit integer. The shift is done on an unsigned word,
            // where it is well defined.
            const auto value = static_cast<std::int32_t>(word << (32 - valid)); // left-justified
            ASSERT_EQ(value, ramp.as_int32[i]) << i;
        }
    }
}

} // namespace
