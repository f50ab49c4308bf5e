// Input samples of every format but int16 stereo into the converter's ring of
// doubles in 16-bit units, in runs of slots that lie in one piece, in loops
// the compiler can vectorise.
#pragma once

#include <cstdint>

/// The ring: frame k's channel c at samples[(k & (frames - 1)) * channels + c].
struct FormatRingPlace {
    double* samples;
    std::int64_t frames; // a power of two
    std::int32_t channels;
};

/// `count` frames of interleaved samples in `format` (RATEMILL_INT16, _INT32,
/// _INT24, _FLOAT32 or _DOUBLE) into the ring from frame `first` on: int16 as
/// they are, int32 in steps of 1/65536, int24 (three bytes, low first) in
/// steps of 1/256, floats times 32768 with NaN as 0 and an
/// infinity as full scale of its sign (the filter would spread either over
/// every sum it reaches).
void samples_into_ring(std::int32_t format, const void* in, std::int64_t count, const FormatRingPlace& ring,
                       std::int64_t first);
