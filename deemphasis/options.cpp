#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "messages.h"
#include "options.h"
#include "program.h"

namespace {

constexpr double default_target_peak = 30000.0;

constexpr int decimal_base = 10;

// The --flags tiltback knows, each setting one field; the list ends with a null name.
struct TiltbackFlag {
    const char* name;
    bool TiltbackOptions::*field;
};
constexpr TiltbackFlag known_flags[] = {
    {"--exact", &TiltbackOptions::exact},
    {nullptr, nullptr},
};

// The flag that takes a number, and its reason when the number is not one.
constexpr const char* jobs_flag = "--jobs";
constexpr std::size_t jobs_flag_length = 6;
constexpr const char* reason_jobs =
    "--jobs= takes a whole number of threads from 0 to 256 (0: one per core), as in --jobs=4";

// The N of --jobs=N: digits only, the whole text, 0 .. most_jobs.
bool read_jobs(const char* text, std::int32_t& jobs) {
    std::int32_t value = 0;
    const char* c = text;
    for (; *c >= '0' && *c <= '9'; ++c) {
        value = value * decimal_base + (*c - '0');
        if (value > most_jobs) {
            return false;
        }
    }
    if (c == text || *c != '\0') {
        return false;
    }
    jobs = value;
    return true;
}

// A whole decimal number (blanks, sign, digits) that takes the whole text;
// empty text is 0. Values beyond the 32-bit range saturate to it.
bool read_target_peak(const char* text, double& peak) {
    char* end = nullptr;
    long value = std::strtol(text, &end, decimal_base);
    if (*end != '\0') { // no digits stop at the first character, which only empty text lets pass
        return false;
    }
    if (value > INT32_MAX) {
        value = INT32_MAX;
    } else if (value < INT32_MIN) {
        value = INT32_MIN;
    }
    peak = static_cast<double>(value);
    return true;
}

// A finite number as the standard conversion reads it, taking the whole text.
bool read_factor(const char* text, double& factor) {
    char* end = nullptr;
    factor = std::strtod(text, &end);
    return end != text && *end == '\0' && std::isfinite(factor);
}

// A gain argument into `gain`; the reason when it is not one, else null.
const char* read_gain(const char* text, GainSetting& gain) {
    if (option_letter(text[0]) == 'A') {
        if (!read_target_peak(text + 1, gain.target_peak)) {
            return "the target peak after A is not a whole number";
        }
        if (gain.target_peak == 0.0) {
            gain.target_peak = default_target_peak;
        }
        gain.mode = GainMode::automatic;
        return nullptr;
    }
    if (!read_factor(text, gain.factor)) {
        return "the gain is not a number (a number, or A[<peak>] for automatic gain)";
    }
    return nullptr;
}

// One argument after the file names into `options`, `gain_given` telling
// whether a gain came before; the reason when it is refused, else null.
const char* read_argument(const char* text, TiltbackOptions& options, bool& gain_given) {
    if (std::strncmp(text, jobs_flag, jobs_flag_length) == 0 &&
        (text[jobs_flag_length] == '=' || text[jobs_flag_length] == '\0')) {
        if (text[jobs_flag_length] != '=' || !read_jobs(text + jobs_flag_length + 1, options.jobs)) {
            return reason_jobs;
        }
        return nullptr;
    }
    if (text[0] == '-' && text[1] == '-') {
        const TiltbackFlag* flag = known_flags;
        while (flag->name != nullptr && std::strcmp(flag->name, text) != 0) {
            ++flag;
        }
        if (flag->name == nullptr) {
            return "unknown option (see tiltback --help)";
        }
        options.*(flag->field) = true;
        return nullptr;
    }
    if (gain_given) {
        return "a second gain; give one gain at most";
    }
    gain_given = true;
    return read_gain(text, options.gain);
}

// Whether the parser takes `argument` alone as an option, as the first after
// the file names (ProgramText::is_option).
bool is_tiltback_option(const char* argument) {
    TiltbackOptions scratch{};
    bool gain_given = false;
    return read_argument(argument, scratch, gain_given) == nullptr;
}

} // namespace

const ProgramText tiltback_text{.name = "tiltback",
                                .banner = tiltback_banner,
                                .version = tiltback_program_version,
                                .notice = tiltback_notice,
                                .usage_lines = tiltback_usage_lines,
                                .usage_line_count = sizeof tiltback_usage_lines / sizeof tiltback_usage_lines[0],
                                .help_text = tiltback_help_text,
                                .is_option = is_tiltback_option};

bool parse_tiltback_options(int argument_count, const char* const* arguments, TiltbackOptions& options) {
    options = TiltbackOptions{};
    bool gain_given = false;
    for (int i = 3; i < argument_count; ++i) {
        const char* text = arguments[i];
        const char* reason = read_argument(text, options, gain_given);
        if (reason != nullptr) {
            // The illegal-parameter line, then its reason.
            std::printf(msg_illegal, text);
            report_reason(text[0] != '\0' ? text : "''", "%s", reason);
            return false;
        }
    }
    return true;
}

void report_gain(const GainSetting& gain) {
    if (gain.mode == GainMode::automatic) {
        std::printf(msg_auto_gain, gain.target_peak);
    } else {
        std::printf(msg_fixed_gain, gain.factor);
    }
}
