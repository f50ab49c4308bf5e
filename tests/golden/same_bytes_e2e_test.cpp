// Both programs on generated sources, checked against SHA-256 sums of the
// whole destination files. The sums were computed on x86-64; every other
// architecture must write exactly the same bytes.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sha256.h"
#include "test_support.h"

namespace {

// A source shaped like real material, in integer arithmetic only so that it
// is the same everywhere: two tones with a little noise, digital silence, a
// full-scale square wave that the filters overshoot, and full-range noise.
// 75000 frames, so every run crosses a block boundary.
Bytes material(std::int32_t rate) {
    std::vector<std::pair<int, int>> samples;
    std::uint32_t state = 2463534242u;
    auto noise = [&state]() {
        state = state * 1664525u + 1013904223u;
        return static_cast<int>(state >> 16) - 32768;
    };
    // Triangle wave of the given period in frames, amplitude `peak`.
    auto triangle = [](std::int32_t n, std::int32_t period, int peak) {
        const std::int32_t phase = n % period;
        const std::int32_t half = period / 2;
        const std::int32_t rise = phase < half ? phase : period - phase;
        return static_cast<int>(static_cast<std::int64_t>(4 * rise - period) * peak / period);
    };
    const std::int32_t tone = rate / 440; // about 440 Hz
    for (std::int32_t n = 0; n < 40000; ++n) {
        // One statement per noise draw: the order of function arguments is unspecified.
        const int left = triangle(n, tone, 12000) + triangle(n, 7, 3000) + noise() / 64;
        const int right = triangle(n, tone + 3, 11000) - triangle(n, 11, 2500) + noise() / 128;
        samples.emplace_back(left, right);
    }
    for (std::int32_t n = 0; n < 8000; ++n) {
        samples.emplace_back(0, 0);
    }
    for (std::int32_t n = 0; n < 12000; ++n) {
        const bool high = (n / 50) % 2 == 0;
        samples.emplace_back(high ? 32767 : -32768, high ? -32768 : 32767);
    }
    for (std::int32_t n = 0; n < 15000; ++n) {
        const int left = noise();
        const int right = noise() / 2;
        samples.emplace_back(left, right);
    }
    return canonical_wave(rate, frames(samples));
}

struct Case {
    const char* name;
    const char* program;
    std::int32_t rate;
    std::vector<std::string> options;
    const char* sha256;
};

TEST(SameBytes, DestinationChecksums) {
    // clang-format off
    const std::vector<Case> cases = {
        {"ratemill 48000 -> 44100, defaults", RATEMILL_PATH, 48000, {},
         "3d7f8726864e47bb6ca6a17ef879e76f77e474311aa1a34c4abf17d8db2519f7"},
        {"ratemill 44100 -> 48000, p0", RATEMILL_PATH, 44100, {"s48", "p0"},
         "31c38f445db234e10b15e6c844e4487b885373e41ff2b8e4fe048d54b1db6549"},
        {"ratemill 32000 -> 44100, p3", RATEMILL_PATH, 32000, {"p3"},
         "8d99475cd2a70b75ca3c71b31149019eb18a220cb9a121d9de0732aed493d8ff"},
        {"ratemill 44100 -> 32000, p2, gain 0.5", RATEMILL_PATH, 44100, {"s32", "p2", "g0.5"},
         "77547d90d5931df78be87f1ddcb53d3745d2e3c99019ad6cc75d0cc67b58ed58"},
        {"ratemill 48000 -> 32000, p3, gain 1.5 (clips)", RATEMILL_PATH, 48000, {"s32", "p3", "g1.5"},
         "44f04fd5a554a367cd1111428e27230039f1e1892ed48b6a1b226a0a42ccabc8"},
        {"ratemill 32000 -> 48000, gain -1", RATEMILL_PATH, 32000, {"s48", "g-1"},
         "2df8991677c55e8a9fafc701b6b1002e67bf33e9164dda43673f10a37adba969"},
        {"tiltback 44100, gain 1.0", TILTBACK_PATH, 44100, {},
         "af687494f5d8edd695691408a5c7acd11da201b5e060a363a34fc3c9df3e8dcc"},
        {"tiltback 48000, gain 0.8", TILTBACK_PATH, 48000, {"0.8"},
         "6e35059ef5aec6b16dda2420c5bcebbfd0db85037e580cdc843ca137fc675186"},
        {"tiltback 32000, automatic gain 30000", TILTBACK_PATH, 32000, {"A30000"},
         "afa4c2b105ab2338636b33f3a6275a7f6bae190182e90a109523d2a57d19cad7"},
        {"tiltback --exact 44100, gain 1.0", TILTBACK_PATH, 44100, {"--exact"},
         "19ecac2b6052a372a6182e7518b27a782652d0750589be1d3d55da255159241f"},
        {"tiltback --exact 32000, gain 0.8", TILTBACK_PATH, 32000, {"0.8", "--exact"},
         "6341f0dd25ad313a582f0c742c7900e0190f3ab904eb4df8835000de20f16757"},
        {"tiltback --exact 192000, automatic gain 30000", TILTBACK_PATH, 192000, {"--exact", "A30000"},
         "6ed25cb81713843eaebb1b0ab64f3d8f298df0d7bf10b47d1627c30ae51a4a7b"},
        {"tiltback --exact 6367, gain 1.0", TILTBACK_PATH, 6367, {"--exact"},
         "0bdfb5f618aec2b1f3dcbcd5db0c0ae1cd80fdcf7072bff5310ad702374a0b98"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir / "in.wav", material(c.rate));
        std::vector<std::string> arguments = {"in.wav", "out.wav"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        if (std::string(c.program) == RATEMILL_PATH) {
            arguments.emplace_back("q");
        }
        const RunResult run = run_program(c.program, arguments, dir.path);
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(sha256_hex(read_file(dir / "out.wav")), c.sha256);
    }
}

// The checksum itself, on the standard's own examples.
TEST(SameBytes, Sha256KnownAnswers) {
    const std::string abc = "abc";
    const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    EXPECT_EQ(sha256_hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex(Bytes(abc.begin(), abc.end())),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_hex(Bytes(two_blocks.begin(), two_blocks.end())),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

} // namespace
