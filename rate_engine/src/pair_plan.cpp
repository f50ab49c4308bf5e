/*
 * Turns a pair of rates and a precision into a filled RunPlan: ratio, cutoff, half-order, frame
 * counts and durations. plan_for_pair drives the rest: it rejects a bad pair or precision first,
 * reduces the rates, then takes the filter from the table, the one-tap case or the rule. An
 * explicit cutoff or half-order replaces that choice last.
 */
#include "pair_plan.h"

#include <numeric>

namespace {

bool in_range(std::int32_t rate) {
    return rate >= lowest_pair_rate && rate <= highest_pair_rate;
}

} // namespace

// Dividing by the gcd gives lowest terms: 44100 to 48000 has gcd 300, so L = 160 and M = 147.
PairRatio pair_ratio(std::int32_t input_rate, std::int32_t output_rate) {
    const std::int64_t common = std::gcd(static_cast<std::int64_t>(input_rate), static_cast<std::int64_t>(output_rate));
    return PairRatio{output_rate / common, input_rate / common};
}

PairStatus check_pair(std::int32_t input_rate, std::int32_t output_rate) {
    // The range test comes before the ratio, since two zero rates would have gcd 0 and divide by
    // it.
    if (!in_range(input_rate) || !in_range(output_rate)) {
        return PairStatus::rate_out_of_range;
    }
    const PairRatio ratio = pair_ratio(input_rate, output_rate);
    if (ratio.up_factor > largest_ratio_term || ratio.down_factor > largest_ratio_term) {
        return PairStatus::ratio_too_large;
    }
    return PairStatus::ok;
}

double rule_cutoff_hz(std::int32_t lower_rate, std::int32_t precision) {
    // round(cutoff_at_44100 * lower_rate / 44100) in integers, halves up.
    const std::int64_t scaled = static_cast<std::int64_t>(pair_rules[precision].cutoff_at_44100) * lower_rate;
    // Adding half the divisor before the truncating division rounds: 19400 at 48000 Hz is 21115.65
    // and gives 21116.
    return static_cast<double>((2 * scaled + rule_reference_rate) / (2 * rule_reference_rate));
}

std::int32_t rule_half_order(std::int64_t x, std::int32_t precision) {
    // Lengths in ascending order: 1, 2, 3, 4, 6, 8, 12, ..., 2^k and 3 * 2^(k-1).
    const std::int64_t least = pair_rules[precision].periods * x;
    for (std::int64_t power = 1;; power *= 2) {
        if (power >= least) {
            return static_cast<std::int32_t>(power - 1);
        }
        // The length between power and 2 * power, tried second so that the smallest fit wins: x =
        // 160 at precision 1 needs 8640, passes 8192 and stops at 12288, so N = 12287.
        if (power >= 2 && 3 * power / 2 >= least) {
            return static_cast<std::int32_t>(3 * power / 2 - 1);
        }
    }
}

// NOLINTBEGIN(bugprone-easily-swappable-parameters): the rates in the interface's order, as ratemill_create
PairStatus plan_for_pair(std::int32_t input_rate, std::int32_t output_rate, std::int32_t precision, double cutoff_hz,
                         std::int32_t half_order, std::int64_t source_frames, RunPlan& plan) {
    // NOLINTEND(bugprone-easily-swappable-parameters)
    const PairStatus status = check_pair(input_rate, output_rate);
    if (status != PairStatus::ok) {
        return status;
    }
    // Precision indexes pair_rules below, so it is bounded before any lookup.
    if (precision < 0 || precision > highest_precision) {
        return PairStatus::precision_out_of_range;
    }
    const PairRatio ratio = pair_ratio(input_rate, output_rate);
    const std::int32_t code = rate_pair_code(input_rate, output_rate);
    plan = RunPlan{};
    plan.code = code;
    plan.input_rate = input_rate;
    plan.output_rate = output_rate;
    plan.up_factor = static_cast<std::int32_t>(ratio.up_factor);
    plan.down_factor = static_cast<std::int32_t>(ratio.down_factor);
    // Equal to L * input rate: 147 * 48000 = 160 * 44100 = 7056000. The product is formed in 64
    // bits because it can pass the int32 range.
    plan.virtual_rate = static_cast<double>(ratio.down_factor * output_rate);
    plan.precision = precision;
    plan.kaiser_beta = pair_rules[precision].beta;
    const std::int32_t lower_rate = input_rate < output_rate ? input_rate : output_rate;
    // The table has no row for code -1 and no column for precision 4, so either goes on to the
    // branches below.
    if (code >= 0 && precision < studio_precision) {
        plan.cutoff_hz = default_cutoff(code, precision);
        plan.half_order = default_half_order(code, precision);
    } else if (ratio.up_factor == 1 && ratio.down_factor == 1) {
        // No filter: one tap of weight 2 * fc / Fv = 1.
        plan.cutoff_hz = static_cast<double>(input_rate) / 2.0;
        plan.half_order = 0;
    } else {
        const std::int64_t x = ratio.up_factor > ratio.down_factor ? ratio.up_factor : ratio.down_factor;
        plan.cutoff_hz = rule_cutoff_hz(lower_rate, precision);
        plan.half_order = rule_half_order(x, precision);
    }
    // Zero means not given; an explicit value wins even for equal rates.
    plan.cutoff_hz = cutoff_hz != 0.0 ? cutoff_hz : plan.cutoff_hz;
    plan.half_order = half_order != 0 ? half_order : plan.half_order;
    plan.source_frames = source_frames;
    plan.output_frames =
        count_output_frames(source_frames, RatePair{input_rate, output_rate, plan.up_factor, plan.down_factor});
    plan.source_seconds = static_cast<double>(source_frames) / static_cast<double>(input_rate);
    plan.output_seconds = static_cast<double>(plan.output_frames) / static_cast<double>(output_rate);
    return PairStatus::ok;
}
