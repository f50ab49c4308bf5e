// ratemill's side of the non-sample chunks (chunk_carry.h): gathered from the
// source, named on standard error when they are left out, and with m written
// around the samples with their frame counts rescaled for the new rate.
#pragma once

#include <cstdint>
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

/// What decides the destination's form besides the plan.
struct DestinationForm {
    bool rf64;           // w64: RF64 whatever the size
    bool stream_reserve; // a length not known: the destination may pass 4 GiB - 1 and gets ds64's room
};

/// The destination's header for `format`, into `header` (make_large_wave_header's
/// form: the canonical 44 bytes for 16-bit stereo); with m the chunks
/// rescaled for the plan's rates and iXML's word length made `format`'s where
/// it differs from `source_bits` (a line on standard error for an iXML chunk
/// carried as it is) and those before the data written after the "fmt " (and
/// "fact") chunk. Plain RIFF, with a "JUNK" chunk of ds64's size after the
/// RIFF header where the destination may pass 4 GiB - 1
/// (`form.stream_reserve`), RF64 where its known length passes 4 GiB - 1 or
/// `form.rf64` asks for it.
RunStatus write_destination_header(const OutputFile& destination, const SampleFormat& format, const ProgramPlan& plan,
                                   std::int32_t source_bits, ChunkCarry* carry, const DestinationForm& form,
                                   WaveHeader& header);

/// Rewrites the header of a repositionable destination with the sizes of
/// `frames` frames (and the carried chunks), RF64 where the file passed
/// 4 GiB - 1, and leaves the stream at its end. Failed after printing
/// "can't write output file %s.\n" and its reason.
RunStatus finish_destination_header(const OutputFile& destination, WaveHeader header, std::int64_t frames,
                                    const ChunkCarry* carry);
