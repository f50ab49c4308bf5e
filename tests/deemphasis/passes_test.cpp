// The passes on streams handed in directly, for what the program's own files
// cannot show.
#include <cstdio>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_support.h"
#include "tiltback.h"

namespace {

// A source that cannot be repositioned (a pipe) under automatic gain: the
// measuring pass runs, then the failed seek back ends the run before anything
// is written.
TEST(TiltbackPasses, FailedSeekBackIsReported) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    Bytes samples = frames({{0, 0}, {10000, -10000}, {10000, -10000}, {10000, -10000}, {10000, -10000}});
    ASSERT_EQ(write(ends[1], samples.data(), samples.size()), static_cast<ssize_t>(samples.size()));
    close(ends[1]);
    std::FILE* source = fdopen(ends[0], "rb");
    ASSERT_NE(source, nullptr);
    std::FILE* destination = std::tmpfile();

    WaveInput input{};
    input.riff_size = 36 + static_cast<std::int32_t>(samples.size());
    input.format = WaveFormat{1, 2, 44100, 176400, 4, 16};
    input.data_bytes = static_cast<std::int32_t>(samples.size());
    input.data_start = 44;
    input.frame_count = 5;
    GainSetting gain{GainMode::automatic, 30000.0};
    ::testing::internal::CaptureStdout();
    const bool ok = run_passes({source, "in.wav", {destination, "out.wav"}}, input, deemphasis_coefficients(44100),
                               gain);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "file[in.wav] max:(8611.0,8611.0)gain:3.5\ncan't seek input file in.wav.\n");
    EXPECT_FALSE(ok);
    EXPECT_EQ(std::ftell(destination), 0L);
    std::fclose(source);
    std::fclose(destination);
}

} // namespace
