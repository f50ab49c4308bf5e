// The sample codecs: a block of a source's sample bytes decoded into
// interleaved values of one of four types, and interleaved double values
// encoded into a destination's sample bytes. No file, no console.
//
// Conventions: values are interleaved frame by frame, `frames` x channels of
// them; bytes are the "data" chunk's, little-endian, 8-bit samples unsigned
// with 128 for zero, a sample of fewer valid bits at the top of its container.
//
// Decoding. Full scale is 32768 for int16, 2^31 for int32 (a 24-bit sample
// fills its top 24 bits), 1.0 for float and double. Widening is exact; a
// narrower target (a wider integer into int16, a float into an integer type)
// rounds to nearest with ties upward, as floor(x + 0.5), and clips to the
// type's range; an int32 source into float rounds to the nearest float. A
// sample of fewer valid bits decodes as its container holds it. Float
// sources: values beyond full scale are kept in float and double targets
// (a double beyond float's largest finite value becomes that value) and
// clipped in integer targets; NaN decodes as 0 and an infinity as full scale
// of its sign (1.0, or the integer type's end), since a filter that meets
// either would spread it over every output it reaches.
//
// Encoding takes int32 words (full scale 2^31, a sample at the top, as int32
// decoding gives them) into an integer destination's container, rounding to
// nearest with ties upward and clipping the top: exact, and the inverse of
// decoding, where the bits below the container are zero.
//
// Encoding also takes values in 16-bit units (full scale 32768), the units of the
// conversions' sums and of the peak lines. An integer destination scales the
// value to the LSB of its valid bits (a power of two, exact), adds the dither
// when asked for, clips to the valid range, takes floor(v + 0.5) and writes
// NaN as 0: at 16 bits without dither, exactly the programs' rounding. A
// float destination stores v / 32768 rounded to nearest, never clipped and
// never dithered; NaN is stored as 0.
#pragma once

#include <cstdint>

#include "wave_io.h"

/// Decodes `frames` frames of `format` from `bytes` into interleaved values.
/// Gives the number of values clipped, or replaced for being NaN or infinite.
std::int64_t decode_samples(const SampleFormat& format, const unsigned char* bytes, std::int64_t frames,
                            std::int16_t* values);
std::int64_t decode_samples(const SampleFormat& format, const unsigned char* bytes, std::int64_t frames,
                            std::int32_t* values);
std::int64_t decode_samples(const SampleFormat& format, const unsigned char* bytes, std::int64_t frames, float* values);
std::int64_t decode_samples(const SampleFormat& format, const unsigned char* bytes, std::int64_t frames,
                            double* values);

/// The dither an integer destination adds before rounding: TPDF of +-1 LSB of
/// its valid bits, each value that of (seed, frame index, channel).
struct SampleDither {
    std::uint64_t seed;
    std::int64_t first_frame; // the frame index of the block's first frame in the whole destination
};

/// Encodes `frames` frames of interleaved `values` (16-bit units) into
/// `bytes` as `format` holds them; `dither` null for plain rounding. Gives the
/// number of values that clipping changed: beyond the range by half an LSB
/// or more, so that rounding alone would not have brought them in.
std::int64_t encode_samples(const SampleFormat& format, const double* values, std::int64_t frames, unsigned char* bytes,
                            const SampleDither* dither = nullptr);

/// Encodes `frames` frames of interleaved int32 words into `bytes` as
/// `format` (integer PCM) holds them. Gives the number of values clipped.
std::int64_t encode_samples(const SampleFormat& format, const std::int32_t* values, std::int64_t frames,
                            unsigned char* bytes);
