// ratemill: converts the sampling rate of WAVE files.
//
// The run is a fixed sequence (run.cpp): options, the WAVE reader (skip
// mode), the run plan, the canonical header, the converter (the library of
// ratemill/ratemill.h) fed from the source and written to the destination.
// Every stage that can fail prints its one line and hands back a status; the
// entry turns it into the exit status.
#pragma once

#include "program.h"

struct ConverterOptions;
struct OutputFile;
struct ProgramPlan;
struct SourceFrames;

/// What converts the source's frames into the destination, standing just
/// after its header, and prints the progress and closing lines: the converter
/// library's run (engine_conversion.h) unless a reference loop is given.
using FrameConversion = RunStatus (*)(SourceFrames& frames, const OutputFile& destination,
                                      const ConverterOptions& options, const ProgramPlan& plan);

/// The whole program; returns the exit status. Every failure leaves an
/// existing destination as it was. `conversion` null: the converter library.
int run_ratemill(int argc, const char* const* argv, FrameConversion conversion = nullptr);
