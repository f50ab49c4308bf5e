#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "options.h"
#include "threaded_conversion.h"

namespace {

constexpr const char* banner_format = "Wave sampling frequency converter(ratemill) version %s\n";
constexpr const char* version = "0.4";
constexpr const char* notice = "Free software of the ratemill project, with no warranty.\n";

constexpr const char* usage_lines[] = {
    "\nusage : ratemill <name1> <name2> [g<gain>] [p<0..3>]\n",
    "\tname1 : source wave file name\n",
    "\tname2 : destination wave file name\n",
    "\tggain  : amplitude parameter\n",
    "\tp<0..3>  : precision(0:low, 1:mid, 2:High, 3:UltraHigh)\n",
    "\ts<{32|48}> : output Fs(32:32kHz, 48:48kHz, none:44.1kHz)\n",
    "\tq     : quiet(suppress in-progress message)\n",
};

constexpr const char* help_text =
    "usage: ratemill <source.wav> <destination.wav> [option ...]\n"
    "\n"
    "Converts a 16-bit stereo PCM WAVE file to another sampling rate. Pairs of\n"
    "rates: 32000 -> 44100, 48000 -> 44100, 44100 -> 32000, 48000 -> 32000,\n"
    "32000 -> 48000 and 44100 -> 48000 Hz. Sources below 2 GiB; a pipe works.\n"
    "\n"
    "Options, each one argument: a letter (either case) directly followed by its value.\n"
    "  p<n>      precision 0..3 (0 low, 1 mid, 2 high, 3 ultra-high)   default 1\n"
    "  s32, s48  output rate 32000 or 48000 Hz                        default 44100 Hz\n"
    "  g<gain>   amplitude factor, any finite number (g0.5, g-1, g1e1) default 0.99609375\n"
    "  f<hz>     filter cutoff 0..22050 Hz; 0 takes it from the table  default 0\n"
    "  o<n>      filter half-order N 0..65535 (2N+1 taps); 0: table   default 0\n"
    "  q         quiet: one completion line instead of progress       default off\n"
    "  j<n>      worker threads 0..256 for one file; 0: one per core  default 1\n"
    "  --help, -h  this text        --version  the banner alone\n"
    "\n"
    "Examples:\n"
    "  ratemill take.wav take44.wav            48000 Hz to 44100 Hz, precision 1\n"
    "  ratemill cd.wav dat.wav s48 p3 q        44100 Hz to 48000 Hz, longest filter, quiet\n"
    "\n"
    "Exit status: 0 done; 1 failed, the reason on standard error; 255 the usage\n"
    "text, an unsupported pair of rates or a destination of 2 GiB or more.\n";

constexpr const char* msg_bad_cutoff = "[f] parameter should be 0..22050!\n";
constexpr const char* msg_bad_threads = "[j] parameter should be 0..256!\n";
constexpr const char* msg_bad_order = "[o] parameter should be 0..65535!\n";
constexpr const char* msg_bad_precision = "[p] parameter should be 0..3!\n";
constexpr const char* msg_bad_rate = "[s] parameter should be 32 or 48!\n";
constexpr const char* msg_illegal = "illegal parameter '%s'\n";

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

// The illegal-parameter line, then its reason: `problem`, and the value quoted
// when there is one.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): texts of three roles, each call names them in order
bool refuse_argument(const char* argument, const char* problem, const char* value = nullptr) {
    std::printf(msg_illegal, argument);
    const char* subject = argument[0] != '\0' ? argument : "''";
    if (value != nullptr && value[0] == '\0') {
        report_reason(subject, "%s: no value follows the letter", problem);
    } else if (value != nullptr) {
        report_reason(subject, "%s: \"%s\"", problem, value);
    } else {
        report_reason(subject, "%s", problem);
    }
    return false;
}

// A range line, then its reason.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): texts of three roles, each call names them in order
bool refuse_range(const char* message, const char* argument, const char* reason) {
    std::printf("%s", message);
    report_reason(argument, "%s", reason);
    return false;
}

// An option that takes a whole number from 0 to `most`, with its texts.
struct WholeOption {
    long most;
    const char* not_whole;    // the reason when the value is not a whole number
    const char* range_line;   // the line when it is out of range
    const char* range_reason; // and its reason
};

constexpr WholeOption cutoff_option{max_cutoff_hz, "the cutoff is not a whole number of Hz", msg_bad_cutoff,
                                    "the cutoff must be 0..22050 Hz (0: from the table)"};
constexpr WholeOption half_order_option{max_half_order, "the half-order is not a whole number", msg_bad_order,
                                        "the half-order must be 0..65535 (0: from the table)"};
constexpr WholeOption precision_option{max_precision, "the precision is not a whole number", msg_bad_precision,
                                       "the precision must be 0..3"};
constexpr WholeOption threads_option{most_threads, "the number of threads is not a whole number", msg_bad_threads,
                                     "the threads must be 0..256 (0: one per core)"};

// The value after the letter, 0..option.most; false after its line and reason.
bool read_ranged(const char* argument, const WholeOption& option, long& whole) {
    const char* value = argument + 1;
    if (!read_integer(value, whole)) {
        return refuse_argument(argument, option.not_whole, value);
    }
    if (whole < 0 || whole > option.most) {
        return refuse_range(option.range_line, argument, option.range_reason);
    }
    return true;
}

// The value of o, p or j into its field; false after its line and reason.
bool read_whole_into(const char* argument, const WholeOption& option, std::int32_t& field) {
    long whole = 0;
    if (!read_ranged(argument, option, whole)) {
        return false;
    }
    field = static_cast<std::int32_t>(whole);
    return true;
}

bool read_cutoff(const char* argument, double& cutoff_hz) {
    long whole = 0;
    if (!read_ranged(argument, cutoff_option, whole)) {
        return false;
    }
    cutoff_hz = static_cast<double>(whole);
    return true;
}

bool read_gain(const char* argument, double& gain) {
    const char* value = argument + 1;
    return read_number(value, gain) || refuse_argument(argument, "the gain is not a number", value);
}

bool read_quiet(const char* argument, bool& quiet) {
    if (argument[1] != '\0') {
        return refuse_argument(argument, "q takes no value");
    }
    quiet = true;
    return true;
}

// The output rates the s option chooses by their thousands.
struct OutputRateChoice {
    long kilohertz;
    std::int32_t rate; // Hz
};
constexpr OutputRateChoice output_rate_choices[] = {{32, 32000}, {48, 48000}};

// s32 or s48 into `rate`; false after its line and reason.
bool read_output_rate(const char* argument, std::int32_t& rate) {
    const char* value = argument + 1;
    long whole = 0;
    if (!read_integer(value, whole)) {
        return refuse_argument(argument, "the output rate is not a whole number", value);
    }
    for (const OutputRateChoice& choice : output_rate_choices) {
        if (choice.kilohertz == whole) {
            rate = choice.rate;
            return true;
        }
    }
    return refuse_range(msg_bad_rate, argument, "the output rate must be s32 or s48 (without s: 44100 Hz)");
}

} // namespace

const ProgramText ratemill_text{
    "ratemill", banner_format, version, notice, usage_lines, sizeof usage_lines / sizeof usage_lines[0], help_text};

bool parse_converter_options(int count, const char* const* arguments, ConverterOptions& options) {
    for (int i = 0; i < count; ++i) {
        const char* argument = arguments[i];
        bool ok = true;
        switch (option_letter(argument[0])) {
        case 'F':
            ok = read_cutoff(argument, options.cutoff_hz);
            break;
        case 'G':
            ok = read_gain(argument, options.gain);
            break;
        case 'J':
            ok = read_whole_into(argument, threads_option, options.threads);
            break;
        case 'O':
            ok = read_whole_into(argument, half_order_option, options.half_order);
            break;
        case 'P':
            ok = read_whole_into(argument, precision_option, options.precision);
            break;
        case 'Q':
            ok = read_quiet(argument, options.quiet);
            break;
        case 'S':
            ok = read_output_rate(argument, options.output_rate);
            break;
        default:
            ok = refuse_argument(argument, "unknown option (see ratemill --help)");
        }
        if (!ok) {
            return false;
        }
    }
    return true;
}
