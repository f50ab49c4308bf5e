// The filter for any pair of rates: the plan of a conversion between two
// rates from 8000 to 384000 Hz whose ratio in lowest terms, L/M, has L and M
// at most 8192, and which check a pair outside that fails. No file, no
// console.
//
// The six pairs of the rate table keep the table's cutoffs and half-orders at
// precisions 0..3. Every other pair, and precision 4 for every pair, take them
// from one rule (docs/filter-design.md):
//
//   fc      = round(cutoff_at_44100[p] * lower rate / 44100), whole Hz;
//   N + 1   = the smallest 2^k or 3 * 2^k that is at least periods[p] * X,
//             where X = max(L, M) = Fv / lower rate, so that the filter spans
//             about 2 * periods[p] periods of the lower rate;
//   beta    = 10 for p0..p3, 20 for p4.
//
// The same rate in and out (L = M = 1) has no filter: N = 0 and h[0] = 1.
#pragma once

#include <cstdint>

#include "plan.h"

/// Lowest and highest rate of either side of a pair, Hz.
constexpr std::int32_t lowest_pair_rate = 8000;
constexpr std::int32_t highest_pair_rate = 384000;
/// Largest L or M of a pair's ratio in lowest terms.
constexpr std::int32_t largest_ratio_term = 8192;
/// Precision levels 0..4; 4 is the studio precision for 24-bit and float destinations.
constexpr std::int32_t highest_precision = 4;
constexpr std::int32_t studio_precision = 4;
/// Kaiser beta of precision 4 (precisions 0..3 keep table_beta).
constexpr double studio_beta = 20.0;
/// The lower rate at which the rule's cutoffs are given, Hz.
constexpr std::int32_t rule_reference_rate = 44100;

/// The rule's constants by precision 0..4.
struct PairRule {
    std::int32_t cutoff_at_44100; // fc in Hz when the lower rate is 44100 Hz
    std::int32_t periods;         // N + 1 is at least this many times X
    double beta;                  // the Kaiser window's beta
};
constexpr PairRule pair_rules[highest_precision + 1] = {
    {19400, 24, table_beta},  {21200, 54, table_beta},   {21400, 108, table_beta},
    {21600, 160, table_beta}, {21058, 150, studio_beta},
};

/// A pair of rates in lowest terms: output rate = input rate * L / M.
struct PairRatio {
    std::int64_t up_factor;   // L
    std::int64_t down_factor; // M
};

enum class PairStatus { ok, rate_out_of_range, ratio_too_large, precision_out_of_range };

/// L/M of the pair in lowest terms (both rates above 0).
PairRatio pair_ratio(std::int32_t input_rate, std::int32_t output_rate);

/// Whether the pair converts at all: both rates in range and L, M at most 8192.
PairStatus check_pair(std::int32_t input_rate, std::int32_t output_rate);

/// Cutoff and half-order of the rule for a pair of lower rate `lower_rate`
/// whose X = max(L, M) is `x` at precision p.
double rule_cutoff_hz(std::int32_t lower_rate, std::int32_t precision);
std::int32_t rule_half_order(std::int64_t x, std::int32_t precision);

/// The plan of a conversion from input_rate to output_rate at precision p
/// (0..4), with an explicit cutoff and half-order where they are not 0, for
/// `source_frames` frames. Anything but `ok` leaves `plan` unspecified.
PairStatus plan_for_pair(std::int32_t input_rate, std::int32_t output_rate, std::int32_t precision, double cutoff_hz,
                         std::int32_t half_order, std::int64_t source_frames, RunPlan& plan);
