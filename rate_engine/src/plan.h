// The plan of a conversion: the rate pair, the filter's settings and the
// lengths (pair_plan.h settles it).
//
// Frame counts are 64-bit; L and M are the pair's
// up and down factors, N the filter's half-order, S the source frames.
#pragma once

#include <cstdint>

#include "converter_options.h"

/// The Kaiser window's beta of the rate table's filters.
constexpr double table_beta = 10.0;

struct RunPlan {
    std::int32_t code;               // rate-pair code 0..5, -1 for a pair outside the table
    std::int32_t input_rate;         // Hz, as the source states it
    std::int32_t output_rate;        // Hz
    std::int32_t up_factor;          // L
    std::int32_t down_factor;        // M
    double virtual_rate;             // Fv = M * output rate, Hz
    std::int32_t precision;          // 0..4
    double cutoff_hz;                // fc, a whole number of Hz
    std::int32_t half_order;         // N, 1..65535; the filter spans 2N+1 taps at Fv
    std::int64_t source_frames;      // S
    std::int64_t output_frames;      // ceil(S * L / M)
    double source_seconds;           // S / input rate
    double output_seconds;           // output frames / output rate
    bool length_known = true;        // false: S is the most the run may read; the source's end decides
    bool destination_bounds = false; // length_known false: S keeps the destination, not the source, below 2^63 bytes
    double kaiser_beta = table_beta; // the window's beta: 10 for the table's precisions, 20 for precision 4
};

/// The supported conversions, indexed by rate-pair code: the output rate is
/// the source rate times L / M.
struct RatePair {
    std::int32_t input_rate;  // Hz
    std::int32_t output_rate; // Hz
    std::int32_t up_factor;   // L
    std::int32_t down_factor; // M
};

constexpr std::int32_t rate_pair_count = 6;
constexpr RatePair rate_pairs[rate_pair_count] = {
    {32000, 44100, 441, 320}, {48000, 44100, 147, 160}, {44100, 32000, 320, 441},
    {48000, 32000, 2, 3},     {32000, 48000, 3, 2},     {44100, 48000, 160, 147},
};

/// The largest L of any pair: the most phases a filter has.
constexpr std::int32_t largest_up_factor = 441;

constexpr bool largest_up_factor_matches_the_table() {
    std::int32_t largest = 0;
    for (const RatePair& pair : rate_pairs) {
        largest = pair.up_factor > largest ? pair.up_factor : largest;
    }
    return largest == largest_up_factor;
}
static_assert(largest_up_factor_matches_the_table());

/// Rate-pair code for a source rate and an output rate, or -1 when unsupported.
std::int32_t rate_pair_code(std::int32_t input_rate, std::int32_t output_rate);

/// The table's cutoff (Hz) and half-order of a rate-pair code at precision 0..3.
std::int32_t default_cutoff(std::int32_t code, std::int32_t precision);
std::int32_t default_half_order(std::int32_t code, std::int32_t precision);

/// ceil(S * L / M) for the pair's L and M, without forming S * L.
std::int64_t count_output_frames(std::int64_t source_frames, const RatePair& pair);
