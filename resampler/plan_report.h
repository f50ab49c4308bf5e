// The plan's console lines: the plan settled (plan.h) and printed.
#pragma once

#include <cstdint>

#include "plan.h"
#include "program.h"

/// Settles the plan and prints its lines. `refused` for an unsupported pair of
/// rates or a destination that would reach 2^63 bytes.
RunStatus plan_run(const ConverterOptions& options, std::int32_t input_rate, std::int64_t source_frames, RunPlan& plan,
                   bool length_known = true);
