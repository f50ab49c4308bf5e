#include "run_plan.h"

#include "wave_io.h"
#include "wave_writer.h"

namespace {

// The most the carried chunks add to a destination.
constexpr std::int64_t most_carried_bytes = std::int64_t{16} << 20;

// Most output frames of `frame_bytes` bytes a destination below 2^63 bytes
// holds after the largest header and the carried chunks.
std::int64_t most_output_frames_of(std::int32_t frame_bytes) {
    return (INT64_MAX - max_large_header_bytes - most_carried_bytes) / frame_bytes;
}

} // namespace

PlanStatus settle_plan(const ConverterOptions& options, std::int32_t input_rate, std::int64_t source_frames,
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
        // The largest multiple of M with ceil(S * L / M) <= most_output_frames;
        // past INT64_MAX any S does. Converting down may still be bounded:
        // the destination's frames may be larger than the source's.
        const std::int64_t whole = most_output_frames / L;
        const std::int64_t most_source = whole > INT64_MAX / M ? source_frames : whole * M;
        plan.destination_bounds = most_source < source_frames;
        source_frames = plan.destination_bounds ? most_source : source_frames;
    }
    // ceil(S * L / M) without forming S * L; past the most a destination
    // holds it is held as INT64_MAX, before it could overflow.
    const std::int64_t S = source_frames;
    const bool too_large = S / M > most_output_frames / L;
    const std::int64_t output_frames = too_large ? INT64_MAX : ratemill_output_frames(input_rate, plan.output_rate, S);
    plan.source_frames = source_frames;
    plan.output_frames = output_frames;
    plan.source_seconds = static_cast<double>(source_frames) / static_cast<double>(input_rate);
    plan.output_seconds = static_cast<double>(S) * static_cast<double>(L) / static_cast<double>(M) /
                          static_cast<double>(plan.output_rate);
    if (too_large || output_frames > most_output_frames) {
        return PlanStatus::too_large;
    }
    plan.output_seconds = static_cast<double>(output_frames) / static_cast<double>(plan.output_rate);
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
