/*
 * Looks up the fixed filter defaults of the tabled rate pairs and counts the output frames of a
 * run. rate_pair_code supplies the row that the two default lookups index with, so a caller must
 * rule out its negative result first.
 */
#include <cstdint>

#include "plan.h"

#include "pair_plan.h"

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

} // namespace

std::int32_t rate_pair_code(std::int32_t input_rate, std::int32_t output_rate) {
    for (std::int32_t code = 0; code < rate_pair_count; ++code) {
        if (rate_pairs[code].input_rate == input_rate && rate_pairs[code].output_rate == output_rate) {
            return code;
        }
    }
    return unsupported;
}

// Neither index is checked: code must be a row of the table and precision 0..3.
std::int32_t default_cutoff(std::int32_t code, std::int32_t precision) {
    return default_cutoffs[code][precision];
}

std::int32_t default_half_order(std::int32_t code, std::int32_t precision) {
    return default_half_orders[code][precision];
}

std::int64_t count_output_frames(std::int64_t source_frames, const RatePair& pair) {
    const std::int64_t up_factor = pair.up_factor;
    const std::int64_t down_factor = pair.down_factor;
    // The result is ceil(source_frames * L / M), split so that the full product, which could
    // overflow, is never formed: 1000 frames at 160/147 give q = 6 and r = 118, then 960 + 128 + 1
    // = 1089.
    const std::int64_t q = source_frames / down_factor;
    const std::int64_t r = source_frames % down_factor;
    const std::int64_t a = r * up_factor;
    return q * up_factor + a / down_factor + (a % down_factor != 0 ? 1 : 0);
}
