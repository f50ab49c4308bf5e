// The source's other chunks through ratemill: left out and named without m,
// carried over with their frame counts rescaled with m, read back by peers.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

// Body of a cue chunk with one point. The frame is written twice, as the point's position (bytes 8
// to 11) and as its offset into the data chunk (bytes 24 to 27), after the count, the id, the tag
// and two zero starts. The tests read both places, so a change of layout here must move those
// offsets too.
Bytes cue_body(std::uint32_t frame) {
    Bytes body;
    append_le32(body, 1);
    append_le32(body, 1);
    append_le32(body, frame);
    append_tag(body, "data");
    append_le32(body, 0);
    append_le32(body, 0);
    append_le32(body, frame);
    return body;
}

// The INAM text has size 3 ("Tk" and its zero), so the last zero is the pad byte. The body is 4 +
// 4 + 4 + 4 = 16 bytes, which with the 8 byte header makes the 24 bytes compared in the carrying
// test.
const Bytes list_chunk = chunk("LIST", joined({{'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 3, 0, 0, 0, 'T', 'k', 0, 0}}));

// 48000 Hz samples with bext and LIST in front, JUNK padding, cue after the samples.
Bytes recorder_source(const Bytes& samples, std::uint32_t data_field) {
    // bext stands before fmt here, unlike in the destinations, so a carried chunk must change its
    // place relative to fmt. data_field is the size written in the data header and may differ from
    // the real length of samples, as in a stream.
    return riff(joined({chunk("bext", bext_body(96001)), chunk("fmt ", format_body(1, 2, 48000, 192000, 4, 16)),
                        chunk("JUNK", Bytes(12, 0)), list_chunk, chunk("data", samples, data_field),
                        chunk("cue ", cue_body(48000))}));
}

// The chunks of a file: (tag, offset of the body).
std::vector<std::pair<std::string, std::size_t>> chunks_of(const Bytes& file) {
    std::vector<std::pair<std::string, std::size_t>> found;
    // Skips "RIFF", the size and the form tag, 4 bytes each.
    std::size_t at = 12;
    while (at + 8 <= file.size()) {
        const std::uint32_t size = le32_at(file, at + 4);
        // The chunk is listed before its size is used to move on, so a data chunk with a size
        // field of 0xFFFFFFFF is still found.
        found.emplace_back(std::string(file.begin() + static_cast<std::ptrdiff_t>(at),
                                       file.begin() + static_cast<std::ptrdiff_t>(at + 4)),
                           at + 8);
        // Chunks start at even offsets: a body of odd size has a pad byte that its size field does
        // not count. A body of 17 bytes moves on by 8 + 17 + 1 = 26, one of 16 by 24.
        at += 8 + size + (size & 1);
    }
    return found;
}

// Joins the tags in file order, so one string comparison checks which chunks exist, their order
// and their number. Tags keep their trailing space, as in "fmt ,bext".
std::string tags_of(const Bytes& file) {
    std::string tags;
    for (const auto& [tag, body] : chunks_of(file)) {
        tags += (tags.empty() ? "" : ",") + tag;
    }
    return tags;
}

// Gives the body of the first chunk with this tag. A missing chunk marks the test as failed but
// does not stop it; the 0 returned can be no real body, as the first one starts at 12 + 8 = 20.
std::size_t body_at(const Bytes& file, const std::string& tag) {
    for (const auto& [name, body] : chunks_of(file)) {
        if (name == tag) {
            return body;
        }
    }
    ADD_FAILURE() << "no " << tag << " chunk";
    return 0;
}

Bytes data_of(const Bytes& file) {
    // The size field is the last 4 bytes of the chunk header, so it lies at body - 4. The slice
    // follows that field and leaves out a pad byte or a chunk behind the samples.
    const std::size_t at = body_at(file, "data");
    return Bytes(file.begin() + static_cast<std::ptrdiff_t>(at),
                 file.begin() + static_cast<std::ptrdiff_t>(at + le32_at(file, at - 4)));
}

std::uint64_t time_reference_of(const Bytes& file) {
    // The time reference follows the fixed text fields of bext: 256 + 32 + 32 + 10 + 8 = 338
    // bytes. It is a 64-bit frame count stored low half first, so the second word is shifted up by
    // 32.
    const std::size_t at = body_at(file, "bext") + 338;
    return le32_at(file, at) | static_cast<std::uint64_t>(le32_at(file, at + 4)) << 32;
}

// Everything but the "Writing file" line, which gives the file's size.
std::string without_size_line(const std::string& output) {
    const std::size_t at = output.find("Writing file");
    // Cuts from "Writing file" through the end of that line; output without such a line comes back
    // unchanged.
    return at == std::string::npos ? output : output.substr(0, at) + output.substr(output.find('\n', at) + 1);
}

// Converts the same samples twice, once among other chunks and once in a bare file, and requires
// equal destinations. Only the error output may tell the two runs apart, so standard output stays
// the same for a source with extra chunks.
TEST(RatemillChunks, WithoutMTheDestinationIsTodaysAndALineNamesWhatIsLeftOut) {
    const Bytes samples = music_like(3000);
    TempDir dir;
    write_file(dir / "in.wav", recorder_source(samples, static_cast<std::uint32_t>(samples.size())));
    write_file(dir / "plain.wav", canonical_wave(48000, samples));
    const RunResult run = run_program(RATEMILL_PATH, {"in.wav", "out.wav", "q"}, dir.path);
    const RunResult plain = run_program(RATEMILL_PATH, {"plain.wav", "out_plain.wav", "q"}, dir.path);
    ASSERT_EQ(run.status, 0) << run.errors;
    // JUNK is padding and is not named among the chunks left out, and cue is named without its
    // trailing space.
    EXPECT_EQ(run.errors, "ratemill: in.wav: left out bext, LIST, cue (the option m carries them over)\n");
    EXPECT_EQ(plain.errors, "");
    EXPECT_EQ(read_file(dir / "out.wav"), read_file(dir / "out_plain.wav"));
    std::string expected = plain.output;
    // The destination's name occurs twice in the output. Each call finds the first one still left,
    // so the same statement must run twice; 13 is the length of "out_plain.wav".
    expected.replace(expected.find("out_plain.wav"), 13, "out.wav");
    expected.replace(expected.find("out_plain.wav"), 13, "out.wav");
    EXPECT_EQ(run.output, expected);
}

// Runs the source once without m as the reference, then with M on one and on three threads.
// Samples and messages must match the reference, apart from the file size, while the chunks around
// the samples are added.
TEST(RatemillChunks, MCarriesTheChunksInTheirPlacesWithTheFrameCountsRescaled) {
    const Bytes samples = music_like(3000);
    TempDir dir;
    write_file(dir / "in.wav", recorder_source(samples, static_cast<std::uint32_t>(samples.size())));
    const RunResult plain = run_program(RATEMILL_PATH, {"in.wav", "plain.wav", "q"}, dir.path);
    for (const char* threads : {"j1", "j3"}) {
        SCOPED_TRACE(threads);
        const RunResult run = run_program(RATEMILL_PATH, {"in.wav", "out.wav", "q", "M", threads}, dir.path);
        ASSERT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(run.errors, "");
        const Bytes out = read_file(dir / "out.wav");
        // fmt comes first, JUNK is dropped, and the others keep their order on their own side of
        // the samples: bext and LIST in front, cue behind.
        EXPECT_EQ(tags_of(out), "fmt ,bext,LIST,data,cue ");
        EXPECT_NE(run.output.find("Writing file out.wav size = " + std::to_string(out.size()) + "\n"),
                  std::string::npos)
            << run.output;
        // The reference run wrote plain.wav, so both mentions of that name are changed before the
        // outputs are compared.
        std::string expected = plain.output;
        expected.replace(expected.find("plain.wav"), 9, "out.wav");
        expected.replace(expected.find("plain.wav"), 9, "out.wav");
        EXPECT_EQ(without_size_line(run.output), without_size_line(expected));
        // The RIFF size counts everything after its own tag and size field, hence the 8 less; it
        // must include the carried chunks.
        EXPECT_EQ(le32_at(out, 4), out.size() - 8);
        EXPECT_EQ(data_of(out), data_of(read_file(dir / "plain.wav")));
        EXPECT_EQ(time_reference_of(out), 88201U); // 96001 x 147/160 = 88200.92
        const std::size_t cue = body_at(out, "cue ");
        // 48000 x 147/160 = 44100 exactly. Both copies of the frame in the cue point must be
        // rescaled, or readers that use different fields would place the cue differently.
        EXPECT_EQ(le32_at(out, cue + 8), 44100U);
        EXPECT_EQ(le32_at(out, cue + 24), 44100U);
        const std::size_t list = body_at(out, "LIST");
        // LIST/INFO holds no frame counts, so it must arrive byte for byte: 8 bytes of header and
        // 16 of body.
        EXPECT_EQ(Bytes(out.begin() + static_cast<std::ptrdiff_t>(list) - 8,
                        out.begin() + static_cast<std::ptrdiff_t>(list) + 16),
                  list_chunk);
    }
}

TEST(RatemillChunks, FromAPipeTheChunksInFrontAreCarriedAndTheSizesCountThem) {
    // A pipe cannot be read after its samples: the chunks in front are carried.
    // With the data size unknown, the sizes are set once the source has ended.
    const Bytes samples = music_like(2000);
    // The first pass states the true data size. The second uses 0xFFFFFFFF, for which the end of
    // the input is the only end of the samples.
    for (const std::uint32_t data_field : {static_cast<std::uint32_t>(samples.size()), 0xFFFFFFFFU}) {
        SCOPED_TRACE(data_field);
        TempDir dir;
        Bytes source = recorder_source(samples, data_field);
        if (data_field == 0xFFFFFFFFU) {
            // Cuts the cue chunk off behind the samples, since with an unknown size its bytes
            // would be read as more samples.
            source.resize(body_at(source, "data") + samples.size());
        }
        RunOptions options;
        options.standard_input = source;
        const RunResult run = run_program(RATEMILL_PATH, {"-", "out.wav", "q", "m"}, dir.path, options);
        ASSERT_EQ(run.status, 0) << run.errors;
        const Bytes out = read_file(dir / "out.wav");
        // A length not known keeps the room that ds64 would take in front.
        EXPECT_EQ(tags_of(out), data_field == 0xFFFFFFFFU ? "JUNK,fmt ,bext,LIST,data" : "fmt ,bext,LIST,data");
        EXPECT_EQ(le32_at(out, 4), out.size() - 8);
        const std::size_t data = body_at(out, "data");
        // The samples must end exactly at the end of the file: the size field is the real one, and
        // no chunk or pad follows.
        EXPECT_EQ(le32_at(out, data - 4), out.size() - data);
        // A frame is 2 channels of 2 bytes, so the data must hold whole frames of 4 bytes.
        EXPECT_EQ((out.size() - data) % 4, 0U);
        EXPECT_EQ(time_reference_of(out), 88201U);
    }
}

// A recorder's iXML (odd in length) whose timestamp's low half is `low`.
std::string recorder_ixml(const std::string& low) {
    // The length is odd when low has an odd number of digits: "1000000" and "1e6" both give an odd
    // text, "918750" an even one. The cases use this to make the pad byte appear and vanish.
    return "<BWFXML><SCENE>12</SCENE><SPEED><TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>0"
           "</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI><TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>" +
           low + "</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO><TIMESTAMP_SAMPLE_RATE>48000</TIMESTAMP_SAMPLE_RATE>" +
           "</SPEED></BWFXML>";
}

// LIST/adtl with one ltxt entry of `length` frames.
Bytes adtl_chunk(std::uint32_t length) {
    // The ltxt entry has 20 bytes: id, length, purpose "rgn " and 8 zero bytes. Behind "adtl" and
    // the entry's own header and id, the length lands at offset 4 + 8 + 4 = 16 of the body, where
    // the test reads it.
    Bytes body = {'a', 'd', 't', 'l', 'l', 't', 'x', 't', 20, 0, 0, 0, 1, 0, 0, 0};
    append_le32(body, length);
    append_tag(body, "rgn ");
    append_bytes(body, Bytes(8, 0));
    return chunk("LIST", body);
}

// Carries a timestamp in iXML and a label length in LIST/adtl through m, from a file and from a
// pipe. An iXML whose count cannot be read is copied whole with a message, while bext and the
// label are rescaled all the same and the run still ends with status 0.
TEST(RatemillChunks, MRewritesIxmlTimestampsAndLabelLengthsOrNamesAnIxmlItCannotRead) {
    struct Case {
        const char* label;
        std::string low; // the source's timestamp, low half
        bool pipe;       // from standard input, its sizes unknown
        std::string low_out, errors;
    };
    // The readable timestamp becomes 1000000 x 147/160 = 918750, one digit shorter, so the chunk
    // size and the pad byte change as well.
    const Case cases[] = {
        {"from a file", "1000000", false, "918750", ""},
        {"from a pipe, sizes unknown", "1000000", true, "918750", ""},
        {"unreadable", "1e6", false, "1e6",
         "ratemill: in.wav: iXML carried over as it is, its frame counts not rescaled: its "
         "TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO is not a whole number from 0 to 4294967295\n"},
    };
    const Bytes samples = music_like(3000);
    TempDir dir;
    // Reference samples from a source without extra chunks, to be matched in every case below.
    write_file(dir / "plain.wav", canonical_wave(48000, samples));
    ASSERT_EQ(run_program(RATEMILL_PATH, {"plain.wav", "plain_out.wav", "q"}, dir.path).status, 0);
    const Bytes plain = read_file(dir / "plain_out.wav");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string text = recorder_ixml(c.low);
        // Guards the pad byte pushed by hand below: with an even text that byte would push every
        // later chunk header one place out.
        ASSERT_EQ(text.size() % 2, 1U);
        Bytes ixml = chunk("iXML", Bytes(text.begin(), text.end()));
        ixml.push_back(0);
        Bytes source =
            riff(joined({chunk("bext", bext_body(96001)), chunk("fmt ", format_body(1, 2, 48000, 192000, 4, 16)), ixml,
                         adtl_chunk(48000),
                         chunk("data", samples, c.pipe ? 0xFFFFFFFFU : static_cast<std::uint32_t>(samples.size()))}));
        RunOptions options;
        std::string source_name = "in.wav";
        if (c.pipe) {
            options.standard_input = source;
            source_name = "-";
        } else {
            write_file(dir / "in.wav", source);
        }
        const RunResult run = run_program(RATEMILL_PATH, {source_name, "out.wav", "q", "m"}, dir.path, options);
        ASSERT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(run.errors, c.errors);
        const Bytes out = read_file(dir / "out.wav");
        // A stream keeps ds64's room in front; the sizes count the rewritten iXML either way.
        EXPECT_EQ(tags_of(out), c.pipe ? "JUNK,fmt ,bext,iXML,LIST,data" : "fmt ,bext,iXML,LIST,data");
        EXPECT_EQ(le32_at(out, 4), out.size() - 8);
        const std::size_t data = body_at(out, "data");
        EXPECT_EQ(le32_at(out, data - 4), out.size() - data);
        EXPECT_EQ(data_of(out), data_of(plain));
        EXPECT_EQ(time_reference_of(out), 88201U);
        // The timestamp's rate names the new one where the iXML is rewritten.
        std::string expected = recorder_ixml(c.low_out);
        // An unreadable iXML stays wholly as it was, its rate included. Otherwise the only "48000"
        // in the text is the rate, so the first match is the right one.
        if (c.errors.empty()) {
            expected.replace(expected.find("48000"), 5, "44100");
        }
        const std::size_t at = body_at(out, "iXML");
        // The size field counts the text alone, never a pad byte.
        EXPECT_EQ(le32_at(out, at - 4), expected.size());
        EXPECT_EQ(std::string(out.begin() + static_cast<std::ptrdiff_t>(at),
                              out.begin() + static_cast<std::ptrdiff_t>(at + expected.size())),
                  expected);
        EXPECT_EQ(le32_at(out, body_at(out, "LIST") + 16), 44100U) << "the ltxt entry's length";
    }
}

// With m, iXML's word length follows the destination's where b or t changes it,
// beside its rate; elsewhere it stays the source's.
TEST(RatemillChunks, MMakesIxmlsBitDepthTheDestinations) {
    struct Case {
        std::int16_t source_bits;
        std::vector<std::string> words;
        const char* depth_out;
    };
    const Case cases[] = {{24, {}, "24"},      {24, {"b16"}, "16"},       {24, {"t3"}, "32"}, {24, {"b24"}, "24"},
                          {16, {"b24"}, "24"}, {16, {"t3", "b64"}, "64"}, {16, {"b32"}, "32"}};
    // Builds both the source's and the expected iXML, so the two differ only in rate and bit
    // depth.
    const auto ixml_of = [](const std::string& rate, const std::string& depth) {
        return "<BWFXML><SPEED><FILE_SAMPLE_RATE>" + rate + "</FILE_SAMPLE_RATE><AUDIO_BIT_DEPTH>" + depth +
               "</AUDIO_BIT_DEPTH></SPEED></BWFXML>";
    };
    TempDir dir;
    for (const Case& c : cases) {
        const std::string source_depth = std::to_string(c.source_bits);
        SCOPED_TRACE(source_depth + " bits, " + std::to_string(c.words.size()) + " words, " + c.depth_out);
        const std::string text = ixml_of("48000", source_depth);
        // Bytes per frame for two channels: 24 bits give 24 / 8 x 2 = 6, 16 bits give 4. The byte
        // rate in fmt is 48000 times this.
        const std::int16_t align = static_cast<std::int16_t>(c.source_bits / 8 * 2);
        Bytes ixml = chunk("iXML", Bytes(text.begin(), text.end()));
        if (text.size() % 2 != 0) {
            ixml.push_back(0);
        }
        // The same sample bytes serve for both word lengths, as only the iXML and the sizes are
        // checked here.
        write_file(dir / "in.wav",
                   riff(joined({chunk("fmt ", format_body(1, 2, 48000, 48000 * align, align, c.source_bits)), ixml,
                                chunk("data", music_like(1500))})));
        std::vector<std::string> arguments = {"in.wav", "out.wav", "q", "m"};
        arguments.insert(arguments.end(), c.words.begin(), c.words.end());
        const RunResult run = run_program(RATEMILL_PATH, arguments, dir.path);
        ASSERT_EQ(run.status, 0) << run.errors;
        const Bytes out = read_file(dir / "out.wav");
        const std::string expected = ixml_of("44100", c.depth_out);
        const std::size_t at = body_at(out, "iXML");
        EXPECT_EQ(le32_at(out, at - 4), expected.size());
        EXPECT_EQ(std::string(out.begin() + static_cast<std::ptrdiff_t>(at),
                              out.begin() + static_cast<std::ptrdiff_t>(at + expected.size())),
                  expected);
        EXPECT_EQ(le32_at(out, 4), out.size() - 8);
    }
}

// An option that looks like m with a value is refused before any destination is created: status 1,
// the short message on standard output and the reason on the error output.
TEST(RatemillChunks, MTakesNoValue) {
    TempDir dir;
    write_file(dir / "in.wav", canonical_wave(48000, music_like(10)));
    const RunResult run = run_program(RATEMILL_PATH, {"in.wav", "out.wav", "m1"}, dir.path);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("illegal parameter 'm1'\n"), std::string::npos);
    EXPECT_NE(run.errors.find("m takes no value"), std::string::npos) << run.errors;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
}

// A failing command is reported with its error output but does not stop the test, so the caller's
// own comparison still runs.
std::string shell_output(const std::string& command, const std::filesystem::path& cwd) {
    const RunResult run = run_shell(command, cwd);
    EXPECT_EQ(run.status, 0) << command << "\n" << run.errors;
    return run.output;
}

// Has ffmpeg and sox decode a destination whose iXML went from odd to even length. A wrong size or
// a leftover pad byte would hide the chunks behind it from these readers, so their samples are
// compared with those of a plain conversion.
TEST(RatemillChunks, PeersReadADestinationWhoseIxmlChangedItsLength) {
    // The rewritten iXML loses a digit, and with it the pad byte behind it.
    if (!have_tool("ffmpeg") || !have_tool("sox")) {
        GTEST_SKIP() << "ffmpeg or sox is not installed";
    }
    TempDir dir;
    const Bytes samples = music_like(3000);
    const std::string text = recorder_ixml("1000000");
    Bytes ixml = chunk("iXML", Bytes(text.begin(), text.end()));
    ixml.push_back(0);
    write_file(dir / "in.wav", riff(joined({chunk("fmt ", format_body(1, 2, 48000, 192000, 4, 16)), ixml,
                                            adtl_chunk(48000), chunk("data", samples)})));
    write_file(dir / "plain.wav", canonical_wave(48000, samples));
    const std::string convert = program_command(RATEMILL_PATH);
    shell_output(convert + " in.wav out.wav q m && " + convert + " plain.wav plain_out.wav q", dir.path);
    // The iXML size field is at 12 (RIFF header) + 8 + 16 (fmt) + 4 (tag) = 40. "1000000" becomes
    // "918750", one character less, and the new rate has as many digits as the old.
    EXPECT_EQ(le32_at(read_file(dir / "out.wav"), 12 + 8 + 16 + 4), text.size() - 1);
    EXPECT_EQ(shell_output("ffmpeg -v error -i out.wav -f s16le - | md5sum", dir.path),
              shell_output("ffmpeg -v error -i plain_out.wav -f s16le - | md5sum", dir.path));
    EXPECT_EQ(shell_output("sox out.wav -t raw - | md5sum", dir.path),
              shell_output("sox plain_out.wav -t raw - | md5sum", dir.path));
}

// Lets ffmpeg write the source's metadata and ffprobe read it back from the destination, so the
// chunks are judged by programs other than ratemill.
TEST(RatemillChunks, PeersReadTheCarriedMetadataAndTheScaledTimeReference) {
    if (!have_tool("ffmpeg") || !have_tool("ffprobe") || !have_tool("sox")) {
        GTEST_SKIP() << "ffmpeg, ffprobe or sox is not installed";
    }
    TempDir dir;
    shell_output("sox -n -r 48000 -b 16 -c 2 tone.wav synth 0.5 sine 1000 vol 0.5", dir.path);
    shell_output("ffmpeg -v error -i tone.wav -c:a pcm_s16le -write_bext 1 -metadata time_reference=96001 "
                 "-metadata title=Scene12 -metadata artist=Recorder -metadata comment=Take3 in.wav",
                 dir.path);
    const std::string convert = program_command(RATEMILL_PATH);
    shell_output(convert + " in.wav out.wav q m && " + convert + " in.wav plain.wav q", dir.path);
    const std::string probe = "ffprobe -v error -show_entries format_tags -of default=noprint_wrappers=1 ";
    std::string source_tags = shell_output(probe + "in.wav", dir.path);
    const std::string tags = shell_output(probe + "out.wav", dir.path);
    EXPECT_NE(source_tags.find("TAG:time_reference=96001\n"), std::string::npos) << source_tags;
    // The whole tag lists are compared, so besides the rescaled time reference (96001 x 147/160,
    // rounded) no tag may change, vanish or be added.
    source_tags.replace(source_tags.find("96001"), 5, "88201");
    EXPECT_EQ(tags, source_tags);
    EXPECT_NE(tags.find("TAG:title=Scene12\n"), std::string::npos) << tags;

    // Both peers decode the same samples as from the destination without the chunks.
    EXPECT_EQ(shell_output("ffmpeg -v error -i out.wav -f s16le - | md5sum", dir.path),
              shell_output("ffmpeg -v error -i plain.wav -f s16le - | md5sum", dir.path));
    EXPECT_EQ(shell_output("sox out.wav -t raw - | md5sum", dir.path),
              shell_output("sox plain.wav -t raw - | md5sum", dir.path));
    // Half a second at 44100 Hz is 22050 frames; the carried chunks must not count as samples.
    EXPECT_EQ(shell_output("sox --i -s out.wav", dir.path), "22050\n");
}

} // namespace
