// ratemill's command line: the options record, their parsing, and the program's
// texts gathered as a ProgramText (the texts themselves are in messages.h).
#pragma once

#include <cstdint>

#include "program.h"
#include "ratemill/ratemill.h"

/// The default of the s option, Hz.
constexpr std::int32_t default_output_rate = 44100;

/// The converter's settings as the command line gives them; the converter's
/// own fields start from the library's defaults, which are the program's.
struct ConverterOptions {
    std::int32_t precision = ratemill_default_options().precision; // 0..4, selects the defaults of the plan
    double cutoff_hz = 0.0;                                        // 0 = take the cutoff from the table
    std::int32_t half_order = 0;                                   // N; 0 = take it from the table
    double gain = ratemill_default_options().gain;                 // amplitude factor of the output stage
    bool quiet = false;                                            // suppress the progress text
    std::int32_t output_rate = default_output_rate;                // Hz, 8000..384000
    std::int32_t threads = ratemill_default_options().threads;     // j: 0 = one per usable core; 1 runs without threads
    std::int32_t bits = 0;    // b: the destination's bits per sample, 16, 24, 32 or 64 (t3); 0 = the source's
    std::int32_t tag = 0;     // t: the destination's coding, 1 integer PCM or 3 IEEE float; 0 = the source's
    std::int32_t dither = -1; // d: 0 off, 1 on; -1 where the destination holds fewer bits than the source
    std::uint64_t seed = RATEMILL_DEFAULT_SEED; // r: the dither's seed
    std::int32_t frame_bytes = 4;               // the destination's bytes per frame, for its size bound
};

/// The banner, notice, usage lines and --help text (every option with its
/// range and default, the accepted input, examples and the exit statuses).
extern const ProgramText ratemill_text;

/// Parses option arguments in order into `options`; the first bad one prints
/// its error line and its reason, and gives false.
bool parse_converter_options(int count, const char* const* arguments, ConverterOptions& options);

/// Whether the (parsed) option arguments hold m: the source's other chunks
/// are carried over.
bool carries_chunks(int count, const char* const* arguments);

/// Whether the (parsed) option arguments hold w64: an RF64 destination
/// whatever its size.
bool asks_rf64(int count, const char* const* arguments);
