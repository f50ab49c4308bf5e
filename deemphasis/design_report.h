// tiltback's console lines about the filter: the sample rate check, the data
// size and the design the filter reports (tiltback_get_design).
#pragma once

#include <cstdint>

#include "tiltback/tiltback.h"

/// False, after printing "sample rate %d Hz is not supported ..." and its
/// reason, for rates below TILTBACK_LOWEST_RATE.
bool check_sample_rate(std::int32_t sample_rate);

/// Prints "data size = %d( %d sample, %d second.)\n". Needs a positive block
/// align and sample rate, as the format and rate checks guarantee.
void report_data_size(std::int64_t data_bytes, std::int16_t block_align, std::int32_t sample_rate);

/// Prints the recurrence's "DEF parameter : ..." line or the exact curve's
/// "EXACT filter : ..." line.
void report_design(const tiltback_design& design);

/// Prints "sample rate %d Hz is not supported by the exact filter.".
void report_exact_rate_unsupported(std::int32_t sample_rate);
