// ratemill: converts 16-bit stereo WAVE files between 32000, 44100 and 48000 Hz.
//
// The run is a fixed sequence (run.cpp): options, the WAVE reader (skip
// mode), the run plan, the canonical header, the filter design, the
// conversion loop feeding the output stage. Every stage that can fail prints
// its one line and hands back a status; the entry turns it into the exit status.
#pragma once

#include "filter_design.h"
#include "program.h"

/// Which loop converts: the plain reference, or the fast loop on the widest
/// vector unit of this CPU (what the program uses).
enum class ConversionLoop { plain, fast };

/// The whole program; returns the exit status. Every failure leaves an
/// existing destination as it was. The filter is designed into `design`
/// (the run's own when null), unless it already holds this run's filter: a
/// caller that runs many times may keep designs (design_filter).
int run_ratemill(int argc, const char* const* argv, ConversionLoop loop = ConversionLoop::fast,
                 FilterDesign* design = nullptr);
