#include <cstdio>
#include <cstdlib>

#include "ratemill.h"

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

constexpr const char* msg_bad_cutoff = "[f] parameter should be 0..22050!\n";
constexpr const char* msg_bad_order = "[o] parameter should be 0..65535!\n";
constexpr const char* msg_bad_precision = "[p] parameter should be 0..3!\n";
constexpr const char* msg_bad_rate = "[s] parameter should be 32 or 48!\n";
constexpr const char* msg_illegal = "illegal parameter '%s'\n";

// Decimal integer as the standard conversion reads it (blanks, sign, digits);
// no digits give 0. Values beyond `long` saturate, so they fail every range check.
long read_integer(const char* text) {
    return std::strtol(text, nullptr, 10);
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

bool parse_converter_options(int count, const char* const* arguments, ConverterOptions& options) {
    for (int i = 0; i < count; ++i) {
        const char* argument = arguments[i];
        const char* value = argument[0] != '\0' ? argument + 1 : argument;
        switch (ascii_upper(argument[0])) {
        case 'F': {
            const long cutoff = read_integer(value);
            if (cutoff < 0 || cutoff > 22050) {
                std::printf("%s", msg_bad_cutoff);
                return false;
            }
            options.cutoff_hz = static_cast<double>(cutoff);
            break;
        }
        case 'G':
            options.gain = std::strtod(value, nullptr);
            break;
        case 'O': {
            const long order = read_integer(value);
            if (order < 0 || order > 65535) {
                std::printf("%s", msg_bad_order);
                return false;
            }
            options.half_order = static_cast<std::int32_t>(order);
            break;
        }
        case 'P': {
            const long precision = read_integer(value);
            if (precision < 0 || precision > 3) {
                std::printf("%s", msg_bad_precision);
                return false;
            }
            options.precision = static_cast<std::int32_t>(precision);
            break;
        }
        case 'Q':
            options.quiet = true;
            break;
        case 'S': {
            const long rate = read_integer(value);
            if (rate == 32) {
                options.output_rate = 32000;
            } else if (rate == 48) {
                options.output_rate = 48000;
            } else {
                std::printf("%s", msg_bad_rate);
                return false;
            }
            break;
        }
        default:
            std::printf(msg_illegal, argument);
            return false;
        }
    }
    return true;
}
