// The plain conversion loop: the polyphase sum of each output frame, tap by
// tap, the reference that every fast path must match byte for byte.
#pragma once

#include <cstdint>

#include "filter_design.h"
#include "output_stage.h"
#include "plan.h"
#include "source_frames.h"

/// Two halves of one block each; source frame k lives in slot k & 0x1FFFF.
struct InputBuffer {
    StereoFrame slots[2 * source_block_frames];
};

/// Converts the whole source, frame by frame, with the filter's right half
/// h[0..N], into the output stage and ends the run with print_closing_lines. `failed` after a failed write (its line
/// printed). The files stay open: the entry closes them.
RunStatus run_conversion(SourceFrames& source, const OutputFile& destination, double gain, bool quiet,
                         const RunPlan& plan, const double* h, InputBuffer& buffer);
