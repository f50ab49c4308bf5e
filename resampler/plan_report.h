// The plan's console lines: the plan settled (run_plan.h) and printed.
#pragma once

#include <cstdint>
#include <string>

#include "program.h"
#include "run_plan.h"

/// Why a pair is refused, naming the rates and their ratio; empty for a pair that converts.
std::string pair_refusal(std::int32_t input_rate, std::int32_t output_rate);

/// Settles the plan and prints its lines. `refused` for an unsupported pair of
/// rates or a destination that would reach 2^63 bytes.
RunStatus plan_run(const ConverterOptions& options, std::int32_t input_rate, std::int64_t source_frames,
                   ProgramPlan& plan, bool length_known = true);
