// The multiply and add rate this core really sustains on each vector width:
// independent chains of one multiply and one separately rounded add, all in
// registers, so nothing but the two pipes limits them. The conversion
// benchmark sets its rows against it beside the nominal peak.
#pragma once

/// Multiply-adds per second (a multiply and an add of one double each) on the
/// named path's vectors ("avx512", "avx2" or "sse2"), the
/// best of a few short runs; 0 for the scalar path, or when this
/// CPU cannot run the path.
double measured_peak(const char* path_name);
