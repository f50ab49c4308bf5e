// The passes on streams handed in directly (the lane passes against the plain
// one-frame-per-call reference, and what the program's own files cannot show),
// and the whole run in-process.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "pass_stage.h"
#include "tiltback.h"

namespace {

Bytes with_tail(Bytes samples, const Bytes& tail) {
    append_bytes(samples, tail);
    return samples;
}

struct EquivalenceCase {
    const char* name;
    Bytes file;
    GainSetting gain;
    bool full_disk;
};

TEST(TiltbackPasses, LanesGiveTheSameRunAsOneFramePerCall) {
    const GainSetting unity{GainMode::fixed, 1.0, 0.0};
    const GainSetting automatic{GainMode::automatic, 1.0, 30000.0};
    const double inf = std::numeric_limits<double>::infinity();
    const std::int32_t block = pass_block_frames;
    const Bytes long_noise = noise_frames(3 * block + 77, 1);
    const Bytes two_blocks = noise_frames(2 * block, 2);
    const Bytes odd_tail = with_tail(noise_frames(2 * block, 3), {0x12, 0x34, 0x56});
    // Quiet, then loud, then quiet again: blocks that fit 16 bits after the
    // gain and blocks that clip, in one pass.
    Bytes mixed = noise_frames(3 * block + 5, 10);
    for (std::size_t i = 0; i + 1 < mixed.size(); i += 2) {
        const bool loud = i / 4 >= static_cast<std::size_t>(block) + 100 && i / 4 < 2 * static_cast<std::size_t>(block);
        if (!loud) {
            const auto quiet = static_cast<std::uint16_t>(static_cast<std::int16_t>(le16_at(mixed, i)) / 8);
            mixed[i] = static_cast<unsigned char>(quiet);
            mixed[i + 1] = static_cast<unsigned char>(quiet >> 8);
        }
    }
    const std::vector<EquivalenceCase> cases = {
        {"many blocks, gain 1.0", wave_file(44100, long_noise), unity, false},
        {"many blocks, automatic gain", wave_file(44100, long_noise), automatic, false},
        {"many blocks, negative target", wave_file(48000, long_noise), {GainMode::automatic, 1.0, -1000.0}, false},
        {"blocks in and beyond the 16-bit range, gain 1.5",
         wave_file(44100, mixed),
         {GainMode::fixed, 1.5, 0.0},
         false},
        {"gain 3.0 clips and overflows", wave_file(48000, long_noise), {GainMode::fixed, 3.0, 0.0}, false},
        {"huge gain saturates", wave_file(32000, long_noise), {GainMode::fixed, 1e300, 0.0}, false},
        {"NaN gain", wave_file(44100, noise_frames(1000, 4)), {GainMode::fixed, std::nan(""), 0.0}, false},
        {"infinite negative gain", wave_file(44100, noise_frames(1000, 5)), {GainMode::fixed, -inf, 0.0}, false},
        {"lowest supported rate", wave_file(6367, long_noise), unity, false},
        {"exactly two blocks", wave_file(44100, two_blocks), automatic, false},
        {"one frame", wave_file(44100, noise_frames(1, 6)), automatic, false},
        {"no sample data", wave_file(44100, {}), automatic, false},
        {"data size 3", wave_file(44100, {1, 2, 3}), automatic, false},
        {"partial last frame, gain 0.5", wave_file(44100, odd_tail), {GainMode::fixed, 0.5, 0.0}, false},
        {"partial last frame, automatic gain", wave_file(44100, odd_tail), automatic, false},
        {"ends at a block boundary", wave_file(44100, noise_frames(block, 7), 8u * block), unity, false},
        {"ends at a block boundary, automatic gain", wave_file(44100, noise_frames(block, 7), 8u * block), automatic,
         false},
        {"ends inside a frame", wave_file(44100, with_tail(noise_frames(20000, 8), {9, 9}), 160000), unity, false},
        {"ends inside a frame, automatic gain", wave_file(44100, with_tail(noise_frames(20000, 8), {9, 9}), 160000),
         automatic, false},
        {"ends inside the first frame", wave_file(44100, {1, 2}, 400), automatic, false},
        {"full disk, small file", wave_file(44100, noise_frames(10, 9)), unity, true},
        {"full disk, many blocks", wave_file(44100, long_noise), unity, true},
        {"full disk, many blocks, automatic gain", wave_file(44100, long_noise), automatic, true},
    };
    for (const EquivalenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        const StageRun plain = expect_every_path_runs_as_the_reference(c.file, c.gain, nullptr, c.full_disk);
        EXPECT_EQ(plain.ok, !c.full_disk);
        if (!c.full_disk) {
            EXPECT_GE(plain.destination.size(), 44u);
        }
    }
}

// Values at the ends of the 16-bit range and beyond: each is stored as the
// nearer end, the meter shows the unclipped integer. Nine constant frames, so
// the vector stages and their scalar tails both take part; constant input
// filters to itself within a few units in the last place, far from any
// rounding boundary here.
TEST(TiltbackPasses, ClipValueTable) {
    struct ClipCase {
        const char* name;
        int left, right; // the constant input frame
        double gain;
        int stored_left, stored_right;
        std::string peaks;
    };
    const double nan = std::nan("");
    const std::vector<ClipCase> cases = {
        {"rounds to 32767", 16384, 16384, 32767.0 / 16384, 32767, 32767, "max:(32767,32767)\n"},
        {"rounds to 32768", 16384, 16384, 2.0, 32767, 32767, "max:(32768,32768) Overflow!\n"},
        {"rounds to -32768", -16384, -16384, 2.0, -32768, -32768, "max:(32768,32768) Overflow!\n"},
        {"rounds to -32769", -16384, -16384, 32769.0 / 16384, -32768, -32768, "max:(32769,32769) Overflow!\n"},
        {"32767 and 32768 side by side", 16384, 16384, 32767.5 / 16384, 32767, 32767, "max:(32768,32768) Overflow!\n"},
        {"one channel in range, one beyond", 1000, 16384, 2.0, 2000, 32767, "max:(2000,32768) Overflow!\n"},
        // gain * y + 0.5 = 32767.75 on the right alone: above 32767 unrounded, but it
        // floors to 32767, so no overflow; just past 32768 it is one.
        {"right only, 32767.75 floors to 32767", 1000, 16384, 32767.25 / 16384, 2000, 32767, "max:(2000,32767)\n"},
        {"right only, 32768.25 floors to 32768", 1000, 16384, 32767.75 / 16384, 2000, 32767,
         "max:(2000,32768) Overflow!\n"},
        {"huge gain saturates the integers", 16384, -16384, 1e300, 32767, -32768,
         "max:(2147483647,2147483648) Overflow!\n"},
        {"infinite gain", -1, 1, std::numeric_limits<double>::infinity(), -32768, 32767,
         "max:(2147483648,2147483647) Overflow!\n"},
        {"NaN gain stores 0", 16384, -16384, nan, 0, 0, "max:(0,0)\n"},
        {"silence under infinite gain is NaN, stored as 0", 0, 0, std::numeric_limits<double>::infinity(), 0, 0,
         "max:(0,0)\n"},
    };
    for (const ClipCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = wave_file(44100, constant_frames(9, c.left, c.right));
        const StageRun plain = expect_every_path_runs_as_the_reference(file, {GainMode::fixed, c.gain, 0.0});
        ASSERT_GE(plain.destination.size(), 44u + 36u);
        for (std::size_t frame = 0; frame < 9; ++frame) {
            const std::size_t at = 44 + 26 + 8 + 4 * frame; // after the header, the first LIST chunk and "data"
            EXPECT_EQ(static_cast<std::int16_t>(le16_at(plain.destination, at)), c.stored_left) << "frame " << frame;
            EXPECT_EQ(static_cast<std::int16_t>(le16_at(plain.destination, at + 2)), c.stored_right)
                << "frame " << frame;
        }
        EXPECT_NE(plain.output.find("file[out.wav] " + c.peaks), std::string::npos) << plain.output;
    }
}

// The scaling stages' edge values: a block whose loudest (or quietest) scaled
// value rounds just inside or just outside the 16-bit range, among ordinary
// values, with the rest of the block (and the next block) in range.
TEST(TiltbackPasses, ScalingEdgeValues) {
    struct EdgeCase {
        const char* name;
        double gain;
    };
    // A slow ramp up to 16384 and back, long enough to settle at each level,
    // scaled so that its peak lands on each edge.
    Bytes samples;
    for (int n = 0; n < 3 * pass_block_frames / 2; ++n) {
        const int level = n < 4000 ? n * 4 : (n < 8000 ? 16384 : (n < 12000 ? 16384 - (n - 8000) * 4 : 0));
        append_le16(samples, static_cast<std::uint16_t>(level));
        append_le16(samples, static_cast<std::uint16_t>(-level));
    }
    const std::vector<EdgeCase> cases = {
        {"peak rounds to 32767", 32767.0 / 16384},
        {"peak rounds to 32768", 2.0},
        {"peak rounds to 32768, just", 32767.5 / 16384},
        {"peak rounds to -32769 on the other channel", 32769.0 / 16384},
        {"peak just below 32767.5", 32767.49 / 16384},
    };
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        expect_every_path_runs_as_the_reference(wave_file(48000, samples), {GainMode::fixed, c.gain, 0.0});
    }
}

// A source that cannot be repositioned (a pipe) under automatic gain: the
// measuring pass runs, then the failed seek back ends the run before anything
// is written.
TEST(TiltbackPasses, FailedSeekBackIsReported) {
    std::vector<const TiltKernels*> paths = every_path();
    paths.push_back(nullptr); // the per-frame reference
    for (const TiltKernels* kernels : paths) {
        SCOPED_TRACE(kernels != nullptr ? kernels->name : "per frame");
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        const Bytes samples = frames({{0, 0}, {10000, -10000}, {10000, -10000}, {10000, -10000}, {10000, -10000}});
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
        input.riff_size_64 = input.riff_size;
        input.data_bytes_64 = input.data_bytes;
        input.data_start_64 = input.data_start;
        input.frame_count_64 = input.frame_count;
        GainSetting gain{GainMode::automatic, 1.0, 30000.0};
        ::testing::internal::CaptureStdout();
        const PassFiles files{source, "in.wav", {destination, "out.wav"}};
        const TiltFilter reference{deemphasis_coefficients(44100), nullptr};
        tiltback_filter* const filter = kernels != nullptr ? stage_filter(44100, gain, false, *kernels, 1, 0) : nullptr;
        const bool ok = kernels != nullptr ? run_passes(files, input, filter, gain)
                                           : run_reference_passes(files, input, reference, gain);
        tiltback_delete(filter);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  "file[in.wav] max:(8611.0,8611.0)gain:3.5\ncan't seek input file in.wav.\n");
        EXPECT_FALSE(ok);
        EXPECT_EQ(std::ftell(destination), 0L);
        std::fclose(source);
        std::fclose(destination);
    }
}

std::size_t open_descriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// Fuzzers call the whole run many times in one process: every path must close
// what it opened.
TEST(TiltbackRun, ClosesEveryStreamOnEveryPath) {
    TempDir dir;
    const std::string source = (dir / "in.wav").string();
    const std::string destination = (dir / "out.wav").string();
    write_file(dir / "in.wav", wave_file(44100, noise_frames(100, 10)));
    write_file(dir / "mono.wav", riff(chunk("fmt ", format_body(1, 1, 44100, 88200, 2, 16))));
    write_file(dir / "slow.wav", wave_file(6000, noise_frames(10, 11)));
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int status;
    };
    const std::vector<Case> cases = {
        {"usage", {"tiltback"}, -1},
        {"missing source", {"tiltback", (dir / "none.wav").string(), destination}, 1},
        {"same file", {"tiltback", source, source}, 1},
        {"destination cannot be created", {"tiltback", source, (dir / "no" / "out.wav").string()}, 1},
        {"rejected source", {"tiltback", (dir / "mono.wav").string(), destination}, 1},
        {"unsupported rate", {"tiltback", (dir / "slow.wav").string(), destination}, 1},
        {"full disk", {"tiltback", source, "/dev/full", "A"}, 1},
        {"complete run", {"tiltback", source, destination, "A"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<const char*> argv;
        for (const std::string& argument : c.arguments) {
            argv.push_back(argument.c_str());
        }
        const std::size_t before = open_descriptors();
        ::testing::internal::CaptureStdout();
        const int status = run_tiltback(static_cast<int>(argv.size()), argv.data());
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(open_descriptors(), before);
    }
}

} // namespace
