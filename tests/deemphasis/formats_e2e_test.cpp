// tiltback on today's masters, as a user runs it: sources that sox and
// ffmpeg write in every supported format, destinations that sox, ffmpeg and
// flac read back, the 16-bit values rule, each channel on its own, dither
// that the thread count does not change, and the chunks carried over around
// a rewritten fmt chunk.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "peer_samples.h"
#include "test_support.h"

namespace {

bool have_peers() {
    return have_tool("sox") && have_tool("ffmpeg");
}

std::string tiltback() {
    return program_command(TILTBACK_PATH);
}

struct Producer {
    const char* name;
    std::string command; // writes src.wav in the directory
    int channels;
    int bits;
    bool floats;
};

std::vector<Producer> producers() {
    const std::string tone = " synth 0.5 sine 440 sine 1000 sine 3000 sine 5000 sine 7000 sine 9000 vol 0.7";
    const std::string ff = "ffmpeg -v error -y -f lavfi -i 'sine=f=440:d=0.5:sample_rate=48000' ";
    return {
        {"sox 24-bit stereo", "sox -n -r 48000 -c 2 -b 24 src.wav" + tone + " remix 1 2", 2, 24, false},
        {"ffmpeg 24-bit stereo", ff + "-ac 2 -c:a pcm_s24le src.wav", 2, 24, false},
        {"sox 32-bit int", "sox -n -r 44100 -c 2 -b 32 -e signed src.wav" + tone + " remix 1 2", 2, 32, false},
        {"sox float32", "sox -n -r 48000 -c 2 -b 32 -e float src.wav" + tone + " remix 1 2", 2, 32, true},
        {"ffmpeg float32", ff + "-ac 2 -c:a pcm_f32le src.wav", 2, 32, true},
        {"sox float64", "sox -n -r 96000 -c 2 -b 64 -e float src.wav" + tone + " remix 1 2", 2, 64, true},
        {"sox mono 16-bit", "sox -n -r 44100 -c 1 -b 16 src.wav synth 0.5 sine 1000", 1, 16, false},
        {"ffmpeg 5.1 16-bit", ff + "-af 'pan=5.1|c0=c0|c1=0.5*c0|c2=0.3*c0|c3=0.2*c0|c4=0.7*c0|c5=0.9*c0' src.wav", 6,
         16, false},
        {"sox 7.1 24-bit", "sox -n -r 48000 -c 8 -b 24 src.wav" + tone + " remix 1 2 3 4 5 6 1 2", 8, 24, false},
        {"sox 8-bit", "sox -n -r 22050 -c 1 -b 8 src.wav synth 0.5 sine 1000 vol 0.5", 1, 8, false},
    };
}

} // namespace

// Every format sox and ffmpeg write: tiltback keeps it by default, and sox,
// ffmpeg (and flac for integers) read the destination as the same samples;
// --bits=16 gives 16-bit PCM of the same channels that all three read.
TEST(TiltbackFormatsE2E, PeersWriteEveryFormatAndReadTheDestinations) {
    if (!have_peers()) {
        GTEST_SKIP() << "sox or ffmpeg is not installed";
    }
    for (const Producer& p : producers()) {
        SCOPED_TRACE(p.name);
        const TempDir dir;
        ASSERT_EQ(run_in(dir, p.command).status, 0);
        const RunResult run = run_shell(tiltback() + " src.wav out.wav", dir.path);
        ASSERT_EQ(run.status, 0) << run.output << run.errors;
        const Bytes in = read_file(dir / "src.wav");
        const Bytes out = read_file(dir / "out.wav");
        // The same front, byte for byte, and the same size: only the samples differ.
        const std::vector<Chunk> in_chunks = chunks_of(in);
        const std::optional<Chunk> data = find_chunk(in_chunks, "data");
        ASSERT_TRUE(data.has_value());
        ASSERT_EQ(out.size(), in.size());
        EXPECT_TRUE(std::equal(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(data->body), out.begin()));
        const std::vector<double> by_sox = sox_samples(dir, "out.wav");
        const std::vector<double> by_ffmpeg = ffmpeg_samples(dir, "out.wav");
        EXPECT_EQ(by_sox.size(), data->size / static_cast<std::uint32_t>(p.bits / 8));
        // sox carries samples as 32-bit integers: float destinations agree
        // with ffmpeg's exact reading within that step.
        ASSERT_EQ(by_sox.size(), by_ffmpeg.size());
        std::size_t differ = 0;
        for (std::size_t i = 0; i < by_sox.size(); ++i) {
            differ += std::fabs(by_sox[i] - by_ffmpeg[i]) > (p.floats ? 1e-9 : 0.0);
        }
        EXPECT_EQ(differ, 0U);
        EXPECT_NE(run.output.find(std::to_string(p.channels) + " ch"), std::string::npos) << run.output;
        if (!p.floats) {
            EXPECT_EQ(run_in(dir, "flac -s -f out.wav -o out.flac && flac -s -t out.flac").status, 0);
            // The integer destination is the exact float one rounded at its
            // LSB and clipped (the source's word: no dither).
            ASSERT_EQ(run_shell(tiltback() + " src.wav exact.wav --float --bits=64", dir.path).status, 0);
            const std::vector<double> exact = ffmpeg_samples(dir, "exact.wav");
            ASSERT_EQ(exact.size(), by_ffmpeg.size());
            const double lsb = std::ldexp(1.0, p.bits - 1);
            std::size_t wrong = 0;
            for (std::size_t i = 0; i < exact.size(); ++i) {
                const double r = std::min(std::max(std::floor(exact[i] * lsb + 0.5), -lsb), lsb - 1.0);
                wrong += r != by_ffmpeg[i] * lsb;
            }
            EXPECT_EQ(wrong, 0U);
        }

        const RunResult cd = run_shell(tiltback() + " src.wav cd.wav --bits=16", dir.path);
        ASSERT_EQ(cd.status, 0) << cd.output << cd.errors;
        EXPECT_EQ(run_in(dir, "sox --i -b cd.wav").output, "16\n");
        EXPECT_EQ(run_in(dir, "sox --i -c cd.wav").output, std::to_string(p.channels) + "\n");
        EXPECT_EQ(sox_samples(dir, "cd.wav"), ffmpeg_samples(dir, "cd.wav"));
        EXPECT_EQ(run_in(dir, "flac -s -f cd.wav -o cd.flac && flac -s -t cd.flac").status, 0);
        // Fewer bits than the source: dithered by default, and the line says so.
        const bool dithered = p.bits > 16;
        EXPECT_EQ(cd.output.find("dither: TPDF") != std::string::npos, dithered) << cd.output;
    }
}

// A source of 16-bit values in any format, at a 16-bit destination without
// dither, gives the 16-bit source's samples: both curves, several threads.
TEST(TiltbackFormatsE2E, SixteenBitValuesInEveryFormatGiveTheSixteenBitBytes) {
    if (!have_peers()) {
        GTEST_SKIP() << "sox or ffmpeg is not installed";
    }
    const TempDir dir;
    ASSERT_EQ(run_in(dir, "sox -n -r 44100 -c 2 -b 16 s16.wav synth 1 sine 440 sine 5000 vol 0.9 remix 1 2").status, 0);
    const char* widenings[] = {"-b 24", "-b 32 -e signed", "-b 32 -e float", "-b 64 -e float"};
    // 8-bit samples widened exactly into 16 bits give the 16-bit run's samples too.
    ASSERT_EQ(run_in(dir, "sox s16.wav -b 8 u8.wav dither -s && sox u8.wav -b 16 u8w.wav").status, 0);
    for (const char* filter : {"", " --exact"}) {
        ASSERT_EQ(run_shell(tiltback() + " u8.wav a.wav --bits=16 --dither=0" + filter, dir.path).status, 0);
        ASSERT_EQ(run_shell(tiltback() + " u8w.wav b.wav" + filter, dir.path).status, 0);
        const Bytes a = read_file(dir / "a.wav");
        const Bytes b = read_file(dir / "b.wav");
        EXPECT_EQ(chunk_body(a, *find_chunk(chunks_of(a), "data")), chunk_body(b, *find_chunk(chunks_of(b), "data")))
            << "8-bit" << filter;
    }
    for (const char* filter : {"", " --exact --jobs=3"}) {
        const RunResult plain = run_shell(tiltback() + " s16.wav out16.wav" + filter, dir.path);
        ASSERT_EQ(plain.status, 0) << plain.errors;
        const Bytes expected = read_file(dir / "out16.wav");
        for (const char* widening : widenings) {
            SCOPED_TRACE(std::string(widening) + filter);
            ASSERT_EQ(run_in(dir, std::string("sox s16.wav ") + widening + " wide.wav").status, 0);
            const RunResult run = run_shell(tiltback() + " wide.wav out.wav --bits=16 --dither=0" + filter, dir.path);
            ASSERT_EQ(run.status, 0) << run.errors;
            const Bytes got = read_file(dir / "out.wav");
            const std::optional<Chunk> a = find_chunk(chunks_of(got), "data");
            const std::optional<Chunk> b = find_chunk(chunks_of(expected), "data");
            ASSERT_TRUE(a.has_value() && b.has_value());
            EXPECT_EQ(chunk_body(got, *a), chunk_body(expected, *b));
        }
    }
}

// Each channel of a 5.1 run is that channel run alone (dither off: a 16-bit source).
TEST(TiltbackFormatsE2E, EachChannelEqualsItsRunAlone) {
    if (!have_peers()) {
        GTEST_SKIP() << "sox or ffmpeg is not installed";
    }
    const TempDir dir;
    ASSERT_EQ(run_in(dir, "sox -n -r 48000 -c 6 -b 24 six.wav synth 0.5 sine 300 sine 900 sine 2700 sine 8100 "
                          "noise pinknoise vol 0.8")
                  .status,
              0);
    ASSERT_EQ(run_shell(tiltback() + " six.wav out.wav --exact --jobs=2", dir.path).status, 0);
    const std::vector<double> all = sox_samples(dir, "out.wav");
    for (int ch = 0; ch < 6; ++ch) {
        SCOPED_TRACE(ch);
        ASSERT_EQ(run_in(dir, "sox six.wav one.wav remix " + std::to_string(ch + 1)).status, 0);
        ASSERT_EQ(run_shell(tiltback() + " one.wav one_out.wav --exact", dir.path).status, 0);
        const std::vector<double> one = sox_samples(dir, "one_out.wav");
        ASSERT_EQ(one.size() * 6, all.size());
        std::size_t differ = 0;
        for (std::size_t n = 0; n < one.size(); ++n) {
            differ += one[n] != all[6 * n + static_cast<std::size_t>(ch)];
        }
        EXPECT_EQ(differ, 0U);
    }
}

// A 24-bit master to 16 bits: dithered bytes the same for --jobs=1 and 4,
// another seed another noise; a -100 dBFS sine is silence without dither
// and survives with it.
TEST(TiltbackFormatsE2E, DitherIsTheSameForEveryThreadCount) {
    if (!have_peers()) {
        GTEST_SKIP() << "sox or ffmpeg is not installed";
    }
    const TempDir dir;
    ASSERT_EQ(run_in(dir, "sox -n -r 48000 -c 2 -b 24 m.wav synth 2 sine 1000 sine 1200 vol 0.3 remix 1 2").status, 0);
    std::vector<Bytes> outputs;
    for (const char* options : {" --exact --jobs=1", " --exact --jobs=4", " --exact --jobs=4 --seed=1"}) {
        ASSERT_EQ(run_shell(tiltback() + " m.wav cd.wav --bits=16" + options, dir.path).status, 0);
        outputs.push_back(read_file(dir / "cd.wav"));
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_NE(outputs[1], outputs[2]);

    ASSERT_EQ(run_in(dir, "sox -n -r 48000 -c 1 -b 24 quiet.wav synth 2 sine 1000 vol -100dB").status, 0);
    for (const char* dither : {"--dither=0", "--dither=1"}) {
        ASSERT_EQ(run_shell(tiltback() + " quiet.wav q16.wav --bits=16 " + dither, dir.path).status, 0);
        const std::vector<double> s = sox_samples(dir, "q16.wav");
        const double level = sine_level_db(s, 1000.0, 48000.0);
        if (std::string(dither) == "--dither=0") {
            EXPECT_LT(level, -200.0) << "rounding alone keeps nothing";
        } else {
            EXPECT_NEAR(level, -100.4, 1.5) << "the sine is there, 0.4 dB down after the filter";
        }
    }
}

// A "fmt " chunk whose size field claims more than the file holds: sizes
// are read as unsigned, so its body runs past the file's end and the source is
// refused with the reader's line, nothing written.
TEST(TiltbackFormatsE2E, OversizedFmtChunkIsRefused) {
    TempDir dir;
    const Bytes fmt = chunk("fmt ", format_body(1, 2, 48000, 192000, 4, 16), 0xFB000010);
    write_file(dir / "src.wav", riff(joined({fmt, chunk("data", music_like(600))})));
    const RunResult run = run_shell(tiltback() + " src.wav out.wav --float", dir.path);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.output.ends_with("data chunk not found.\n")) << run.output;
    EXPECT_EQ(run.errors, "tiltback: src.wav: the file ends inside its \"fmt \" chunk, before any \"data\" chunk\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
}

// With another format the fmt chunk, a fact chunk and the sizes are
// rewritten, and every other chunk stays as it was, in its place: before
// the samples and after them, of odd sizes too.
namespace {

// An iXML body that states the word length `bits`.
std::string ixml_of_bits(const std::string& bits) {
    return "<BWFXML><SPEED><AUDIO_BIT_DEPTH>" + bits + "</AUDIO_BIT_DEPTH></SPEED></BWFXML>";
}

// A 24-bit source of `channels` channels with chunks before and after its
// samples, two of odd sizes; of one channel its samples are of an odd size too.
Bytes source_with_chunks(int channels) {
    const auto align = static_cast<std::int16_t>(3 * channels);
    Bytes chunks = chunk("fmt ", format_body(1, static_cast<std::int16_t>(channels), 48000, 48000 * align, align, 24));
    append_bytes(chunks, chunk("bext", Bytes(603, 0x42)));
    chunks.push_back(0);                         // an odd size: the pad byte
    const std::string ixml = ixml_of_bits("24"); // an odd size
    append_bytes(chunks, chunk("iXML", Bytes(ixml.begin(), ixml.end())));
    chunks.push_back(0);
    append_bytes(chunks, chunk("zzzz", {1, 2, 3, 4}));
    Bytes samples;
    for (int n = 0; n < 4801; ++n) {
        for (int ch = 0; ch < channels; ++ch) {
            const auto v = static_cast<std::int32_t>(3000000.0 * std::sin(n * 0.05 + ch));
            samples.push_back(static_cast<unsigned char>(v));
            samples.push_back(static_cast<unsigned char>(v >> 8));
            samples.push_back(static_cast<unsigned char>(v >> 16));
        }
    }
    append_bytes(chunks, chunk("data", samples));
    if (samples.size() % 2 != 0) {
        chunks.push_back(0);
    }
    append_bytes(chunks, chunk("LIST", {'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 3, 0, 0, 0, 'a', 'b', 0, 0}));
    append_bytes(chunks, chunk("cue ", Bytes(28, 7)));
    return riff(chunks);
}

} // namespace

// With another format the fmt chunk, a fact chunk and the sizes are
// rewritten, iXML's word length made the destination's, and every other
// chunk stays as it was, in its place: before the samples and after them, of
// odd sizes too.
TEST(TiltbackFormatsE2E, ChunksStayInPlaceAroundARewrittenFmt) {
    struct Row {
        const char* options;
        const char* tags; // the chunks expected, in order
        std::uint32_t bits;
    };
    // clang-format off
    const Row rows[] = {
        {"--bits=16", "fmt bext iXML zzzz data LIST cue ", 16},
        {"--float", "fmt fact bext iXML zzzz data LIST cue ", 32},
        {"--bits=32", "fmt bext iXML zzzz data LIST cue ", 32},
        {"--float --bits=64", "fmt fact bext iXML zzzz data LIST cue ", 64},
    };
    // clang-format on
    for (const int channels : {2, 1}) {
        const Bytes source = source_with_chunks(channels);
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.options) + ", channels " + std::to_string(channels));
            const std::uint32_t block_align = row.bits / 8 * static_cast<std::uint32_t>(channels);
            const TempDir dir;
            write_file(dir / "src.wav", source);
            const RunResult run = run_shell(tiltback() + " src.wav out.wav " + row.options, dir.path);
            ASSERT_EQ(run.status, 0) << run.output << run.errors;
            const Bytes out = read_file(dir / "out.wav");
            const std::vector<Chunk> list = chunks_of(out);
            std::string tags;
            for (const Chunk& c : list) {
                tags += (c.tag == "fmt " ? std::string("fmt") : c.tag) + " ";
            }
            EXPECT_EQ(tags, std::string(row.tags) + " ");
            EXPECT_EQ(le32_at(out, 4), out.size() - 8) << "the RIFF size";
            const std::vector<Chunk> in_list = chunks_of(source);
            for (const char* tag : {"bext", "zzzz", "LIST", "cue "}) {
                EXPECT_EQ(chunk_body(out, *find_chunk(list, tag)), chunk_body(source, *find_chunk(in_list, tag)))
                    << tag;
            }
            const std::string ixml = ixml_of_bits(std::to_string(row.bits));
            EXPECT_EQ(chunk_body(out, *find_chunk(list, "iXML")), Bytes(ixml.begin(), ixml.end()));
            const std::optional<Chunk> data = find_chunk(list, "data");
            ASSERT_TRUE(data.has_value());
            EXPECT_EQ(data->size, 4801 * block_align);
            EXPECT_EQ(le16_at(out, find_chunk(list, "fmt ")->body + 12), block_align);
            if (const std::optional<Chunk> fact = find_chunk(list, "fact")) {
                EXPECT_EQ(le32_at(out, fact->body), 4801U);
            }
            if (have_peers()) {
                EXPECT_EQ(run_in(dir, "sox --i -s out.wav").output, "4801\n");
                EXPECT_EQ(ffmpeg_samples(dir, "out.wav").size(), static_cast<std::size_t>(channels) * 4801U);
            }
        }
        // The source's own format: the destination is the source but for the samples.
        const TempDir dir;
        write_file(dir / "src.wav", source);
        ASSERT_EQ(run_shell(tiltback() + " src.wav same.wav --bits=24", dir.path).status, 0);
        ASSERT_EQ(run_shell(tiltback() + " src.wav plain.wav", dir.path).status, 0);
        const Bytes same = read_file(dir / "same.wav");
        EXPECT_EQ(same, read_file(dir / "plain.wav"));
        ASSERT_EQ(same.size(), source.size());
        const std::optional<Chunk> data = find_chunk(chunks_of(source), "data");
        EXPECT_TRUE(std::equal(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(data->body), same.begin()));
        const std::size_t end = data->body + data->size;
        EXPECT_TRUE(std::equal(source.begin() + static_cast<std::ptrdiff_t>(end), source.end(),
                               same.begin() + static_cast<std::ptrdiff_t>(end)));
    }
}

// An 8-bit source's iXML grows by a digit at 16 bits, and gains its pad byte;
// the sizes count it.
TEST(TiltbackFormatsE2E, IxmlOfAnEightBitSourceGrowsWithItsWordLength) {
    const std::string before = ixml_of_bits("8");
    ASSERT_EQ(before.size() % 2, 0U);
    Bytes samples;
    for (int n = 0; n < 2000; ++n) {
        samples.push_back(static_cast<unsigned char>(128 + 100.0 * std::sin(n * 0.05)));
    }
    const TempDir dir;
    write_file(dir / "src.wav", riff(joined({chunk("fmt ", format_body(1, 1, 48000, 48000, 1, 8)),
                                             chunk("iXML", Bytes(before.begin(), before.end())), chunk("data", samples),
                                             chunk("cue ", Bytes(28, 7))})));
    const RunResult run = run_shell(tiltback() + " src.wav out.wav --bits=16", dir.path);
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    const Bytes out = read_file(dir / "out.wav");
    const std::vector<Chunk> list = chunks_of(out);
    const std::string after = ixml_of_bits("16");
    ASSERT_TRUE(find_chunk(list, "iXML").has_value());
    EXPECT_EQ(chunk_body(out, *find_chunk(list, "iXML")), Bytes(after.begin(), after.end()));
    ASSERT_TRUE(find_chunk(list, "cue ").has_value());
    EXPECT_EQ(chunk_body(out, *find_chunk(list, "cue ")), Bytes(28, 7));
    EXPECT_EQ(find_chunk(list, "data")->size, 4000U);
    EXPECT_EQ(le32_at(out, 4), out.size() - 8) << "the RIFF size";
    if (have_peers()) {
        EXPECT_EQ(run_in(dir, "sox --i -s out.wav").output, "2000\n");
    }
}

// The new options' refusals, in the style of the others.
TEST(TiltbackFormatsE2E, OptionsRefuseWhatTheyDoNotTake) {
    const TempDir dir;
    write_file(dir / "in.wav", canonical_wave(44100, constant_frames(100, 100, -100)));
    struct Row {
        const char* argument;
        const char* reason;
    };
    // clang-format off
    const Row rows[] = {
        {"--bits=20", "--bits= takes 16, 24 or 32 (64 with --float), as in --bits=24"},
        {"--bits", "--bits= takes 16, 24 or 32 (64 with --float), as in --bits=24"},
        {"--bits=64", "--bits= takes 16, 24 or 32 (64 with --float), as in --bits=24"},
        {"--dither=2", "--dither= takes 0 (plain rounding) or 1 (TPDF dither), as in --dither=0"},
        {"--dither=", "--dither= takes 0 (plain rounding) or 1 (TPDF dither), as in --dither=0"},
        {"--seed=-1", "--seed= takes a whole number from 0 to 18446744073709551615, as in --seed=7"},
        {"--seed=18446744073709551616", "--seed= takes a whole number from 0 to 18446744073709551615, as in --seed=7"},
    };
    // clang-format on
    for (const Row& row : rows) {
        const RunResult run = run_program(TILTBACK_PATH, {"in.wav", "out.wav", row.argument}, dir.path);
        EXPECT_EQ(run.status, 1) << row.argument;
        EXPECT_TRUE(run.output.ends_with(std::string("illegal parameter '") + row.argument + "'\n")) << run.output;
        EXPECT_EQ(run.errors, std::string("tiltback: ") + row.argument + ": " + row.reason + "\n");
    }
    const RunResult mixed = run_program(TILTBACK_PATH, {"in.wav", "out.wav", "--float", "--bits=16"}, dir.path);
    EXPECT_EQ(mixed.status, 1);
    EXPECT_EQ(mixed.errors, "tiltback: --float: --float takes --bits=32 or --bits=64\n");
    const RunResult taken =
        run_program(TILTBACK_PATH, {"in.wav", "out.wav", "--seed=18446744073709551615", "--dither=1"}, dir.path);
    EXPECT_EQ(taken.status, 0) << taken.errors;
    EXPECT_NE(taken.output.find("dither: TPDF +-1 LSB of 16 bits, seed 18446744073709551615\n"), std::string::npos);
}

// A stream of unknown length in another format: the data size line that its
// end decides counts the destination's frames, and the sizes are patched.
TEST(TiltbackFormatsE2E, AStreamsLengthCountsTheDestinationsFrames) {
    if (!have_peers()) {
        GTEST_SKIP() << "sox or ffmpeg is not installed";
    }
    const TempDir dir;
    for (const char* options : {"--bits=16", "--float", ""}) {
        SCOPED_TRACE(options);
        const RunResult run = run_shell("ffmpeg -v error -f lavfi -i sine=f=440:d=1:sample_rate=44100 -ac 2 "
                                        "-c:a pcm_s24le -f wav - | " +
                                            tiltback() + " - out.wav " + options,
                                        dir.path);
        ASSERT_EQ(run.status, 0) << run.errors;
        EXPECT_NE(run.output.find("data size = not known until the source ends.\n"), std::string::npos);
        EXPECT_NE(run.output.find("( 44100 sample, 1 second.)\n"), std::string::npos) << run.output;
        // (sox warns of the extensible header ffmpeg writes, which the source's own format keeps.)
        EXPECT_EQ(run_shell("sox --i -s out.wav 2>/dev/null", dir.path).output, "44100\n");
    }
}
