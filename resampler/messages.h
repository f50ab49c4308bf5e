// ratemill's console text, each defined once: the banner, usage and --help
// text, and every line the program prints of its own (the lines it shares
// with tiltback are in shared_messages.h). Each line is a printf format.
#pragma once

#include "run_messages.h"
#include "shared_messages.h"

// The fixed texts (ProgramText).
constexpr const char* ratemill_banner = "Wave sampling frequency converter(ratemill) version %s\n";
// The banner's one %s takes a version string; this one stands beside it as a separate field of
// ratemill_text.
constexpr const char* ratemill_program_version = "0.4";
constexpr const char* ratemill_notice = "Free software of the ratemill project, with no warranty.\n";

// options.cpp counts the entries with sizeof, so a line can be added here without touching a
// count, but this must stay an array, not become a pointer. Each entry brings its own line end.
constexpr const char* ratemill_usage_lines[] = {
    "\nusage : ratemill <name1> <name2> [g<gain>] [p<0..3>]\n",
    "\tname1 : source wave file name\n",
    "\tname2 : destination wave file name\n",
    "\tggain  : amplitude parameter\n",
    "\tp<0..3>  : precision(0:low, 1:mid, 2:High, 3:UltraHigh)\n",
    "\ts<{32|48}> : output Fs(32:32kHz, 48:48kHz, none:44.1kHz)\n",
    "\tq     : quiet(suppress in-progress message)\n",
};

// One literal joined from adjacent pieces: each line needs its own \n, and a comma between two
// pieces would break the definition. Ranges and defaults are typed out here, while the parsers use
// constants and ConverterOptions takes precision, gain and threads from
// ratemill_default_options(), so a changed limit or default must be carried over by hand.
constexpr const char* ratemill_help_text =
    "usage: ratemill <source.wav> <destination.wav> [option ...]\n"
    "\n"
    "Converts a PCM WAVE file to another sampling rate: any pair of rates from 8000\n"
    "to 384000 Hz whose ratio in lowest terms, L/M, has L and M at most 8192 (8000,\n"
    "11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000,\n"
    "176400, 192000, 352800 and 384000 Hz, in any pair). The same rate in and out\n"
    "applies the gain alone, with no filter (g1 copies the samples). Sources of any\n"
    "size (plain RIFF to 4 GiB, RF64 and BW64 beyond):\n"
    "integer samples of 8, 16, 24 or 32 bits (tag 1, or extensible with fewer valid\n"
    "bits, e.g. 20 in 24), IEEE float of 32 or 64 bits (tag 3 or extensible),\n"
    "1 to 8 channels, each filtered on its own; a pipe works. The destination has\n"
    "the source's format and channels unless b or t asks for another.\n"
    "\n"
    "Options, each one argument: a letter (either case) directly followed by its value.\n"
    "  p<n>      precision 0..4 (0 low, 1 mid, 2 high, 3 ultra-high,   default 1\n"
    "            4 studio: for 24-bit and float destinations)\n"
    "  s<hz>     output rate 8000..384000 Hz (s96000); s32, s48:       default 44100 Hz\n"
    "            32000, 48000 Hz\n"
    "  g<gain>   amplitude factor, any finite number (g0.5, g-1, g1e1) default 0.99609375\n"
    "  f<hz>     filter cutoff 0..half the lower rate (0..22050 for    default 0\n"
    "            32000, 44100, 48000 Hz); 0 takes it from the precision\n"
    "  o<n>      filter half-order N 0..65535 (2N+1 taps); 0: table   default 0\n"
    "  q         quiet: one completion line instead of progress       default off\n"
    "  j<n>      worker threads 0..256 for one file; 0: one per core  default 1\n"
    "  b<bits>   integer destination of 16, 24 or 32 bits; with t3,    default: the\n"
    "            float of 32 or 64 bits (t3 b64)                       source's\n"
    "  t<tag>    destination coding: t1 integer PCM, t3 IEEE float of  default: the\n"
    "            32 bits; float values beyond full scale are kept      source's\n"
    "  d<0|1>    TPDF dither of +-1 LSB before an integer destination's rounding:\n"
    "            0 off, 1 on. Default: on where the destination holds fewer bits\n"
    "            than the source (24 to 16, float to 24 or 16), off otherwise\n"
    "            (16 to 16 rounds as it always has). Each value depends on the\n"
    "            seed, the frame and the channel alone: the same bytes for every j\n"
    "  r<seed>   the dither's seed, 0..18446744073709551615\n"
    "  m         carry the source's other chunks over (bext, iXML, LIST, cue,\n"
    "            smpl, ...), time reference, cue points and loops rescaled;\n"
    "            without m the destination holds fmt and data alone  default off\n"
    "  w64       an RF64 destination whatever its size; without it     default off\n"
    "            plain RIFF, RF64 only past 4 GiB\n"
    "  --help, -h  this text        --version  the banner alone\n"
    "\n"
    "Examples:\n"
    "  ratemill take.wav take44.wav            48000 Hz to 44100 Hz, precision 1\n"
    "  ratemill cd.wav dat.wav s48 p3 q        44100 Hz to 48000 Hz, longest filter, quiet\n"
    "  ratemill master.wav cd.wav s44100 p4    e.g. 96000 Hz to 44100 Hz, studio precision\n"
    "  ratemill master.wav cd.wav b16          a 24-bit master to 16 bits, dithered\n"
    "  ratemill mix.wav mix44.wav t3           a float destination, nothing clipped\n"
    "\n"
    "Exit status: 0 done; 1 failed, the reason on standard error; 255 the usage\n"
    "text, an unsupported pair of rates or a destination of 2^63 bytes or more.\n";

// The options.
constexpr const char* msg_bad_cutoff = "[f] parameter should be 0..192000!\n";
// Printed by plan_run and not by the parser, because the bound depends on the source's rate: 22050
// for a pair in the rate table, else half the lower rate, so 24000 when that rate is 48000 Hz.
constexpr const char* msg_cutoff_beyond_pair = "[f] parameter should be 0..%d!\n";
// Negative numbers and those above 256 end here; j0 passes, and text that is no whole number gets
// the illegal-parameter line instead.
constexpr const char* msg_bad_threads = "[j] parameter should be 0..256!\n";
// The bound is on the half-order N, so the largest value stands for 2 * 65535 + 1 = 131071 taps.
constexpr const char* msg_bad_order = "[o] parameter should be 0..65535!\n";
// The upper bound tested is RATEMILL_HIGHEST_PRECISION; the 4 in this text is a literal and has to
// follow it.
constexpr const char* msg_bad_precision = "[p] parameter should be 0..4!\n";
// Reached by a whole number that is neither a short form nor a rate in range. For s44 the reason
// printed after it suggests s44100, for s96 it suggests s96000.
constexpr const char* msg_bad_rate = "[s] parameter should be 32 or 48!\n";
// Two checks print this: read_bits for a number outside its list, and parse_converter_options for
// b64 without t3.
constexpr const char* msg_bad_bits = "[b] parameter should be 16, 24 or 32!\n";
// Checked once every argument is read, so t3 and b16 are refused in either order. Bits left at 0
// pass, which lets t3 stand alone.
constexpr const char* msg_bad_float_bits = "[b] parameter should be 32 or 64 with t3!\n";
// Other whole numbers such as t2 end here; t without a value gets the illegal-parameter line.
constexpr const char* msg_bad_tag = "[t] parameter should be 1 or 3!\n";
// The unset state, -1, cannot be asked for: d-1 is refused with this line.
constexpr const char* msg_bad_dither = "[d] parameter should be 0 or 1!\n";
// Only overflow leads here, such as r18446744073709551616. A sign or a blank fails the digit scan
// first and gets the illegal-parameter line.
constexpr const char* msg_bad_seed = "[r] parameter should be 0..18446744073709551615!\n";

// The run's settings and the format line's first label.
constexpr const char* msg_settings = "prec.:%d, gain:%3.1f\n";
// It has no line end, so whatever is printed next continues the same line.
constexpr const char* msg_format_label = "Wav format : type:%d, ";

// The plan.
constexpr const char* msg_unsupported = "input freq. %d Hz / output freq. %d Hz combination unsupported.\n";
// Only for pairs of the rate table, whose code is 0 or more; a negative code selects the ratio
// line.
constexpr const char* msg_code = "input freq. / output freq. combination code = %d.\n";
// Takes the plan's up factor, then its down factor.
constexpr const char* msg_ratio = "input freq. / output freq. ratio = %d/%d.\n";
// Stands alone, with no filter line after it; plan_run has already zeroed the cutoff and
// half-order, so f and o have no effect here.
constexpr const char* msg_same_rate = "input freq. = output freq. = %d Hz: no filter, gain only.\n";
// The first value is the tap count 2N+1, and the space flag puts a blank before it: N = 100 prints
// " 201".
constexpr const char* msg_filter = "FIR order:% d, cutoff freq.=%.0f Hz, virtual high sampling rate=%.0f Hz\n";
// Shared by plan_run and the closing lines; the count must be passed as a std::int64_t, the
// seconds as a double.
constexpr const char* msg_input = "input : %" PRId64 " sample, %4.6f second.\n";
// For the closing lines alone, with the frames really produced.
constexpr const char* msg_output = "output: %" PRId64 " sample, %4.6f second.\n";
// The same wording as msg_output, but the count must be a long long, which is why plan_run casts
// it.
constexpr const char* msg_planned_output = "output: %lld sample, %4.6f second.\n";
// Decided by comparing seconds, not frames, so a higher output rate does not bring it up by its
// larger frame count alone.
constexpr const char* msg_longer = "output length is longer\n";
// Replaces the planned input length; plan_run then returns without printing any figures.
constexpr const char* msg_input_unknown = "input : length not known until the source ends.\n";
constexpr const char* msg_output_unknown = "output: length follows from the input's.\n";

// The threads.
constexpr const char* msg_no_threads = "can't start %d threads.\n";
/// The converter refused settings the plan had accepted (the reason names what).
constexpr const char* msg_converter_refused = "can't set up the converter.\n";

// Progress (no line end: each replaces the last) and the closing lines.
constexpr const char* msg_progress_percent = "processing %3.0f %%.\r";
// Seconds of output: frame 96000 at 48000 Hz shows 2.
constexpr const char* msg_progress_seconds = "processing %.0f second.\r";
// Must be printed through "%s", as print_closing_lines does: used as a format itself, its bare
// percent sign would start a conversion.
constexpr const char* msg_quiet_done = "processing 100 %. done.\n";
// Gives no share, since the total was not known.
constexpr const char* msg_quiet_done_unknown = "processing done.\n";
// Left open so that the overflow text can follow on the same line; the caller ends it.
constexpr const char* msg_peaks = "file[%s] max:(%.0f,%.0f)";
// The peak line of every other destination: the opening, then one value per channel.
constexpr const char* msg_peaks_open = "file[%s] max:(";

// A destination of another format than the source's, and the dither.
constexpr const char* msg_destination_format = "destination: type: %d, %d ch, %d bps%s\n";
// The seed is kept as a std::uint64_t, so it needs a cast to unsigned long long to match %llu.
constexpr const char* msg_dither = "dither: TPDF +-1 LSB of %d bits, seed %llu\n";

// The chunks carried over.
constexpr const char* msg_source_unrewound = "can't read input file after its data chunk.\n";
