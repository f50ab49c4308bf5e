// The engine's internal entries for the tests: a filter on a chosen vector
// path, and a gain the interface refuses.
#pragma once

#include <cstdint>

#include "tilt_kernels.h"
#include "tiltback/tiltback.h"

/// tiltback_create on the vector path `kernels` (one of supported_tilt_kernels()).
tiltback_status create_filter_on(std::int32_t sample_rate, const tiltback_options* options, const TiltKernels& kernels,
                                 tiltback_filter** filter);

/// Sets the filter's gain to any value, NaN and infinities too (which
/// tiltback_set_gain refuses), so that the tests reach the kernels' handling
/// of them. Before tiltback_process.
void set_any_gain(tiltback_filter* filter, double gain);
