// The exact curve: a non-causal FIR filter whose response is the analog
// 50 us / 15 us de-emphasis H(f) = (1 + j 2 pi f 15 us) / (1 + j 2 pi f 50 us),
// magnitude and phase, up to a band edge, with no delay.
//
// The taps are the analog impulse response (0.3 delta(t) + 0.7 / tau1
// e^(-t / tau1) for t >= 0) band-limited by a zero-phase Kaiser-windowed
// lowpass in continuous time (passband to the edge, stopband from the Nyquist
// frequency) and then sampled: the response is H(f) times the lowpass, and the
// lowpass's stopband keeps the sampling's images out of the band. The design
// runs in plain double arithmetic in a fixed order, with its own exponential,
// sine and Bessel routines, so every machine gets the same taps.
#pragma once

#include <cstdint>

/// Most taps of any supported rate (the tail of the exponential grows with the rate).
constexpr std::int32_t exact_max_taps = 1100;

/// Highest rate the exact filter takes; the lowest is the default filter's.
constexpr std::int32_t highest_exact_rate = 1536000;

/// The filter of one rate. Output frame n is
///   y[n] = sum over i = 0 .. taps - 1, ascending, of weights[i] * x[n - behind + i]
/// for each channel, the sum starting from 0.0; frames before the first and
/// after the last read as 0.
struct ExactFilter {
    std::int32_t sample_rate;
    std::int32_t taps;
    std::int32_t behind; // frames before n that y[n] uses (the exponential's tail)
    std::int32_t ahead;  // frames after n that y[n] uses: taps - 1 - behind
    double band_edge_hz; // 20000, or 0.4375 x the rate where that is lower
    double weights[exact_max_taps];
};

/// The filter for `sample_rate` (lowest_sample_rate .. highest_exact_rate),
/// computed in the fixed order. False for rates outside that range.
bool exact_filter_design(std::int32_t sample_rate, ExactFilter& filter);

/// The design's working memory (about 600 KB): the band limit and the decay
/// on the quadrature grid. new_exact_design_scratch gives null when the
/// memory is not there.
struct ExactDesignScratch;
ExactDesignScratch* new_exact_design_scratch();
void delete_exact_design_scratch(ExactDesignScratch* scratch);

/// exact_filter_design in `scratch` rather than the program's own, so that
/// designs may run side by side.
bool exact_filter_design(std::int32_t sample_rate, ExactFilter& filter, ExactDesignScratch& scratch);
