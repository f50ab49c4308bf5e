// The plan's console lines: plan_run settles the plan and prints what it
// settled, or the line and reason of a refusal.
#include <cstdio>
#include <numeric>

#include "plan_report.h"

#include "messages.h"
#include "ratemill/ratemill.h"

namespace {

// The f option's bound of the rate table's pairs, Hz.
constexpr std::int32_t table_cutoff_bound_hz = 22050;

// The highest f the pair takes: the table's bound for its six pairs, half
// the lower rate for every other pair.
std::int32_t cutoff_bound_hz(const ProgramPlan& plan) {
    if (plan.code >= 0) {
        return table_cutoff_bound_hz;
    }
    return (plan.input_rate < plan.output_rate ? plan.input_rate : plan.output_rate) / 2;
}

// The pair's line: the table's code, the ratio of any other pair, or the
// same rate, which has no filter.
void print_pair_lines(const ProgramPlan& plan) {
    if (plan.up_factor == 1 && plan.down_factor == 1) {
        std::printf(msg_same_rate, plan.input_rate);
        return;
    }
    if (plan.code >= 0) {
        std::printf(msg_code, plan.code);
    } else {
        std::printf(msg_ratio, plan.up_factor, plan.down_factor);
    }
    std::printf(msg_filter, 2 * plan.half_order + 1, plan.cutoff_hz, plan.virtual_rate);
}

bool rate_in_range(std::int32_t rate) {
    return rate >= RATEMILL_LOWEST_RATE && rate <= RATEMILL_HIGHEST_RATE;
}

} // namespace

std::string pair_refusal(std::int32_t input_rate, std::int32_t output_rate) {
    constexpr std::size_t text_size = 200;
    char text[text_size];
    if (!rate_in_range(input_rate) || !rate_in_range(output_rate)) {
        std::snprintf(text, sizeof text, "%d Hz -> %d Hz: both rates must lie from %d to %d Hz", input_rate,
                      output_rate, RATEMILL_LOWEST_RATE, RATEMILL_HIGHEST_RATE);
        return text;
    }
    const std::int64_t common = std::gcd(static_cast<std::int64_t>(input_rate), static_cast<std::int64_t>(output_rate));
    const std::int64_t up = output_rate / common;
    const std::int64_t down = input_rate / common;
    if (up > RATEMILL_LARGEST_RATIO_TERM || down > RATEMILL_LARGEST_RATIO_TERM) {
        std::snprintf(text, sizeof text,
                      "%d Hz -> %d Hz is the ratio %lld/%lld in lowest terms; its terms must be at most %d", input_rate,
                      output_rate, static_cast<long long>(up), static_cast<long long>(down),
                      RATEMILL_LARGEST_RATIO_TERM);
        return text;
    }
    return "";
}

RunStatus plan_run(const ConverterOptions& options, std::int32_t input_rate, std::int64_t source_frames,
                   ProgramPlan& plan, bool length_known) {
    // The same rate in and out has no filter, whatever f and o say.
    ConverterOptions settled = options;
    const bool same_rate = input_rate == options.output_rate;
    settled.cutoff_hz = same_rate ? 0.0 : options.cutoff_hz;
    settled.half_order = same_rate ? 0 : options.half_order;
    const PlanStatus status = settle_plan(settled, input_rate, source_frames, plan, length_known);
    if (status == PlanStatus::unsupported) {
        std::printf(msg_unsupported, input_rate, options.output_rate);
        report_source_reason("unsupported pair of rates: %s", pair_refusal(input_rate, options.output_rate).c_str());
        return RunStatus::refused;
    }
    const std::int32_t cutoff_bound = cutoff_bound_hz(plan);
    if (settled.cutoff_hz > cutoff_bound) {
        std::printf(msg_cutoff_beyond_pair, cutoff_bound);
        report_source_reason("the cutoff %.0f Hz is above %d Hz, the most for %d Hz -> %d Hz", settled.cutoff_hz,
                             cutoff_bound, input_rate, options.output_rate);
        return RunStatus::failed;
    }
    print_pair_lines(plan);
    if (!length_known) {
        std::printf("%s", msg_input_unknown);
        std::printf("%s", msg_output_unknown);
        return RunStatus::ok;
    }
    const auto planned = static_cast<long long>(ratemill_output_frames(input_rate, options.output_rate, source_frames));
    std::printf(msg_input, plan.source_frames, plan.source_seconds);
    std::printf(msg_planned_output, planned, plan.output_seconds);
    if (plan.output_seconds > plan.source_seconds) {
        std::printf("%s", msg_longer);
    }
    if (status == PlanStatus::too_large) {
        std::printf("%s", msg_destination_too_large);
        report_source_reason("the destination would have more than %lld frames, 2^63 bytes or more; files of 2^63 "
                             "bytes or more are not supported",
                             static_cast<long long>(INT64_MAX / options.frame_bytes));
        return RunStatus::refused;
    }
    return RunStatus::ok;
}
