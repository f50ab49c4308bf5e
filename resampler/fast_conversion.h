// The fast conversion loop: the plain loop's sums many frames at a time on
// the widest vector unit of this CPU, with identical bytes and console text.
#pragma once

#include <cstdint>

#include "fast_buffers.h"
#include "filter_design.h"
#include "output_stage.h"
#include "plan.h"
#include "source_frames.h"

/// The same conversion as run_conversion, with identical output bytes and
/// console text, computed many frames at a time on `kernels`, one of
/// supported_conversion_paths. The files stay open: the entry closes them.
RunStatus run_fast_conversion(const FastKernels& kernels, SourceFrames& source, const OutputFile& destination,
                              double gain, bool quiet, const RunPlan& plan, const CoefficientTable& table,
                              FastConversionBuffers& buffers);
