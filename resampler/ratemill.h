// ratemill: converts 16-bit stereo WAVE files between 32000, 44100 and 48000 Hz.
//
// The run is a fixed sequence (run.cpp): options, the WAVE reader (skip
// mode), the run plan, the canonical header, the converter (the library of
// ratemill/ratemill.h) fed from the source and written to the destination.
// Every stage that can fail prints its one line and hands back a status; the
// entry turns it into the exit status.
#pragma once

#include "program.h"

/// Which loop converts: the plain per-frame reference that the tests and the
/// benchmarks compare against, or the converter library (what the program uses).
enum class ConversionLoop { plain, fast };

/// The whole program; returns the exit status. Every failure leaves an
/// existing destination as it was.
int run_ratemill(int argc, const char* const* argv, ConversionLoop loop = ConversionLoop::fast);
