// The README's many-files recipe, run as the README writes it, over a folder
// with convertible files, an unsupported pair of rates, a broken file and
// upper-case names: every convertible file is converted and the status says
// that some failed.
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

// The indented block of the README's "Converting many files" section, its
// four-space indent removed.
std::string readme_recipe() {
    std::ifstream readme(README_PATH);
    std::string line;
    while (std::getline(readme, line) && line != "## Converting many files") {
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

// A scratch folder for PATH: ratemill under its own name, and an nproc that
// says 1, so the runs go one at a time and a stop after a failure would show.
struct ToolFolder {
    TempDir dir;
    ToolFolder() {
        fs::create_symlink(RATEMILL_PATH, dir / "ratemill");
        write_file(dir / "nproc",
                   Bytes{'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n', 'e', 'c', 'h', 'o', ' ', '1', '\n'});
        fs::permissions(dir / "nproc", fs::perms::owner_all);
    }
};

TEST(BatchRecipe, ConvertsEveryFileItCan) {
    const std::string recipe = readme_recipe();
    ASSERT_NE(recipe.find("xargs"), std::string::npos) << recipe;
    ToolFolder tools;
    TempDir dir;
    const Bytes take = canonical_wave(48000, constant_frames(4800, 1000, -1000));
    const std::vector<std::string> convertible = {"a.wav", "b.wav", "C.WAV", "d e.wav", "f.Wav", "g.wav", "h.wav"};
    for (const std::string& name : convertible) {
        write_file(dir / name, take);
    }
    write_file(dir / "cd44.wav", canonical_wave(44100, constant_frames(4410, 1000, -1000))); // 44100 -> 44100: 255
    write_file(dir / "broken.wav", Bytes{'f', 'L', 'a', 'C', 0, 0, 0, 34});                  // status 1
    write_file(dir / "notes.txt", Bytes{'x'});

    // What one run makes of the 48000 Hz take.
    TempDir reference;
    write_file(reference / "take.wav", take);
    ASSERT_EQ(run_program(RATEMILL_PATH, {"take.wav", "take44.wav", "q"}, reference.path).status, 0);
    const Bytes expected = read_file(reference / "take44.wav");

    const char* old_path = std::getenv("PATH");
    const std::string saved = old_path != nullptr ? old_path : "";
    setenv("PATH", (tools.dir.path.string() + ":" + saved).c_str(), 1);
    const RunResult run = run_program("/bin/sh", {"-c", recipe}, dir.path);
    setenv("PATH", saved.c_str(), 1);

    EXPECT_EQ(run.status, 123) << run.errors;
    for (const std::string& name : convertible) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(fs::exists(dir / "out" / name));
        EXPECT_EQ(read_file(dir / "out" / name), expected);
    }
    EXPECT_FALSE(fs::exists(dir / "out" / "cd44.wav"));
    EXPECT_FALSE(fs::exists(dir / "out" / "broken.wav"));
    EXPECT_FALSE(fs::exists(dir / "out" / "notes.txt"));
    // The reasons of both failures on the terminal; every run's lines in the log.
    EXPECT_NE(run.errors.find("ratemill: ./cd44.wav: unsupported pair of rates 44100 -> 44100 Hz"), std::string::npos)
        << run.errors;
    EXPECT_NE(run.errors.find("ratemill: ./broken.wav: not a RIFF/WAVE file"), std::string::npos) << run.errors;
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

} // namespace
