#include <climits>
#include <cstdio>
#include <cstdlib>

#include "tiltback.h"

namespace {

constexpr const char* banner = "wave de-emphasis filter(tiltback) version %s\n";
constexpr const char* version = "0.2a";
constexpr const char* notice = "Free software of the tiltback project, with no warranty.\n";

constexpr const char* usage_lines[] = {
    "\nusage : tiltback <name1> <name2> [<gain>] [--exact]\n",
    "\tname1 : source wave file name\n",
    "\tname2 : destination wave file name\n",
    "\tgain  : amplitude parameter(A[peak value] as auto gain)\n",
    "\t--exact : the analog 50/15 us curve itself, magnitude and phase, no delay (a longer filter)\n",
};

constexpr const char* msg_auto_gain = "Auto(%5.0f), ";
constexpr const char* msg_fixed_gain = "gain:%3.3f, ";

constexpr double default_target_peak = 30000.0;

char ascii_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whole number as the standard conversion reads it (blanks, sign, digits); no
// digits give 0. Values beyond the 32-bit range saturate to it.
double read_target_peak(const char* text) {
    long value = std::strtol(text, nullptr, 10);
    if (value > INT32_MAX) {
        value = INT32_MAX;
    } else if (value < INT32_MIN) {
        value = INT32_MIN;
    }
    return static_cast<double>(value);
}

} // namespace

void print_tiltback_banner() {
    std::printf(banner, version);
    std::printf("%s\n", notice);
}

void print_tiltback_usage() {
    for (const char* line : usage_lines) {
        std::printf("%s\n", line);
    }
}

GainSetting settle_gain(int argument_count, const char* const* arguments) {
    GainSetting gain{GainMode::fixed, 1.0, 0.0};
    if (argument_count == 3) {
        const char* text = arguments[2];
        if (ascii_upper(text[0]) == 'A') {
            gain.target_peak = read_target_peak(text + 1);
            if (gain.target_peak == 0.0) {
                gain.target_peak = default_target_peak;
            }
            gain.mode = GainMode::automatic;
            std::printf(msg_auto_gain, gain.target_peak);
        } else {
            gain.factor = std::strtod(text, nullptr);
        }
    }
    if (gain.mode == GainMode::fixed) {
        std::printf(msg_fixed_gain, gain.factor);
    }
    return gain;
}
