// ratemill on today's masters, as a user runs it: sources that sox and ffmpeg
// write in every supported format, destinations that sox, ffmpeg and flac
// read back as the samples expected, the 16-bit values rule, each channel on
// its own, dither that neither the thread count nor the run changes, the
// console lines of other formats, the options' refusals, streams and the
// carried chunks around a destination of another format.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "peer_samples.h"
#include "test_support.h"

namespace {

bool have_peers() {
    return have_tool("sox") && have_tool("ffmpeg") && have_tool("flac");
}

RunResult ratemill(const TempDir& dir, const std::string& arguments) {
    return run_shell(program_command(RATEMILL_PATH) + " " + arguments, dir.path);
}

std::string tags_of(const Bytes& file) {
    std::string tags;
    for (const Chunk& c : chunks_of(file)) {
        tags += (tags.empty() ? "" : ",") + c.tag;
    }
    return tags;
}

Bytes data_of(const Bytes& file) {
    const std::optional<Chunk> c = find_chunk(chunks_of(file), "data");
    EXPECT_TRUE(c.has_value());
    if (!c.has_value()) {
        return {};
    }
    return Bytes(file.begin() + static_cast<std::ptrdiff_t>(c->body),
                 file.begin() + static_cast<std::ptrdiff_t>(c->body + c->size));
}

// What a producer writes as src.wav.
struct Producer {
    const char* name;
    std::string command;
    int channels;
    int valid_bits; // of an integer source; 0 for float
    int container_bits;
};

// A 24-bit source made into 20 valid bits in 24: the extensible header's
// valid bits set to 20 and every sample's low 4 bits cleared.
void make_20_in_24(const TempDir& dir) {
    Bytes file = read_file(dir / "src.wav");
    const std::optional<Chunk> fmt = find_chunk(chunks_of(file), "fmt ");
    ASSERT_TRUE(fmt.has_value() && le16_at(file, fmt->body) == 0xFFFE);
    file[fmt->body + 18] = 20;
    file[fmt->body + 19] = 0;
    const std::optional<Chunk> data = find_chunk(chunks_of(file), "data");
    ASSERT_TRUE(data.has_value());
    for (std::size_t at = data->body; at + 3 <= data->body + data->size; at += 3) {
        file[at] = static_cast<unsigned char>(file[at] & 0xF0U);
    }
    write_file(dir / "src.wav", file);
}

std::vector<Producer> producers() {
    const std::string tone = " synth 0.5 sine 440 sine 1000 sine 3000 sine 5000 sine 7000 sine 9000 vol 0.7";
    const std::string ff = "ffmpeg -v error -y -f lavfi -i 'sine=f=440:d=0.5:sample_rate=48000' ";
    return {
        {"sox 24-bit stereo (extensible)", "sox -n -r 48000 -c 2 -b 24 src.wav" + tone + " remix 1 2", 2, 24, 24},
        {"ffmpeg 24-bit stereo (extensible)", ff + "-ac 2 -c:a pcm_s24le src.wav", 2, 24, 24},
        {"sox 24-bit stereo (tag 1)", "sox -n -r 48000 -c 2 -b 24 -t wavpcm src.wav" + tone + " remix 1 2", 2, 24, 24},
        {"20 valid bits in 24", "sox -n -r 48000 -c 2 -b 24 src.wav" + tone + " remix 1 2", 2, 20, 24},
        {"sox 32-bit int", "sox -n -r 44100 -c 2 -b 32 -e signed src.wav" + tone + " remix 1 2", 2, 32, 32},
        {"sox float32", "sox -n -r 48000 -c 2 -b 32 -e float src.wav" + tone + " remix 1 2", 2, 0, 32},
        {"ffmpeg float32", ff + "-ac 2 -c:a pcm_f32le src.wav", 2, 0, 32},
        {"ffmpeg 5.1 float32 (extensible)",
         ff + "-af 'pan=5.1|c0=c0|c1=0.5*c0|c2=0.3*c0|c3=0.2*c0|c4=0.7*c0|c5=0.9*c0' -c:a pcm_f32le src.wav", 6, 0, 32},
        {"sox float64", "sox -n -r 96000 -c 2 -b 64 -e float src.wav" + tone + " remix 1 2", 2, 0, 64},
        {"sox mono 16-bit", "sox -n -r 44100 -c 1 -b 16 src.wav synth 0.5 sine 1000", 1, 16, 16},
        {"ffmpeg 5.1 16-bit", ff + "-af 'pan=5.1|c0=c0|c1=0.5*c0|c2=0.3*c0|c3=0.2*c0|c4=0.7*c0|c5=0.9*c0' src.wav", 6,
         16, 16},
        {"sox 7.1 24-bit", "sox -n -r 48000 -c 8 -b 24 src.wav" + tone + " remix 1 2 3 4 5 6 1 2", 8, 24, 24},
        {"sox 8-bit", "sox -n -r 22050 -c 1 -b 8 src.wav synth 0.5 sine 1000 vol 0.5", 1, 8, 8},
    };
}

// Every format sox and ffmpeg write: ratemill keeps it by default (its
// channel mask too), and sox, ffmpeg and, for integers, flac read the
// destination as the same samples: the exact 64-bit float run's, rounded at
// the word's LSB and clipped. b16 gives 16-bit PCM of the same channels that
// all three read, dithered where the source has more bits.
TEST(RatemillFormatsE2E, PeersWriteEveryFormatAndReadTheDestinations) {
    if (!have_peers()) {
        GTEST_SKIP() << "sox, ffmpeg or flac is not installed";
    }
    for (const Producer& p : producers()) {
        SCOPED_TRACE(p.name);
        const TempDir dir;
        ASSERT_EQ(run_in(dir, p.command).status, 0);
        if (p.valid_bits == 20) {
            make_20_in_24(dir);
        }
        const RunResult run = ratemill(dir, "src.wav out.wav s48000 j2");
        ASSERT_EQ(run.status, 0) << run.output << run.errors;
        EXPECT_EQ(run.output.find("destination:"), std::string::npos) << "the source's own format";
        EXPECT_EQ(run.output.find("dither:"), std::string::npos) << "no word shortened";
        const Bytes in = read_file(dir / "src.wav");
        const Bytes out = read_file(dir / "out.wav");
        // The fmt chunk's fields but the rates, the channel mask and valid bits included.
        const Chunk in_fmt = *find_chunk(chunks_of(in), "fmt ");
        const Chunk out_fmt = *find_chunk(chunks_of(out), "fmt ");
        EXPECT_EQ(le16_at(out, out_fmt.body + 2), p.channels);
        EXPECT_EQ(le16_at(out, out_fmt.body + 14), p.container_bits);
        if (in_fmt.size >= 40 && out_fmt.size >= 40) {
            EXPECT_EQ(le16_at(out, out_fmt.body + 18), le16_at(in, in_fmt.body + 18));
            EXPECT_EQ(le32_at(out, out_fmt.body + 20), le32_at(in, in_fmt.body + 20));
        }
        EXPECT_EQ(find_chunk(chunks_of(out), "fact").has_value(), p.valid_bits == 0);

        // sox reads no samples of fewer valid bits than their container: ffmpeg and flac read those.
        const bool padded = p.valid_bits != 0 && p.valid_bits != p.container_bits;
        const std::vector<double> by_ffmpeg = ffmpeg_samples(dir, "out.wav");
        const std::vector<double> by_sox = padded ? by_ffmpeg : sox_samples(dir, "out.wav");
        ASSERT_EQ(by_sox.size(), by_ffmpeg.size());
        EXPECT_EQ(by_sox.size(), data_of(out).size() / static_cast<std::size_t>(p.container_bits / 8));
        std::size_t differ = 0;
        for (std::size_t i = 0; i < by_sox.size(); ++i) {
            // sox carries samples as 32-bit integers: floats agree within its step.
            differ += std::fabs(by_sox[i] - by_ffmpeg[i]) > (p.valid_bits == 0 ? 1e-9 : 0.0) ? 1 : 0;
        }
        EXPECT_EQ(differ, 0U);
        if (p.valid_bits != 0) {
            EXPECT_EQ(run_in(dir, "flac -s -f out.wav -o out.flac && flac -s -t out.flac").status, 0);
            ASSERT_EQ(ratemill(dir, "src.wav exact.wav s48000 t3 b64").status, 0);
            const std::vector<double> exact = ffmpeg_samples(dir, "exact.wav");
            ASSERT_EQ(exact.size(), by_ffmpeg.size());
            const double lsb = std::ldexp(1.0, p.valid_bits - 1);
            std::size_t wrong = 0;
            for (std::size_t i = 0; i < exact.size(); ++i) {
                const double r = std::min(std::max(std::floor(exact[i] * lsb + 0.5), -lsb), lsb - 1.0);
                wrong += r != by_ffmpeg[i] * lsb ? 1 : 0;
            }
            EXPECT_EQ(wrong, 0U);
        }

        const RunResult cd = ratemill(dir, "src.wav cd.wav b16");
        ASSERT_EQ(cd.status, 0) << cd.output << cd.errors;
        EXPECT_EQ(run_in(dir, "sox --i -b cd.wav").output, "16\n");
        EXPECT_EQ(run_in(dir, "sox --i -c cd.wav").output, std::to_string(p.channels) + "\n");
        EXPECT_EQ(sox_samples(dir, "cd.wav"), ffmpeg_samples(dir, "cd.wav"));
        EXPECT_EQ(run_in(dir, "flac -s -f cd.wav -o cd.flac && flac -s -t cd.flac").status, 0);
        // flac's decoding is the destination's samples.
        ASSERT_EQ(run_in(dir, "flac -s -d -f cd.flac -o back.wav").status, 0);
        EXPECT_EQ(data_of(read_file(dir / "back.wav")), data_of(read_file(dir / "cd.wav")));
        const bool dithered = p.valid_bits == 0 || p.valid_bits > 16;
        EXPECT_EQ(cd.output.find("dither: TPDF +-1 LSB of 16 bits, seed 6840353736849478011\n") != std::string::npos,
                  dithered)
            << cd.output;
    }
}

// A source of 16-bit values in any format, at a 16-bit destination without
// dither, gives the 16-bit source's bytes, on one thread and on three; and
// an 8-bit source gives the bytes of its samples widened to 16 bits.
TEST(RatemillFormatsE2E, SixteenBitValuesInEveryFormatGiveTheSixteenBitBytes) {
    if (!have_peers()) {
        GTEST_SKIP() << "sox, ffmpeg or flac is not installed";
    }
    const TempDir dir;
    ASSERT_EQ(run_in(dir, "sox -n -r 48000 -c 2 -b 16 s16.wav synth 1.5 sine 440 sine 5000 vol 0.9 remix 1 2").status,
              0);
    ASSERT_EQ(run_in(dir, "sox s16.wav -b 8 u8.wav dither -s && sox u8.wav -b 16 u8w.wav").status, 0);
    ASSERT_EQ(ratemill(dir, "u8.wav a.wav b16 d0").status, 0);
    ASSERT_EQ(ratemill(dir, "u8w.wav b.wav").status, 0);
    EXPECT_EQ(data_of(read_file(dir / "a.wav")), data_of(read_file(dir / "b.wav"))) << "8-bit";
    const char* widenings[] = {"-b 24", "-b 32 -e signed", "-b 32 -e float", "-b 64 -e float"};
    for (const char* threads : {"", " j3"}) {
        const RunResult plain = ratemill(dir, std::string("s16.wav out16.wav p2") + threads);
        ASSERT_EQ(plain.status, 0) << plain.errors;
        const Bytes expected = read_file(dir / "out16.wav");
        for (const char* widening : widenings) {
            SCOPED_TRACE(std::string(widening) + threads);
            ASSERT_EQ(run_in(dir, std::string("sox s16.wav ") + widening + " wide.wav").status, 0);
            const RunResult run = ratemill(dir, std::string("wide.wav out.wav p2 b16 d0") + threads);
            ASSERT_EQ(run.status, 0) << run.errors;
            EXPECT_EQ(data_of(read_file(dir / "out.wav")), data_of(expected));
        }
    }
}

// Each channel of a 5.1 run is that channel converted alone (the source's
// 24 bits kept: no dither), with threads or without.
TEST(RatemillFormatsE2E, EachChannelEqualsItsRunAlone) {
    if (!have_peers()) {
        GTEST_SKIP() << "sox, ffmpeg or flac is not installed";
    }
    const TempDir dir;
    ASSERT_EQ(run_in(dir, "sox -n -r 48000 -c 6 -b 24 six.wav synth 0.5 sine 300 sine 900 sine 2700 sine 8100 "
                          "noise pinknoise vol 0.8")
                  .status,
              0);
    ASSERT_EQ(ratemill(dir, "six.wav out.wav j2").status, 0);
    const Bytes all = data_of(read_file(dir / "out.wav"));
    for (int ch = 0; ch < 6; ++ch) {
        SCOPED_TRACE(ch);
        ASSERT_EQ(run_in(dir, "sox six.wav one.wav remix " + std::to_string(ch + 1)).status, 0);
        ASSERT_EQ(ratemill(dir, "one.wav one_out.wav").status, 0);
        const Bytes one = data_of(read_file(dir / "one_out.wav"));
        ASSERT_EQ(one.size() * 6, all.size());
        std::size_t differ = 0;
        for (std::size_t n = 0; n < one.size() / 3; ++n) {
            differ += std::memcmp(&one[3 * n], &all[18 * n + 3 * static_cast<std::size_t>(ch)], 3) != 0 ? 1 : 0;
        }
        EXPECT_EQ(differ, 0U);
    }
}

// A 24-bit master to 16 bits: dithered bytes the same for j1 and j4 and for
// a second run, another seed another noise, d0 plain rounding; a -100 dBFS
// sine is silence without dither and survives with it.
TEST(RatemillFormatsE2E, DitherIsTheSameForEveryThreadCount) {
    if (!have_peers()) {
        GTEST_SKIP() << "sox, ffmpeg or flac is not installed";
    }
    const TempDir dir;
    ASSERT_EQ(run_in(dir, "sox -n -r 48000 -c 2 -b 24 m.wav synth 3 sine 1000 sine 1200 vol 0.3 remix 1 2").status, 0);
    std::vector<Bytes> outputs;
    for (const char* options : {" j1", " j4", " j4", " j4 r1", " d0"}) {
        ASSERT_EQ(ratemill(dir, std::string("m.wav cd.wav b16") + options).status, 0);
        outputs.push_back(read_file(dir / "cd.wav"));
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_EQ(outputs[1], outputs[2]);
    EXPECT_NE(outputs[1], outputs[3]);
    EXPECT_NE(outputs[0], outputs[4]);

    ASSERT_EQ(run_in(dir, "sox -n -r 48000 -c 1 -b 24 quiet.wav synth 2 sine 1000 vol -100dB").status, 0);
    for (const char* dither : {"d0", "d1"}) {
        ASSERT_EQ(ratemill(dir, std::string("quiet.wav q16.wav b16 ") + dither).status, 0);
        const std::vector<double> s = sox_samples(dir, "q16.wav");
        const double level = sine_level_db(s, 1000.0, 44100.0);
        if (std::string(dither) == "d0") {
            EXPECT_LT(level, -200.0) << "rounding alone keeps nothing";
        } else {
            EXPECT_NEAR(level, -100.0, 1.5) << "the sine is there";
        }
    }
}

// The console of other formats: the destination's line, the dither's, and
// the peak line in the destination's units with " Overflow!" for integers.
TEST(RatemillFormatsE2E, ConsoleLinesOfOtherFormats) {
    const TempDir dir;
    // 24-bit mono at a constant 0.5 of full scale (0x400000), tag 1.
    Bytes samples;
    for (int n = 0; n < 4800; ++n) {
        append_bytes(samples, {0x00, 0x00, 0x40});
    }
    write_file(dir / "m.wav",
               riff(joined({chunk("fmt ", format_body(1, 1, 48000, 144000, 3, 24)), chunk("data", samples)})));
    struct Row {
        const char* options;
        std::vector<std::string> lines;  // present in this order
        std::vector<std::string> absent; // nowhere
    };
    // clang-format off
    const Row rows[] = {
        {"s48000 g1", {"Wav format : type:1, 1 ch, 48000 S/sec, 144000 byte/sec, 3 byte/sample, 24 bps\n",
                       "file[o.wav] max:(4194304)\n"}, {"destination:", "dither:"}},
        {"s48000 g2", {"file[o.wav] max:(8388608) Overflow!\n"}, {}},
        {"s48000 g1 b16", {"destination: type: 1, 1 ch, 16 bps\n", "Writing file o.wav size = 9644\n",
                           "dither: TPDF +-1 LSB of 16 bits, seed 6840353736849478011\n", "file[o.wav] max:(16384)\n"}, {}},
        {"s48000 g1 b16 d0", {"file[o.wav] max:(16384)\n"}, {"dither:"}},
        {"s48000 g1 b16 r7", {"dither: TPDF +-1 LSB of 16 bits, seed 7\n"}, {}},
        {"s48000 g3 t3", {"destination: type: 3, 1 ch, 32 bps float\n", "file[o.wav] max:(1.500000)\n"},
                         {"Overflow", "dither:"}},
        {"s48000 g1 t3 b64", {"destination: type: 3, 1 ch, 64 bps float\n", "file[o.wav] max:(0.500000)\n"}, {}},
        {"s48000 g1 b32", {"destination: type: 65534, 1 ch, 32 bps\n", "file[o.wav] max:(1073741824)\n"}, {"dither:"}},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.options);
        const RunResult run = ratemill(dir, std::string("m.wav o.wav q ") + row.options);
        ASSERT_EQ(run.status, 0) << run.output << run.errors;
        std::size_t at = 0;
        for (const std::string& line : row.lines) {
            const std::size_t found = run.output.find(line, at);
            EXPECT_NE(found, std::string::npos) << line << " in\n" << run.output;
            at = found == std::string::npos ? at : found + line.size();
        }
        for (const std::string& text : row.absent) {
            EXPECT_EQ(run.output.find(text), std::string::npos) << text << " in\n" << run.output;
        }
    }
}

// The new options' refusals, in the style of the others.
TEST(RatemillFormatsE2E, OptionsRefuseWhatTheyDoNotTake) {
    const TempDir dir;
    write_file(dir / "in.wav", canonical_wave(44100, constant_frames(100, 100, -100)));
    struct Row {
        std::vector<std::string> options;
        const char* line;
        const char* reason;
    };
    // clang-format off
    const Row rows[] = {
        {{"b20"}, "[b] parameter should be 16, 24 or 32!\n", "b20: b takes 16, 24 or 32 (64 with t3), as in b24"},
        {{"b"}, "illegal parameter 'b'\n", "b: the bits are not a whole number: no value follows the letter"},
        {{"bx"}, "illegal parameter 'bx'\n", "bx: the bits are not a whole number: \"x\""},
        {{"b64"}, "[b] parameter should be 16, 24 or 32!\n", "b64: 64 bits are IEEE float alone: give t3 b64"},
        {{"t3", "b24"}, "[b] parameter should be 32 or 64 with t3!\n", "b24: t3 (IEEE float) takes b32 or b64"},
        {{"t2"}, "[t] parameter should be 1 or 3!\n", "t2: t takes 1 (integer PCM) or 3 (IEEE float), as in t3"},
        {{"d2"}, "[d] parameter should be 0 or 1!\n", "d2: d takes 0 (plain rounding) or 1 (TPDF dither), as in d0"},
        {{"d"}, "illegal parameter 'd'\n", "d: the dither is not a whole number: no value follows the letter"},
        {{"r-1"}, "illegal parameter 'r-1'\n", "r-1: the seed is not a whole number: \"-1\""},
        {{"r18446744073709551616"}, "[r] parameter should be 0..18446744073709551615!\n",
         "r18446744073709551616: r takes a whole number from 0 to 18446744073709551615, as in r7"},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.options[0]);
        std::vector<std::string> arguments{"in.wav", "out.wav"};
        arguments.insert(arguments.end(), row.options.begin(), row.options.end());
        const RunResult run = run_program(RATEMILL_PATH, arguments, dir.path);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.output.ends_with(row.line)) << run.output;
        EXPECT_EQ(run.errors, std::string("ratemill: ") + row.reason + "\n");
        EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
    }
    const RunResult taken = run_program(RATEMILL_PATH, {"in.wav", "out.wav", "r18446744073709551615", "d1"}, dir.path);
    EXPECT_EQ(taken.status, 0) << taken.errors;
    EXPECT_NE(taken.output.find("dither: TPDF +-1 LSB of 16 bits, seed 18446744073709551615\n"), std::string::npos);
}

// A stream of unknown length into another format: the real lengths at the
// end, and the sizes (fact's frame count too) patched in a file destination.
TEST(RatemillFormatsE2E, AStreamsLengthIsPatchedInEveryFormat) {
    if (!have_peers()) {
        GTEST_SKIP() << "sox, ffmpeg or flac is not installed";
    }
    const TempDir dir;
    for (const char* options : {"b16", "t3", "", "m"}) {
        SCOPED_TRACE(options);
        const RunResult run = run_shell("ffmpeg -v error -f lavfi -i sine=f=440:d=1:sample_rate=48000 -ac 2 "
                                        "-c:a pcm_s24le -f wav - | " +
                                            program_command(RATEMILL_PATH) + " - out.wav " + options,
                                        dir.path);
        ASSERT_EQ(run.status, 0) << run.errors;
        EXPECT_NE(run.output.find("input : 48000 sample, 1.000000 second.\n"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("output: 44100 sample, 1.000000 second.\n"), std::string::npos) << run.output;
        EXPECT_EQ(run_shell("sox --i -s out.wav 2>/dev/null", dir.path).output, "44100\n");
        const Bytes out = read_file(dir / "out.wav");
        EXPECT_EQ(le32_at(out, 4) + 8, out.size());
        if (const std::optional<Chunk> fact = find_chunk(chunks_of(out), "fact"); fact.has_value()) {
            EXPECT_EQ(le32_at(out, fact->body), 44100U);
        }
    }
}

// The size bound counts the destination's own frames: an RF64 source of 8
// channels of 8 bits whose 64-byte double frames at 48 times the rate would
// pass 2^63 bytes is refused before anything is written, although 4-byte
// frames of the same count would fit. Through a pipe, where the declared size
// holds (a regular file is read to its real end).
TEST(RatemillFormatsE2E, TheSizeBoundCountsTheDestinationsFrames) {
    const TempDir dir;
    const std::uint64_t frames = 3002399751580331; // 48 * frames * 64 just past 2^63, * 4 far below
    const std::uint64_t data = 8 * frames;
    const auto append_le64 = [](Bytes& bytes, std::uint64_t value) {
        append_le32(bytes, static_cast<std::uint32_t>(value));
        append_le32(bytes, static_cast<std::uint32_t>(value >> 32));
    };
    // The extensible form: size 22, 8 valid bits, no mask, the PCM sub-format.
    Bytes format = format_body(-2, 8, 8000, 64000, 8, 8);
    append_bytes(format, {22,   0,    8,    0,    0,    0,    0,    0,    0x01, 0x00, 0x00, 0x00,
                          0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
    Bytes ds64;
    append_le64(ds64, data + 4 + 36 + 8 + 48 + 8);
    append_le64(ds64, data);
    append_le64(ds64, frames);
    append_le32(ds64, 0);
    Bytes source;
    append_tag(source, "RF64");
    append_le32(source, 0xFFFFFFFFU);
    append_tag(source, "WAVE");
    append_bytes(source, joined({chunk("ds64", ds64), chunk("fmt ", format)}));
    append_tag(source, "data");
    append_le32(source, 0xFFFFFFFFU);
    append_bytes(source, Bytes(64, 0x80));
    write_file(dir / "in.wav", source);
    const RunResult run =
        run_shell("cat in.wav | " + program_command(RATEMILL_PATH) + " - out.wav s384000 t3 b64 q", dir.path);
    EXPECT_EQ(run.status, 255) << run.output << run.errors;
    EXPECT_TRUE(run.output.ends_with("output file would reach 2^63 bytes, which is not supported.\n")) << run.output;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
}

// With m the chunks of a 24-bit mono source (its samples of an odd size)
// stay in their places around a destination of any format: fmt (and fact),
// the chunks before the samples, the samples with their pad byte, the chunks
// after them.
TEST(RatemillFormatsE2E, CarriedChunksAroundEveryFormat) {
    const TempDir dir;
    Bytes samples;
    for (int n = 0; n < 4801; ++n) {
        append_bytes(samples, {0x00, static_cast<unsigned char>(n), 0x10});
    }
    write_file(dir / "m.wav",
               riff(joined({chunk("fmt ", format_body(1, 1, 48000, 144000, 3, 24)), chunk("LIST", Bytes(13, 'a')),
                            Bytes{0}, chunk("data", samples), Bytes{0}, chunk("zzzz", Bytes(5, 'z')), Bytes{0}})));
    struct Row {
        const char* options;
        const char* tags;
        std::uint32_t data_bytes; // ceil(4801 * 147 / 160) = 4411 frames
    };
    const Row rows[] = {{"", "fmt ,LIST,data,zzzz", 4411 * 3},
                        {"b16", "fmt ,LIST,data,zzzz", 4411 * 2},
                        {"t3", "fmt ,fact,LIST,data,zzzz", 4411 * 4},
                        {"t1", "fmt ,LIST,data,zzzz", 4411 * 3}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.options);
        const RunResult run = ratemill(dir, std::string("m.wav o.wav m q ") + row.options);
        ASSERT_EQ(run.status, 0) << run.output << run.errors;
        const Bytes out = read_file(dir / "o.wav");
        EXPECT_EQ(tags_of(out), row.tags);
        EXPECT_EQ(find_chunk(chunks_of(out), "data")->size, row.data_bytes);
        EXPECT_EQ(le32_at(out, 4) + 8, out.size());
        EXPECT_NE(run.output.find("Writing file o.wav size = " + std::to_string(out.size()) + "\n"), std::string::npos)
            << run.output;
    }
}

} // namespace
