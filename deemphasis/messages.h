// tiltback's console text, each defined once: the banner, usage and --help
// text, and every line the program prints of its own (the lines it shares
// with ratemill are in shared_messages.h). Each line is a printf format.
#pragma once

#include "run_messages.h"
#include "shared_messages.h"

// The fixed texts (ProgramText).
constexpr const char* tiltback_banner = "wave de-emphasis filter(tiltback) version %s\n";
// Fills the %s of tiltback_banner, so the number is changed here alone.
constexpr const char* tiltback_program_version = "0.2a";
constexpr const char* tiltback_notice = "Free software of the tiltback project, with no warranty.\n";

// options.cpp takes the line count from the size of this array, so a line can be added or removed
// without touching a count.
constexpr const char* tiltback_usage_lines[] = {
    "\nusage : tiltback <name1> <name2> [<gain>] [--exact] [--jobs=N]\n",
    "\tname1 : source wave file name\n",
    "\tname2 : destination wave file name\n",
    "\tgain  : amplitude parameter(A[peak value] as auto gain)\n",
    "\t--exact : the analog 50/15 us curve itself, magnitude and phase, no delay (a longer filter)\n",
    "\t--jobs=N : threads for --exact (0: one per core; default 1)\n",
};

// Several figures here restate limits the parser holds: 256 is most_jobs, 30000 is
// default_target_peak, and the largest seed is the 2^64 - 1 that read_unsigned stops at. Changing
// one of them in the code means changing this text as well.
constexpr const char* tiltback_help_text =
    "usage: tiltback <source.wav> <destination.wav> [<gain>] [--exact] [--jobs=N]\n"
    "                [--bits=N] [--float] [--dither=0|1] [--seed=N] [--rf64]\n"
    "\n"
    "Applies the 50/15 us de-emphasis curve to a PCM WAVE file of any sample rate\n"
    "above 6366 Hz and any size (plain RIFF to 4 GiB, RF64 and BW64 beyond):\n"
    "integer samples of 8, 16, 24 or 32 bits (tag 1, or extensible with fewer valid\n"
    "bits, e.g. 20 in 24), IEEE float of 32 or 64 bits (tag 3 or extensible),\n"
    "1 to 8 channels, each filtered on its own. The destination has the source's\n"
    "format and channels unless --bits or --float asks for another; every byte but\n"
    "the sample values is copied unchanged (with another format, the fmt chunk, a\n"
    "fact chunk and the sizes are rewritten and every other chunk kept in its\n"
    "place). A pipe works as the source; under automatic gain it is read from a\n"
    "copy in $TMPDIR.\n"
    "\n"
    "The gain, at most one argument after the two file names:\n"
    "  <number>   fixed gain, any finite number (0.5, -1.5, 1e1)       default 1.0\n"
    "  A[<peak>]  automatic gain (a or A): a measuring pass, then the loudest\n"
    "             filtered sample is scaled to <peak>, a whole number in 16-bit\n"
    "             units whatever the format (30000: 30000/32768 of full scale);\n"
    "             A alone or A0: 30000. From a pipe, a copy in $TMPDIR.\n"
    "  --exact    the analog curve itself, magnitude and phase, with no delay,\n"
    "             up to 20 kHz (0.4375 x the rate where lower), at rates up\n"
    "             to 1536000 Hz: a longer filter, about five times the time\n"
    "  --jobs=N   the --exact filter on N threads, 0 .. 256 (0: one per core\n"
    "             this process may use), the same bytes for every N; default 1.\n"
    "             The default filter runs on one thread whatever N is.\n"
    "  --bits=N   integer destination of N bits: 16, 24 or 32\n"
    "  --float    IEEE float destination of 32 bits, or 64 with --bits=64;\n"
    "             values beyond full scale are kept, never clipped\n"
    "  --dither=0|1  TPDF dither of +-1 LSB before an integer destination's\n"
    "             rounding: 0 off, 1 on. Default: on where the destination holds\n"
    "             fewer bits than the source (24 to 16, float to 24 or 16), off\n"
    "             otherwise (16 to 16 rounds as it always has). Each value\n"
    "             depends on the seed, the frame and the channel alone: the same\n"
    "             bytes for every --jobs and every machine.\n"
    "  --seed=N   the dither's seed, 0 .. 18446744073709551615\n"
    "  --rf64     an RF64 destination whatever its size; without it plain RIFF,\n"
    "             RF64 only past 4 GiB\n"
    "  --help, -h  this text        --version  the banner alone\n"
    "\n"
    "Examples:\n"
    "  tiltback cd.wav flat.wav              de-emphasis at gain 1.0\n"
    "  tiltback cd.wav flat.wav A            loudest sample at 30000\n"
    "  tiltback cd.wav flat.wav A --exact    the same, following the analog curve\n"
    "  tiltback cd.wav flat.wav A --exact --jobs=0   the same on every core\n"
    "  tiltback master.wav cd.wav --bits=16  a 24-bit master to 16 bits, dithered\n"
    "  tiltback master.wav mix.wav --float   a float destination, nothing clipped\n"
    "\n"
    "Exit status: 0 done; 1 failed, the reason on standard error; 255 the usage text.\n";

// The gain report, which leaves its line open.
constexpr const char* msg_auto_gain = "Auto(%5.0f), ";
// Three decimals, so the default gain reads as gain:1.000 and a factor below 0.0005 shows as zero.
// The line stays open for the next output.
constexpr const char* msg_fixed_gain = "gain:%3.3f, ";

// The format line's first label, the data size and the filters.
constexpr const char* msg_format_label = "type: %d, ";
// Takes no arguments. For such a source the writing pass reports the size once it has counted the
// frames it wrote.
constexpr const char* msg_data_size_unknown = "data size = not known until the source ends.\n";
constexpr const char* msg_rate_unsupported = "sample rate %d Hz is not supported by the de-emphasis filter.\n";
// All three arguments must be 64-bit integers, since PRId64 picks the matching conversion for the
// platform; a plain int would be misread.
constexpr const char* msg_data_size = "data size = %" PRId64 "( %" PRId64 " sample, %" PRId64 " second.)\n";
// %f prints six decimals, so the coefficients shown are rounded and cannot stand in for the exact
// doubles.
constexpr const char* msg_coefficients = "DEF parameter : a0=%f, a1=%f, b1=%f\n";
constexpr const char* msg_exact_filter =
    "EXACT filter : 50/15 us analog curve to %.0f Hz, %d taps (%d ahead, %d behind)\n";
// Separate from msg_rate_unsupported because the exact filter has its own upper limit, 1536000 Hz
// by the help text.
constexpr const char* msg_exact_rate_unsupported = "sample rate %d Hz is not supported by the exact filter.\n";

// The passes.
constexpr const char* msg_measured = "file[%s] max:(%5.1f,%5.1f)";
// Ends the line that msg_measured or the peaks list opened. With a loudest sample of 12000.0 and a
// target of 30000 the factor is 2.5 and prints as gain:2.5. One decimal is for display only: a
// factor of 0.96 shows as 1.0, while the filter works with the full value.
constexpr const char* msg_gain = "gain:%3.1f\n";
// Has no newline because the callers may still append msg_overflow before ending the line. %lld
// needs long long, hence the casts where it is printed.
constexpr const char* msg_written = "file[%s] max:(%lld,%lld)";
// The peaks lines of other channel counts and formats: the opening, then one value per channel.
constexpr const char* msg_peaks_open = "file[%s] max:(";
// The seed must be passed as unsigned long long to suit %llu, which covers the whole 64-bit range
// that --seed= accepts.
constexpr const char* msg_dither = "dither: TPDF +-1 LSB of %d bits, seed %llu\n";
// The closing %s follows bps directly, so a non-empty suffix has to bring its own leading blank or
// comma.
constexpr const char* msg_destination_format = "destination: type: %d, %d ch, %d bps%s\n";
// seek_to_samples uses it when the source cannot be rewound between the measuring and the writing
// pass; the run then fails before any samples are written.
constexpr const char* msg_cant_seek = "can't seek input file %s.\n";
