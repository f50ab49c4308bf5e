// The converter measured end to end through its library interface, double
// samples in and out: the passband's largest deviation up to 0.91 of the lower
// Nyquist frequency (tones through the converter, amplitude by a least-squares
// fit at the tone's frequency), the smallest stopband attenuation from the
// lower Nyquist frequency on (downsampling: everything a tone above it leaves;
// upsampling: what is left beside a tone, its images above it), and how far
// the double sums are from the same sums in long double.
#pragma once

#include <cstdint>

struct PairMeasure {
    double passband_db = 0.0;     // largest |gain in dB| from 0.05 to 0.91 of the lower Nyquist frequency
    double stopband_db = 1000.0;  // smallest attenuation from the lower Nyquist frequency on
    double rounding_db = -1000.0; // largest |double sum - long double sum| over full-scale noise, dB re full scale
};

/// Measures the conversion from input_rate to output_rate at `precision`
/// with the default filter; exits with a message on a refused pair.
PairMeasure measure_pair(std::int32_t input_rate, std::int32_t output_rate, std::int32_t precision);
