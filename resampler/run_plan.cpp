#include "run_plan.h"

#include "wave_io.h"
#include "wave_writer.h"

namespace {

// Most output frames a destination below 2 GiB holds after its 44-byte header.
constexpr std::int64_t most_stereo16_frames = (INT32_MAX - canonical_header_bytes) / stereo_frame_bytes;

// The same for frames of `frame_bytes` bytes: 16-bit stereo's, or after the
// longest header of any other format.
std::int64_t most_output_frames_of(std::int32_t frame_bytes) {
    if (frame_bytes == static_cast<std::int32_t>(stereo_frame_bytes)) {
        return most_stereo16_frames;
    }
    return (INT32_MAX - max_header_bytes) / frame_bytes;
}

} // namespace

PlanStatus settle_plan(const ConverterOptions& options, std::int32_t input_rate, std::int32_t source_frames,
                       ProgramPlan& plan, bool length_known) {
    ratemill_options asked = ratemill_default_options();
    asked.precision = options.precision;
    asked.cutoff_hz = options.cutoff_hz;
    asked.half_order = options.half_order;
    ratemill_settings settled{};
    if (ratemill_settle(input_rate, options.output_rate, &asked, &settled) != RATEMILL_OK) {
        return PlanStatus::unsupported;
    }
    plan = ProgramPlan{};
    plan.code = settled.rate_pair_code;
    plan.input_rate = settled.input_rate;
    plan.output_rate = settled.output_rate;
    plan.up_factor = settled.up_factor;
    plan.down_factor = settled.down_factor;
    plan.virtual_rate = settled.virtual_rate_hz;
    plan.precision = settled.precision;
    plan.cutoff_hz = settled.cutoff_hz;
    plan.half_order = settled.half_order;
    const std::int64_t L = plan.up_factor;
    const std::int64_t M = plan.down_factor;
    const std::int64_t most_output_frames = most_output_frames_of(options.frame_bytes);
    plan.length_known = length_known;
    if (!length_known) {
        // The largest S with ceil(S * L / M) <= most_output_frames.
        const std::int64_t most_source = most_output_frames * M / L;
        plan.destination_bounds = most_source < source_frames;
        source_frames = plan.destination_bounds ? static_cast<std::int32_t>(most_source) : source_frames;
    }
    // ceil(S * L / M) in 64 bits: up to 48 times a source of 2^30 frames.
    const std::int64_t output_frames = ratemill_output_frames(input_rate, plan.output_rate, source_frames);
    plan.source_frames = source_frames;
    plan.output_frames = static_cast<std::int32_t>(output_frames < INT32_MAX ? output_frames : INT32_MAX);
    plan.source_seconds = static_cast<double>(source_frames) / static_cast<double>(input_rate);
    plan.output_seconds = static_cast<double>(output_frames) / static_cast<double>(plan.output_rate);
    // The header's sizes are signed 32-bit: a destination of 2 GiB or more cannot be described.
    if (output_frames > most_output_frames) {
        return PlanStatus::too_large;
    }
    return PlanStatus::ok;
}

ratemill_options plan_converter_options(const ProgramPlan& plan, double gain, std::int32_t threads) {
    ratemill_options options = ratemill_default_options();
    options.precision = plan.precision;
    options.cutoff_hz = plan.cutoff_hz;
    // A half-order beyond the options' range is the rule's own: the library is asked for its default.
    options.half_order = plan.half_order > RATEMILL_HIGHEST_HALF_ORDER ? 0 : plan.half_order;
    options.gain = gain;
    options.threads = threads;
    return options;
}
