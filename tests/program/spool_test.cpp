// The spool in process: the unnamed file of the fallback way, and the copy of
// a stretch of a stream at its own offsets.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "spool.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

std::size_t count_of_names(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
}

TEST(SpoolFile, UnnamedFileLeavesNoNameAndIsTheUsersAlone) {
    TempDir dir;
    const int descriptor = make_unnamed_file(dir.path.c_str());
    ASSERT_GE(descriptor, 0) << std::strerror(errno);
    EXPECT_EQ(count_of_names(dir.path), 0u);
    struct stat info {};
    ASSERT_EQ(fstat(descriptor, &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_nlink, 0u);
    EXPECT_EQ(write(descriptor, "abc", 3), 3);
    char back[3] = {};
    EXPECT_EQ(pread(descriptor, back, 3, 0), 3);
    EXPECT_EQ(std::string(back, 3), "abc");
    close(descriptor);

    struct Case {
        std::string folder;
        int error_number;
    };
    for (const Case& c : {Case{(dir / "absent").string(), ENOENT}, Case{std::string(5000, 'x'), ENAMETOOLONG}}) {
        SCOPED_TRACE(c.folder.substr(0, 40));
        errno = 0;
        EXPECT_EQ(make_unnamed_file(c.folder.c_str()), -1);
        EXPECT_EQ(errno, c.error_number);
    }
    EXPECT_EQ(count_of_names(dir.path), 0u);
}

// A stretch copied from a stream that stands at its start: each byte at its
// own offset of the copy, the copy standing at the stretch's start, and
// nothing read beyond the stretch or past the stream's end.
TEST(SpoolFile, FillCopiesTheStretchAtItsOffsets) {
    Bytes stream(200000);
    for (std::size_t i = 0; i < stream.size(); ++i) {
        stream[i] = static_cast<unsigned char>(i * 7 + i / 251);
    }
    struct Case {
        const char* name;
        std::int64_t start;
        std::int64_t bytes;
        std::int64_t copied; // what the stream holds of the stretch
    };
    const Case cases[] = {
        {"short stretch", 44, 100, 100},
        {"nothing", 44, 0, 0},
        {"several pieces", 60, 65536 * 2 + 5, 65536 * 2 + 5},
        {"the stream ends first", 1000, 300000, 199000},
        {"the stream's end exactly", 8, 199992, 199992},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::FILE* source = std::tmpfile();
        ASSERT_NE(source, nullptr);
        std::fwrite(stream.data(), 1, stream.size(), source);
        std::fseek(source, static_cast<long>(c.start), SEEK_SET);
        SourceSpool spool{};
        spool.descriptor = make_unnamed_file(dir.path.c_str());
        spool.folder = dir.path.c_str();
        ASSERT_GE(spool.descriptor, 0);
        ASSERT_EQ(fill_spool(spool, source, StreamStretch{c.start, c.bytes}), RunStatus::ok);
        EXPECT_EQ(std::ftell(source), c.start + c.copied) << "read beyond the stretch";
        ASSERT_NE(spool.copy, nullptr);
        EXPECT_EQ(std::ftell(spool.copy), c.start);
        Bytes copy(static_cast<std::size_t>(c.copied) + 1);
        EXPECT_EQ(std::fread(copy.data(), 1, copy.size(), spool.copy), static_cast<std::size_t>(c.copied));
        copy.pop_back();
        const auto from = stream.begin() + static_cast<std::ptrdiff_t>(c.start);
        EXPECT_EQ(copy, Bytes(from, from + static_cast<std::ptrdiff_t>(c.copied)));
        close_spool(spool);
        std::fclose(source);
    }
}

} // namespace
