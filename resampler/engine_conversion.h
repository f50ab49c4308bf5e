// The run's conversion on the converter library (ratemill.h): the source's
// frames pushed through ratemill_process, what it hands back written to the
// destination, its progress calls printed as the frames they name are
// written, and the closing lines from its peaks.
#pragma once

#include <cstdint>

#include "output_stage.h"
#include "ratemill/ratemill.h"
#include "run_formats.h"
#include "run_plan.h"
#include "source_frames.h"

/// Makes the run's converter: the plan's rates and filter, `gain`, `threads`
/// worker threads (0: one per usable core), the formats and dither of
/// `formats`; prints the dither's line when it dithers. Null after printing
/// why it could not be made.
ratemill_converter* make_run_converter(const ProgramPlan& plan, double gain, std::int32_t threads,
                                       const RunFormats& formats, const OutputFile& destination);

/// The first output frame of the plan that reads source frame `start`
/// (0 up to the first that does): where the plain loop reads the block that
/// starts there, without forming start * L: exact for every count whose
/// (start / M) * L fits in 64 bits.
std::int64_t block_read_frame(const ProgramPlan& plan, std::int64_t start);

/// Converts the whole source on `converter` (made for the plan and `formats`,
/// by default 16-bit stereo kept as it is; fresh or reset) into the
/// destination, standing just after its header, and ends the run with
/// print_closing_lines. Blocks of the source are read only while an output
/// frame of the plan reads them, as the plain loop reads them; a source of
/// known length reads as silence past an early end. `failed` after a failed
/// write (its line printed). The files stay open: the entry closes them.
/// With `write_beside` (a converter with threads) a thread of its own writes
/// the destination while the source is read: the same texts and bytes.
RunStatus run_engine_conversion(ratemill_converter* converter, SourceFrames& source, const OutputFile& destination,
                                bool quiet, const ProgramPlan& plan,
                                const RunFormats& formats = run_formats(stereo16_format, ConverterOptions{}),
                                bool write_beside = false);
