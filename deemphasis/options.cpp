#include <climits>
#include <cmath>
#include <cstdint>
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
    {"--float", &TiltbackOptions::float_output},
    {"--rf64", &TiltbackOptions::rf64},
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

constexpr const char* reason_bits = "--bits= takes 16, 24 or 32 (64 with --float), as in --bits=24";
constexpr const char* reason_float_bits = "--float takes --bits=32 or --bits=64";
constexpr const char* reason_dither = "--dither= takes 0 (plain rounding) or 1 (TPDF dither), as in --dither=0";
constexpr const char* reason_seed = "--seed= takes a whole number from 0 to 18446744073709551615, as in --seed=7";

// Digits only, the whole text, at most 2^64 - 1.
bool read_unsigned(const char* text, std::uint64_t& value) {
    std::uint64_t v = 0;
    const char* c = text;
    for (; *c >= '0' && *c <= '9'; ++c) {
        const auto digit = static_cast<std::uint64_t>(*c - '0');
        if (v > (UINT64_MAX - digit) / decimal_base) {
            return false;
        }
        v = v * decimal_base + digit;
    }
    if (c == text || *c != '\0') {
        return false;
    }
    value = v;
    return true;
}

// `text` is `name` followed by '=' or the end: the value after '=' into
// *value (null when no '=' follows); false when `text` is not this option.
bool option_with_value(const char* text, const char* name, const char** value) {
    const std::size_t length = std::strlen(name);
    if (std::strncmp(text, name, length) != 0 || (text[length] != '=' && text[length] != '\0')) {
        return false;
    }
    *value = text[length] == '=' ? text + length + 1 : nullptr;
    return true;
}

// --bits=, --dither= and --seed= into `options`: true when `text` is one of
// them, with *reason set when its value is refused.
bool read_valued(const char* text, TiltbackOptions& options, const char** reason) {
    const char* value = nullptr;
    std::uint64_t number = 0;
    *reason = nullptr;
    if (option_with_value(text, "--bits", &value)) {
        if (value == nullptr || !read_unsigned(value, number) ||
            (number != 16 && number != 24 && number != 32 && number != 64)) {
            *reason = reason_bits;
        } else {
            options.bits = static_cast<std::int32_t>(number);
        }
        return true;
    }
    if (option_with_value(text, "--dither", &value)) {
        if (value == nullptr || !read_unsigned(value, number) || number > 1) {
            *reason = reason_dither;
        } else {
            options.dither = static_cast<std::int32_t>(number);
        }
        return true;
    }
    if (option_with_value(text, "--seed", &value)) {
        if (value == nullptr || !read_unsigned(value, number)) {
            *reason = reason_seed;
        } else {
            options.seed = number;
        }
        return true;
    }
    return false;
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
    const char* reason = nullptr;
    if (read_valued(text, options, &reason)) {
        return reason;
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
    // The word lengths each coding takes, once every option is read.
    const bool float_bits = options.bits == 0 || options.bits == 32 || options.bits == 64;
    if (options.float_output ? !float_bits : options.bits == 64) {
        const char* text = options.float_output ? "--float" : "--bits=64";
        std::printf(msg_illegal, text);
        report_reason(text, "%s", options.float_output ? reason_float_bits : reason_bits);
        return false;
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
