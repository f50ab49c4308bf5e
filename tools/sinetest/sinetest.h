// Alias and passband probe of a 48000 -> 44100 Hz conversion, measured on the
// converter's actual output. The probe source is a row of equal segments, each
// one sine with raised-cosine fades at both ends: first full-scale sines
// stepped from 22.1 to 24 kHz, above the output's Nyquist frequency, which the
// conversion must remove; then a 20 kHz sine, which it must keep. The source
// is dithered (triangular, ±1 LSB, fixed seed), so its own rounding leaves a
// white floor about 125 dB below full scale in each window instead of lines.
//
// Levels are amplitudes: dBFS against 32767, the passband level against the
// passband sine's own input amplitude. Each segment is measured in a window at
// its centre, far from the fades and the converter's start-up, so the delay
// a converter adds (a few milliseconds) does not matter.
#pragma once

#include <cstdint>
#include <vector>

struct ProbeLayout {
    std::int32_t source_rate;     // Hz
    double segment_seconds;       // length of every segment
    double fade_seconds;          // raised-cosine fade at each end of a segment
    std::vector<double> alias_hz; // frequencies that must vanish at the output rate
    double alias_amplitude;       // of the alias sines (full scale: 32767)
    double passband_hz;           // the sine that must pass
    double passband_amplitude;    // -1 dBFS, headroom for ringing
    std::int32_t window_frames;   // FFT size at the output, a power of two
};

/// Steps of 100 Hz from 22100 to 24000 Hz, then 20000 Hz; segments of 1.5 s.
ProbeLayout default_probe_layout();

/// One channel of the probe source at layout.source_rate, rounded to 16 bits.
std::vector<std::int16_t> make_probe(const ProbeLayout& layout);

struct ProbeResult {
    std::vector<double> residual_dbfs; // per alias step: loudest spectral peak in its window
    std::vector<double> residual_hz;   // ... and where it lies in the output
    double worst_residual_dbfs;        // the loudest of them
    double worst_input_hz;             // the step that left it
    double passband_db;                // passband sine's output level over its input level
};

/// Measures one channel of the converted probe, at `output_rate`. False when the
/// output is too short to hold every segment's window.
bool measure_probe(const ProbeLayout& layout, const std::vector<double>& output, std::int32_t output_rate,
                   ProbeResult& result);

/// Amplitude in dBFS of the loudest component of `samples` in a
/// Blackman-Harris-windowed FFT, from 20 Hz to half of `rate`; `peak_hz` gets its
/// frequency. The size of `samples` is a power of two. -200 dB for silence.
double loudest_component_dbfs(const std::vector<double>& samples, std::int32_t rate, double& peak_hz);

/// Amplitude of the sine of `frequency_hz` in `samples`, by least squares on sin and cos.
double fitted_amplitude(const std::vector<double>& samples, double frequency_hz, std::int32_t rate);
