// The plan's console lines: plan_run settles the plan and prints what it
// settled, or the line and reason of a refusal.
#include <cstdio>

#include "plan_report.h"

#include "messages.h"

RunStatus plan_run(const ConverterOptions& options, std::int32_t input_rate, std::int32_t source_frames, RunPlan& plan,
                   bool length_known) {
    const PlanStatus status = settle_plan(options, input_rate, source_frames, plan, length_known);
    if (status == PlanStatus::unsupported) {
        std::printf(msg_unsupported, input_rate, options.output_rate);
        report_source_reason("unsupported pair of rates %d -> %d Hz (supported: 32000 -> 44100, 48000 -> 44100, "
                             "44100 -> 32000, 48000 -> 32000, 32000 -> 48000, 44100 -> 48000; s32, s48 choose the "
                             "output rate)",
                             input_rate, options.output_rate);
        return RunStatus::refused;
    }
    std::printf(msg_code, plan.code);
    std::printf(msg_filter, 2 * plan.half_order + 1, plan.cutoff_hz, plan.virtual_rate);
    if (!length_known) {
        std::printf("%s", msg_input_unknown);
        std::printf("%s", msg_output_unknown);
        return RunStatus::ok;
    }
    std::printf(msg_input, plan.source_frames, plan.source_seconds);
    std::printf(msg_output, plan.output_frames, plan.output_seconds);
    if (plan.output_seconds > plan.source_seconds) {
        std::printf("%s", msg_longer);
    }
    if (status == PlanStatus::too_large) {
        std::printf("%s", msg_destination_too_large);
        report_source_reason("the destination would have %d frames, 2 GiB or more; files of 2 GiB or more are not "
                             "supported",
                             plan.output_frames);
        return RunStatus::refused;
    }
    return RunStatus::ok;
}
