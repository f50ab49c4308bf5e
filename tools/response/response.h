// Frequency responses of the two programs' filters, computed from the
// programs' own design code: the converter's FIR (normalised by its up factor,
// so the passband sits at 0 dB) and the de-emphasis recurrence against the
// analog 50/15 µs curve, and the exact curve's FIR from its taps.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include "coefficients.h"
#include "exact_design.h"
#include "filter_design.h"
#include "plan.h"

/// Summary of one converter filter.
struct ConverterResponse {
    std::int32_t code;               // rate-pair code
    std::int32_t input_rate;         // Hz
    std::int32_t output_rate;        // Hz
    std::int32_t precision;          // 0..3
    std::int32_t taps;               // 2N + 1
    double cutoff_hz;                // design cutoff
    double passband_edge_hz;         // ripple is measured from 0 Hz up to here
    double ripple_db;                // largest |gain| in dB over the passband
    double stopband_edge_hz;         // lower of the two Nyquist frequencies
    double attenuation_db;           // smallest attenuation from the stopband edge to Fv/2
    double minus3db_hz;              // where the gain first falls to -3 dB
    std::vector<double> curve_hz;    // plot points: frequency ...
    std::vector<double> curve_db;    // ... and the largest gain in dB around it
    std::vector<double> passband_hz; // every FFT bin from 0 Hz to the cutoff: frequency ...
    std::vector<double> passband_db; // ... and its gain in dB (not an envelope, so the ripple shows)
};

/// The plan of a rate pair at a precision level with the table defaults.
RunPlan default_plan(std::int32_t input_rate, std::int32_t output_rate, std::int32_t precision);

/// Gain of the converter's filter at `frequency_hz`, relative to L (1.0 = 0 dB).
double converter_gain(const RunPlan& plan, const CoefficientTable& table, double frequency_hz);

/// Designs the filter of `plan` and measures it; `plot_limit_hz` bounds the curve.
ConverterResponse measure_converter(const RunPlan& plan, double plot_limit_hz);

/// Magnitude of the analog de-emphasis curve (1 + s*15us) / (1 + s*50us) at `frequency_hz`.
double analog_deemphasis_gain(double frequency_hz);

/// Magnitude of the de-emphasis recurrence (a0 + a1 z^-1) / (1 - b1 z^-1) at `frequency_hz`.
double digital_deemphasis_gain(const DeemphasisCoefficients& c, std::int32_t sample_rate, double frequency_hz);

/// The analog curve (1 + s*15us) / (1 + s*50us) at `frequency_hz`, magnitude and phase.
std::complex<double> analog_deemphasis_response(double frequency_hz);

/// The recurrence's response at `frequency_hz`, magnitude and phase.
std::complex<double> digital_deemphasis_response(const DeemphasisCoefficients& c, std::int32_t sample_rate,
                                                 double frequency_hz);

/// The exact filter's response at `frequency_hz` from its taps (no delay: tap
/// i sits behind - i frames late).
std::complex<double> exact_deemphasis_response(const ExactFilter& filter, double frequency_hz);
