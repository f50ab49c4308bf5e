// The plain conversion loop: the polyphase sum of each output frame, tap by
// tap, the reference that every fast path must match byte for byte. The tests
// and bench/ratemill_plain run it in the program's place (run_ratemill's
// FrameConversion); the program itself never does.
#pragma once

#include <cstdint>

#include "filter_design.h"
#include "options.h"
#include "output_stage.h"
#include "plan.h"
#include "run_plan.h"
#include "source_frames.h"

/// Two halves of one block each; source frame k lives in slot k & 0x1FFFF.
struct InputBuffer {
    StereoFrame slots[2 * source_block_frames];
};

/// The program's plan of an engine plan, and the engine's of a program plan
/// (its window's beta with it): the same rates, filter and lengths.
ProgramPlan program_plan_of(const RunPlan& plan);
RunPlan engine_plan_of(const ProgramPlan& plan);

/// Renders one frame (render_frames) with the stage's gain and peaks, then
/// writes it. False after a failed write (its line printed).
bool emit_frame(OutputStage& stage, double left_sum, double right_sum);

/// Loads the next block: read_source_frames into the source_block_frames
/// frames at `block`, silence for every frame the read did not fill (a short
/// source, or no source left).
void load_block(SourceFrames& source, StereoFrame* block);

/// Converts the whole source, frame by frame, with the filter's right half
/// h[0..N], into the output stage and ends the run with print_closing_lines. `failed` after a failed write (its line
/// printed). The files stay open: the entry closes them.
RunStatus run_conversion(SourceFrames& source, const OutputFile& destination, double gain, bool quiet,
                         const ProgramPlan& plan, const double* h, InputBuffer& buffer);

/// run_conversion as run_ratemill's conversion: the plan's filter designed,
/// the options' gain and quiet.
RunStatus run_plain_conversion(SourceFrames& frames, const OutputFile& destination, const ConverterOptions& options,
                               const ProgramPlan& plan);
