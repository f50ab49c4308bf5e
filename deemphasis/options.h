// tiltback's command line: the options after the two file names, the gain
// they set, its report, and the program's texts gathered as a ProgramText
// (the texts themselves are in messages.h). A gain is a fixed factor, or a
// target peak that the measuring pass turns into one.
#pragma once

#include <cstdint>

#include "program.h"

enum class GainMode {
    fixed,     // one pass: the writing pass
    automatic, // a measuring pass, then the writing pass
};

struct GainSetting {
    GainMode mode;
    double factor;      // what the writing pass multiplies by; under automatic gain set by the measuring pass
    double target_peak; // automatic: the peak the louder channel is scaled to; fixed: unused (0)
};

/// The banner, notice, usage lines and --help text (the gain forms with their
/// ranges, the accepted input, examples and the exit statuses), for
/// start_program.
extern const ProgramText tiltback_text;

/// Most threads --jobs=N accepts.
constexpr std::int32_t most_jobs = 256;

/// What the arguments after the two file names set.
struct TiltbackOptions {
    GainSetting gain{GainMode::fixed, 1.0, 0.0};
    bool exact = false; // --exact: the analog curve (exact_design.h) instead of the recurrence
    std::int32_t jobs =
        1; // --jobs=N: threads for the exact curve's passes, 0 one per core; the default filter ignores it
    std::int32_t bits = 0; // --bits=N: the destination's bits per sample (16, 24, 32; 64 with --float); 0 the source's
    bool float_output = false; // --float: IEEE float samples in the destination (32 bits, or --bits=64)
    bool rf64 = false;         // --rf64: an RF64 destination (ds64's 64-bit sizes) whatever its size
    std::int32_t dither = -1;  // --dither=0|1; -1: on where the destination holds fewer bits than the source
    std::uint64_t seed = 0x5EEDD17B5EEDD17BULL; // --seed=N: the dither's seed
};

/// Reads the arguments after the two file names (`arguments` is the whole
/// command line, so from arguments[3] on): at most one gain, a number or
/// A[<peak>], and the known --flags and --jobs=N, in any order. False
/// after printing "illegal parameter '%s'\n" and its reason for text that is
/// not entirely a number, a second gain, an unknown --flag, or --jobs= not
/// followed by a whole number 0 .. 256 (digits only), --bits= not 16, 24, 32
/// or 64 (64 with --float only, 16 and 24 without it), --dither= not 0 or 1,
/// --seed= not a whole number below 2^64.
bool parse_tiltback_options(int argument_count, const char* const* arguments, TiltbackOptions& options);

/// Prints the gain report, leaving its line open.
void report_gain(const GainSetting& gain);
