// The run plan: the rate pair and the filter the converter settles for the
// options (ratemill_settle), and the run's lengths from the source's format.
//
// Frame counts are 64-bit; L and M are the pair's
// up and down factors, N the filter's half-order, S the source frames.
#pragma once

#include <cstdint>

#include "options.h"

struct ProgramPlan {
    std::int32_t code;               // rate-pair code 0..5, -1 for a pair outside the table
    std::int32_t input_rate;         // Hz, as the source states it
    std::int32_t output_rate;        // Hz
    std::int32_t up_factor;          // L
    std::int32_t down_factor;        // M
    double virtual_rate;             // Fv = M * output rate, Hz
    std::int32_t precision;          // 0..4
    double cutoff_hz;                // fc, a whole number of Hz
    std::int32_t half_order;         // N; the filter spans 2N+1 taps at Fv
    std::int64_t source_frames;      // S
    std::int64_t output_frames;      // ceil(S * L / M)
    double source_seconds;           // S / input rate
    double output_seconds;           // output frames / output rate
    bool length_known = true;        // false: S is the most the run may read; the source's end decides
    bool destination_bounds = false; // length_known false: S keeps the destination, not the source, below 2^63 bytes
};

enum class PlanStatus { ok, unsupported, too_large };

/// Settles the plan without printing: the rate pair and filter that
/// ratemill_settle gives for the options, the output frame count and the
/// durations. A destination of 2^63 bytes or more (a count held as
/// INT64_MAX) is `too_large`; the durations are those of the true count. With
/// `length_known` false, S is only the most the source may deliver: the plan
/// then reads at most as many frames as keep the destination below 2^63 bytes.
PlanStatus settle_plan(const ConverterOptions& options, std::int32_t input_rate, std::int64_t source_frames,
                       ProgramPlan& plan, bool length_known = true);

/// The converter's options for the plan's filter, `gain` and `threads`.
ratemill_options plan_converter_options(const ProgramPlan& plan, double gain, std::int32_t threads);
