// The least-squares fit of one tone, shared by the measurements of the
// converter through its library and of any converter on files.
#pragma once

#include <cstddef>
#include <cstdint>

struct ToneFit {
    double amplitude; // of the part at the tone's frequency
    double residual;  // RMS of what is left
    double rms;       // RMS of everything
};

/// Least-squares fit of a sin + b cos at `hz` to samples[first, last), where
/// sample i is samples[i * stride] (stride 2 reads the left channel of
/// interleaved stereo).
ToneFit fit_tone(const double* samples, std::size_t stride, double hz, std::int32_t rate, std::int64_t first,
                 std::int64_t last);
