// The converter's settings as the program's options give them, with their
// ranges and defaults: what the plan is settled from.
#pragma once

#include <cstdint>

/// Highest filter cutoff an f option may ask for, Hz: half the highest rate.
/// A run's own bound follows its pair (cutoff_bound_hz).
constexpr std::int32_t max_cutoff_hz = 192000;
/// The f option's bound of the rate table's pairs, Hz.
constexpr std::int32_t table_cutoff_bound_hz = 22050;
/// Highest filter half-order an o option may ask for; the coefficient table holds this many.
constexpr std::int32_t max_half_order = 65535;
/// Highest precision level of the p option.
constexpr std::int32_t max_precision = 4;

/// Most worker threads a converter runs (the j option's range).
constexpr std::int32_t most_threads = 256;

/// The defaults of the g and s options.
constexpr double default_gain = 0.99609375; // 255/256
constexpr std::int32_t default_output_rate = 44100;

struct ConverterOptions {
    std::int32_t precision = 1;                     // 0..4, selects the defaults of the plan
    double cutoff_hz = 0.0;                         // 0 = take the cutoff from the table
    std::int32_t half_order = 0;                    // N; 0 = take it from the table
    double gain = default_gain;                     // amplitude factor of the output stage
    bool quiet = false;                             // suppress the progress text
    std::int32_t output_rate = default_output_rate; // Hz, 8000..384000
    std::int32_t threads = 1; // j: worker threads, 0 = one per usable core; 1 runs without threads
    std::int32_t bits = 0;    // b: the destination's bits per sample, 16, 24, 32 or 64 (t3); 0 = the source's
    std::int32_t tag = 0;     // t: the destination's coding, 1 integer PCM or 3 IEEE float; 0 = the source's
    std::int32_t dither = -1; // d: 0 off, 1 on; -1 where the destination holds fewer bits than the source
    std::uint64_t seed = 0x5EEDD17B5EEDD17BULL; // r: the dither's seed
    std::int32_t frame_bytes = 4;               // the destination's bytes per frame, for its 2 GiB bound
};
