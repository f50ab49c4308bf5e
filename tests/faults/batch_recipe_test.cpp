// The README's many-files recipes, run as the README writes them, over a
// folder with convertible files, an unsupported pair of rates, a broken file
// and upper-case names: every convertible file is converted and the status
// says that some failed. The several-machines recipe runs with GNU parallel on
// this machine alone.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// The first indented block of a README section, its four-space indent removed.
std::string readme_recipe(const std::string& section = "## Converting many files") {
    std::ifstream readme(README_PATH);
    std::string line;
    while (std::getline(readme, line) && line != section) {
    }
    std::string recipe;
    while (std::getline(readme, line) && !line.starts_with("## ")) {
        if (line.starts_with("    ")) {
            recipe += line.substr(4) + "\n";
        } else if (!recipe.empty()) {
            break;
        }
    }
    return recipe;
}

// A scratch folder for PATH: ratemill under its own name (a script that
// starts the built program, through the emulator when there is one), and an
// nproc that says 1, so the runs go one at a time and a stop after a failure
// would show.
struct ToolFolder {
    TempDir dir;
    ToolFolder() {
        const std::string ratemill = "#!/bin/sh\nexec " + program_command(RATEMILL_PATH) + " \"$@\"\n";
        write_file(dir / "ratemill", Bytes(ratemill.begin(), ratemill.end()));
        fs::permissions(dir / "ratemill", fs::perms::owner_all);
        const std::string nproc = "#!/bin/sh\necho 1\n";
        write_file(dir / "nproc", Bytes(nproc.begin(), nproc.end()));
        fs::permissions(dir / "nproc", fs::perms::owner_all);
    }
};

const std::vector<std::string> convertible = {"a.wav", "b.wav", "C.WAV", "d e.wav", "f.Wav", "g.wav", "h.wav"};

// The folder of the recipes: the convertible takes, a 44101 Hz file (an
// unsupported pair: status 255), a broken file (status 1) and a text file.
// Returns what one run makes of the take.
Bytes fill_folder(const TempDir& dir) {
    const Bytes take = canonical_wave(48000, constant_frames(4800, 1000, -1000));
    for (const std::string& name : convertible) {
        write_file(dir / name, take);
    }
    write_file(dir / "odd.wav", canonical_wave(44101, constant_frames(4410, 1000, -1000)));
    write_file(dir / "broken.wav", Bytes{'f', 'L', 'a', 'C', 0, 0, 0, 34});
    write_file(dir / "notes.txt", Bytes{'x'});
    TempDir reference;
    write_file(reference / "take.wav", take);
    EXPECT_EQ(run_program(RATEMILL_PATH, {"take.wav", "take44.wav", "q"}, reference.path).status, 0);
    return read_file(reference / "take44.wav");
}

RunResult run_recipe(const ToolFolder& tools, const std::string& recipe, const TempDir& dir) {
    const char* old_path = std::getenv("PATH");
    const std::string saved = old_path != nullptr ? old_path : "";
    setenv("PATH", (tools.dir.path.string() + ":" + saved).c_str(), 1);
    const RunResult run = run_shell(recipe, dir.path);
    setenv("PATH", saved.c_str(), 1);
    return run;
}

// Every convertible take converted, nothing made of the others, both reasons on the terminal.
void expect_every_take_converted(const TempDir& dir, const Bytes& expected, const RunResult& run) {
    for (const std::string& name : convertible) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(fs::exists(dir / "out" / name));
        EXPECT_EQ(read_file(dir / "out" / name), expected);
    }
    EXPECT_FALSE(fs::exists(dir / "out" / "odd.wav"));
    EXPECT_FALSE(fs::exists(dir / "out" / "broken.wav"));
    EXPECT_FALSE(fs::exists(dir / "out" / "notes.txt"));
    EXPECT_NE(run.errors.find(
                  "ratemill: ./odd.wav: unsupported pair of rates: 44101 Hz -> 44100 Hz is the ratio 44100/44101"),
              std::string::npos)
        << run.errors;
    EXPECT_NE(run.errors.find("ratemill: ./broken.wav: not a RIFF/WAVE file"), std::string::npos) << run.errors;
}

TEST(BatchRecipe, ConvertsEveryFileItCan) {
    const std::string recipe = readme_recipe();
    ASSERT_NE(recipe.find("xargs"), std::string::npos) << recipe;
    ToolFolder tools;
    TempDir dir;
    const Bytes expected = fill_folder(dir);
    const RunResult run = run_recipe(tools, recipe, dir);
    EXPECT_EQ(run.status, 123) << run.errors;
    expect_every_take_converted(dir, expected, run);
    // Every run's lines in the log.
    const Bytes log = read_file(dir / "convert.log");
    const std::string log_text(log.begin(), log.end());
    EXPECT_EQ(run.output, "");
    std::size_t completions = 0;
    for (std::size_t at = log_text.find("processing 100 %. done."); at != std::string::npos;
         at = log_text.find("processing 100 %. done.", at + 1)) {
        ++completions;
    }
    EXPECT_EQ(completions, convertible.size());
    EXPECT_NE(log_text.find("combination unsupported."), std::string::npos);
}

// The several-machines recipe with this machine as its one host: the same
// conversions, the sources kept, and a status that counts the failed runs.
TEST(BatchRecipe, ParallelRecipeConvertsEveryFileItCan) {
    if (!have_tool("parallel")) {
        GTEST_SKIP() << "GNU parallel is not installed";
    }
    std::string recipe = readme_recipe("## Converting a folder on several machines");
    ASSERT_TRUE(recipe.starts_with("hosts=")) << recipe;
    ASSERT_NE(recipe.find("--transferfile"), std::string::npos) << recipe;
    recipe = "hosts=:" + recipe.substr(recipe.find('\n'));
    ToolFolder tools;
    TempDir dir;
    const Bytes expected = fill_folder(dir);
    const RunResult run = run_recipe(tools, recipe, dir);
    EXPECT_EQ(run.status, 2) << run.errors;
    expect_every_take_converted(dir, expected, run);
    EXPECT_TRUE(fs::exists(dir / "C.WAV")) << "the cleanup must leave this machine's sources alone";
    const Bytes log = read_file(dir / "convert.log");
    EXPECT_NE(std::string(log.begin(), log.end()).find("processing 100 %. done."), std::string::npos);
}

} // namespace
