#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "ratemill.h"
#include "threaded_conversion.h"

namespace {

constexpr const char* banner = "Wave sampling frequency converter(ratemill) version %s\n";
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
    value = std::strtol(text, &end, 10);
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
bool refuse_range(const char* message, const char* argument, const char* reason) {
    std::printf("%s", message);
    report_reason(argument, "%s", reason);
    return false;
}

char ascii_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

} // namespace

void print_converter_banner() {
    std::printf(banner, version);
    std::printf("%s\n", notice);
}

void print_converter_usage() {
    for (const char* line : usage_lines) {
        std::printf("%s\n", line);
    }
}

void print_converter_help() {
    std::printf("%s", help_text);
}

bool parse_converter_options(int count, const char* const* arguments, ConverterOptions& options) {
    for (int i = 0; i < count; ++i) {
        const char* argument = arguments[i];
        const char* value = argument[0] != '\0' ? argument + 1 : argument;
        long whole = 0;
        switch (ascii_upper(argument[0])) {
        case 'F':
            if (!read_integer(value, whole)) {
                return refuse_argument(argument, "the cutoff is not a whole number of Hz", value);
            }
            if (whole < 0 || whole > 22050) {
                return refuse_range(msg_bad_cutoff, argument, "the cutoff must be 0..22050 Hz (0: from the table)");
            }
            options.cutoff_hz = static_cast<double>(whole);
            break;
        case 'G':
            if (!read_number(value, options.gain)) {
                return refuse_argument(argument, "the gain is not a number", value);
            }
            break;
        case 'J':
            if (!read_integer(value, whole)) {
                return refuse_argument(argument, "the number of threads is not a whole number", value);
            }
            if (whole < 0 || whole > most_threads) {
                return refuse_range(msg_bad_threads, argument, "the threads must be 0..256 (0: one per core)");
            }
            options.threads = static_cast<std::int32_t>(whole);
            break;
        case 'O':
            if (!read_integer(value, whole)) {
                return refuse_argument(argument, "the half-order is not a whole number", value);
            }
            if (whole < 0 || whole > 65535) {
                return refuse_range(msg_bad_order, argument, "the half-order must be 0..65535 (0: from the table)");
            }
            options.half_order = static_cast<std::int32_t>(whole);
            break;
        case 'P':
            if (!read_integer(value, whole)) {
                return refuse_argument(argument, "the precision is not a whole number", value);
            }
            if (whole < 0 || whole > 3) {
                return refuse_range(msg_bad_precision, argument, "the precision must be 0..3");
            }
            options.precision = static_cast<std::int32_t>(whole);
            break;
        case 'Q':
            if (*value != '\0') {
                return refuse_argument(argument, "q takes no value");
            }
            options.quiet = true;
            break;
        case 'S':
            if (!read_integer(value, whole)) {
                return refuse_argument(argument, "the output rate is not a whole number", value);
            }
            if (whole == 32) {
                options.output_rate = 32000;
            } else if (whole == 48) {
                options.output_rate = 48000;
            } else {
                return refuse_range(msg_bad_rate, argument, "the output rate must be s32 or s48 (without s: 44100 Hz)");
            }
            break;
        default:
            return refuse_argument(argument, "unknown option (see ratemill --help)");
        }
    }
    return true;
}
