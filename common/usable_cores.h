// The cores this process may run on, for the programs' worker threads.
#pragma once

#include <cstdint>

/// The cores in this process's affinity mask (sched_getaffinity), at least 1
/// and at most `most`; 1 when the mask cannot be read.
std::int32_t usable_cores(std::int32_t most);
