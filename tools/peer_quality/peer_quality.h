// Any converter measured on files: exact float64 WAVE tones in, the
// converter's output read back (integer PCM or float), each tone fitted by
// least squares at its own frequency. Passband: the largest |gain in dB| from
// 0.05 to 0.91 of the lower Nyquist frequency F. Stopband: the smallest
// attenuation from F on, as what a tone above F leaves in the output
// (downsampling) or what is left beside a tone whose first image lies above
// F (upsampling), in dB against the tone. The same measurement runs on
// ratemill through its library, so one table compares every converter at the
// same tones.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tone_fit.h"

/// One test tone of a pair: its frequency at the input rate, and whether it
/// measures the passband (its level) or the stopband (what else it leaves).
struct Tone {
    double hz;
    bool passband;
};

/// Amplitude of every test tone (full scale 1.0), and its length in seconds.
constexpr double tone_amplitude = 0.5;
constexpr std::int32_t tone_seconds = 3;

/// The tones for input_rate -> output_rate: passband at 0.05, 0.3, 0.6, 0.8,
/// 0.9 and 0.91 F; stopband at 1.0005, 1.01, 1.1, 1.5 and 1.9 F (and at 0.97
/// of the source's Nyquist frequency when downsampling by 2 or more).
std::vector<Tone> pair_tones(std::int32_t input_rate, std::int32_t output_rate);

/// A stereo sine of `amplitude` at `hz`, `frames` long, both channels alike,
/// interleaved.
std::vector<double> make_tone(double hz, std::int32_t rate, double amplitude, std::int64_t frames);

/// Writes stereo interleaved `samples` as a 64-bit float WAVE file (tag 3).
/// False with `why` set on failure.
bool write_float64_wave(const std::string& path, std::int32_t rate, const std::vector<double>& samples,
                        std::string& why);

/// A WAVE file's first channel as doubles, full scale 1.0.
struct WaveSamples {
    std::int32_t rate = 0;
    std::int32_t channels = 0;
    std::int32_t bits = 0;
    bool is_float = false;
    std::vector<double> first_channel;
};

/// Reads integer PCM (16, 24, 32 bits) or float (32, 64 bits), tag 1, 3 or
/// extensible. False with `why` set for anything else.
bool read_wave(const std::string& path, WaveSamples& wave, std::string& why);

/// The output frames a measurement reads: from 1 s to 2 s of output, clear of
/// every converter's start and end.
struct Window {
    std::int64_t first;
    std::int64_t last;
};
Window measured_window(std::int32_t output_rate);

struct Figures {
    double passband_db = 0.0;    // largest |gain in dB| of the passband tones
    double stopband_db = 1000.0; // smallest attenuation of the stopband tones that left anything, dB
    int stopband_tones = 0;      // stopband tones measured
    int silent_tones = 0;        // of them, those whose window holds only zeros: below the output's word
};

/// The attenuation a stopband tone has at least when it leaves only zeros in
/// a word of `bits`: its alias is below half a step of the word.
double silent_floor_db(std::int32_t bits);

/// Adds one tone's output (the first channel at output_rate) to `figures`.
/// False with `why` set when the output is too short for the window.
bool add_tone_output(Figures& figures, const Tone& tone, std::int32_t input_rate, std::int32_t output_rate,
                     const std::vector<double>& output, std::string& why);

/// ratemill through its library at `precision`, double in and out, on the
/// pair's tones; with `bits` 24 the output is rounded to 24 bits with TPDF
/// dither of +-1 LSB first (0: kept in double). False with `why` set on a
/// refusal.
bool measure_ratemill(std::int32_t input_rate, std::int32_t output_rate, std::int32_t precision, std::int32_t bits,
                      Figures& figures, std::string& why);

/// `samples` rounded to `bits` (16 or 24) with TPDF dither of +-1 LSB, frame
/// by frame and channel by channel, clipped to the word.
std::vector<double> dither_to_bits(const std::vector<double>& samples, std::int32_t channels, std::int32_t bits);

/// 20 log10(ratio), with a floor at -600 dB for zero.
double to_db(double ratio);
