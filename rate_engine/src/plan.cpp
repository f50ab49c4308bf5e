#include <cstdint>

#include "plan.h"

#include "pair_plan.h"

#include "wave_io.h"
#include "wave_writer.h"

namespace {

// Filter defaults, indexed by rate-pair code (rows) and precision (columns).
constexpr std::int32_t default_cutoffs[rate_pair_count][4] = {
    {14500, 15100, 15540, 15680}, {19400, 21200, 21400, 21600}, {14500, 15100, 15540, 15680},
    {14500, 15100, 15540, 15680}, {14500, 15100, 15540, 15680}, {19400, 21200, 21400, 21600},
};
constexpr std::int32_t default_half_orders[rate_pair_count][4] = {
    {12287, 24575, 49151, 65535}, {4095, 12287, 24575, 32767}, {12287, 24575, 49151, 65535},
    {95, 191, 383, 511},          {95, 191, 383, 511},         {4095, 12287, 24575, 32767},
};

constexpr std::int32_t unsupported = -1;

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

std::int32_t rate_pair_code(std::int32_t input_rate, std::int32_t output_rate) {
    for (std::int32_t code = 0; code < rate_pair_count; ++code) {
        if (rate_pairs[code].input_rate == input_rate && rate_pairs[code].output_rate == output_rate) {
            return code;
        }
    }
    return unsupported;
}

std::int32_t default_cutoff(std::int32_t code, std::int32_t precision) {
    return default_cutoffs[code][precision];
}

std::int32_t default_half_order(std::int32_t code, std::int32_t precision) {
    return default_half_orders[code][precision];
}

std::int32_t count_output_frames(std::int32_t source_frames, const RatePair& pair) {
    const std::int32_t up_factor = pair.up_factor;
    const std::int32_t down_factor = pair.down_factor;
    const std::int32_t q = source_frames / down_factor;
    const std::int32_t r = source_frames % down_factor;
    const std::int32_t a = r * up_factor;
    return q * up_factor + a / down_factor + (a % down_factor != 0 ? 1 : 0);
}

PlanStatus settle_plan(const ConverterOptions& options, std::int32_t input_rate, std::int32_t source_frames,
                       RunPlan& plan, bool length_known) {
    if (plan_for_pair(input_rate, options.output_rate, options.precision, options.cutoff_hz, options.half_order, 0,
                      plan) != PairStatus::ok) {
        return PlanStatus::unsupported;
    }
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
    const std::int64_t S = source_frames;
    const std::int64_t output_frames = S / M * L + (S % M * L + M - 1) / M;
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
