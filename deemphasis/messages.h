// tiltback's console text, each defined once: the banner, usage and --help
// text, and every line the program prints of its own (the lines it shares
// with ratemill are in shared_messages.h). Each line is a printf format.
#pragma once

#include "run_messages.h"
#include "shared_messages.h"

// The fixed texts (ProgramText).
constexpr const char* tiltback_banner = "wave de-emphasis filter(tiltback) version %s\n";
constexpr const char* tiltback_program_version = "0.2a";
constexpr const char* tiltback_notice = "Free software of the tiltback project, with no warranty.\n";

constexpr const char* tiltback_usage_lines[] = {
    "\nusage : tiltback <name1> <name2> [<gain>] [--exact] [--jobs=N]\n",
    "\tname1 : source wave file name\n",
    "\tname2 : destination wave file name\n",
    "\tgain  : amplitude parameter(A[peak value] as auto gain)\n",
    "\t--exact : the analog 50/15 us curve itself, magnitude and phase, no delay (a longer filter)\n",
    "\t--jobs=N : threads for --exact (0: one per core; default 1)\n",
};

constexpr const char* tiltback_help_text =
    "usage: tiltback <source.wav> <destination.wav> [<gain>] [--exact] [--jobs=N]\n"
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

// The gain report, which leaves its line open.
constexpr const char* msg_auto_gain = "Auto(%5.0f), ";
constexpr const char* msg_fixed_gain = "gain:%3.3f, ";

// The format line's first label, the data size and the filters.
constexpr const char* msg_format_label = "type: %d, ";
constexpr const char* msg_data_size_unknown = "data size = not known until the source ends.\n";
constexpr const char* msg_rate_unsupported = "sample rate %d Hz is not supported by the de-emphasis filter.\n";
constexpr const char* msg_data_size = "data size = %d( %d sample, %d second.)\n";
constexpr const char* msg_coefficients = "DEF parameter : a0=%f, a1=%f, b1=%f\n";
constexpr const char* msg_exact_filter =
    "EXACT filter : 50/15 us analog curve to %.0f Hz, %d taps (%d ahead, %d behind)\n";
constexpr const char* msg_exact_rate_unsupported = "sample rate %d Hz is not supported by the exact filter.\n";

// The passes.
constexpr const char* msg_measured = "file[%s] max:(%5.1f,%5.1f)";
constexpr const char* msg_gain = "gain:%3.1f\n";
constexpr const char* msg_written = "file[%s] max:(%lld,%lld)";
// The peaks lines of other channel counts and formats: the opening, then one value per channel.
constexpr const char* msg_peaks_open = "file[%s] max:(";
constexpr const char* msg_dither = "dither: TPDF +-1 LSB of %d bits, seed %llu\n";
constexpr const char* msg_destination_format = "destination: type: %d, %d ch, %d bps%s\n";
constexpr const char* msg_cant_seek = "can't seek input file %s.\n";
