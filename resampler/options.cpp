#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "messages.h"
#include "options.h"

namespace {

// A whole decimal number as the standard conversion reads it (blanks, sign,
// digits), which must take the whole text; values beyond `long` saturate, so
// they fail every range check. False for empty text or anything after the digits.
bool read_integer(const char* text, long& value) {
    char* end = nullptr;
    constexpr int decimal = 10;
    value = std::strtol(text, &end, decimal);
    return end != text && *end == '\0';
}

// A finite number as the standard conversion reads it, taking the whole text.
bool read_number(const char* text, double& value) {
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && std::isfinite(value);
}

// What is wrong with an option argument: nothing when `problem` is null.
// Else the reason, with the value quoted in it when there is one, and for a
// number out of its option's range the range line to print instead of the
// illegal-parameter line.
struct OptionFault {
    const char* problem = nullptr;
    const char* value = nullptr;
    const char* range_line = nullptr;
};

constexpr OptionFault no_fault{};

// The fault's line on standard output, then its reason.
void report_fault(const char* argument, const OptionFault& fault) {
    if (fault.range_line != nullptr) {
        std::printf("%s", fault.range_line);
        report_reason(argument, "%s", fault.problem);
        return;
    }
    std::printf(msg_illegal, argument);
    const char* subject = argument[0] != '\0' ? argument : "''";
    if (fault.value != nullptr && fault.value[0] == '\0') {
        report_reason(subject, "%s: no value follows the letter", fault.problem);
    } else if (fault.value != nullptr) {
        report_reason(subject, "%s: \"%s\"", fault.problem, fault.value);
    } else {
        report_reason(subject, "%s", fault.problem);
    }
}

// An option that takes a whole number from 0 to `most`, with its texts.
struct WholeOption {
    long most;
    const char* not_whole;    // the reason when the value is not a whole number
    const char* range_line;   // the line when it is out of range
    const char* range_reason; // and its reason
};

constexpr WholeOption cutoff_option{RATEMILL_HIGHEST_CUTOFF_HZ, "the cutoff is not a whole number of Hz",
                                    msg_bad_cutoff, "the cutoff must be 0..192000 Hz (0: from the table)"};
constexpr WholeOption half_order_option{RATEMILL_HIGHEST_HALF_ORDER, "the half-order is not a whole number",
                                        msg_bad_order, "the half-order must be 0..65535 (0: from the table)"};
constexpr WholeOption precision_option{RATEMILL_HIGHEST_PRECISION, "the precision is not a whole number",
                                       msg_bad_precision, "the precision must be 0..4"};
constexpr WholeOption threads_option{RATEMILL_MOST_THREADS, "the number of threads is not a whole number",
                                     msg_bad_threads, "the threads must be 0..256 (0: one per core)"};

// The value after the letter, 0..option.most.
OptionFault read_ranged(const char* argument, const WholeOption& option, long& whole) {
    const char* value = argument + 1;
    if (!read_integer(value, whole)) {
        return OptionFault{option.not_whole, value, nullptr};
    }
    if (whole < 0 || whole > option.most) {
        return OptionFault{option.range_reason, nullptr, option.range_line};
    }
    return no_fault;
}

// The value of o, p or j into its field.
OptionFault read_whole_into(const char* argument, const WholeOption& option, std::int32_t& field) {
    long whole = 0;
    const OptionFault fault = read_ranged(argument, option, whole);
    if (fault.problem == nullptr) {
        field = static_cast<std::int32_t>(whole);
    }
    return fault;
}

OptionFault read_cutoff(const char* argument, double& cutoff_hz) {
    long whole = 0;
    const OptionFault fault = read_ranged(argument, cutoff_option, whole);
    if (fault.problem == nullptr) {
        cutoff_hz = static_cast<double>(whole);
    }
    return fault;
}

OptionFault read_gain(const char* argument, double& gain) {
    const char* value = argument + 1;
    return read_number(value, gain) ? no_fault : OptionFault{"the gain is not a number", value, nullptr};
}

// b<bits>: 16, 24 or 32 (64 for a float destination, which parse_converter_options checks).
OptionFault read_bits(const char* argument, std::int32_t& bits) {
    const char* value = argument + 1;
    long whole = 0;
    if (!read_integer(value, whole)) {
        return OptionFault{"the bits are not a whole number", value, nullptr};
    }
    constexpr long allowed[] = {16, 24, 32, 64};
    for (const long b : allowed) {
        if (whole == b) {
            bits = static_cast<std::int32_t>(whole);
            return no_fault;
        }
    }
    return OptionFault{"b takes 16, 24 or 32 (64 with t3), as in b24", nullptr, msg_bad_bits};
}

// t<tag>: 1 integer PCM, 3 IEEE float.
OptionFault read_tag(const char* argument, std::int32_t& tag) {
    const char* value = argument + 1;
    long whole = 0;
    if (!read_integer(value, whole)) {
        return OptionFault{"the format tag is not a whole number", value, nullptr};
    }
    if (whole != 1 && whole != 3) {
        return OptionFault{"t takes 1 (integer PCM) or 3 (IEEE float), as in t3", nullptr, msg_bad_tag};
    }
    tag = static_cast<std::int32_t>(whole);
    return no_fault;
}

// d0 or d1: dither off or on.
OptionFault read_dither(const char* argument, std::int32_t& dither) {
    const char* value = argument + 1;
    long whole = 0;
    if (!read_integer(value, whole)) {
        return OptionFault{"the dither is not a whole number", value, nullptr};
    }
    if (whole != 0 && whole != 1) {
        return OptionFault{"d takes 0 (plain rounding) or 1 (TPDF dither), as in d0", nullptr, msg_bad_dither};
    }
    dither = static_cast<std::int32_t>(whole);
    return no_fault;
}

// r<seed>: a whole number of 64 bits, digits alone.
OptionFault read_seed(const char* argument, std::uint64_t& seed) {
    const char* value = argument + 1;
    bool digits = value[0] != '\0';
    for (const char* at = value; *at != '\0'; ++at) {
        digits = digits && *at >= '0' && *at <= '9';
    }
    if (!digits) {
        return OptionFault{"the seed is not a whole number", value, nullptr};
    }
    errno = 0;
    constexpr int decimal = 10;
    const unsigned long long whole = std::strtoull(value, nullptr, decimal);
    if (errno == ERANGE) {
        return OptionFault{"r takes a whole number from 0 to 18446744073709551615, as in r7", nullptr, msg_bad_seed};
    }
    seed = whole;
    return no_fault;
}

OptionFault read_quiet(const char* argument, bool& quiet) {
    if (argument[1] != '\0') {
        return OptionFault{"q takes no value", nullptr, nullptr};
    }
    quiet = true;
    return no_fault;
}

// m: carry the source's other chunks over; it takes no value and sets
// nothing here (carries_chunks reads it).
OptionFault read_carry(const char* argument) {
    return argument[1] == '\0' ? no_fault : OptionFault{"m takes no value", nullptr, nullptr};
}

// w64: an RF64 destination whatever its size; it sets nothing here
// (asks_rf64 reads it).
OptionFault read_rf64(const char* argument) {
    return std::strcmp(argument + 1, "64") == 0 ? no_fault
                                                : OptionFault{"w takes 64 alone (w64: RF64)", nullptr, nullptr};
}

// The output rates the s option chooses by their thousands.
struct OutputRateChoice {
    long kilohertz;
    std::int32_t rate; // Hz
};
constexpr OutputRateChoice output_rate_choices[] = {{32, 32000}, {48, 48000}};

// The rate in Hz a short form such as s44 or s96 likely means, 0 for none:
// the family of 11025 Hz by its rounded thousands, any other by its thousands.
long likely_rate(long short_form) {
    constexpr OutputRateChoice family_11025[] = {{11, 11025}, {22, 22050},   {44, 44100},
                                                 {88, 88200}, {176, 176400}, {352, 352800}};
    for (const OutputRateChoice& choice : family_11025) {
        if (choice.kilohertz == short_form) {
            return choice.rate;
        }
    }
    constexpr long hertz_per_kilohertz = 1000;
    const long rate = short_form > 0 && short_form <= RATEMILL_HIGHEST_RATE / hertz_per_kilohertz
                          ? short_form * hertz_per_kilohertz
                          : 0;
    return rate >= RATEMILL_LOWEST_RATE ? rate : 0;
}

// s32 or s48, or a rate in Hz, into `rate`.
OptionFault read_output_rate(const char* argument, std::int32_t& rate) {
    const char* value = argument + 1;
    long whole = 0;
    if (!read_integer(value, whole)) {
        return OptionFault{"the output rate is not a whole number", value, nullptr};
    }
    for (const OutputRateChoice& choice : output_rate_choices) {
        if (choice.kilohertz == whole) {
            rate = choice.rate;
            return no_fault;
        }
    }
    if (whole >= RATEMILL_LOWEST_RATE && whole <= RATEMILL_HIGHEST_RATE) {
        rate = static_cast<std::int32_t>(whole);
        return no_fault;
    }
    // The reason names the rate the value likely stands for.
    constexpr std::size_t reason_size = 160;
    static char reason[reason_size];
    const long likely = likely_rate(whole);
    if (likely != 0) {
        std::snprintf(reason, sizeof reason,
                      "the output rate is given in Hz, 8000..384000 (s32 and s48 stand for 32000 and 48000 Hz): "
                      "for %ld Hz, give s%ld",
                      likely, likely);
    } else {
        std::snprintf(reason, sizeof reason,
                      "the output rate is given in Hz, 8000..384000 (s32 and s48 stand for 32000 and 48000 Hz; "
                      "without s: 44100 Hz)");
    }
    return OptionFault{reason, nullptr, msg_bad_rate};
}

// One option argument into `options`, or what is wrong with it.
OptionFault read_option(const char* argument, ConverterOptions& options) {
    switch (option_letter(argument[0])) {
    case 'B':
        return read_bits(argument, options.bits);
    case 'D':
        return read_dither(argument, options.dither);
    case 'R':
        return read_seed(argument, options.seed);
    case 'T':
        return read_tag(argument, options.tag);
    case 'F':
        return read_cutoff(argument, options.cutoff_hz);
    case 'G':
        return read_gain(argument, options.gain);
    case 'J':
        return read_whole_into(argument, threads_option, options.threads);
    case 'M':
        return read_carry(argument);
    case 'O':
        return read_whole_into(argument, half_order_option, options.half_order);
    case 'P':
        return read_whole_into(argument, precision_option, options.precision);
    case 'Q':
        return read_quiet(argument, options.quiet);
    case 'S':
        return read_output_rate(argument, options.output_rate);
    case 'W':
        return read_rf64(argument);
    default:
        return OptionFault{"unknown option (see ratemill --help)", nullptr, nullptr};
    }
}

// Whether the parser takes `argument` alone as an option, as the first after
// the file names (ProgramText::is_option).
bool is_converter_option(const char* argument) {
    ConverterOptions scratch;
    return read_option(argument, scratch).problem == nullptr;
}

} // namespace

const ProgramText ratemill_text{.name = "ratemill",
                                .banner = ratemill_banner,
                                .version = ratemill_program_version,
                                .notice = ratemill_notice,
                                .usage_lines = ratemill_usage_lines,
                                .usage_line_count = sizeof ratemill_usage_lines / sizeof ratemill_usage_lines[0],
                                .help_text = ratemill_help_text,
                                .is_option = is_converter_option};

bool parse_converter_options(int count, const char* const* arguments, ConverterOptions& options) {
    for (int i = 0; i < count; ++i) {
        const OptionFault fault = read_option(arguments[i], options);
        if (fault.problem != nullptr) {
            report_fault(arguments[i], fault);
            return false;
        }
    }
    // 64 bits are a float destination's alone; a float one takes 32 or 64.
    const bool floats = options.tag == 3;
    if (floats ? options.bits == 16 || options.bits == 24 : options.bits == 64) {
        const char* argument = "b";
        for (int i = 0; i < count; ++i) {
            argument = option_letter(arguments[i][0]) == 'B' ? arguments[i] : argument;
        }
        report_fault(argument, floats
                                   ? OptionFault{"t3 (IEEE float) takes b32 or b64", nullptr, msg_bad_float_bits}
                                   : OptionFault{"64 bits are IEEE float alone: give t3 b64", nullptr, msg_bad_bits});
        return false;
    }
    return true;
}

bool asks_rf64(int count, const char* const* arguments) {
    for (int i = 0; i < count; ++i) {
        if (option_letter(arguments[i][0]) == 'W' && std::strcmp(arguments[i] + 1, "64") == 0) {
            return true;
        }
    }
    return false;
}

bool carries_chunks(int count, const char* const* arguments) {
    for (int i = 0; i < count; ++i) {
        if (option_letter(arguments[i][0]) == 'M' && arguments[i][1] == '\0') {
            return true;
        }
    }
    return false;
}
