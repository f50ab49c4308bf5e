// ratemill's side of the non-sample chunks (chunk_carry.h): gathered from the
// source, named on standard error when they are left out, and with m written
// around the samples with their frame counts rescaled for the new rate.
#pragma once

#include <cstdio>

#include "chunk_carry.h"
#include "run_plan.h"
#include "run_status.h"
#include "wave_io.h"
#include "wave_writer.h"

/// After the front: the chunks after the data of a regular source of known
/// length, the source put back at its first sample. Prints a failure line
/// when it cannot be put back.
RunStatus gather_source_chunks(std::FILE* source, const WaveInput& input, ChunkCarry& carry);

/// The line on standard error naming the chunks the destination will not hold:
/// without m every gathered one (and that m keeps them), with m those beyond
/// the carry's room. Nothing when there are none.
void report_left_out_chunks(const char* source_name, const ChunkCarry& carry, bool carrying);

/// The destination's header for `format`: today's canonical one for a 16-bit
/// stereo source kept as it is, the format's own otherwise (make_wave_header);
/// with m the chunks rescaled for the plan's rates (a line on standard error
/// for an iXML chunk carried as it is) and those before the data
/// written after the "fmt " (and "fact") chunk. A file that the chunks take to
/// 2 GiB is refused.
RunStatus write_destination_header(const OutputFile& destination, const WaveInput& input, const SampleFormat& format,
                                   const ProgramPlan& plan, ChunkCarry* carry);

/// The destination's header as it lies in the file, for patching its sizes:
/// its size counts the carried chunks, and its data size field lies after
/// those before the data.
WaveHeader destination_header_form(const SampleFormat& format, const ProgramPlan& plan, const ChunkCarry* carry);
