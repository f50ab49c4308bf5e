// The run's files in process: which names reach the source.
#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "run_files.h"
#include "test_support.h"

namespace {

TEST(SameFile, DetectsEveryPathToTheSource) {
    TempDir dir;
    write_file(dir / "a.wav", {1, 2, 3});
    // The same three bytes as a.wav but a separate file, so a check that compared contents instead
    // of file identity would fail on the b.wav row.
    write_file(dir / "b.wav", {1, 2, 3});
    std::filesystem::create_hard_link(dir / "a.wav", dir / "hard.wav");
    std::filesystem::create_symlink(dir / "a.wav", dir / "soft.wav");
    std::FILE* source = std::fopen((dir / "a.wav").c_str(), "rb");
    ASSERT_NE(source, nullptr);
    struct Case {
        std::string name;
        bool same;
    };
    // The ../ row leaves the folder and re-enters it by name, so its spelling differs though the
    // file is the same; missing.wav names no file and must give false.
    for (const Case& c : {Case{"a.wav", true}, Case{"hard.wav", true}, Case{"soft.wav", true},
                          Case{"../" + dir.path.filename().string() + "/a.wav", true}, Case{"b.wav", false},
                          Case{"missing.wav", false}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_same_file(source, (dir / c.name).c_str()), c.same);
    }
    std::fclose(source);
}

} // namespace
