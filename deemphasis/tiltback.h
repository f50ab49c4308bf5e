// tiltback: applies the 50 us / 15 us de-emphasis curve to 16-bit stereo WAVE
// files, with a fixed gain or an automatic gain that puts the loudest filtered
// sample on a target peak.
//
// Conventions: a frame is one 4-byte StereoFrame (left, then right, signed
// 16-bit little-endian); sizes and positions are signed 32-bit as the file
// stores them. The destination is a copy of the source in which only the
// sample values differ: the WAVE reader (copy-through mode) copies the front,
// the writing pass writes one filtered frame per source frame, and the trailing
// copy carries over what follows the samples. Every stage that can fail
// prints its one line and hands back a status; the entry turns it into the
// exit status.
//
// The stages, each with its own header: the command line and gain (options.h),
// the filter (the engine's interface, tiltback/tiltback.h, with its console
// lines in design_report.h) and the passes (passes.h). run.cpp runs them in
// order.
#pragma once

/// The whole program; returns the exit status. Closes every stream it opened.
int run_tiltback(int argc, const char* const* argv);
