// The filter design: the right half of the symmetric Kaiser-windowed sinc
// low-pass, in IEEE double in a fixed order of operations.
#pragma once

#include <cstdint>

#include "plan.h"

/// Right half h[0..N] of the symmetric low-pass filter; entries above N stay unused.
struct CoefficientTable {
    double h[max_half_order + 1];
};

/// Modified Bessel function I0 by its power series, terms down to 1e-10.
double bessel_i0(double x);

/// Fills h[0..N] with the Kaiser-windowed (beta 10) sinc of cutoff fc at the
/// virtual rate, scaled by L. Prints nothing.
void design_coefficients(const RunPlan& plan, CoefficientTable& table);

/// design_coefficients into h[0..N] for any N (beta 10, the series tap by tap).
void design_table_window(const RunPlan& plan, double* h);

/// Fills h[0..N] of `plan`'s filter, whatever its length and beta: beta 10
/// as design_coefficients, tap by tap; any other beta evaluates the same
/// window series by Horner's rule, many taps at once (filter_design_long.cpp).
/// `h` holds N + 1 doubles. Prints nothing.
void design_any_filter(const RunPlan& plan, double* h);

/// A designed filter and what it was designed for.
struct FilterDesign {
    bool designed = false;
    std::int32_t up_factor = 0;  // L
    double cutoff_hz = 0.0;      // fc
    double virtual_rate = 0.0;   // Fv
    std::int32_t half_order = 0; // N
    CoefficientTable table;
};

/// The table for `plan`'s filter: `design`'s when it was designed for the same
/// L, fc, Fv and N, else designed into it first (design_coefficients).
const CoefficientTable& design_filter(const RunPlan& plan, FilterDesign& design);
