/*
 * Computes a windowed-sinc half filter tap by tap and keeps the last one for reuse. A changed plan
 * leads design_filter through design_coefficients to design_table_window, which weights each tap
 * after the centre by bessel_i0. The returned table lives in the caller's FilterDesign, so a later
 * call with different parameters overwrites it.
 */
#include <cmath>

#include "filter_design.h"

double bessel_i0(double x) {
    // Each unsquared term ((x/2)^k / k!) is made from the one before; the term
    // that falls to 1e-10 or below is not added.
    constexpr double smallest_term = 1e-10;
    double sum = 1.0;
    double k = 1.0;
    double t = (x / 2.0) / k;
    while (t > smallest_term) {
        sum = t * t + sum;
        k = k + 1.0;
        t = ((x / 2.0) * t) / k;
    }
    return sum;
}

// The table's fixed size requires N <= max_half_order.
void design_coefficients(const RunPlan& plan, CoefficientTable& table) {
    design_table_window(plan, table.h);
}

void design_table_window(const RunPlan& plan, double* h) {
    const double pi = std::acos(-1.0);
    const double beta = 10.0;
    const double fc = plan.cutoff_hz;
    const double fv = plan.virtual_rate;
    const std::int32_t N = plan.half_order;

    const double i0_beta = bessel_i0(beta);
    const double h0 = ((static_cast<double>(plan.up_factor) * fc) * 2.0) / fv;
    // The centre tap is the limit of sin(x) * h0 / x; the loop's formula would divide zero by zero
    // at n = 0.
    h[0] = h0;
    for (std::int32_t n = 1; n <= N; ++n) {
        const double r = static_cast<double>(n) / static_cast<double>(N);
        const double r2 = r * r;
        // At n = N, r is exactly 1, so the window ends at 1 / I0(10), not at zero.
        const double w = bessel_i0(std::sqrt(1.0 - r2) * beta) / i0_beta;
        const double x = ((pi * fc) * 2.0 / fv) * static_cast<double>(n);
        h[n] = ((std::sin(x) * h0) / x) * w;
    }
}

const CoefficientTable& design_filter(const RunPlan& plan, FilterDesign& design) {
    // Beta needs no comparison because this path fixes it at 10.
    const bool same = design.designed && design.up_factor == plan.up_factor && design.cutoff_hz == plan.cutoff_hz &&
                      design.virtual_rate == plan.virtual_rate && design.half_order == plan.half_order;
    if (!same) {
        design_coefficients(plan, design.table);
        design.designed = true;
        design.up_factor = plan.up_factor;
        design.cutoff_hz = plan.cutoff_hz;
        design.virtual_rate = plan.virtual_rate;
        design.half_order = plan.half_order;
    }
    return design.table;
}
