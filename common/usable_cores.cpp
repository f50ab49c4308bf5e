/*
 * Counts the CPUs set in the affinity mask, so a restricted process starts fewer workers.
 */
#include "usable_cores.h"

#include <sched.h>

std::int32_t usable_cores(std::int32_t most) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        return 1;
    }
    const int count = CPU_COUNT(&set);
    return count < 1 ? 1 : (count > most ? most : count);
}
