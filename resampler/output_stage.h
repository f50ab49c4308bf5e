// The output stage: the progress text and the closing lines of a run.
#pragma once

#include <cstdint>

#include "run_plan.h"
#include "wave_writer.h"

/// What the progress text and the closing lines are printed from.
struct OutputStage {
    OutputFile destination;               // standing just after the header
    double gain;                          // amplitude factor
    bool quiet;                           // no progress text; a completion line instead
    std::int64_t output_frames;           // frames the run produces, for the progress share
    double left_peak;                     // largest |left| after gain, before clipping
    double right_peak;                    // the same for the right channel
    std::int32_t output_rate = 0;         // Hz; progress in seconds when the length is not known
    bool length_known = true;             // false: progress in seconds processed instead of a share
    const SampleFormat* format = nullptr; // a destination other than 16-bit stereo: its format, for the peak line
    double peaks[max_channels] = {};      // its channels' largest |sample| after gain, 16-bit units
};

struct SourceFrames;

/// Prints "processing %3.0f %%.\r" unless quiet (seconds processed when the
/// length is not known).
void report_progress(const OutputStage& stage, std::int64_t frame_index);

/// Prints the closing lines: the completion line of a quiet run, the real
/// input and output lengths when the source's end decided them, then the peak
/// line: for a destination other than 16-bit stereo (`format` set) one value
/// per channel in its units (integers in LSBs of its word, floats in
/// full-scale units), " Overflow!" where an integer word clipped. The entry
/// then closes and commits the destination.
void print_closing_lines(const OutputStage& stage, const SourceFrames& source, const ProgramPlan& plan);
