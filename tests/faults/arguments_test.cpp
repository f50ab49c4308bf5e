// Mistyped arguments of both programs: each is refused with its line on
// standard output and its reason on standard error, status 1 (255 for the
// usage text of too few names), and an existing destination keeps its bytes
// and its mode.
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "fault_support.h"
#include "test_support.h"

namespace {

// Runs ratemill and tiltback as child processes with command lines that lie on either side of what
// their parsers accept, and compares the exit status, the console text and the files left behind.
// The tests are driven by tables: a row holds the arguments and the expected result, and a loop
// turns it into one run. Every run gets a TempDir of its own, so rows share no files and can be
// reordered or added freely. SCOPED_TRACE names the row in a failure, since the assertions
// themselves are common to the whole table.
struct MistypeCase {
    const char* name;
    bool ratemill;                  // else tiltback
    std::vector<std::string> after; // arguments after "in.wav out.wav"
    int status;
    // Compared with the end of the output, so it must carry its own newline.
    std::string line;   // the last line on standard output
    // Compared for equality, not searched for, so one extra line on standard error fails the case.
    std::string reason; // standard error after "<program>: "
};

// The quoted part of a reason is what remains once the option letter is taken off: "gain=0.5" is
// read as g with the value "ain=0.5", and "fast" as f with "ast". A value that parses but is out
// of range, such as p5 or j1000, expects the bracketed range line in place of "illegal parameter".
std::vector<MistypeCase> mistype_cases() {
    const std::string see_ratemill = " (see ratemill --help)\n";
    // Starts with the colon because the rows put the refused argument directly in front: "0,5" +
    // tilt_number gives "0,5: the gain is not a number ...".
    const std::string tilt_number = ": the gain is not a number (a number, or A[<peak>] for automatic gain)\n";
    // clang-format off
    return {
        {"gx", true, {"gx"}, 1, "illegal parameter 'gx'\n", "gx: the gain is not a number: \"x\"\n"},
        {"decimal comma", true, {"g0,5"}, 1, "illegal parameter 'g0,5'\n", "g0,5: the gain is not a number: \"0,5\"\n"},
        {"gain=0.5", true, {"gain=0.5"}, 1, "illegal parameter 'gain=0.5'\n",
         "gain=0.5: the gain is not a number: \"ain=0.5\"\n"},
        {"infinite gain", true, {"g1e999"}, 1, "illegal parameter 'g1e999'\n",
         "g1e999: the gain is not a number: \"1e999\"\n"},
        {"fast is not f", true, {"fast"}, 1, "illegal parameter 'fast'\n",
         "fast: the cutoff is not a whole number of Hz: \"ast\"\n"},
        {"a fractional cutoff", true, {"f1.5"}, 1, "illegal parameter 'f1.5'\n",
         "f1.5: the cutoff is not a whole number of Hz: \"1.5\"\n"},
        {"p alone", true, {"p"}, 1, "illegal parameter 'p'\n",
         "p: the precision is not a whole number: no value follows the letter\n"},
        {"p with a trailing blank", true, {"p2 "}, 1, "illegal parameter 'p2 '\n",
         "p2 : the precision is not a whole number: \"2 \"\n"},
        {"o with letters", true, {"o12k"}, 1, "illegal parameter 'o12k'\n",
         "o12k: the half-order is not a whole number: \"12k\"\n"},
        {"s with a unit", true, {"s48k"}, 1, "illegal parameter 's48k'\n",
         "s48k: the output rate is not a whole number: \"48k\"\n"},
        {"q2", true, {"q2"}, 1, "illegal parameter 'q2'\n", "q2: q takes no value\n"},
        {"j alone", true, {"j"}, 1, "illegal parameter 'j'\n",
         "j: the number of threads is not a whole number: no value follows the letter\n"},
        {"j with a fraction", true, {"j2.5"}, 1, "illegal parameter 'j2.5'\n",
         "j2.5: the number of threads is not a whole number: \"2.5\"\n"},
        {"too many threads", true, {"j1000"}, 1, "[j] parameter should be 0..256!\n",
         "j1000: the threads must be 0..256 (0: one per core)\n"},
        {"an unknown --option", true, {"--fast"}, 1, "illegal parameter '--fast'\n",
         "--fast: unknown option" + see_ratemill},
        {"a number out of range keeps its range line", true, {"p5"}, 1, "[p] parameter should be 0..4!\n",
         "p5: the precision must be 0..4\n"},
        {"the first fault is reported", true, {"q", "p9", "gx"}, 1, "[p] parameter should be 0..4!\n",
         "p9: the precision must be 0..4\n"},
        {"letter O for zero", false, {"O.5"}, 1, "illegal parameter 'O.5'\n", "O.5" + tilt_number},
        {"half", false, {"half"}, 1, "illegal parameter 'half'\n", "half" + tilt_number},
        {"decimal comma", false, {"0,5"}, 1, "illegal parameter '0,5'\n", "0,5" + tilt_number},
        {"text after the gain", false, {"0.5", "extra"}, 1, "illegal parameter 'extra'\n",
         "extra: a second gain; give one gain at most\n"},
        {"A then a number", false, {"A", "0.5"}, 1, "illegal parameter '0.5'\n",
         "0.5: a second gain; give one gain at most\n"},
        {"A with letters", false, {"Ax"}, 1, "illegal parameter 'Ax'\n",
         "Ax: the target peak after A is not a whole number\n"},
        {"--help after the names", false, {"--help"}, 1, "illegal parameter '--help'\n",
         "--help: unknown option (see tiltback --help)\n"},
    };
    // clang-format on
}

// The destination exists before the run, with known bytes and a known mode, so a program that
// opened or replaced it before checking its arguments would be caught by one of the checks after
// the run.
TEST(MistypedArguments, RefusedWithTheirReasonAndTheDestinationKept) {
    const Bytes precious = {'k', 'e', 'e', 'p'};
    for (const MistypeCase& c : mistype_cases()) {
        const char* program = c.ratemill ? "ratemill" : "tiltback";
        SCOPED_TRACE(std::string(program) + ": " + c.name);
        TempDir dir;
        write_file(dir / "in.wav", canonical_wave(c.ratemill ? 48000 : 44100, constant_frames(1000, 100, -100)));
        write_file(dir / "out.wav", precious);
        // 0604 is a mode that file creation under a usual umask does not give, so a destination
        // that was deleted and created again would show. Setting it with chmod keeps the umask out
        // of it.
        ASSERT_EQ(chmod((dir / "out.wav").c_str(), 0604), 0);
        std::vector<std::string> arguments = {"in.wav", "out.wav"};
        arguments.insert(arguments.end(), c.after.begin(), c.after.end());
        const RunResult run = run_program(c.ratemill ? RATEMILL_PATH : TILTBACK_PATH, arguments, dir.path);
        EXPECT_EQ(run.status, c.status);
        // The refusal either stands after an empty line or continues a line that ends in a comma
        // and a blank; both layouts are accepted, and nothing may follow it.
        EXPECT_TRUE(run.output.ends_with("\n\n" + c.line) || run.output.ends_with(", " + c.line)) << run.output;
        EXPECT_EQ(run.errors, std::string(program) + ": " + c.reason);
        EXPECT_EQ(read_file(dir / "out.wav"), precious);
        struct stat info {};
        ASSERT_EQ(stat((dir / "out.wav").c_str(), &info), 0);
        // The mask drops the file type bits from st_mode and keeps the permission, set-id and
        // sticky bits.
        EXPECT_EQ(info.st_mode & 07777, 0604u);
        // The two entries are in.wav and out.wav; a temporary file left behind by the refused run
        // would make it three. The {} is the end iterator.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 2);
    }
}

// Too few arguments: the usage text, status 255, and why on standard error.
TEST(MistypedArguments, TooFewArgumentsSayWhatIsMissing) {
    for (const char* program : {"ratemill", "tiltback"}) {
        // The std::string makes this a comparison of text; two const char* would compare
        // addresses.
        const std::string path = std::string(program) == "ratemill" ? RATEMILL_PATH : TILTBACK_PATH;
        const std::string see = " (see " + std::string(program) + " --help)\n";
        struct Case {
            std::vector<std::string> arguments;
            std::string reason;
        };
        // No in.wav is written for these runs, so the missing name has to be noticed without the
        // source being there. "--HELP" shows that a lone unknown option gets its own reason and is
        // not taken for a source name.
        for (const Case& c : {Case{{}, "no source and destination file names" + see},
                              Case{{"in.wav"}, "in.wav: no destination file name after the source" + see},
                              Case{{"--HELP"}, "--HELP: unknown option" + see}}) {
            // The first case has no arguments, so arguments[0] may be read only after the empty
            // check.
            SCOPED_TRACE(std::string(program) + " " + (c.arguments.empty() ? "" : c.arguments[0]));
            TempDir dir;
            const RunResult run = run_program(path, c.arguments, dir.path);
            EXPECT_EQ(run.status, 255);
            EXPECT_EQ(run.errors, std::string(program) + ": " + c.reason);
        }
    }
}

// A file name that is one of the program's own options, where no file has
// that name: a forgotten destination (`take.wav s32`) or options put first
// (`-q take.wav out.wav`). Refused with the usage line, status 1, before
// anything is opened or created.
TEST(MistypedArguments, AnOptionInPlaceOfAFileNameIsRefused) {
    struct Case {
        const char* program;
        std::vector<std::string> arguments;
        std::string reason; // after "<program>: "
    };
    // Builds the reason for an option in the destination's place; for "s32" it ends in "to write a
    // file named s32, give ./s32".
    const auto second = [](const std::string& name) {
        return name + " looks like an option: the destination comes second; to write a file named " + name +
               ", give ./" + name + "\n";
    };
    // The counterpart for the source's place: it speaks of reading, not writing, and is expected
    // even when two proper file names follow, as in "-q in.wav out.wav".
    const auto first = [](const std::string& name) {
        return name + " looks like an option: options follow the two file names; to read a file named " + name +
               ", give ./" + name + "\n";
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"ratemill", {"in.wav", "s32"}, second("s32")},
        {"ratemill", {"in.wav", "S48", "p3"}, second("S48")},
        {"ratemill", {"in.wav", "p3"}, second("p3")},
        {"ratemill", {"in.wav", "q"}, second("q")},
        {"ratemill", {"in.wav", "j0"}, second("j0")},
        {"ratemill", {"in.wav", "g0.5"}, second("g0.5")},
        {"ratemill", {"in.wav", "f0"}, second("f0")},
        {"ratemill", {"in.wav", "O100"}, second("O100")},
        {"ratemill", {"-", "s48"}, second("s48")},
        {"ratemill", {"-q", "in.wav", "out.wav"}, first("-q")},
        {"ratemill", {"q", "in.wav", "out.wav"}, first("q")},
        {"ratemill", {"--help", "in.wav", "out.wav"}, first("--help")},
        {"ratemill", {"s32", "in.wav"}, first("s32")},
        {"tiltback", {"in.wav", "A"}, second("A")},
        {"tiltback", {"in.wav", "a"}, second("a")},
        {"tiltback", {"in.wav", "A20000"}, second("A20000")},
        {"tiltback", {"in.wav", "0.5"}, second("0.5")},
        {"tiltback", {"in.wav", "-1.5"}, second("-1.5")},
        {"tiltback", {"in.wav", "1e1", "--exact"}, second("1e1")},
        {"tiltback", {"in.wav", "--exact"}, second("--exact")},
        {"tiltback", {"in.wav", "--jobs=4"}, second("--jobs=4")},
        {"tiltback", {"A", "in.wav", "out.wav"}, first("A")},
        {"tiltback", {"--exact", "in.wav", "out.wav"}, first("--exact")},
        {"tiltback", {"-x", "in.wav", "out.wav"}, first("-x")},
    };
    // clang-format on
    for (const Case& c : cases) {
        std::string command = c.program;
        for (const std::string& argument : c.arguments) {
            command += " " + argument;
        }
        SCOPED_TRACE(command);
        const bool ratemill = std::string(c.program) == "ratemill";
        TempDir dir;
        // A valid source is present in every case, so the refusal can't come from a missing or
        // unreadable in.wav.
        write_file(dir / "in.wav", canonical_wave(ratemill ? 48000 : 44100, constant_frames(1000, 100, -100)));
        const RunResult run = run_program(program_path(c.program), c.arguments, dir.path);
        EXPECT_EQ(run.status, 1);
        const std::string usage = ratemill ? "usage : ratemill <name1> <name2> [g<gain>] [p<0..3>]\n"
                                           : "usage : tiltback <name1> <name2> [<gain>] [--exact] [--jobs=N]\n";
        // Three newlines: tiltback's banner ends in two, as tiltback_banner() shows, and one more
        // comes before the usage line.
        EXPECT_TRUE(run.output.ends_with("no warranty.\n\n\n" + usage)) << run.output;
        EXPECT_EQ(run.errors, std::string(c.program) + ": " + c.reason);
        // A destination opened too early would appear here under its option-like name, for example
        // "s32" beside in.wav.
        EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"in.wav"});
    }
}

// Where the name is not refused: a file of that name exists, the name is
// written as a path, it is "-", or the program's parser would not take it as
// an option (another program's option, a value out of range).
TEST(MistypedArguments, FileNamesThatOnlyResembleOptionsStillRun) {
    struct Case {
        const char* program;
        std::vector<std::string> arguments;
        std::vector<std::string> files_before; // besides in.wav, each a copy of it
        std::string written;                   // the destination the run writes; empty: standard output
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"ratemill", {"in.wav", "s32"}, {"s32"}, "s32"},
        {"ratemill", {"in.wav", "./s32"}, {}, "s32"},
        {"ratemill", {"q", "out.wav"}, {"q"}, "out.wav"},
        {"ratemill", {"./-q", "out.wav"}, {"-q"}, "out.wav"},
        {"ratemill", {"-", "out.wav"}, {}, "out.wav"},
        {"ratemill", {"in.wav", "-"}, {}, ""},
        {"ratemill", {"in.wav", "p5"}, {}, "p5"},
        {"ratemill", {"in.wav", "A"}, {}, "A"},
        {"tiltback", {"in.wav", "A"}, {"A"}, "A"},
        {"tiltback", {"in.wav", "./0.5"}, {}, "0.5"},
        {"tiltback", {"--exact", "out.wav"}, {"--exact"}, "out.wav"},
        {"tiltback", {"-", "out.wav"}, {}, "out.wav"},
        {"tiltback", {"in.wav", "s32"}, {}, "s32"},
        {"tiltback", {"in.wav", "Ax"}, {}, "Ax"},
        {"tiltback", {"in.wav", "--jobs=257"}, {}, "--jobs=257"},
    };
    // clang-format on
    for (const Case& c : cases) {
        std::string command = c.program;
        for (const std::string& argument : c.arguments) {
            command += " " + argument;
        }
        SCOPED_TRACE(command);
        const bool ratemill = std::string(c.program) == "ratemill";
        TempDir dir;
        // Kept in a variable because the same bytes serve as in.wav, as the files that exist
        // beforehand and as standard input.
        const Bytes source = canonical_wave(ratemill ? 48000 : 44100, constant_frames(1000, 100, -100));
        write_file(dir / "in.wav", source);
        // These copies make an option-like name the name of an existing file, which is what lets
        // it pass; the rows with an empty list rely on the path form, on "-" or on the parser
        // turning the name down.
        for (const std::string& name : c.files_before) {
            write_file(dir / name, source);
        }
        RunOptions options;
        // Set for every case, though it matters only to the rows whose source is "-".
        options.standard_input = source;
        const RunResult run = run_program(program_path(c.program), c.arguments, dir.path, options);
        EXPECT_EQ(run.status, 0) << run.errors;
        // With "-" as the destination the wave itself is the captured standard output, so the
        // checks below also fail if console text is printed ahead of it.
        const Bytes written =
            c.written.empty() ? Bytes(run.output.begin(), run.output.end()) : read_file(dir / c.written);
        // 44 bytes is the length of a canonical wave header. This has to be an ASSERT, because the
        // reads at offsets 0 and 24 need those bytes to exist.
        ASSERT_GE(written.size(), 44u);
        // The four letters read as one little-endian number: 'R' is 0x52 and comes first, so it
        // ends up in the lowest byte.
        EXPECT_EQ(le32_at(written, 0), 0x46464952u); // "RIFF"
        // Offset 24 holds the sample rate. For ratemill the source says 48000, so 44100 also shows
        // that an existing destination such as "s32" was really replaced by the converted wave.
        EXPECT_EQ(le32_at(written, 24), 44100u);     // ratemill's default rate, tiltback's source rate
    }
}

} // namespace
