// The sample codecs: every source format into every target type at the
// boundaries (full scale, the LSB, rounding ties, clipping, NaN and
// infinities), every destination format from 16-bit units, the 16-bit
// destination against both programs' rounding, and the dither's effect.
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "sample_codec.h"
#include "sample_output.h"
#include "sample_rounding.h"
#include "tpdf_dither.h"

namespace {

// The frame size comes from the container, not the valid bits: three channels of 24-bit containers
// give 3 * 24 / 8 = 9 bytes, whether 24 or 20 of the bits are valid. A wrong align here would fail
// the size check in the decode table's test.
SampleFormat format_of(SampleCoding coding, int container, int valid, int channels) {
    const auto align = static_cast<std::uint16_t>(channels * container / 8);
    const std::uint16_t tag = coding == SampleCoding::ieee_float ? float_format_tag : pcm_format_tag;
    return SampleFormat{0,
                        tag,
                        static_cast<std::uint16_t>(channels),
                        static_cast<std::uint16_t>(container),
                        static_cast<std::uint16_t>(valid),
                        coding,
                        align};
}

// A `valid` of 0 stands for the whole container, so integer_format(24) has 24 valid bits and
// integer_format(24, 20) has 20 in three bytes. To set the channels for a full container, pass the
// 0: integer_format(24, 0, 3).
SampleFormat integer_format(int container, int valid = 0, int channels = 1) {
    return format_of(SampleCoding::integer, container, valid == 0 ? container : valid, channels);
}
SampleFormat float_format(int container, int channels = 1) {
    return format_of(SampleCoding::ieee_float, container, container, channels);
}

using Bytes = std::vector<unsigned char>;

// Shifts the bit pattern out lowest byte first, so the table's bytes are little-endian whatever
// the host's order: 1.0f is 0x3F800000 and gives 00 00 80 3F.
Bytes float_bytes(float x) {
    const auto w = std::bit_cast<std::uint32_t>(x);
    return {static_cast<unsigned char>(w), static_cast<unsigned char>(w >> 8), static_cast<unsigned char>(w >> 16),
            static_cast<unsigned char>(w >> 24)};
}
// The eight-byte form of float_bytes: byte i is bits 8i to 8i + 7 of the pattern, so the sign and
// exponent land in the last two bytes.
Bytes double_bytes(double x) {
    const auto w = std::bit_cast<std::uint64_t>(x);
    Bytes b;
    for (int i = 0; i < 8; ++i) {
        b.push_back(static_cast<unsigned char>(w >> (8 * i)));
    }
    return b;
}

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float largest_float = std::numeric_limits<float>::max();

// One sample of a source, and what each target holds for it; `clipped` the
// count each target's call gives (int16, int32, float, double).
struct DecodeCase {
    const char* name;
    SampleFormat format;
    // Exactly one mono sample. The test checks the length against the format's block_align before
    // decoding, because a row that is too short would let the decoder read past the vector.
    Bytes bytes;
    std::int16_t as_int16;
    std::int32_t as_int32;
    float as_float;
    double as_double;
    // NaN and the infinities count as clipped in all four targets, although a float or double
    // could hold them, because decoding replaces them with 0 or full scale. A finite value beyond
    // 1.0 counts in the integer targets but not in a float target that can represent it.
    int clipped[4];
};

// Expected values put full scale at 1.0 for the float targets and at the top bit for the integer
// ones, so the 8-bit LSB is 1 << 24 as int32. Integer rounding is floor(x + 0.5): the 24-bit value
// 128 is 128 / 256 = 0.5 of a 16-bit LSB and gives 1, -128 gives 0, and -129 gives floor(-0.004) =
// -1. For the double just under half an int32 LSB, the sum x + 0.5 itself rounds to 1.0, hence the
// 1.
std::vector<DecodeCase> decode_cases() {
    const SampleFormat u8 = integer_format(8);
    const SampleFormat s16 = integer_format(16);
    const SampleFormat s24 = integer_format(24);
    const SampleFormat s32 = integer_format(32);
    // Decoding does not mask or rescale by the valid bits: the bytes 10 00 00 are 16 in the 24-bit
    // container, so the int32 is 16 * 256 = 0x1000, the same as for a full 24-bit format.
    const SampleFormat s20 = integer_format(24, 20);
    const SampleFormat f32 = float_format(32);
    const SampleFormat f64 = float_format(64);
    // clang-format off
    return {
        {"8-bit lowest", u8, {0x00}, -32768, INT32_MIN, -1.0f, -1.0, {0, 0, 0, 0}},
        {"8-bit zero is 128", u8, {0x80}, 0, 0, 0.0f, 0.0, {0, 0, 0, 0}},
        {"8-bit LSB", u8, {0x81}, 256, 1 << 24, 0x1p-7f, 0x1p-7, {0, 0, 0, 0}},
        {"8-bit highest", u8, {0xFF}, 32512, 127 << 24, 127.0f / 128, 127.0 / 128, {0, 0, 0, 0}},
        {"16-bit lowest", s16, {0x00, 0x80}, -32768, INT32_MIN, -1.0f, -1.0, {0, 0, 0, 0}},
        {"16-bit highest", s16, {0xFF, 0x7F}, 32767, 32767 << 16, 32767.0f / 32768, 32767.0 / 32768, {0, 0, 0, 0}},
        {"16-bit minus one", s16, {0xFF, 0xFF}, -1, -65536, -0x1p-15f, -0x1p-15, {0, 0, 0, 0}},
        {"24-bit lowest", s24, {0x00, 0x00, 0x80}, -32768, INT32_MIN, -1.0f, -1.0, {0, 0, 0, 0}},
        {"24-bit highest rounds past int16 and clips", s24, {0xFF, 0xFF, 0x7F}, 32767, 0x7FFFFF00,
         8388607.0f / 8388608, 8388607.0 / 8388608, {1, 0, 0, 0}},
        {"24-bit holding a 16-bit value", s24, {0x00, 0x34, 0x12}, 0x1234, 0x12340000, 0x1234p-15f, 0x1234p-15,
         {0, 0, 0, 0}},
        {"24-bit LSB", s24, {0x01, 0x00, 0x00}, 0, 256, 0x1p-23f, 0x1p-23, {0, 0, 0, 0}},
        {"24-bit half a 16-bit LSB rounds up", s24, {0x80, 0x00, 0x00}, 1, 0x8000, 0x1p-16f, 0x1p-16, {0, 0, 0, 0}},
        {"24-bit just under half rounds down", s24, {0x7F, 0x00, 0x00}, 0, 0x7F00, 0x7Fp-23f, 0x7Fp-23, {0, 0, 0, 0}},
        {"24-bit minus half rounds up to zero", s24, {0x80, 0xFF, 0xFF}, 0, -0x8000, -0x1p-16f, -0x1p-16, {0, 0, 0, 0}},
        {"24-bit just past minus half", s24, {0x7F, 0xFF, 0xFF}, -1, -0x8100, -0x81p-23f, -0x81p-23, {0, 0, 0, 0}},
        {"20 valid bits decode as the container", s20, {0x10, 0x00, 0x00}, 0, 0x1000, 0x1p-19f, 0x1p-19, {0, 0, 0, 0}},
        {"32-bit lowest", s32, {0x00, 0x00, 0x00, 0x80}, -32768, INT32_MIN, -1.0f, -1.0, {0, 0, 0, 0}},
        {"32-bit highest: float rounds to 1.0", s32, {0xFF, 0xFF, 0xFF, 0x7F}, 32767, INT32_MAX, 1.0f,
         2147483647.0 / 2147483648.0, {1, 0, 0, 0}},
        {"32-bit half a 16-bit LSB", s32, {0x00, 0x80, 0x00, 0x00}, 1, 0x8000, 0x1p-16f, 0x1p-16, {0, 0, 0, 0}},
        {"32-bit LSB", s32, {0x01, 0x00, 0x00, 0x00}, 0, 1, 0x1p-31f, 0x1p-31, {0, 0, 0, 0}},
        {"float 1.0 clips in integers", f32, float_bytes(1.0f), 32767, INT32_MAX, 1.0f, 1.0, {1, 1, 0, 0}},
        {"float -1.0 does not clip", f32, float_bytes(-1.0f), -32768, INT32_MIN, -1.0f, -1.0, {0, 0, 0, 0}},
        {"float half a 16-bit LSB rounds up", f32, float_bytes(0x1p-16f), 1, 0x8000, 0x1p-16f, 0x1p-16, {0, 0, 0, 0}},
        {"float minus half a 16-bit LSB rounds up", f32, float_bytes(-0x1p-16f), 0, -0x8000, -0x1p-16f, -0x1p-16,
         {0, 0, 0, 0}},
        {"float 1.5 kept in float targets", f32, float_bytes(1.5f), 32767, INT32_MAX, 1.5f, 1.5, {1, 1, 0, 0}},
        {"float -1.5", f32, float_bytes(-1.5f), -32768, INT32_MIN, -1.5f, -1.5, {1, 1, 0, 0}},
        {"float NaN is silence", f32, float_bytes(nan), 0, 0, 0.0f, 0.0, {1, 1, 1, 1}},
        {"float +infinity is full scale", f32, float_bytes(inf), 32767, INT32_MAX, 1.0f, 1.0, {1, 1, 1, 1}},
        {"float -infinity is full scale", f32, float_bytes(-inf), -32768, INT32_MIN, -1.0f, -1.0, {1, 1, 1, 1}},
        {"double beyond float's range", f64, double_bytes(1e300), 32767, INT32_MAX, largest_float, 1e300,
         {1, 1, 1, 0}},
        {"double below float's range", f64, double_bytes(-1e300), -32768, INT32_MIN, -largest_float, -1e300,
         {1, 1, 1, 0}},
        {"double 2^-40 rounds to 0 in int32", f64, double_bytes(0x1p-40), 0, 0, 0x1p-40f, 0x1p-40, {0, 0, 0, 0}},
        {"double just under half an int32 LSB: floor(x + 0.5) gives 1", f64, double_bytes(0x1.fffffffffffffp-33), 0, 1,
         0x1p-32f, 0x1.fffffffffffffp-33, {0, 0, 0, 0}},
        {"double -1 - 2^-40 clips in int32 only past half an LSB", f64, double_bytes(-1.0 - 0x1p-40), -32768,
         INT32_MIN, -1.0f, -1.0 - 0x1p-40, {0, 0, 0, 0}},
        {"double -1 - 2^-31 clips", f64, double_bytes(-1.0 - 0x1p-31), -32768, INT32_MIN, -1.0f, -1.0 - 0x1p-31,
         {0, 1, 0, 0}},
        {"double NaN", f64, double_bytes(std::numeric_limits<double>::quiet_NaN()), 0, 0, 0.0f, 0.0, {1, 1, 1, 1}},
    };
    // clang-format on
}

TEST(SampleDecode, EveryFormatIntoEveryType) {
    for (const DecodeCase& c : decode_cases()) {
        SCOPED_TRACE(c.name);
        // Fatal on purpose: with a wrong length the four calls below would read bytes the row does
        // not have.
        ASSERT_EQ(c.bytes.size(), static_cast<std::size_t>(c.format.block_align));
        // No row expects 7, so a call that returns the right count but leaves its target unwritten
        // still fails.
        std::int16_t i16 = 7;
        std::int32_t i32 = 7;
        float f = 7;
        double d = 7;
        EXPECT_EQ(decode_samples(c.format, c.bytes.data(), 1, &i16), c.clipped[0]);
        EXPECT_EQ(decode_samples(c.format, c.bytes.data(), 1, &i32), c.clipped[1]);
        EXPECT_EQ(decode_samples(c.format, c.bytes.data(), 1, &f), c.clipped[2]);
        EXPECT_EQ(decode_samples(c.format, c.bytes.data(), 1, &d), c.clipped[3]);
        EXPECT_EQ(i16, c.as_int16);
        EXPECT_EQ(i32, c.as_int32);
        // Bits are compared instead of values so that -0.0 does not pass for 0.0: silence from a
        // NaN or from the 8-bit 128 has to be positive zero.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(f), std::bit_cast<std::uint32_t>(c.as_float)) << f;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(d), std::bit_cast<std::uint64_t>(c.as_double)) << d;
    }
}

// Frames of several channels: each value lands at its frame and channel, and
// the 24-bit stride of three bytes is kept over a block.
TEST(SampleDecode, InterleavedFramesKeepTheirOrder) {
    // Three channels of three bytes make a 9-byte frame, so neither a sample nor a frame falls on
    // a power-of-two stride.
    const SampleFormat s24 = integer_format(24, 0, 3);
    Bytes bytes;
    std::vector<std::int32_t> expected;
    for (int i = 0; i < 3 * 5; ++i) {
        // The signs alternate (5, -100008, 200011, ...) so that sign extension of the third byte
        // is tested beside positive neighbours. The largest magnitude, 14 * 100003 + 5 = 1400047,
        // fits in 24 bits, and 256 times it still fits in an int32.
        const std::int32_t v = (i % 2 == 0 ? 1 : -1) * (i * 100003 + 5);
        // A 24-bit sample sits in the top three bytes of the int32, hence the factor of 256.
        expected.push_back(v * 256);
        bytes.push_back(static_cast<unsigned char>(v));
        bytes.push_back(static_cast<unsigned char>(v >> 8));
        bytes.push_back(static_cast<unsigned char>(v >> 16));
    }
    std::vector<std::int32_t> values(expected.size());
    // The count is in frames: 5 frames of 3 channels fill all 15 values.
    EXPECT_EQ(decode_samples(s24, bytes.data(), 5, values.data()), 0);
    EXPECT_EQ(values, expected);
    std::vector<double> doubles(expected.size());
    decode_samples(s24, bytes.data(), 5, doubles.data());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Exact equality is right here: the expected value is a 24-bit integer over a power of
        // two, which a double holds without rounding.
        EXPECT_EQ(doubles[i], expected[i] / 2147483648.0) << i;
    }
}

// One value in 16-bit units into a destination format: the bytes written and
// whether clipping changed it.
struct EncodeCase {
    const char* name;
    SampleFormat format;
    // In 16-bit units whatever the destination: 32768.0 is full scale, 1.0 / 256 is one 24-bit LSB
    // and 256.0 is one 8-bit LSB.
    double value;
    Bytes bytes;
    // Unlike in decoding, a NaN becomes 0 without being counted here, while an infinity into 16
    // bits is counted.
    int clipped;
};

// For integer destinations the value is scaled by 2^(valid bits - 16), rounded by floor(x + 0.5)
// and then clipped. So 128.0 into 8 bits is 0.5, which rounds to 1 and is stored as 0x81, and
// 32767.0 is 127.996, which rounds to 128 and clips to 127, stored as 0xFF. Clipping is judged
// after rounding, which is why 32767.4 into 16 bits is not counted but 32767.5 is. Float
// destinations hold value / 32768 and keep what lies beyond 1.0.
std::vector<EncodeCase> encode_cases() {
    const SampleFormat u8 = integer_format(8);
    const SampleFormat s16 = integer_format(16);
    const SampleFormat s24 = integer_format(24);
    const SampleFormat s32 = integer_format(32);
    // Encoding from 16-bit units does respect the valid bits: it rounds to 20 bits and shifts the
    // result up by 4. The value 1.0 / 16 is one 20-bit LSB and gives 0x10, 1.0 / 256 is a
    // sixteenth of one and gives 0, and the highest, 524287 << 4, is 0x7FFFF0.
    const SampleFormat s20 = integer_format(24, 20);
    const SampleFormat f32 = float_format(32);
    const SampleFormat f64 = float_format(64);
    const double nan_value = std::numeric_limits<double>::quiet_NaN();
    // clang-format off
    return {
        {"8-bit zero", u8, 0.0, {0x80}, 0},
        {"8-bit LSB", u8, 256.0, {0x81}, 0},
        {"8-bit tie rounds up", u8, 128.0, {0x81}, 0},
        {"8-bit negative tie rounds up", u8, -128.0, {0x80}, 0},
        {"8-bit lowest", u8, -32768.0, {0x00}, 0},
        {"8-bit 16-bit full scale clips", u8, 32767.0, {0xFF}, 1},
        {"16-bit tie rounds up", s16, 0.5, {0x01, 0x00}, 0},
        {"16-bit negative tie rounds up", s16, -0.5, {0x00, 0x00}, 0},
        {"16-bit -0.6", s16, -0.6, {0xFF, 0xFF}, 0},
        {"16-bit 32767.4 rounds in range", s16, 32767.4, {0xFF, 0x7F}, 0},
        {"16-bit 32767.5 clips", s16, 32767.5, {0xFF, 0x7F}, 1},
        {"16-bit -32768 does not clip", s16, -32768.0, {0x00, 0x80}, 0},
        {"16-bit -32768.5 rounds in range", s16, -32768.5, {0x00, 0x80}, 0},
        {"16-bit -32768.6 clips", s16, -32768.6, {0x00, 0x80}, 1},
        {"16-bit NaN is 0", s16, nan_value, {0x00, 0x00}, 0},
        {"16-bit +infinity", s16, std::numeric_limits<double>::infinity(), {0xFF, 0x7F}, 1},
        {"24-bit 16-bit LSB", s24, 1.0, {0x00, 0x01, 0x00}, 0},
        {"24-bit LSB", s24, 1.0 / 256, {0x01, 0x00, 0x00}, 0},
        {"24-bit tie", s24, 0.5 / 256, {0x01, 0x00, 0x00}, 0},
        {"24-bit minus one LSB", s24, -1.0 / 256, {0xFF, 0xFF, 0xFF}, 0},
        {"24-bit highest", s24, 32767.99609375, {0xFF, 0xFF, 0x7F}, 0},
        {"24-bit just under half an LSB past the highest", s24, 32767.99609375 + 0.5 / 256 - 0x1p-30,
         {0xFF, 0xFF, 0x7F}, 0},
        {"24-bit clips from half an LSB past the highest", s24, 32767.99609375 + 0.5 / 256, {0xFF, 0xFF, 0x7F}, 1},
        {"24-bit lowest", s24, -32768.0, {0x00, 0x00, 0x80}, 0},
        {"20 in 24: an LSB of 20 bits, at the top", s20, 1.0 / 16, {0x10, 0x00, 0x00}, 0},
        {"20 in 24: a 24-bit LSB rounds away", s20, 1.0 / 256, {0x00, 0x00, 0x00}, 0},
        {"20 in 24: lowest", s20, -32768.0, {0x00, 0x00, 0x80}, 0},
        {"20 in 24: highest clips", s20, 32768.0, {0xF0, 0xFF, 0x7F}, 1},
        {"32-bit LSB", s32, 1.0 / 65536, {0x01, 0x00, 0x00, 0x00}, 0},
        {"32-bit full scale clips", s32, 32768.0, {0xFF, 0xFF, 0xFF, 0x7F}, 1},
        {"32-bit lowest", s32, -32768.0, {0x00, 0x00, 0x00, 0x80}, 0},
        {"float full scale", f32, 32768.0, float_bytes(1.0f), 0},
        {"float beyond full scale is kept", f32, -49152.0, float_bytes(-1.5f), 0},
        {"float 16-bit LSB", f32, 1.0, float_bytes(0x1p-15f), 0},
        {"float NaN is 0", f32, nan_value, float_bytes(0.0f), 0},
        {"float rounds to nearest", f32, 1.0 + 0x1p-30, float_bytes(0x1p-15f), 0},
        {"double keeps every bit", f64, 1.0 + 0x1p-30, double_bytes((1.0 + 0x1p-30) / 32768), 0},
        {"double beyond full scale", f64, 98304.0, double_bytes(3.0), 0},
    };
    // clang-format on
}

TEST(SampleEncode, EveryDestinationFormat) {
    for (const EncodeCase& c : encode_cases()) {
        SCOPED_TRACE(c.name);
        // No row expects a byte of 0xAA, so any byte the encoder leaves unwritten shows in the
        // comparison.
        Bytes bytes(c.bytes.size(), 0xAA);
        EXPECT_EQ(encode_samples(c.format, &c.value, 1, bytes.data()), c.clipped);
        EXPECT_EQ(bytes, c.bytes);
    }
}

// int32 words into every integer container: rounding to nearest with ties
// upward where the container drops bits, the top clipped, and the words that
// decoding gives encoded back to the very bytes, for every value of the small
// containers and across the range of the wide ones, over frames of three
// channels (so that a container's stride is kept over a block).
TEST(SampleEncode, WordsIntoEveryIntegerContainer) {
    // Here the input is a full-scale int32, not 16-bit units: a container takes the word's top
    // bits, so an 8-bit LSB is 1 << 24 and the tie that rounds up is 1 << 23.
    struct WordCase {
        const char* name;
        SampleFormat format;
        std::int32_t word;
        Bytes bytes;
        int clipped;
    };
    const SampleFormat u8 = integer_format(8);
    const SampleFormat s16 = integer_format(16);
    const SampleFormat s24 = integer_format(24);
    const SampleFormat s20 = integer_format(24, 20);
    const SampleFormat s32 = integer_format(32);
    // clang-format off
    const WordCase cases[] = {
        {"8-bit zero", u8, 0, {0x80}, 0},
        {"8-bit lowest", u8, INT32_MIN, {0x00}, 0},
        {"8-bit highest", u8, 127 << 24, {0xFF}, 0},
        {"8-bit tie rounds up", u8, 1 << 23, {0x81}, 0},
        {"8-bit just under a tie", u8, (1 << 23) - 1, {0x80}, 0},
        {"8-bit negative tie rounds up", u8, -(1 << 23), {0x80}, 0},
        {"8-bit top clips", u8, INT32_MAX, {0xFF}, 1},
        {"16-bit minus one", s16, -65536, {0xFF, 0xFF}, 0},
        {"16-bit tie", s16, 0x8000, {0x01, 0x00}, 0},
        {"16-bit top clips", s16, 0x7FFF8000, {0xFF, 0x7F}, 1},
        {"24-bit LSB", s24, 256, {0x01, 0x00, 0x00}, 0},
        {"24-bit lowest", s24, INT32_MIN, {0x00, 0x00, 0x80}, 0},
        {"24-bit tie", s24, 128, {0x01, 0x00, 0x00}, 0},
        {"24-bit top clips", s24, INT32_MAX, {0xFF, 0xFF, 0x7F}, 1},
        {"20 in 24: the word's top 24 bits", s20, 0x00001000, {0x10, 0x00, 0x00}, 0},
        {"32-bit as it is", s32, -2, {0xFE, 0xFF, 0xFF, 0xFF}, 0},
        {"32-bit highest", s32, INT32_MAX, {0xFF, 0xFF, 0xFF, 0x7F}, 0},
    };
    // clang-format on
    for (const WordCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes(c.bytes.size(), 0xAA);
        EXPECT_EQ(encode_samples(c.format, &c.word, 1, bytes.data()), c.clipped);
        EXPECT_EQ(bytes, c.bytes);
    }
    // The cases of each container in one call, twice over: every word but the
    // last takes the block loop, and nothing is written past the last sample.
    for (const SampleFormat& format : {u8, s16, s24, s20, s32}) {
        std::vector<std::int32_t> words;
        Bytes expected;
        int clipped = 0;
        for (int round = 0; round < 2; ++round) {
            for (const WordCase& c : cases) {
                // Both widths must match, because 24-bit and 20-in-24 samples share a container
                // size and their rows would otherwise be mixed.
                if (c.format.container_bits == format.container_bits && c.format.valid_bits == format.valid_bits) {
                    words.push_back(c.word);
                    expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
                    // A call returns the total over its block, so the expected count is the sum
                    // over the rows: the one clipping 8-bit row, taken twice, gives 2.
                    clipped += c.clipped;
                }
            }
        }
        // The extra byte at the end is a guard: a loop that writes a sample in a wider store than
        // its container would change it.
        Bytes bytes(expected.size() + 1, 0xAA);
        // The formats in these rows are mono, so the number of words is also the number of frames.
        const auto frames = static_cast<std::int64_t>(words.size());
        EXPECT_EQ(encode_samples(format, words.data(), frames, bytes.data()), clipped) << format.container_bits;
        EXPECT_EQ(bytes.back(), 0xAA) << format.container_bits;
        // The guard has to go before the comparison, since vectors of different sizes are never
        // equal.
        bytes.pop_back();
        EXPECT_EQ(bytes, expected) << format.container_bits;
    }
    // A fixed seed gives the same bytes in each run, so a failure can be repeated.
    std::mt19937 random(3);
    for (const int container : {8, 16, 24, 32}) {
        SCOPED_TRACE(container);
        const SampleFormat format = integer_format(container, 0, 3);
        // 3 * 70000 = 210000 samples, more than the 65536 values of 16 bits, so each of those
        // occurs at least three times.
        Bytes bytes(static_cast<std::size_t>(container / 8) * 3 * 70000);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            // sample k holds k for 8 and 16 bits (every value), random bytes for the rest
            const std::size_t k = i / static_cast<std::size_t>(container / 8);
            // For 16 bits the odd bytes are the high halves: sample 0x1234 is written as 34 then
            // 12. At 8 bits the cast alone wraps k at 256.
            const bool high = container == 16 && i % 2 == 1;
            bytes[i] =
                container <= 16 ? static_cast<unsigned char>(high ? k >> 8 : k) : static_cast<unsigned char>(random());
        }
        const std::int64_t frames = 70000;
        std::vector<std::int32_t> words(3 * frames);
        // Widening to int32 loses nothing, so no sample may count as clipped, not even the lowest
        // value of a container.
        EXPECT_EQ(decode_samples(format, bytes.data(), frames, words.data()), 0);
        Bytes back(bytes.size(), 0xAA);
        // The decoded words are whole multiples of the container's LSB, so encoding has nothing to
        // round and even the highest value must come back without clipping.
        EXPECT_EQ(encode_samples(format, words.data(), frames, back.data()), 0);
        EXPECT_EQ(back, bytes);
    }
}

// At 16 bits without dither the destination holds exactly what both programs
// write: ratemill's output stage and tiltback's rounding, over the ties, the
// ends of the range and values around them.
TEST(SampleEncode, SixteenBitsAreBothProgramsRounding) {
    // The last entry is the largest double below 0.5. Adding 0.5 to it gives 1.0 in double
    // arithmetic, so floor(x + 0.5) yields 1 where true rounding to nearest yields 0; routines
    // built on different formulas would part there.
    std::vector<double> values = {0.0,
                                  -0.0,
                                  0.5,
                                  -0.5,
                                  1.5,
                                  -1.5,
                                  32767.0,
                                  32767.5,
                                  32768.0,
                                  -32768.0,
                                  -32768.5,
                                  -32769.0,
                                  1e9,
                                  -1e9,
                                  std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  0.49999999999999994};
    // Each half-integer is exact in a double, so stepping by 1.0 meets every tie without drift,
    // and the ends lie beyond the clipping points of -32768.5 and 32767.5.
    for (double tie = -32770.5; tie <= 32770.5; tie += 1.0) {
        values.push_back(tie);
        values.push_back(std::nextafter(tie, 0.0));
        // tie * 2 has the sign of the tie and a larger magnitude, so this is the neighbour away
        // from zero, as the line before gives the one towards it.
        values.push_back(std::nextafter(tie, tie * 2));
    }
    std::mt19937_64 random(5);
    // The range goes past 16 bits on both sides, so roughly a fifth of these values clip.
    std::uniform_real_distribution<double> spread(-40000.0, 40000.0);
    for (int i = 0; i < 100000; ++i) {
        values.push_back(spread(random));
    }
    const SampleFormat s16 = integer_format(16);
    Bytes bytes(values.size() * 2);
    encode_samples(s16, values.data(), static_cast<std::int64_t>(values.size()), bytes.data());
    for (std::size_t i = 0; i < values.size(); ++i) {
        // output_sample takes the peak by reference; it starts afresh for each value and is not
        // checked here.
        double peak = 0;
        const std::int16_t ratemill = output_sample(values[i], 1.0, peak);
        const std::int16_t tiltback = clipped_sample(scaled_sample(1.0, values[i]));
        // The bytes join to an int from 0 to 65535, and the cast brings back the sign: FF FF is
        // 65535 and becomes -1.
        const auto written = static_cast<std::int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
        // Fatal, so that a systematic difference stops at the first of nearly 300,000 values
        // instead of reporting each one.
        ASSERT_EQ(written, ratemill) << values[i];
        ASSERT_EQ(written, tiltback) << values[i];
    }
}

// A 1 kHz sine at -100 dBFS (a third of a 16-bit LSB) is silence when rounded
// and survives with dither: the destination's correlation with the sine
// gives back its amplitude.
TEST(SampleEncode, DitherKeepsASineBelowTheLsb) {
    // One second at 48 kHz holds exactly 1000 periods of the sine, so the correlation below has no
    // partial period to bias it.
    constexpr int frames = 48000;
    // 32768 * 10^-5 is about 0.328. It stays below half an LSB, so both peaks round to 0 when
    // there is no dither.
    const double amplitude = 32768.0 * std::pow(10.0, -100.0 / 20.0);
    std::vector<double> sine(frames);
    for (int f = 0; f < frames; ++f) {
        sine[static_cast<std::size_t>(f)] = amplitude * std::sin(2 * std::numbers::pi * 1000.0 * f / 48000.0);
    }
    const SampleFormat s16 = integer_format(16);
    Bytes plain(frames * 2);
    Bytes dithered(frames * 2);
    const SampleDither dither{default_dither_seed, 0};
    encode_samples(s16, sine.data(), frames, plain.data());
    encode_samples(s16, sine.data(), frames, dithered.data(), &dither);
    double plain_energy = 0;
    double projection = 0;
    for (int f = 0; f < frames; ++f) {
        const auto i = static_cast<std::size_t>(f);
        const auto p = static_cast<std::int16_t>(plain[2 * i] | plain[2 * i + 1] << 8);
        const auto d = static_cast<std::int16_t>(dithered[2 * i] | dithered[2 * i + 1] << 8);
        // Squares cannot cancel, so a total of exactly 0 proves that every plain sample is 0.
        plain_energy += p * p;
        // Over whole periods the squared sine sums to frames / 2, so an amplitude A leaves about A
        // * frames / 2 here. That is why the estimate multiplies by 2 / frames.
        projection += d * std::sin(2 * std::numbers::pi * 1000.0 * f / 48000.0);
    }
    EXPECT_EQ(plain_energy, 0.0);
    // The error's variance is 1/6 + 1/12 LSB^2, so the estimate's standard
    // error is sqrt(1/4 * 2 / frames), about 0.0032 LSB.
    const double estimate = 2 * projection / frames;
    // The tolerance is about six standard errors, so chance should not break it, yet it is far
    // below 0.328, so an output of silence or of dither alone fails.
    EXPECT_NEAR(estimate, amplitude, 0.02) << estimate;
}

// The dither is in LSB of the destination's valid bits: its error there has
// mean 0 and variance 1/4 (TPDF's 1/6 and the rounding's 1/12), at 8, 16, 24
// and 20-in-24 bits alike; and float destinations are not dithered.
TEST(SampleEncode, DitherIsOneLsbOfTheDestination) {
    constexpr int frames = 1 << 16;
    std::mt19937_64 random(9);
    // Staying within 20000 of 32768 leaves room for the dither at each width; a clipped sample
    // would distort the error's mean and variance.
    std::uniform_real_distribution<double> spread(-20000.0, 20000.0);
    // Both channels of a frame hold the same value.
    std::vector<double> values(2 * frames);
    for (std::size_t i = 0; i < values.size(); i += 2) {
        // Equal inputs in the two channels are what makes the independence check at the end of the
        // loop strict: with a shared dither their errors would be identical.
        values[i] = values[i + 1] = spread(random);
    }
    const SampleDither dither{1234, 77};
    for (const SampleFormat& format : {integer_format(8, 0, 2), integer_format(16, 0, 2), integer_format(24, 0, 2),
                                       integer_format(24, 20, 2), integer_format(32, 0, 2)}) {
        SCOPED_TRACE(format.valid_bits);
        Bytes bytes(values.size() * static_cast<std::size_t>(sample_bytes(format)));
        encode_samples(format, values.data(), frames, bytes.data(), &dither);
        std::vector<double> back(values.size());
        decode_samples(format, bytes.data(), frames, back.data());
        const double lsb = std::ldexp(1.0, format.valid_bits - 16); // valid LSBs per 16-bit unit
        double sum = 0;
        double squares = 0;
        for (std::size_t i = 0; i < values.size(); ++i) {
            // Decoding gives full scale as 1.0, so 32768 brings it back to 16-bit units and lsb
            // then to steps of the destination. At 8 bits lsb is 1/256 and at 20 bits it is 16,
            // which lets one set of limits serve all the formats.
            const double error = back[i] * 32768.0 * lsb - values[i] * lsb;
            // Triangular dither reaches at most 1 LSB and rounding adds at most a half, hence 1.5.
            ASSERT_LE(std::fabs(error), 1.5);
            sum += error;
            squares += error * error;
        }
        const auto n = static_cast<double>(values.size());
        // With 131072 samples of variance 1/4, the mean's standard error is about 0.0014, so 0.01
        // leaves a margin of some seven times that.
        EXPECT_NEAR(sum / n, 0.0, 0.01);
        // The mean is already held near 0, so the mean square stands for the variance.
        EXPECT_NEAR(squares / n, 0.25, 0.01);
        // The two channels' errors are independent: each has its own dither.
        double across = 0;
        for (std::size_t i = 0; i < values.size(); i += 2) {
            across += (back[i] * 32768.0 - values[i]) * lsb * (back[i + 1] * 32768.0 - values[i + 1]) * lsb;
        }
        // Dividing by the n / 2 pairs and by the variance of 0.25 gives a correlation coefficient:
        // near 0 for separate dithers and near 1 if both channels used the same one.
        EXPECT_NEAR(across / (n / 2) / 0.25, 0.0, 0.05);
    }
    for (const SampleFormat& format : {float_format(32, 2), float_format(64, 2)}) {
        // The same block goes through with and without the dither argument, and the bytes must
        // agree exactly, so even a change in the last bit of a float would show.
        Bytes with(values.size() * static_cast<std::size_t>(sample_bytes(format)));
        Bytes without(with.size());
        encode_samples(format, values.data(), frames, with.data(), &dither);
        encode_samples(format, values.data(), frames, without.data());
        EXPECT_EQ(with, without);
    }
}

// A dithered block encoded in pieces, each with its first frame, gives the
// bytes of one call; a piece that names the wrong first frame does not.
TEST(SampleEncode, DitheredPiecesMatchOneCall) {
    constexpr int frames = 3000;
    constexpr int channels = 6;
    std::vector<double> values(frames * channels);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The values are mostly fractional and far from full scale, so the dither decides many of
        // the roundings and nothing clips.
        values[i] = std::sin(static_cast<double>(i) * 0.01) * 100.0 + 0.25;
    }
    const SampleFormat s16 = integer_format(16, 0, channels);
    Bytes whole(values.size() * 2);
    // Starting at frame 500 instead of 0 makes sure that the offset itself is used, in the whole
    // call as well as in the pieces.
    const SampleDither from_start{99, 500};
    encode_samples(s16, values.data(), frames, whole.data(), &from_start);
    Bytes pieces(whole.size());
    // The pieces run from the end to the start, so an encoder that carried dither state from one
    // call to the next could not match the single call.
    for (int at = frames; at > 0;) {
        // The sizes shrink unevenly (1001, 667, 445, ...) down to 1, so both long blocks and
        // single frames are covered, and a size of at least 1 ends the loop.
        const int size = std::min(at, 1 + at / 3);
        at -= size;
        // A piece's first frame is its place in the block plus the block's own start of 500; after
        // the first step `at` is 1999, so that piece starts at frame 2499.
        const SampleDither piece{99, 500 + at};
        // Offsets count samples in the input but bytes in the output, hence the extra factor of 2
        // for 16 bits.
        encode_samples(s16, values.data() + at * channels, size, pieces.data() + at * channels * 2, &piece);
    }
    EXPECT_EQ(pieces, whole);
    const SampleDither shifted{99, 501};
    Bytes wrong(whole.size());
    encode_samples(s16, values.data(), frames, wrong.data(), &shifted);
    // Guards the match above from being empty: if the dither ignored the frame number, the pieces
    // would agree by accident and so would this shifted call.
    EXPECT_NE(wrong, whole);
}

} // namespace
