/*
 * Turns the arguments after the two file names into a TiltbackOptions and gathers the fixed
 * console texts into one ProgramText. parse_tiltback_options walks the arguments in order and
 * hands each to read_argument, which tries --jobs first, then the flag table, and takes whatever
 * is left as the gain. A refusal travels back as a reason string, null meaning accepted, and the
 * parse loop is what prints it. is_tiltback_option runs the same read_argument on a scratch
 * object, so both judge a first argument alike. report_gain prints a setting without ending the
 * line.
 */
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gain.h"
#include "program.h"

namespace {

constexpr const char* banner = "wave de-emphasis filter(tiltback) version %s\n";
constexpr const char* version = "0.2a";
constexpr const char* notice = "Free software of the tiltback project, with no warranty.\n";

constexpr const char* usage_lines[] = {
    "\nusage : tiltback <name1> <name2> [<gain>] [--exact] [--jobs=N]\n",
    "\tname1 : source wave file name\n",
    "\tname2 : destination wave file name\n",
    "\tgain  : amplitude parameter(A[peak value] as auto gain)\n",
    "\t--exact : the analog 50/15 us curve itself, magnitude and phase, no delay (a longer filter)\n",
    "\t--jobs=N : threads for --exact (0: one per core; default 1)\n",
};

constexpr const char* help_text = "usage: tiltback <source.wav> <destination.wav> [<gain>] [--exact] [--jobs=N]\n"
                                  "\n"
                                  "Applies the 50/15 us de-emphasis curve to a 16-bit stereo PCM WAVE file of\n"
                                  "any sample rate above 6366 Hz, below 2 GiB; every byte but the sample values\n"
                                  "is copied unchanged. A pipe works as the source; under automatic gain it is\n"
                                  "read from a copy in $TMPDIR.\n"
                                  "\n"
                                  "The gain, at most one argument after the two file names:\n"
                                  "  <number>   fixed gain, any finite number (0.5, -1.5, 1e1)       default 1.0\n"
                                  "  A[<peak>]  automatic gain (a or A): a measuring pass, then the loudest\n"
                                  "             filtered sample is scaled to <peak>, a whole number; A alone\n"
                                  "             or A0: 30000. From a pipe, a copy in $TMPDIR.\n"
                                  "  --exact    the analog curve itself, magnitude and phase, with no delay,\n"
                                  "             up to 20 kHz (0.4375 x the rate where lower), at rates up\n"
                                  "             to 1536000 Hz: a longer filter, about five times the time\n"
                                  "  --jobs=N   the --exact filter on N threads, 0 .. 256 (0: one per core\n"
                                  "             this process may use), the same bytes for every N; default 1.\n"
                                  "             The default filter runs on one thread whatever N is.\n"
                                  "  --help, -h  this text        --version  the banner alone\n"
                                  "\n"
                                  "Examples:\n"
                                  "  tiltback cd.wav flat.wav              de-emphasis at gain 1.0\n"
                                  "  tiltback cd.wav flat.wav A            loudest sample at 30000\n"
                                  "  tiltback cd.wav flat.wav A --exact    the same, following the analog curve\n"
                                  "  tiltback cd.wav flat.wav A --exact --jobs=0   the same on every core\n"
                                  "\n"
                                  "Exit status: 0 done; 1 failed, the reason on standard error; 255 the usage text.\n";

// The width of 5 pads a short peak with blanks, while 30000 fills it exactly. There is no newline,
// so the next output continues the line.
constexpr const char* msg_auto_gain = "Auto(%5.0f), ";
constexpr const char* msg_fixed_gain = "gain:%3.3f, ";

constexpr double default_target_peak = 30000.0;

constexpr const char* msg_illegal = "illegal parameter '%s'\n";

constexpr int decimal_base = 10;

// The --flags tiltback knows, each setting one field; the list ends with a null name.
struct TiltbackFlag {
    const char* name;
    // A pointer to a bool member, so the table can only switch options on; an option that carries
    // a value needs its own branch in read_argument.
    bool TiltbackOptions::*field;
};
constexpr TiltbackFlag known_flags[] = {
    {"--exact", &TiltbackOptions::exact},
    {nullptr, nullptr},
};

// The flag that takes a number, and its reason when the number is not one.
constexpr const char* jobs_flag = "--jobs";
// Must equal the length of jobs_flag: read_argument looks for '=' at this index and starts the
// number one past it.
constexpr std::size_t jobs_flag_length = 6;
constexpr const char* reason_jobs =
    "--jobs= takes a whole number of threads from 0 to 256 (0: one per core), as in --jobs=4";

// The N of --jobs=N: digits only, the whole text, 0 .. most_jobs.
bool read_jobs(const char* text, std::int32_t& jobs) {
    std::int32_t value = 0;
    const char* c = text;
    for (; *c >= '0' && *c <= '9'; ++c) {
        value = value * decimal_base + (*c - '0');
        // Tested after each digit, so value cannot pass 2569 and overflow however long the text
        // is: 999 is refused at its third digit, 256 passes.
        if (value > most_jobs) {
            return false;
        }
    }
    // Refuses empty text, a sign, and trailing characters as in 4x; jobs then keeps its earlier
    // value.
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
    // This matters where long has 64 bits: 3000000000 becomes 2147483647. A number beyond long
    // itself arrives already saturated by strtol and is clamped here too.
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
    // The three tests refuse, in turn, text with no number, trailing text as in 1.5x, and inf, nan
    // or an overflowing 1e999. factor has been written even when the result is false.
    return end != text && *end == '\0' && std::isfinite(factor);
}

// A gain argument into `gain`; the reason when it is not one, else null.
const char* read_gain(const char* text, GainSetting& gain) {
    if (option_letter(text[0]) == 'A') {
        if (!read_target_peak(text + 1, gain.target_peak)) {
            return "the target peak after A is not a whole number";
        }
        // A alone leaves empty text, which reads as 0, so A and A0 both end up at 30000. The exact
        // comparison works because the value came from a whole number.
        if (gain.target_peak == 0.0) {
            gain.target_peak = default_target_peak;
        }
        // Set only once the peak is accepted; the number path below leaves mode at the default it
        // came with, fixed.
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
    // A match on the first six characters proves that index 6 is readable, at worst as the
    // terminator. Text such as --jobsx fails the second test and ends as an unknown option.
    if (std::strncmp(text, jobs_flag, jobs_flag_length) == 0 &&
        (text[jobs_flag_length] == '=' || text[jobs_flag_length] == '\0')) {
        // A bare --jobs is caught here, so it gets the reason about its number instead of the
        // unknown-option one.
        if (text[jobs_flag_length] != '=' || !read_jobs(text + jobs_flag_length + 1, options.jobs)) {
            return reason_jobs;
        }
        return nullptr;
    }
    // Two dashes are required so that a negative gain such as -1.5 passes on to read_gain.
    if (text[0] == '-' && text[1] == '-') {
        const TiltbackFlag* flag = known_flags;
        // The null test must come first, as strcmp cannot take the null name that ends the table.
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
    // Parsing writes into this throwaway object, so asking the question changes no real options. A
    // plain gain such as 0.5 counts as an option too.
    TiltbackOptions scratch{};
    bool gain_given = false;
    return read_argument(argument, scratch, gain_given) == nullptr;
}

} // namespace

// Designated initializers must follow the order in which ProgramText declares its members.
const ProgramText tiltback_text{.name = "tiltback",
                                .banner = banner,
                                .version = version,
                                .notice = notice,
                                .usage_lines = usage_lines,
                                .usage_line_count = sizeof usage_lines / sizeof usage_lines[0],
                                .help_text = help_text,
                                .is_option = is_tiltback_option};

bool parse_tiltback_options(int argument_count, const char* const* arguments, TiltbackOptions& options) {
    options = TiltbackOptions{};
    bool gain_given = false;
    // Index 0 is the program and 1 and 2 are the file names; with fewer than four entries the
    // defaults stand.
    for (int i = 3; i < argument_count; ++i) {
        const char* text = arguments[i];
        const char* reason = read_argument(text, options, gain_given);
        if (reason != nullptr) {
            // The illegal-parameter line, then its reason.
            std::printf(msg_illegal, text);
            // An empty argument is shown as a pair of quotes, so the reason line still names
            // something.
            report_reason(text[0] != '\0' ? text : "''", "%s", reason);
            return false;
        }
    }
    return true;
}

void report_gain(const GainSetting& gain) {
    // Automatic gain reports its target peak, because the factor is known only after the measuring
    // pass.
    if (gain.mode == GainMode::automatic) {
        std::printf(msg_auto_gain, gain.target_peak);
    } else {
        std::printf(msg_fixed_gain, gain.factor);
    }
}
