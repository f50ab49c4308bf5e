// The built tiltback program, run in a temporary folder: whole standard output,
// exit status and destination bytes; the source never changes.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"
#include "tiltback_expect.h"

namespace {

using Frames = std::vector<std::pair<int, int>>;

// Expected text after the banner when the program gets fewer than two arguments; the command table
// pairs it with status 255. The --help text is a separate, longer one that HelpListsEveryForm
// checks by parts.
std::string usage_text() {
    return "\nusage : tiltback <name1> <name2> [<gain>] [--exact] [--jobs=N]\n\n"
           "\tname1 : source wave file name\n\n"
           "\tname2 : destination wave file name\n\n"
           "\tgain  : amplitude parameter(A[peak value] as auto gain)\n\n"
           "\t--exact : the analog 50/15 us curve itself, magnitude and phase, no delay (a longer filter)\n\n"
           "\t--jobs=N : threads for --exact (0: one per core; default 1)\n\n";
}

// The parentheses select the vector's count constructor, so this gives `count` copies of one pair;
// a count of 0 gives an empty sequence.
Frames repeated(int count, int left, int right) {
    return Frames(static_cast<std::size_t>(count), {left, right});
}

// The leading zero frame matters. The filter takes its starting state from the first frame, so a
// sequence that began at 10000 would be constant and come out unchanged, with no step response to
// check.
Frames step_input() {
    Frames input = {{0, 0}};
    const Frames rest = repeated(4, 10000, -10000);
    input.insert(input.end(), rest.begin(), rest.end());
    return input;
}

// The file's bytes from `from` to `to` (the end when omitted).
Bytes slice(const Bytes& bytes, std::size_t from, std::size_t to) {
    // The range is half open: the byte at `to` is left out, so slice(file, 0, 44) gives bytes 0 to
    // 43. Both offsets must lie within the bytes, with `from` not above `to`, because the
    // iterators are not checked.
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

// The temporary folder is the working directory, so tests can pass bare names such as in.wav and
// expect the same bare names in the program's messages.
RunResult run_tiltback_in(const TempDir& dir, const std::vector<std::string>& arguments) {
    return run_program(TILTBACK_PATH, arguments, dir.path);
}

// --- frame sequences through a canonical file ------------------------------------------------

struct SequenceCase {
    const char* name;
    // Sample rate in Hz, used for the source header, the expected destination header and the
    // expected report lines.
    int rate;
    Frames input;
    std::vector<std::string> gain; // the third argument, if any
    // Printed before the format line and on the same line as it, hence the trailing comma and
    // space instead of a newline.
    std::string gain_report;
    // What follows the front lines: the writing pass's line, preceded by the measuring pass's line
    // when the gain is automatic.
    std::string pass_lines;
    Frames output;
};

// The gain applies to the filter's unrounded values. With target 30000 and peak 8611.0 the factor
// is about 3.4839; the first step value, already rounded to 4312, would give 15023, but the table
// expects 15024. The report shows the factor to one decimal, 3.5. A measured peak of 0 gives gain
// 1.0, since no factor could bring silence to the target.
TEST(TiltbackFrames, SequencesTable) {
    // clang-format off
    const std::vector<SequenceCase> cases = {
        {"step at 44100 Hz", 44100, step_input(), {}, "gain:1.000, ", "file[out.wav] max:(8611,8611)\n",
         {{0, 0}, {4312, -4312}, {6445, -6445}, {7778, -7778}, {8611, -8611}}},
        {"step at 48000 Hz", 48000, step_input(), {}, "gain:1.000, ", "file[out.wav] max:(8406,8406)\n",
         {{0, 0}, {4222, -4222}, {6238, -6238}, {7551, -7551}, {8406, -8406}}},
        {"step under automatic gain 30000", 44100, step_input(), {"A30000"}, "Auto(30000), ",
         "file[in.wav] max:(8611.0,8611.0)gain:3.5\nfile[out.wav] max:(30000,30000)\n",
         {{0, 0}, {15024, -15024}, {22453, -22453}, {27097, -27097}, {30000, -30000}}},
        {"negative target inverts the sign", 44100, step_input(), {"A-1000"}, "Auto(-1000), ",
         "file[in.wav] max:(8611.0,8611.0)gain:-0.1\nfile[out.wav] max:(1000,1000)\n",
         {{0, 0}, {-501, 501}, {-748, 748}, {-903, 903}, {-1000, 1000}}},
        {"constant frames pass unchanged", 32000, repeated(6, 12345, -23456), {}, "gain:1.000, ",
         "file[out.wav] max:(12345,23456)\n", repeated(6, 12345, -23456)},
        {"-32768 is stored exactly but overflows the meter", 44100, repeated(3, -32768, -32768), {"1"},
         "gain:1.000, ", "file[out.wav] max:(32768,32768) Overflow!\n", repeated(3, -32768, -32768)},
        {"gain 2.0 clips, the meter shows the unclipped peak", 44100, repeated(3, 20000, -20000), {"2.0"},
         "gain:2.000, ", "file[out.wav] max:(40000,40000) Overflow!\n", repeated(3, 32767, -32768)},
        {"gain 0 writes silence", 48000, step_input(), {"0"}, "gain:0.000, ", "file[out.wav] max:(0,0)\n",
         repeated(5, 0, 0)},
        {"empty sample data", 44100, {}, {}, "gain:1.000, ", "file[out.wav] max:(0,0)\n", {}},
        {"empty sample data, automatic gain", 44100, {}, {"A"}, "Auto(30000), ",
         "file[in.wav] max:(  0.0,  0.0)gain:1.0\nfile[out.wav] max:(0,0)\n", {}},
        {"silence, automatic gain", 48000, repeated(4, 0, 0), {"a"}, "Auto(30000), ",
         "file[in.wav] max:(  0.0,  0.0)gain:1.0\nfile[out.wav] max:(0,0)\n", repeated(4, 0, 0)},
        {"lowest supported rate", 6367, repeated(3, 1000, -1000), {}, "gain:1.000, ",
         "file[out.wav] max:(1000,1000)\n", repeated(3, 1000, -1000)},
    };
    // clang-format on
    for (const SequenceCase& c : cases) {
        // Names the failing row in the test output, because the rows share the same expectations
        // below.
        SCOPED_TRACE(c.name);
        TempDir dir;
        const Bytes source = canonical_wave(c.rate, frames(c.input));
        write_file(dir / "in.wav", source);
        std::vector<std::string> arguments = {"in.wav", "out.wav"};
        // Adds nothing when the row has no gain, so the default of 1.000 is exercised through a
        // command line with two names.
        arguments.insert(arguments.end(), c.gain.begin(), c.gain.end());
        const RunResult run = run_tiltback_in(dir, arguments);
        // Comparing the whole output also catches extra or reordered lines. The data size in the
        // front lines is 4 bytes per frame, so the five frames of step_input() are reported as 20.
        EXPECT_EQ(run.output, tiltback_banner() + c.gain_report +
                                  front_lines(c.rate, static_cast<int>(4 * c.input.size())) + c.pass_lines);
        EXPECT_EQ(run.status, 0);
        // The expected file is built from scratch with the same helper as the source, so header
        // and samples are compared together, including the file's length.
        EXPECT_EQ(read_file(dir / "out.wav"), canonical_wave(c.rate, frames(c.output)));
        EXPECT_EQ(read_file(dir / "in.wav"), source);
    }
}

// Long enough to cross many read and write blocks: after the first frames the
// output alternates at exactly +-6000 (gain 0.3 at half the rate), with no step
// anywhere that would show the filter state restarting.
TEST(TiltbackFrames, AlternatingInputSettlesAtThreeTenths) {
    TempDir dir;
    Frames input;
    // Left and right have opposite signs, so swapped channels would show as a sign error. The
    // 70000 frames make the 280000 data bytes expected in the report below.
    for (int n = 0; n < 70000; ++n) {
        input.push_back(n % 2 == 0 ? std::pair{20000, -20000} : std::pair{-20000, 20000});
    }
    write_file(dir / "in.wav", canonical_wave(44100, frames(input)));
    const RunResult run = run_tiltback_in(dir, {"in.wav", "out.wav"});
    // The peak is 20000 and not 6000 because the first frame seeds the filter as if it had been
    // constant before, so it passes at full level before the output settles.
    EXPECT_EQ(run.output,
              tiltback_banner() + "gain:1.000, " + front_lines(44100, 280000) + "file[out.wav] max:(20000,20000)\n");
    // Skips the 44-byte canonical header: 12 bytes of RIFF header, 24 of format chunk and 8 of
    // data chunk header.
    const std::vector<std::int16_t> samples = samples_from(read_file(dir / "out.wav"), 44);
    // Fatal on purpose: the loop below indexes two samples per input frame and would read past the
    // end of a short result.
    ASSERT_EQ(samples.size(), 2 * input.size());
    // The first 50 frames are left to the transient. It starts 14000 above the settled 6000 and
    // shrinks by about 0.625 per frame at 44100 Hz (the step response's distances to 10000 go
    // 5688, 3555, 2222), so by frame 50 it is around a millionth of a unit and cannot affect
    // rounding.
    for (std::size_t n = 50; n < input.size(); ++n) {
        const int expected = n % 2 == 0 ? 6000 : -6000;
        // A fatal check stops at the first wrong frame, which is where a restarted filter state
        // would show, instead of reporting thousands of later ones.
        ASSERT_EQ(samples[2 * n], expected) << "frame " << n;
        ASSERT_EQ(samples[2 * n + 1], -expected) << "frame " << n;
    }
}

// --- the destination keeps the source's layout -----------------------------------------------
//
// Constant frames come out unchanged at gain 1.0, so the whole destination can
// be compared with the source: any byte that is moved, dropped, added or
// filtered by mistake shows.

struct LayoutCase {
    const char* name;
    Bytes source;
    // The third argument, if any; rows without one run at gain 1.0, where constant frames come out
    // as they went in.
    std::vector<std::string> gain;
    std::string output; // after the banner
    // The exact expected bytes. Rows that expect a plain copy give the source itself here; the
    // others build it from slices of the source.
    Bytes destination;
};

// clang-format off
std::vector<LayoutCase> layout_cases() {
    // Eight frames of 4 bytes, hence the 32 data bytes in the reports that use them.
    const Bytes eight = constant_frames(8, 1000, -2000);
    std::vector<LayoutCase> cases;
    {
        Bytes chunks = chunk("LIST", Bytes(26, 'x'));
        Bytes fmt18 = pcm_format(44100);
        // An 18-byte format chunk: the 16 plain PCM bytes plus a 16-bit extension size of zero.
        // With it and the leading LIST chunk, the samples no longer start at offset 44, so code
        // that assumed a fixed header would fail here.
        append_bytes(fmt18, {0, 0});
        append_bytes(chunks, chunk("fmt ", fmt18));
        append_bytes(chunks, chunk("fact", {1, 2, 3, 4, 5}));
        chunks.push_back(0); // pad byte of the odd chunk
        append_bytes(chunks, chunk("data", eight));
        append_bytes(chunks, chunk("LIST", Bytes(100, 'y')));
        append_bytes(chunks, chunk("id3 ", {9, 8, 7, 6, 5, 4, 3}));
        // The id3 body has 7 bytes, and RIFF chunks are padded to an even length. chunk() does not
        // add the pad byte itself, so odd chunks need it here.
        chunks.push_back(0);
        const Bytes file = riff(chunks);
        cases.push_back({"chunks before, between and after the samples", file, {},
                         "gain:1.000, " + front_lines(44100, 32) + "file[out.wav] max:(1000,2000)\n", file});
    }
    {
        Bytes data = constant_frames(2, 1000, -2000);
        // Two whole frames plus 3 bytes make a data size of 11. These bytes would decode to a left
        // sample of -17494, far above the real peak of 2000, so measuring them would visibly
        // change the automatic gain.
        append_bytes(data, {0xAA, 0xBB, 0xCC});
        Bytes chunks = chunk("fmt ", pcm_format(44100));
        append_bytes(chunks, chunk("data", data));
        chunks.push_back(0);
        append_bytes(chunks, chunk("LIST", Bytes(10, 'z')));
        const Bytes file = riff(chunks);
        cases.push_back({"data size not a multiple of 4: the 3 last bytes are copied as they are", file, {},
                         "gain:1.000, " + front_lines(44100, 11) + "file[out.wav] max:(1000,2000)\n", file});
        // Header, then the two frames at 15 times their level (30000 / 2000), then the rest from
        // offset 52, which is 44 + 8: the 3 leftover bytes, the pad byte and the LIST chunk,
        // unscaled.
        Bytes expected = slice(file, 0, 44);
        append_bytes(expected, constant_frames(2, 15000, -30000));
        append_bytes(expected, slice(file, 52, file.size()));
        cases.push_back({"data size not a multiple of 4, automatic gain: the partial frame is not measured", file,
                         {"A"},
                         "Auto(30000), " + front_lines(44100, 11) +
                             "file[in.wav] max:(1000.0,2000.0)gain:15.0\nfile[out.wav] max:(15000,30000)\n",
                         expected});
    }
    {
        Bytes chunks = chunk("fmt ", pcm_format(44100));
        Bytes data = constant_frames(5, 1000, -2000);
        append_bytes(data, {0x11, 0x22});
        // The third argument is the size written in the chunk header: it declares 40 bytes while
        // 22 are present, five frames and half of a sixth.
        append_bytes(chunks, chunk("data", data, 40));
        // The RIFF size agrees with the declared data size: 4 for the form type, 24 for the format
        // chunk, 8 for the data header and 40 for the samples. The two sizes are consistent, and
        // just the file is short.
        const Bytes file = riff(chunks, 36 + 40);
        // The report shows the declared 40 bytes, and the destination keeps that size in its
        // header although 20 bytes of samples follow.
        cases.push_back({"truncated source: whole frames only, the partial one is dropped", file, {},
                         "gain:1.000, " + front_lines(44100, 40) + "file[out.wav] max:(1000,2000)\n",
                         slice(file, 0, file.size() - 2)});
    }
    {
        Bytes chunks = chunk("fmt ", pcm_format(44100));
        // Five whole frames, 20 of the 40 declared bytes, so the measuring pass reaches the end of
        // the file before its byte count runs out. The writing pass then has to start again at the
        // first sample, or the five scaled frames would be missing.
        append_bytes(chunks, chunk("data", constant_frames(5, 1000, -2000), 40));
        const Bytes file = riff(chunks, 36 + 40);
        Bytes expected = slice(file, 0, 44);
        append_bytes(expected, constant_frames(5, 15000, -30000));
        cases.push_back({"truncated source, automatic gain: the seek back works after the end", file, {"A"},
                         "Auto(30000), " + front_lines(44100, 40) +
                             "file[in.wav] max:(1000.0,2000.0)gain:15.0\nfile[out.wav] max:(15000,30000)\n",
                         expected});
    }
    {
        Bytes chunks = chunk("fmt ", pcm_format(48000));
        // The header declares 0 bytes although 16 follow. The report is expected to show the 16
        // worked out from the RIFF size, while the destination header keeps its 0.
        append_bytes(chunks, chunk("data", constant_frames(4, 1000, -2000), 0));
        Bytes file = riff(chunks);
        // Copied before the 6 extra bytes are added, so the expected destination ends where the
        // RIFF size says the file ends.
        const Bytes expected = file;
        append_bytes(file, {1, 2, 3, 4, 5, 6});
        cases.push_back({"data size 0: samples run to the end of the RIFF; bytes beyond it are dropped", file, {},
                         "gain:1.000, " + front_lines(48000, 16) + "file[out.wav] max:(1000,2000)\n", expected});
    }
    {
        Bytes chunks = chunk("fmt ", pcm_format(48000));
        append_bytes(chunks, chunk("data", eight));
        // The true size would be the chunks plus 4 for the form type; 1000 more points past the
        // end of the file. The header is expected back unchanged, with no padding written to match
        // it.
        const Bytes file = riff(chunks, static_cast<std::uint32_t>(chunks.size() + 4 + 1000));
        cases.push_back({"RIFF size beyond the end of the file", file, {},
                         "gain:1.000, " + front_lines(48000, 32) + "file[out.wav] max:(1000,2000)\n", file});
    }
    return cases;
}
// clang-format on

TEST(TiltbackLayout, EveryByteButTheSamplesCarriedOver) {
    for (const LayoutCase& c : layout_cases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir / "in.wav", c.source);
        std::vector<std::string> arguments = {"in.wav", "out.wav"};
        arguments.insert(arguments.end(), c.gain.begin(), c.gain.end());
        const RunResult run = run_tiltback_in(dir, arguments);
        EXPECT_EQ(run.output, tiltback_banner() + c.output);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(read_file(dir / "out.wav"), c.destination);
        EXPECT_EQ(read_file(dir / "in.wav"), c.source);
    }
}

// --- command line, refusals and failures ----------------------------------------------------
//
// Every failure leaves no destination behind (an existing one keeps its bytes:
// the fault table shows that).

struct CommandCase {
    const char* name;
    std::vector<std::string> arguments;
    std::optional<Bytes> source; // none: in.wav does not exist
    std::string output;          // after the banner
    // 255 for the usage text, 1 for a refusal or failure, 0 for success.
    int status;
    std::optional<Bytes> destination; // none: out.wav must not exist
};

// Wraps a given format body in an otherwise valid file. The two frames of samples are filler: the
// formats passed in are refused before the samples matter.
Bytes wave_with_format(const Bytes& format_bytes) {
    Bytes chunks = chunk("fmt ", format_bytes);
    append_bytes(chunks, chunk("data", constant_frames(2, 5, 5)));
    return riff(chunks);
}

// --help and -h: the gain forms with their ranges and defaults, the accepted
// input, examples that run; on standard output, status 0.
TEST(TiltbackCommandLine, HelpListsEveryForm) {
    TempDir dir;
    const RunResult help = run_program(TILTBACK_PATH, {"--help"}, dir.path);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.errors, "");
    // The short form must print the same bytes, so the parts below need checking against one
    // output.
    EXPECT_EQ(run_program(TILTBACK_PATH, {"-h"}, dir.path).output, help.output);
    for (const char* part : {"usage: tiltback <source.wav> <destination.wav> [<gain>] [--exact] [--jobs=N]\n",
                             "[--bits=N] [--float] [--dither=0|1] [--seed=N] [--rf64]\n",
                             "any size (plain RIFF to 4 GiB, RF64 and BW64 beyond)",
                             "  --rf64     an RF64 destination whatever its size",
                             "integer samples of 8, 16, 24 or 32 bits",
                             "IEEE float of 32 or 64",
                             "1 to 8 channels",
                             "  --bits=N   integer destination",
                             "  --float    IEEE float",
                             "  --dither=0|1  TPDF dither",
                             "fewer bits than the source",
                             "  --seed=N   the dither's seed",
                             "16-bit\n             units whatever the format",
                             "above 6366 Hz",
                             "  <number>   fixed gain",
                             "default 1.0\n",
                             "  A[<peak>]  automatic gain",
                             "or A0: 30000",
                             "--version",
                             "Examples:\n  tiltback cd.wav flat.wav  ",
                             "\n  tiltback cd.wav flat.wav A  ",
                             "  --exact    the analog curve itself",
                             "  --jobs=N   the --exact filter on N threads, 0 .. 256",
                             "The default filter runs on one thread",
                             "Exit status: 0 done"}) {
        // Searching for parts leaves the rest of the wording free to change; the part is printed
        // on failure because the loop gives no other hint.
        EXPECT_NE(help.output.find(part), std::string::npos) << part;
    }
    // The source has the name used in the help's examples, so the two commands below are those
    // examples as printed. The second one also runs over the destination left by the first.
    write_file(dir / "cd.wav", canonical_wave(44100, constant_frames(100, 100, -100)));
    EXPECT_EQ(run_program(TILTBACK_PATH, {"cd.wav", "flat.wav"}, dir.path).status, 0);
    EXPECT_EQ(run_program(TILTBACK_PATH, {"cd.wav", "flat.wav", "A"}, dir.path).status, 0);
}

// The gain report in the expected text fixes the order of the checks. Bad arguments, a missing
// source, a destination that is the source and one that cannot be created are reported without it;
// bad tags and formats come after it, and a refused rate also after the format line.
std::vector<CommandCase> command_cases() {
    const Bytes wave = canonical_wave(44100, constant_frames(3, 700, -700));
    const std::string run_lines = front_lines(44100, 12) + "file[out.wav] max:(700,700)\n";
    // Consistent apart from the channel count: 9 channels of 2 bytes make 18 bytes per frame, and
    // 18 * 44100 = 793800 per second. The refusal can therefore come from the ninth channel alone.
    const Bytes nine = wave_with_format(format_body(1, 9, 44100, 793800, 18, 16));
    // One below the 6367 Hz that the sequence table accepts, so the two tests pin the limit from
    // both sides.
    const Bytes rate_6366 = wave_with_format(pcm_format(6366));
    const Bytes rate_0 = wave_with_format(pcm_format(0));
    const Bytes rate_negative = wave_with_format(pcm_format(-44100));
    // The form type differs from WAVE in its last letter. Tags are reported as little-endian
    // hexadecimal, so W A V X (57 41 56 58) appears as 58564157.
    const Bytes not_wave = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'X'};
    const std::string unsupported = " Hz is not supported by the de-emphasis filter.\n";
    // clang-format off
    return {
        {"no argument", {}, std::nullopt, usage_text(), 255, std::nullopt},
        {"one argument", {"in.wav"}, wave, usage_text(), 255, std::nullopt},
        {"--version", {"--version"}, std::nullopt, "", 0, std::nullopt},
        {"--Version is one argument", {"--Version"}, std::nullopt, usage_text(), 255, std::nullopt},
        {"missing source", {"in.wav", "out.wav"}, std::nullopt, "can't create input file in.wav.\n", 1, std::nullopt},
        {"two names", {"in.wav", "out.wav"}, wave, "gain:1.000, " + run_lines, 0, wave},
        {"a gain after the gain is illegal", {"in.wav", "out.wav", "A", "2"}, wave, "illegal parameter '2'\n", 1,
         std::nullopt},
        {"a word is illegal", {"in.wav", "out.wav", "half"}, wave, "illegal parameter 'half'\n", 1, std::nullopt},
        {"--help after the names is illegal", {"in.wav", "out.wav", "--help"}, wave,
         "illegal parameter '--help'\n", 1, std::nullopt},
        {"not RIFF", {"in.wav", "out.wav"}, Bytes{'R', 'I', 'F', 'X', 0, 0, 0, 0},
         "gain:1.000, tag 58464952 is not RIFF.\n", 1, std::nullopt},
        {"not WAVE", {"in.wav", "out.wav", "A"}, not_wave, "Auto(30000), tag 58564157 is not RIFF.\n", 1,
         std::nullopt},
        {"nine channels", {"in.wav", "out.wav"}, nine,
         "gain:1.000, type: 1, 9 ch, 44100 S/sec, 793800 byte/sec, 18 byte/sample, 16 bps\nunknown sample data format.\n", 1,
         std::nullopt},
        {"6366 Hz is refused after the format line", {"in.wav", "out.wav"}, rate_6366,
         "gain:1.000, " + tiltback_format_line(6366) + "sample rate 6366" + unsupported, 1, std::nullopt},
        {"0 Hz is refused", {"in.wav", "out.wav"}, rate_0,
         "gain:1.000, " + tiltback_format_line(0) + "sample rate 0" + unsupported, 1, std::nullopt},
        {"a negative rate is refused", {"in.wav", "out.wav", "A"}, rate_negative,
         "Auto(30000), type: 1, 2 ch, -44100 S/sec, -176400 byte/sec, 4 byte/sample, 16 bps\nsample rate -44100" +
             unsupported,
         1, std::nullopt},
        {"destination is the source", {"in.wav", "in.wav"}, wave, "destination file in.wav is the source file.\n", 1,
         std::nullopt},
        {"destination is the source through another path", {"in.wav", "./in.wav"}, wave,
         "destination file ./in.wav is the source file.\n", 1, std::nullopt},
        {"destination cannot be created", {"in.wav", "no/out.wav"}, wave, "can't create output file no/out.wav.\n", 1,
         std::nullopt},
        {"full disk, small file: the close fails", {"in.wav", "/dev/full"}, wave,
         "gain:1.000, " + front_lines(44100, 12) + "file[/dev/full] max:(700,700)\ncan't write output file /dev/full.\n",
         1, std::nullopt},
    };
    // clang-format on
}

TEST(TiltbackCommandLine, CasesTable) {
    for (const CommandCase& c : command_cases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.source) {
            write_file(dir / "in.wav", *c.source);
        }
        const RunResult run = run_tiltback_in(dir, c.arguments);
        EXPECT_EQ(run.output, tiltback_banner() + c.output);
        EXPECT_EQ(run.status, c.status);
        if (c.destination) {
            EXPECT_EQ(read_file(dir / "out.wav"), *c.destination);
        } else {
            // For refusals found after the destination could be opened, this also shows that no
            // empty or partial file stays behind.
            EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
        }
        if (c.source) {
            // Matters most in the rows where the destination is the source: opening it for writing
            // would already have emptied it.
            EXPECT_EQ(read_file(dir / "in.wav"), *c.source) << "the source must never change";
        }
    }
}

TEST(TiltbackCommandLine, LinksToTheSourceAreRefused) {
    TempDir dir;
    const Bytes wave = canonical_wave(44100, constant_frames(3, 700, -700));
    write_file(dir / "in.wav", wave);
    // Neither link shares the source's name, and the hard link is not even marked as a link, so
    // comparing path text would miss both. The check has to identify the file itself.
    std::filesystem::create_hard_link(dir / "in.wav", dir / "hard.wav");
    std::filesystem::create_symlink(dir / "in.wav", dir / "soft.wav");
    // The loop variable is a std::string so that the literals can be joined into the expected
    // message with +.
    for (const std::string name : {"hard.wav", "soft.wav"}) {
        SCOPED_TRACE(name);
        const RunResult run = run_tiltback_in(dir, {"in.wav", name});
        EXPECT_EQ(run.output, tiltback_banner() + "destination file " + name + " is the source file.\n");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(read_file(dir / "in.wav"), wave);
    }
}

// A destination that fills up during the samples: the first failed write is
// reported, and the run ends there with status 1.
TEST(TiltbackCommandLine, FullDiskDuringTheSamples) {
    TempDir dir;
    // 40000 frames make 160000 bytes, enough for a write to fail while samples are still going
    // out. The 12-byte case in the command table fails at the close instead, after its peak line;
    // here no peak line for the destination is expected.
    write_file(dir / "in.wav", canonical_wave(48000, constant_frames(40000, 700, -700)));
    for (const std::string gain : {"1", "A"}) {
        SCOPED_TRACE(gain);
        const RunResult run = run_tiltback_in(dir, {"in.wav", "/dev/full", gain});
        // The measuring pass writes nothing, so it finishes and reports normally even with a full
        // destination: 30000 / 700 = 42.857, shown as 42.9.
        const std::string measured = gain == "A" ? "file[in.wav] max:(700.0,700.0)gain:42.9\n" : "";
        EXPECT_EQ(run.output, tiltback_banner() + (gain == "A" ? "Auto(30000), " : "gain:1.000, ") +
                                  front_lines(48000, 160000) + measured + "can't write output file /dev/full.\n");
        EXPECT_EQ(run.status, 1);
    }
}

} // namespace
