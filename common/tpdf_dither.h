// Triangular (TPDF) dither of +-1 LSB from a counter-based generator.
//
// Each value is a hash of (seed, frame index, channel) and of nothing else:
// the generator keeps no state, so any order of frames, any split into blocks
// and any number of threads give the same value for the same sample, on
// every machine (integer arithmetic, then one exact scaling).
#pragma once

#include <cstdint>

/// The seed of a run that names none.
constexpr std::uint64_t default_dither_seed = 0x5EEDD17B5EEDD17BULL;

/// The dither of one sample, in LSB of the destination: the sum of two
/// independent uniform values on [-0.5, 0.5), each with 2^32 steps, so in
/// [-1, 1) with a triangular density, mean 0 and variance 1/6. `channel` is
/// below 256.
double tpdf_dither(std::uint64_t seed, std::int64_t frame, int channel);

/// tpdf_dither of `frames` frames of `channels` from `first_frame` on,
/// interleaved into `values` (frames x channels of them).
void fill_tpdf_dither(std::uint64_t seed, std::int64_t first_frame, std::int64_t frames, int channels, double* values);
