// The engine's internal entry for the tests: a filter on a chosen vector path.
#pragma once

#include <cstdint>

#include "tilt_kernels.h"
#include "tiltback/tiltback.h"

/// tiltback_create on the vector path `kernels` (one of supported_tilt_kernels()).
tiltback_status create_filter_on(std::int32_t sample_rate, const tiltback_options* options, const TiltKernels& kernels,
                                 tiltback_filter** filter);
