// The ranges of the converter's options, as ratemill.h states them, and the
// default gain.
#pragma once

#include <cstdint>

#include "ratemill/ratemill.h"

/// Highest filter cutoff the options may ask for, Hz: half the highest rate.
constexpr std::int32_t max_cutoff_hz = RATEMILL_HIGHEST_CUTOFF_HZ;
/// Highest filter half-order the options may ask for; the coefficient table holds this many.
constexpr std::int32_t max_half_order = RATEMILL_HIGHEST_HALF_ORDER;
/// Highest precision level.
constexpr std::int32_t max_precision = RATEMILL_HIGHEST_PRECISION;

/// Most worker threads a converter runs.
constexpr std::int32_t most_threads = RATEMILL_MOST_THREADS;

/// The default gain.
constexpr double default_gain = 0.99609375; // 255/256
