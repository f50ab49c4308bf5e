// The built ratemill program, run in a temporary folder: whole standard output,
// exit status and destination bytes.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ratemill_expect.h"
#include "test_support.h"

namespace {

// One run of the program and everything it must leave behind. The table test compares output
// exactly, with the banner put in front, so each text here must hold every line the program prints
// after it.
struct CommandCase {
    const char* name;
    std::vector<std::string> arguments; // after the program name; the source is written as in.wav
    // No value and an empty value are different cases: without one, in.wav is not created; with
    // empty Bytes, it exists with length 0.
    std::optional<Bytes> source;        // none: in.wav does not exist
    std::string output;                 // everything after the banner and notice
    int status;
    // absent means that out.wav must not exist after the run, header_only that it exists with the
    // 44 bytes of header and no samples.
    enum { absent, header_only } destination;
};

// The text for too few names, printed with status 255. It lists fewer options than --help does and
// is compared as a whole, so a new option must not slip into it.
std::string usage_text() {
    return "\nusage : ratemill <name1> <name2> [g<gain>] [p<0..3>]\n\n"
           "\tname1 : source wave file name\n\n"
           "\tname2 : destination wave file name\n\n"
           "\tggain  : amplitude parameter\n\n"
           "\tp<0..3>  : precision(0:low, 1:mid, 2:High, 3:UltraHigh)\n\n"
           "\ts<{32|48}> : output Fs(32:32kHz, 48:48kHz, none:44.1kHz)\n\n"
           "\tq     : quiet(suppress in-progress message)\n\n";
}

// These three spell out the source line for the common rates. The byte rate is the sample rate
// times 4 bytes per frame: 48000 x 4 = 192000.
const std::string format48 = "Wav format : type:1, 2 ch, 48000 S/sec, 192000 byte/sec, 4 byte/sample, 16 bps\n";
const std::string format44 = "Wav format : type:1, 2 ch, 44100 S/sec, 176400 byte/sec, 4 byte/sample, 16 bps\n";
const std::string format32 = "Wav format : type:1, 2 ch, 32000 S/sec, 128000 byte/sec, 4 byte/sample, 16 bps\n";

// Sources here hold a header and no samples, so each case shows option parsing, the plan and the
// messages without any conversion work. How much is printed before an error tells where it is
// found: f192001 fails while options are read, before the settings line, but f22051 passes that
// check and fails only once the source's format has been printed, since its limit depends on the
// two rates.
std::vector<CommandCase> command_cases() {
    const Bytes empty48 = canonical_wave(48000, {});
    const Bytes empty44 = canonical_wave(44100, {});
    // The settings line appears once all options have been read, so cases refused during parsing
    // do not start with it.
    const std::string settings_default = "prec.:1, gain:1.0\n";
    // Plan for 48000 to 44100 Hz at the default precision. The last number is the common multiple
    // of both rates: 48000 x 147 = 44100 x 160 = 7056000. The second is odd, twice a half-order
    // plus one, as the o65535 case shows: 2 x 65535 + 1 = 131071.
    const std::string plan48_default = format48 + empty_plan_lines(1, 24575, 21200, 7056000);
    // clang-format off
    return {
        {"no argument", {}, std::nullopt, usage_text(), 255, CommandCase::absent},
        {"one argument", {"in.wav"}, empty48, usage_text(), 255, CommandCase::absent},
        {"--version", {"--version"}, std::nullopt, "", 0, CommandCase::absent},
        {"--HELP is one argument", {"--HELP"}, std::nullopt, usage_text(), 255, CommandCase::absent},
        {"-help is one argument", {"-help"}, std::nullopt, usage_text(), 255, CommandCase::absent},
        {"--help before a second name looks like an option", {"--help", "out.wav"}, std::nullopt,
         "\nusage : ratemill <name1> <name2> [g<gain>] [p<0..3>]\n", 1, CommandCase::absent},
        {"missing source", {"in.wav", "out.wav"}, std::nullopt, "can't create input file in.wav.\n", 1,
         CommandCase::absent},
        {"two names: the defaults", {"in.wav", "out.wav"}, empty48,
         settings_default + plan48_default + closing_lines("out.wav", false, false, 0, 0), 0,
         CommandCase::header_only},
        {"P2 and p2 set precision 2", {"in.wav", "out.wav", "P2"}, empty48,
         "prec.:2, gain:1.0\n" + format48 +
             empty_plan_lines(1, 49151, 21400, 7056000) +
             closing_lines("out.wav", false, false, 0, 0),
         0, CommandCase::header_only},
        {"p4 is the studio precision", {"in.wav", "out.wav", "p4"}, empty48,
         "prec.:4, gain:1.0\n" + format48 +
             empty_plan_lines(1, 49151, 21058, 7056000) +
             closing_lines("out.wav", false, false, 0, 0),
         0, CommandCase::header_only},
        {"p5 fails", {"in.wav", "out.wav", "p5"}, empty48, "[p] parameter should be 0..4!\n", 1, CommandCase::absent},
        {"p-1 fails", {"in.wav", "out.wav", "p-1"}, empty48, "[p] parameter should be 0..4!\n", 1,
         CommandCase::absent},
        {"f22050 accepted, used unchanged", {"in.wav", "out.wav", "f22050", "s32"}, empty44,
         "prec.:1, gain:1.0\n" + format44 +
             empty_plan_lines(2, 49151, 22050, 14112000) +
             closing_lines("out.wav", false, false, 0, 0),
         0, CommandCase::header_only},
        {"f22051 fails at a pair of the table", {"in.wav", "out.wav", "f22051"}, empty48,
         settings_default + format48 + "[f] parameter should be 0..22050!\n", 1, CommandCase::absent},
        {"f48000 accepted at 96000 to 192000", {"in.wav", "out.wav", "f48000", "s192000"}, canonical_wave(96000, {}),
         settings_default + format_line(96000) +
             ratio_plan_lines(2, 1, 255, 48000, 192000) +
             closing_lines("out.wav", false, false, 0, 0),
         0, CommandCase::header_only},
        {"f beyond half the lower rate fails", {"in.wav", "out.wav", "f11026", "s48000"}, canonical_wave(22050, {}),
         settings_default + format_line(22050) + "[f] parameter should be 0..11025!\n", 1, CommandCase::absent},
        {"f-1 fails", {"in.wav", "out.wav", "f-1"}, empty48, "[f] parameter should be 0..192000!\n", 1,
         CommandCase::absent},
        {"f192001 fails", {"in.wav", "out.wav", "f192001"}, empty48, "[f] parameter should be 0..192000!\n", 1,
         CommandCase::absent},
        {"f with a huge value fails", {"in.wav", "out.wav", "f99999999999999999999999"}, empty48,
         "[f] parameter should be 0..192000!\n", 1, CommandCase::absent},
        {"f0 and o0 give the defaults", {"in.wav", "out.wav", "f0", "o0"}, empty48,
         settings_default + plan48_default + closing_lines("out.wav", false, false, 0, 0), 0,
         CommandCase::header_only},
        {"o65535 accepted", {"in.wav", "out.wav", "o65535"}, empty48,
         settings_default + format48 +
             empty_plan_lines(1, 131071, 21200, 7056000) +
             closing_lines("out.wav", false, false, 0, 0),
         0, CommandCase::header_only},
        {"o-1 fails", {"in.wav", "out.wav", "o-1"}, empty48, "[o] parameter should be 0..65535!\n", 1,
         CommandCase::absent},
        {"q twice stays quiet", {"in.wav", "out.wav", "q", "Q"}, empty48,
         settings_default + plan48_default + closing_lines("out.wav", true, false, 0, 0), 0,
         CommandCase::header_only},
        {"o65536 fails", {"in.wav", "out.wav", "o65536"}, empty48, "[o] parameter should be 0..65535!\n", 1,
         CommandCase::absent},
        {"j257 fails", {"in.wav", "out.wav", "j257"}, empty48, "[j] parameter should be 0..256!\n", 1,
         CommandCase::absent},
        {"j-1 fails", {"in.wav", "out.wav", "J-1"}, empty48, "[j] parameter should be 0..256!\n", 1,
         CommandCase::absent},
        {"j256 and j0 accepted", {"in.wav", "out.wav", "j256", "J0"}, empty48,
         settings_default + plan48_default + closing_lines("out.wav", false, false, 0, 0), 0,
         CommandCase::header_only},
        {"s44 fails", {"in.wav", "out.wav", "s44"}, empty48, "[s] parameter should be 32 or 48!\n", 1,
         CommandCase::absent},
        {"s7999 fails", {"in.wav", "out.wav", "s7999"}, empty48, "[s] parameter should be 32 or 48!\n", 1,
         CommandCase::absent},
        {"s384001 fails", {"in.wav", "out.wav", "s384001"}, empty48, "[s] parameter should be 32 or 48!\n", 1,
         CommandCase::absent},
        {"s96000 is 96000 Hz", {"in.wav", "out.wav", "s96000"}, empty48,
         settings_default + format48 + ratio_plan_lines(2, 1, 255, 23075, 96000) +
             closing_lines("out.wav", false, false, 0, 0),
         0, CommandCase::header_only},
        {"s8000 is the lowest rate", {"in.wav", "out.wav", "s8000"}, empty48,
         settings_default + format48 + ratio_plan_lines(1, 6, 767, 3846, 48000) +
             closing_lines("out.wav", false, false, 0, 0),
         0, CommandCase::header_only},
        {"s384000 is the highest rate", {"in.wav", "out.wav", "s384000"}, canonical_wave(8000, {}),
         settings_default + format_line(8000) + ratio_plan_lines(48, 1, 6143, 3846, 384000) +
             closing_lines("out.wav", false, false, 0, 0),
         0, CommandCase::header_only},
        {"s alone is illegal", {"in.wav", "out.wav", "s"}, empty48, "illegal parameter 's'\n", 1,
         CommandCase::absent},
        {"p alone is illegal", {"in.wav", "out.wav", "p"}, empty48, "illegal parameter 'p'\n", 1,
         CommandCase::absent},
        {"frequency is illegal", {"in.wav", "out.wav", "frequency"}, empty48, "illegal parameter 'frequency'\n", 1,
         CommandCase::absent},
        {"g alone is illegal", {"in.wav", "out.wav", "g"}, empty48, "illegal parameter 'g'\n", 1,
         CommandCase::absent},
        {"quiet is illegal", {"in.wav", "out.wav", "quiet"}, empty48, "illegal parameter 'quiet'\n", 1,
         CommandCase::absent},
        {"g-3 is a gain of -3", {"in.wav", "out.wav", "g-3"}, empty48,
         "prec.:1, gain:-3.0\n" + plan48_default + closing_lines("out.wav", false, false, 0, 0), 0,
         CommandCase::header_only},
        {"g1e1 is a gain of 10", {"in.wav", "out.wav", "G1e1"}, empty48,
         "prec.:1, gain:10.0\n" + plan48_default + closing_lines("out.wav", false, false, 0, 0), 0,
         CommandCase::header_only},
        {"g2 shows gain 2.0", {"in.wav", "out.wav", "g2"}, empty48,
         "prec.:1, gain:2.0\n" + plan48_default + closing_lines("out.wav", false, false, 0, 0), 0,
         CommandCase::header_only},
        {"x1 is illegal; later options are never looked at", {"in.wav", "out.wav", "x1", "p9"}, empty48,
         "illegal parameter 'x1'\n", 1, CommandCase::absent},
        {"an empty option is illegal", {"in.wav", "out.wav", ""}, empty48, "illegal parameter ''\n", 1,
         CommandCase::absent},
        {"bad option after valid ones", {"in.wav", "out.wav", "p2", "g3", "o70000"}, empty48,
         "[o] parameter should be 0..65535!\n", 1, CommandCase::absent},
        {"a later option overrides an earlier one", {"in.wav", "out.wav", "p3", "p0", "s32", "s48"}, canonical_wave(32000, {}),
         "prec.:0, gain:1.0\n" + format32 +
             empty_plan_lines(4, 191, 14500, 96000) +
             closing_lines("out.wav", false, false, 0, 0),
         0, CommandCase::header_only},
        {"44100 to 44100 has no filter, whatever f and o say", {"in.wav", "out.wav", "f99", "o7"}, empty44,
         settings_default + format44 + "input freq. = output freq. = 44100 Hz: no filter, gain only.\n" +
             length_lines(0, "0.000000", 0, "0.000000", false) + size_line("out.wav", 0) +
             closing_lines("out.wav", false, false, 0, 0),
         0, CommandCase::header_only},
        {"22050 with s48 is the ratio 320/147", {"in.wav", "out.wav", "s48"}, canonical_wave(22050, {}),
         settings_default + format_line(22050) + ratio_plan_lines(320, 147, 49151, 10600, 7056000) +
             closing_lines("out.wav", false, false, 0, 0),
         0, CommandCase::header_only},
        {"a ratio beyond 8192 is unsupported", {"in.wav", "out.wav", "s44101"}, empty44,
         settings_default + format44 + "input freq. 44100 Hz / output freq. 44101 Hz combination unsupported.\n",
         255, CommandCase::absent},
        {"a source rate below 8000 is unsupported", {"in.wav", "out.wav"}, canonical_wave(7999, {}),
         settings_default + format_line(7999) +
             "input freq. 7999 Hz / output freq. 44100 Hz combination unsupported.\n",
         255, CommandCase::absent},
        {"not a WAVE file", {"in.wav", "out.wav"}, Bytes{'R', 'I', 'F', 'X', 0, 0, 0, 0},
         settings_default + "tag 58464952 is not RIFF.\n", 1, CommandCase::absent},
        {"empty source", {"in.wav", "out.wav"}, Bytes{}, settings_default + "tag 00000000 is not RIFF.\n", 1,
         CommandCase::absent},
        {"nine channels", {"in.wav", "out.wav"}, riff(chunk("fmt ", format_body(1, 9, 48000, 864000, 18, 16))),
         settings_default +
             "Wav format : type:1, 9 ch, 48000 S/sec, 864000 byte/sec, 18 byte/sample, 16 bps\nunknown sample data format.\n",
         1, CommandCase::absent},
    };
    // clang-format on
}

// --help and -h: every option with its range and default, the accepted input,
// examples that run, the exit statuses; on standard output, status 0.
TEST(RatemillCommandLine, HelpListsEveryOption) {
    // Checks selected parts of the help rather than all of it, so wording between them may change
    // while ranges and defaults may not. The examples are then taken from the same text and run.
    TempDir dir;
    const RunResult help = run_program(RATEMILL_PATH, {"--help"}, dir.path);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.errors, "");
    // The short form must print the very same text.
    EXPECT_EQ(run_program(RATEMILL_PATH, {"-h"}, dir.path).output, help.output);
    const std::string& text = help.output;
    for (const char* part : {"usage: ratemill <source.wav> <destination.wav> [option ...]\n",
                             "integer samples of 8, 16, 24 or 32 bits",
                             "IEEE float of 32 or 64 bits",
                             "1 to 8 channels",
                             "any pair of rates from 8000\nto 384000 Hz",
                             "352800 and 384000 Hz",
                             "The same rate in and out\napplies the gain alone",
                             "  b<bits>   integer destination",
                             "  t<tag>    destination coding",
                             "  d<0|1>    TPDF dither",
                             "fewer bits\n            than the source",
                             "  r<seed>   the dither's seed",
                             "  p<n>      precision 0..4",
                             "4 studio",
                             "default 1\n",
                             "  s<hz>     output rate 8000..384000 Hz",
                             "default 44100 Hz\n",
                             "  g<gain>   amplitude factor",
                             "default 0.99609375\n",
                             "  f<hz>     filter cutoff 0..half the lower rate",
                             "  o<n>      filter half-order N 0..65535",
                             "  q         quiet",
                             "default off\n",
                             "  j<n>      worker threads 0..256",
                             "  w64       an RF64 destination whatever its size",
                             "Sources of any\nsize (plain RIFF to 4 GiB, RF64 and BW64 beyond)",
                             "--version",
                             "Exit status: 0 done; 1 failed"}) {
        // Naming the part in the message tells which of the many strings is missing.
        EXPECT_NE(text.find(part), std::string::npos) << part;
    }
    // The two examples, run as written on a source of their rates.
    write_file(dir / "take.wav", canonical_wave(48000, constant_frames(960, 100, -100)));
    write_file(dir / "cd.wav", canonical_wave(44100, constant_frames(882, 100, -100)));
    // The trailing space in each string matters: the splitting loop below stores a word only when
    // it meets a space, so without it the last word would be lost.
    for (const char* example : {"  ratemill take.wav take44.wav ", "  ratemill cd.wav dat.wav s48 p3 q "}) {
        SCOPED_TRACE(example);
        ASSERT_NE(text.find(std::string("Examples:\n")), std::string::npos);
        ASSERT_NE(text.find(example), std::string::npos);
        std::vector<std::string> words;
        std::string word;
        // Starts behind "  ratemill ", which is 2 + 8 + 1 = 11 characters, as the program is run
        // by its path and needs only the arguments. The second example gives cd.wav, dat.wav, s48,
        // p3 and q.
        for (const char* c = example + 11; *c != '\0'; ++c) {
            if (*c == ' ') {
                // Spaces in a row must not yield an empty word, since an empty argument is an
                // illegal option.
                if (!word.empty()) {
                    words.push_back(word);
                }
                word.clear();
            } else {
                word += *c;
            }
        }
        EXPECT_EQ(run_program(RATEMILL_PATH, words, dir.path).status, 0);
    }
}

// Runs each case in a folder of its own, so a destination or a leftover file from one case cannot
// affect the next. It checks output, status, the destination, the untouched source and the
// folder's contents.
TEST(RatemillCommandLine, CasesTable) {
    for (const CommandCase& c : command_cases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.source) {
            write_file(dir / "in.wav", *c.source);
        }
        const RunResult run = run_program(RATEMILL_PATH, c.arguments, dir.path);
        // The banner comes first in every case, even for --version, whose expected rest is empty.
        EXPECT_EQ(run.output, banner_lines() + c.output);
        EXPECT_EQ(run.status, c.status);
        // Kept for the count of files below, which must allow for the destination only where there
        // is one.
        const bool exists = std::filesystem::exists(dir / "out.wav");
        switch (c.destination) {
        case CommandCase::absent:
            EXPECT_FALSE(exists);
            break;
        case CommandCase::header_only:
            // Must stop the case here, because file_size throws when the file is missing.
            ASSERT_TRUE(exists);
            // 12 bytes of RIFF header, 8 + 16 of fmt and 8 of data header make 44.
            EXPECT_EQ(std::filesystem::file_size(dir / "out.wav"), 44u);
            break;
        }
        if (c.source) {
            EXPECT_EQ(read_file(dir / "in.wav"), *c.source) << "the source must never change";
        }
        // Counts what is in the folder: two entries for a source and a destination, one when a run
        // with a source fails, none for a case such as --version. A temporary file left by the
        // program would raise the count.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}),
                  (c.source ? 1 : 0) + (exists ? 1 : 0))
            << "no other file is left behind";
    }
}

// One conversion with its expected plan. Unlike a CommandCase it has real samples, so the frame
// counts and times in the plan are put to the test.
struct PlanCase {
    const char* name;
    std::int32_t input_rate;
    // Frames in the source, all of them silent.
    std::int32_t frames;
    std::vector<std::string> options;
    std::int32_t output_rate;
    std::string settings;
    std::string plan_lines; // from the rate-pair line to the size line
};

// Covers all six pairs among 32000, 44100 and 48000 Hz; the first argument of filter_lines is the
// pair's number, 0 to 5. Output frames are rounded up: 1000 frames from 32000 to 44100 Hz are
// 1378.125, so 1379, and one frame from 44100 to 48000 Hz gives 2. The flag at the end of
// length_lines is true just where such rounding took place, as 1000 frames to 48000 Hz are 1500
// exactly.
TEST(RatemillPlan, LinesAndHeader) {
    // clang-format off
    const std::vector<PlanCase> cases = {
        {"48000 Hz, 480000 frames, p2", 48000, 480000, {"p2"}, 44100, "prec.:2, gain:1.0\n",
         filter_lines(1, 49151, 21400, 7056000) + length_lines(480000, "10.000000", 441000, "10.000000", false) + size_line("out.wav", 441000)},
        {"32000 Hz, 1000 frames", 32000, 1000, {}, 44100, "prec.:1, gain:1.0\n",
         filter_lines(0, 49151, 15100, 14112000) + length_lines(1000, "0.031250", 1379, "0.031270", true) + size_line("out.wav", 1379)},
        {"32000 Hz, 1000 frames, s48", 32000, 1000, {"s48"}, 48000, "prec.:1, gain:1.0\n",
         filter_lines(4, 383, 15100, 96000) + length_lines(1000, "0.031250", 1500, "0.031250", false) + size_line("out.wav", 1500)},
        {"44100 Hz, 1 frame, s48", 44100, 1, {"s48"}, 48000, "prec.:1, gain:1.0\n",
         filter_lines(5, 24575, 21200, 7056000) + length_lines(1, "0.000023", 2, "0.000042", true) + size_line("out.wav", 2)},
        {"48000 Hz, 1 frame", 48000, 1, {}, 44100, "prec.:1, gain:1.0\n",
         filter_lines(1, 24575, 21200, 7056000) + length_lines(1, "0.000021", 1, "0.000023", true) + size_line("out.wav", 1)},
        {"48000 Hz to 32000 Hz at p3", 48000, 3, {"p3", "s32"}, 32000, "prec.:3, gain:1.0\n",
         filter_lines(3, 1023, 15680, 96000) + length_lines(3, "0.000063", 2, "0.000063", false) + size_line("out.wav", 2)},
        {"44100 Hz to 32000 Hz, 441 frames", 44100, 441, {"s32", "p0"}, 32000, "prec.:0, gain:1.0\n",
         filter_lines(2, 24575, 14500, 14112000) + length_lines(441, "0.010000", 320, "0.010000", false) + size_line("out.wav", 320)},
    };
    // clang-format on
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Zero samples suffice, as only the printed lines and the header are compared.
        write_file(dir / "in.wav", canonical_wave(c.input_rate, constant_frames(c.frames, 0, 0)));
        std::vector<std::string> arguments = {"in.wav", "out.wav", "q"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const RunResult run = run_program(RATEMILL_PATH, arguments, dir.path);
        // Ends with the size line; what the run prints after it, such as the peak line, is left
        // out of the comparison.
        const std::string prefix = banner_lines() + c.settings + format_line(c.input_rate) + c.plan_lines;
        ASSERT_GE(run.output.size(), prefix.size());
        EXPECT_EQ(run.output.substr(0, prefix.size()), prefix);
        EXPECT_EQ(run.status, 0);
        const Bytes out = read_file(dir / "out.wav");
        // The reads at offsets 4 and 40 and the comparison of 44 bytes below need a whole header.
        ASSERT_GE(out.size(), 44u);
        const std::uint32_t data = le32_at(out, 40);
        // The RIFF size is the data size plus the 44 bytes of header less the 8 it does not count.
        EXPECT_EQ(le32_at(out, 4), data + 36);
        // The expected header is built with the sizes of a full file but no samples behind it:
        // riff is given the total, and the data chunk has an empty body with a stated size.
        Bytes expected_header = riff(chunk("fmt ", pcm_format(c.output_rate)), data + 36);
        append_bytes(expected_header, chunk("data", {}, data));
        // The range runs over the expected header alone, so the samples after it in the
        // destination are not looked at.
        EXPECT_TRUE(std::equal(expected_header.begin(), expected_header.end(), out.begin()));
    }
}

} // namespace

namespace {

// The plan for a 48000 Hz source at default settings, from the format line to the size line. It
// states that the length comes out even, so frames must be a multiple of 160: 200000 x 147/160 =
// 183750.
std::string plan_lines_48k(std::int32_t frames, std::int32_t output_frames, const std::string& seconds_in,
                           const std::string& seconds_out, const std::string& destination) {
    return format48 + filter_lines(1, 24575, 21200, 7056000) +
           length_lines(frames, seconds_in, output_frames, seconds_out, false) + size_line(destination, output_frames);
}

// Gives two different ramps, so swapped or mixed channels would show. The left runs from -10000 to
// 9999 and the right from 5000 down to -3999, each jumping back at its end; neither comes near the
// 16-bit limits, so a gain of 1 or -1 leaves ample room.
Bytes ramp_source(std::int32_t count) {
    std::vector<std::pair<int, int>> samples;
    for (std::int32_t i = 0; i < count; ++i) {
        samples.emplace_back((i * 7) % 20000 - 10000, 5000 - (i * 3) % 9000);
    }
    return canonical_wave(48000, frames(samples));
}

// Writing to /dev/full always fails for want of space. The destination can be opened and the plan
// is printed, then the error must follow in place of the progress and peak lines, with status 1.
TEST(RatemillRun, FullDiskIsReportedNotHidden) {
    TempDir dir;
    write_file(dir / "in.wav", ramp_source(48000));
    const RunResult run = run_program(RATEMILL_PATH, {"in.wav", "/dev/full", "q"}, dir.path);
    EXPECT_EQ(run.output, banner_lines() + "prec.:1, gain:1.0\n" +
                              plan_lines_48k(48000, 44100, "1.000000", "1.000000", "/dev/full") +
                              "can't write output file /dev/full.\n");
    EXPECT_EQ(run.status, 1);
}

// Without q the program prints a progress line per block loaded, each ending in a carriage return
// so that the next overwrites it on a terminal. The output up to there is fixed; the rest is
// checked by its parts.
TEST(RatemillRun, ProgressLinesOnePerBlock) {
    TempDir dir;
    write_file(dir / "in.wav", ramp_source(200000));
    const RunResult run = run_program(RATEMILL_PATH, {"in.wav", "out.wav"}, dir.path);
    EXPECT_EQ(run.status, 0);
    const std::string head =
        banner_lines() + "prec.:1, gain:1.0\n" + plan_lines_48k(200000, 183750, "4.166667", "4.166667", "out.wav");
    // Stops the test on a mismatch, since the remainder cut out below would start at the wrong
    // place.
    ASSERT_EQ(run.output.substr(0, head.size()), head);
    const std::string progress = run.output.substr(head.size());
    // Four block loads: the last span reaches source frame 200082, in block 3.
    EXPECT_EQ(progress.rfind("processing   0 %.\r", 0), 0u);
    std::size_t lines = 0;
    // Counts each "processing", starting again one character behind the last find so that the
    // search moves on.
    for (std::size_t at = progress.find("processing"); at != std::string::npos;
         at = progress.find("processing", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 4u);
    // The word belongs to the quiet form, "processing 100 %. done.", which the gain test looks
    // for.
    EXPECT_EQ(progress.find("done"), std::string::npos);
    // The peak line follows the last carriage return directly, with no line break between.
    EXPECT_NE(progress.find("%.\rfile[out.wav] max:("), std::string::npos);
    EXPECT_EQ(progress.back(), '\n');
    // Each frame takes 4 bytes, after the 44 bytes of header.
    EXPECT_EQ(read_file(dir / "out.wav").size(), 4u * 183750 + 44);
}

// Converts one source with gains of 1, 0 and -1. Zero must be taken as a real gain and not as a
// request for the default, and a negative one must flip the signs and nothing else.
TEST(RatemillRun, GainZeroAndNegative) {
    TempDir dir;
    write_file(dir / "in.wav", ramp_source(5000));
    const RunResult plain = run_program(RATEMILL_PATH, {"in.wav", "plain.wav", "q", "g1"}, dir.path);
    const RunResult zero = run_program(RATEMILL_PATH, {"in.wav", "zero.wav", "q", "g0"}, dir.path);
    const RunResult inverted = run_program(RATEMILL_PATH, {"in.wav", "inverted.wav", "q", "g-1"}, dir.path);
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(zero.status, 0);
    EXPECT_EQ(inverted.status, 0);
    // A silent result has peaks of 0 in both channels.
    EXPECT_NE(zero.output.find("processing 100 %. done.\nfile[zero.wav] max:(0,0)\n"), std::string::npos);

    // Samples start behind the 44 bytes of header; left and right alternate in the list.
    const std::vector<std::int16_t> a = samples_from(read_file(dir / "plain.wav"), 44);
    const std::vector<std::int16_t> z = samples_from(read_file(dir / "zero.wav"), 44);
    const std::vector<std::int16_t> n = samples_from(read_file(dir / "inverted.wav"), 44);
    // 5000 x 147/160 = 4593.75 rounds up to 4594 frames of two samples. The lengths must agree
    // before the loop uses one index for all three lists.
    ASSERT_EQ(a.size(), 2u * 4594);
    ASSERT_EQ(z.size(), a.size());
    ASSERT_EQ(n.size(), a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(z[i], 0) << i;
        // An exact 2.5 becomes 3, but -2.5 becomes -2, so a sample and its inverse may add up to
        // 1.
        ASSERT_LE(std::abs(n[i] + a[i]), 1) << i; // equal but for the upward rounding of exact halves
    }
    // Peaks are magnitudes, the same for either polarity.
    const std::string tail_plain = plain.output.substr(plain.output.find("max:("));
    const std::string tail_inverted = inverted.output.substr(inverted.output.find("max:("));
    EXPECT_EQ(tail_plain, tail_inverted);
}

TEST(RatemillRun, BundledSampleShape) {
    // A 48000 Hz source to every output rate: exact frame counts and headers.
    struct Case {
        // Options added behind q; the rate and frame count are those the destination must then
        // have.
        std::vector<std::string> options;
        std::int32_t rate;
        std::int32_t frames;
    };
    TempDir dir;
    // 4800 frames divide evenly for both rates: x 147/160 = 4410 and x 2/3 = 3200, so rounding
    // plays no part.
    write_file(dir / "in.wav", ramp_source(4800));
    for (const Case& c : {Case{{}, 44100, 4410}, Case{{"s32"}, 32000, 3200}}) {
        std::vector<std::string> arguments = {"in.wav", "out.wav", "q"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const RunResult run = run_program(RATEMILL_PATH, arguments, dir.path);
        EXPECT_EQ(run.status, 0);
        const Bytes out = read_file(dir / "out.wav");
        ASSERT_EQ(out.size(), 44u + 4u * static_cast<std::uint32_t>(c.frames));
        // In the 44-byte header the sample rate is at offset 24 and the byte rate, 4 times as
        // large, at 28. Both must name the new rate, not the source's.
        EXPECT_EQ(le32_at(out, 24), static_cast<std::uint32_t>(c.rate));
        EXPECT_EQ(le32_at(out, 28), static_cast<std::uint32_t>(4 * c.rate));
    }
}

// The program as shipped (fast loop) and the program on the plain loop print
// the same and write the same bytes, I/O included.
TEST(RatemillRun, FastProgramMatchesThePlainLoop) {
    TempDir dir;
    // Long enough for the main loops to run over many frames, and reused below for the second
    // rate.
    Bytes source = ramp_source(70000);
    write_file(dir / "in48.wav", source);
    // Takes the samples behind the 44 bytes of header and puts a 44100 Hz header in front, so both
    // sources hold the same samples.
    write_file(dir / "in44.wav", canonical_wave(44100, Bytes(source.begin() + 44, source.end())));
    // clang-format off
    const std::vector<std::vector<std::string>> option_sets = {
        {"in48.wav"}, {"in48.wav", "s32", "p3"}, {"in48.wav", "q", "g3"}, {"in44.wav", "s48", "p0"},
        {"in44.wav", "s32", "o1", "q"}};
    // clang-format on
    for (const std::vector<std::string>& options : option_sets) {
        // Both write out.wav, since the peak line names the destination.
        std::vector<std::string> arguments = {options[0], "out.wav"};
        arguments.insert(arguments.end(), options.begin() + 1, options.end());
        SCOPED_TRACE(::testing::PrintToString(options));
        const RunResult fast = run_program(RATEMILL_PATH, arguments, dir.path);
        // Must be read before the second run, which overwrites the same file.
        const Bytes fast_bytes = read_file(dir / "out.wav");
        const RunResult plain = run_program(RATEMILL_PLAIN_PATH, arguments, dir.path);
        EXPECT_EQ(fast.status, plain.status);
        // Sets without q include the progress lines, so the two programs must also agree on those.
        EXPECT_EQ(fast.output, plain.output);
        // Compares the whole file, header included; on a mismatch the test prints no long dump of
        // bytes.
        EXPECT_TRUE(read_file(dir / "out.wav") == fast_bytes);
    }
}

} // namespace
