// The output stage of the general sums on whole periods: every sum of a
// period through gain, metering and the output format in one pass the
// compiler can vectorise, each value exactly as one sample at a time would
// give it.
#pragma once

#include <cstdint>

/// How a run's sums become its output samples.
struct FormatOutput {
    std::int32_t format;    // RATEMILL_INT16, _INT32, _INT24, _FLOAT32 or _DOUBLE
    std::int32_t channels;  // C
    std::int32_t word_bits; // an integer output's word length
    bool dithered;          // integer outputs: TPDF dither added before rounding
    std::uint64_t seed;     // the dither's seed
    double gain;            // amplitude factor
};

/// Work space of a period: frames * C values (only where dithered).
struct FormatScratch {
    double* dither;
};

/// `frames` frames of sums ([frame][channel]) from output frame `first` on:
/// each times the gain and metered into peak[channel] (16-bit units, NaN
/// never raises it); a float output divided by 32768 and never clipped, an
/// integer one scaled to its word's LSB, dithered where asked, clipped (each
/// counted into `clipped`), NaN as 0, rounded as floor(v + 0.5) and put at
/// the top of its container.
void render_format_sums(const FormatOutput& output, double* sums, std::int64_t first, std::int32_t frames, double* peak,
                        std::int64_t& clipped, const FormatScratch& scratch, unsigned char* bytes);
