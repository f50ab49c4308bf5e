// Files that sox, ffmpeg and flac write in every supported format: the reader
// settles the format they state, and the decoder gives the samples that the
// tools themselves read from the file. Files in formats the module refuses,
// as the tools write them, are refused with a reason that names them.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decoded_file.h"
#include "test_support.h"

namespace {

constexpr int seconds_tenths = 1; // every file is 0.1 s at 48000 Hz
constexpr std::int32_t made_frames = 4800;

// sox: white noise in the first channel, sines in the others, with the
// format options given. sox dithers on its own where bits are fewer than its
// 32; -V1 keeps its notes about that off the test's output.
std::string sox_makes(const std::string& options, int channels) {
    std::string command = "sox -V1 -n -r 48000 -c " + std::to_string(channels) + " " + options + " made.wav synth 0." +
                          std::to_string(seconds_tenths) + " whitenoise";
    for (int c = 1; c < channels; ++c) {
        command += " sine " + std::to_string(700 + 300 * c);
    }
    return command + " vol 0.9";
}

// ffmpeg: a different sine plus noise in each channel, in the channel layout
// given, with the codec options given.
std::string ffmpeg_makes(const std::string& codec, const std::string& layout, int channels) {
    std::string exprs;
    for (int c = 0; c < channels; ++c) {
        exprs += (c == 0 ? "" : "|") + std::string("0.5*sin(2*PI*") + std::to_string(500 + 250 * c) +
                 "*t)+0.4*(random(" + std::to_string(c) + ")*2-1)";
    }
    return "ffmpeg -nostdin -v error -f lavfi -i \"aevalsrc=exprs='" + exprs + "':s=48000:d=0." +
           std::to_string(seconds_tenths) + (layout.empty() ? "" : ":c=" + layout) + "\" -c:a " + codec + " made.wav";
}

// A 20-bit stream for flac: a hand-made file of 20 valid bits in 24 (the
// bytes of the test, no writer of this module), which flac encodes and then
// decodes into a WAVE file of its own making.
Bytes hand_made_20_in_24() {
    Bytes fmt = format_body(-2, 2, 48000, 6 * 48000, 6, 24);
    append_le16(fmt, 22);
    append_le16(fmt, 20);
    append_le32(fmt, 3);
    append_bytes(fmt, {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
    Bytes samples;
    for (std::int64_t i = 0; i < 2 * made_frames; ++i) {
        const std::int64_t k = (i * 2654435761LL) % (1 << 20) - (1 << 19); // 20-bit values
        const auto word = static_cast<std::uint32_t>(k * 16);              // at the top of 24 bits
        samples.push_back(static_cast<unsigned char>(word));
        samples.push_back(static_cast<unsigned char>(word >> 8));
        samples.push_back(static_cast<unsigned char>(word >> 16));
    }
    Bytes chunks = chunk("fmt ", fmt);
    append_bytes(chunks, chunk("data", samples));
    return riff(chunks);
}

enum class Raw { s32, f64 };

struct ProducerCase {
    const char* name;
    const char* tool;     // the producer, needed on the PATH
    std::string command;  // writes made.wav in the test's folder
    SampleFormat settled; // what the reader must settle
    Raw raw;              // how a tool gives the samples back: sox or ffmpeg as 32-bit integers, ffmpeg as doubles
};

std::vector<ProducerCase> producer_cases() {
    using C = SampleCoding;
    const std::string s24 = "-b 24 -e signed-integer";
    const std::string f32 = "-b 32 -e floating-point";
    // clang-format off
    return {
        {"sox 24-bit stereo (extensible)", "sox", sox_makes(s24, 2), {0x3, 0xFFFE, 2, 24, 24, C::integer, 6}, Raw::s32},
        {"sox 24-bit stereo, tag 1", "sox", sox_makes(s24 + " -t wavpcm", 2), {0, 1, 2, 24, 24, C::integer, 6},
         Raw::s32},
        {"sox 32-bit integer", "sox", sox_makes("-b 32 -e signed-integer", 2), {0x3, 0xFFFE, 2, 32, 32, C::integer, 8},
         Raw::s32},
        {"sox float32 stereo, tag 3", "sox", sox_makes(f32, 2), {0, 3, 2, 32, 32, C::ieee_float, 8}, Raw::f64},
        {"sox float64 mono, tag 3", "sox", sox_makes("-b 64 -e floating-point", 1), {0, 3, 1, 64, 64, C::ieee_float, 8},
         Raw::f64},
        {"sox float32, 6 channels, tag 3", "sox", sox_makes(f32, 6), {0, 3, 6, 32, 32, C::ieee_float, 24}, Raw::f64},
        {"sox 8-bit stereo", "sox", sox_makes("-b 8 -e unsigned-integer", 2), {0, 1, 2, 8, 8, C::integer, 2}, Raw::s32},
        {"sox 16-bit mono", "sox", sox_makes("-b 16", 1), {0, 1, 1, 16, 16, C::integer, 2}, Raw::s32},
        {"sox 16-bit 5.1", "sox", sox_makes("-b 16", 6), {0x3F, 0xFFFE, 6, 16, 16, C::integer, 12}, Raw::s32},
        {"ffmpeg 24-bit stereo", "ffmpeg", ffmpeg_makes("pcm_s24le", "stereo", 2),
         {0x3, 0xFFFE, 2, 24, 24, C::integer, 6}, Raw::s32},
        {"ffmpeg 32-bit stereo", "ffmpeg", ffmpeg_makes("pcm_s32le", "stereo", 2),
         {0x3, 0xFFFE, 2, 32, 32, C::integer, 8}, Raw::s32},
        {"ffmpeg float32 stereo (extensible)", "ffmpeg", ffmpeg_makes("pcm_f32le", "stereo", 2),
         {0x3, 0xFFFE, 2, 32, 32, C::ieee_float, 8}, Raw::f64},
        {"ffmpeg float64 mono (extensible)", "ffmpeg", ffmpeg_makes("pcm_f64le", "mono", 1),
         {0x4, 0xFFFE, 1, 64, 64, C::ieee_float, 8}, Raw::f64},
        {"ffmpeg 8-bit stereo", "ffmpeg", ffmpeg_makes("pcm_u8", "stereo", 2), {0, 1, 2, 8, 8, C::integer, 2},
         Raw::s32},
        {"ffmpeg 16-bit mono", "ffmpeg", ffmpeg_makes("pcm_s16le", "mono", 1), {0, 1, 1, 16, 16, C::integer, 2},
         Raw::s32},
        {"ffmpeg float32 5.1 (side) with its mask", "ffmpeg", ffmpeg_makes("pcm_f32le", "5.1(side)", 6),
         {0x60F, 0xFFFE, 6, 32, 32, C::ieee_float, 24}, Raw::f64},
        {"ffmpeg 24-bit 7.1", "ffmpeg", ffmpeg_makes("pcm_s24le", "7.1", 8), {0x63F, 0xFFFE, 8, 24, 24, C::integer, 24},
         Raw::s32},
        {"flac 20 valid bits in 24", "flac", "flac -s -o made.flac in20.wav && flac -s -d -o made.wav made.flac",
         {0x3, 0xFFFE, 2, 24, 20, C::integer, 6}, Raw::s32},
    };
    // clang-format on
}

template <typename T> std::vector<T> values_of(const Bytes& raw) {
    std::vector<T> values(raw.size() / sizeof(T));
    std::memcpy(values.data(), raw.data(), values.size() * sizeof(T));
    return values;
}

std::string describe(const SampleFormat& f) {
    return "tag " + std::to_string(f.format_tag) + ", " + std::to_string(f.channels) + " ch, " +
           std::to_string(f.container_bits) + "/" + std::to_string(f.valid_bits) + " bits, " +
           (f.coding == SampleCoding::ieee_float ? "float" : "integer") + ", mask " + std::to_string(f.channel_mask) +
           ", align " + std::to_string(f.block_align);
}

TEST(RealProducers, ReaderSettlesTheFormatAndDecodesTheToolsSamples) {
    int ran = 0;
    for (const ProducerCase& c : producer_cases()) {
        SCOPED_TRACE(c.name);
        if (!have_tool(c.tool)) {
            continue;
        }
        // sox reads no samples of fewer valid bits than their container, and
        // only ffmpeg gives float samples back exactly: those rows need it.
        const bool by_ffmpeg = c.raw == Raw::f64 || std::string(c.tool) != "sox";
        if (by_ffmpeg && !have_tool("ffmpeg")) {
            continue;
        }
        TempDir dir;
        write_file(dir / "in20.wav", hand_made_20_in_24());
        const RunResult made = run_shell(c.command, dir.path);
        ASSERT_EQ(made.status, 0) << c.command << "\n" << made.errors;

        const DecodedFile file = decode_file(dir / "made.wav");
        ASSERT_EQ(file.status, RunStatus::ok) << file.output << file.errors;
        EXPECT_EQ(describe(file.input.sample), describe(c.settled));
        EXPECT_EQ(file.input.frame_count, made_frames);

        std::string back;
        if (c.raw == Raw::f64) {
            back = "ffmpeg -nostdin -v error -i made.wav -c:a pcm_f64le -f f64le back.raw";
        } else if (by_ffmpeg) {
            back = "ffmpeg -nostdin -v error -i made.wav -c:a pcm_s32le -f s32le back.raw";
        } else {
            back = "sox -V1 made.wav -t s32 back.raw";
        }
        const RunResult read_back = run_shell(back, dir.path);
        ASSERT_EQ(read_back.status, 0) << read_back.errors;
        const Bytes raw = read_file(dir / "back.raw");
        if (c.raw == Raw::f64) {
            EXPECT_EQ(values_of<double>(raw), file.as_double);
        } else {
            EXPECT_EQ(values_of<std::int32_t>(raw), file.as_int32);
        }
        // Signal in every channel, so that a lost channel or stride shows.
        for (int ch = 0; ch < c.settled.channels; ++ch) {
            double energy = 0;
            for (std::int32_t f = 0; f < made_frames; ++f) {
                const double v = file.as_double[static_cast<std::size_t>(f * c.settled.channels + ch)];
                energy += v * v;
            }
            EXPECT_GT(energy / made_frames, 1e-3) << "channel " << ch;
        }
        ++ran;
    }
    if (ran == 0) {
        GTEST_SKIP() << "none of sox, ffmpeg and flac (with ffmpeg) is installed";
    }
}

// What the tools write in formats the module does not take, refused with the
// line and a reason that names what the file is.
TEST(RealProducers, RefusedFormatsAreNamed) {
    struct Case {
        const char* name;
        const char* tool;
        std::string command;
        const char* line;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"sox mu-law", "sox", sox_makes("-e mu-law", 1), "not PCM format coding.\n",
         "the source is mu-law (format tag 7)"},
        {"sox A-law", "sox", sox_makes("-e a-law", 2), "not PCM format coding.\n",
         "the source is A-law (format tag 6)"},
        {"ffmpeg mu-law", "ffmpeg", ffmpeg_makes("pcm_mulaw", "mono", 1), "not PCM format coding.\n",
         "the source is mu-law (format tag 7)"},
        {"ffmpeg IMA ADPCM", "ffmpeg", ffmpeg_makes("adpcm_ima_wav", "stereo", 2), "not PCM format coding.\n",
         "the source is IMA ADPCM (format tag 17)"},
        {"sox 9 channels", "sox", sox_makes("-b 16", 9), "unknown sample data format.\n",
         "the source has 9 channels; 1 to 8 are supported"},
        {"sox 9 channels of float", "sox", sox_makes("-b 32 -e floating-point", 9), "unknown sample data format.\n",
         "the source has 9 channels; 1 to 8 are supported"},
    };
    int ran = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!have_tool(c.tool)) {
            continue;
        }
        TempDir dir;
        const RunResult made = run_shell(c.command, dir.path);
        ASSERT_EQ(made.status, 0) << c.command << "\n" << made.errors;
        const DecodedFile file = decode_file(dir / "made.wav");
        EXPECT_EQ(file.status, RunStatus::failed);
        const std::size_t line_start = file.output.find('\n') + 1;
        EXPECT_EQ(file.output.substr(line_start), c.line) << file.output;
        EXPECT_NE(file.errors.find(c.reason), std::string::npos) << file.errors;
        ++ran;
    }
    if (ran == 0) {
        GTEST_SKIP() << "neither sox nor ffmpeg is installed";
    }
}

} // namespace
