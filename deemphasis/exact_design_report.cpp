// The --exact filter's console: the line of a rate it cannot serve.
#include <cstdio>

#include "design_report.h"
#include "messages.h"

void report_exact_rate_unsupported(std::int32_t sample_rate) {
    std::printf(msg_exact_rate_unsupported, sample_rate);
}
