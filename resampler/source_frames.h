// The source's sample frames as both conversion loops read them, and what the
// source's end decides.
//
// A source of known length that ends early (a truncated file) reads as silence
// up to its planned length, with a warning. A stream (a pipe,
// a FIFO) or a source whose length was not known up front ends where its data
// ends: the run then produces ceil(S * L / M) frames of the S it really
// delivered, and nothing after them.
#pragma once

#include <cstdint>
#include <cstdio>

#include "program.h"
#include "wave_io.h"

struct ProgramPlan;

/// Source frames the conversion loops load at a time.
constexpr std::int32_t source_block_frames = 65536;

struct SourceFrames {
    std::FILE* stream;
    const char* name;       // as the user gave it, for the warning line
    std::int64_t frames;    // frames the plan reads at most
    bool end_decides;       // a short read ends the source; otherwise the rest is silence
    std::int64_t delivered; // whole frames read so far
    bool ended;             // a read came back short
    std::int32_t frame_bytes = static_cast<std::int32_t>(stereo_frame_bytes); // bytes of a source frame
};

/// The loops' view of a source after the front that `input` describes.
SourceFrames source_frames(std::FILE* stream, const char* name, const WaveInput& input, const ProgramPlan& plan);

/// A source of the plan's length, read as a file is: frames past an early end are silence.
SourceFrames planned_source_frames(std::FILE* stream, const ProgramPlan& plan);

/// Reads up to `count` frames (never past `frames`) into `into`; the number of
/// whole frames read. A short read marks the end.
std::int32_t read_source_frames(SourceFrames& source, StereoFrame* into, std::int32_t count);

/// read_source_frames for frames of source.frame_bytes bytes each.
std::int32_t read_source_bytes(SourceFrames& source, unsigned char* into, std::int32_t count);

/// The output frames the run produces: the plan's, or, once the source's end
/// has decided the length, ceil(delivered * L / M).
std::int64_t produced_frames(const SourceFrames& source, const ProgramPlan& plan);

/// True when the source's end changed the lengths that the plan printed (or
/// the plan could not print them): the run reports the real ones at its end.
bool lengths_decided_at_end(const SourceFrames& source, const ProgramPlan& plan);

/// After the last output frame: a source of unknown length that still holds
/// data has reached the 2^63-byte limit (`refused`, its line printed); a source
/// that ended early gets its warning on standard error.
RunStatus settle_source_end(SourceFrames& source, const ProgramPlan& plan);
