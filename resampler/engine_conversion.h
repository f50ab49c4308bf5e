// The run's conversion on the converter library (ratemill.h): the source's
// frames pushed through ratemill_process, what it hands back written to the
// destination, its progress calls printed as the frames they name are
// written, and the closing lines from its peaks.
#pragma once

#include <cstdint>

#include "output_stage.h"
#include "plan_report.h"
#include "ratemill/ratemill.h"
#include "source_frames.h"

/// Makes the run's converter: the plan's rates and filter, `gain`, and
/// `threads` worker threads (0: one per usable core). Null after printing why
/// it could not be made.
ratemill_converter* make_run_converter(const RunPlan& plan, double gain, std::int32_t threads,
                                       const OutputFile& destination);

/// Converts the whole source on `converter` (made for the plan, fresh or
/// reset) into the destination, standing just after its header, and ends the
/// run with print_closing_lines. Blocks of the source are read only while an
/// output frame of the plan reads them, as the plain loop reads them; a source
/// of known length reads as silence past an early end. `failed` after a
/// failed write (its line printed). With `writer_thread` the output is printed
/// and written on a thread of its own while the conversion goes on, with the
/// same bytes and lines. The files stay open: the entry closes them.
RunStatus run_engine_conversion(ratemill_converter* converter, SourceFrames& source, const OutputFile& destination,
                                bool quiet, const RunPlan& plan, bool writer_thread = false);
