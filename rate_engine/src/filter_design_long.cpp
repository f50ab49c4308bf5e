// The filter of any pair and precision: the Kaiser-windowed sinc of the
// table's precisions as the table's pairs design it, and other windows by the
// same series summed by Horner's rule over blocks of taps.
#include <cmath>

#include "filter_design.h"

namespace {

// Taps whose window series are summed side by side: one loop over the block
// per term, which the compiler may run on vectors (each tap's operations stay
// the same, in the same order).
constexpr std::int32_t block_taps = 64;
// The series stops at the first term below this share of I0(beta) at the
// largest argument: every later term and the sum of all of them are smaller
// than one unit in the last place of the window's largest value.
constexpr double series_end = 1e-18;
constexpr std::int32_t most_terms = 120;

// coefficient[k] = 1 / (k!)^2, so I0(x) = sum over k of coefficient[k] * y^k with y = x^2 / 4.
struct WindowSeries {
    double coefficient[most_terms + 1];
    std::int32_t terms; // coefficient[0..terms] are used
};

WindowSeries window_series(double beta) {
    WindowSeries series{};
    const double y_largest = beta * beta / 4.0;
    series.coefficient[0] = 1.0;
    double term = 1.0;
    double sum = 1.0;
    std::int32_t k = 0;
    while (k < most_terms && term >= series_end * sum) {
        ++k;
        const double kk = static_cast<double>(k) * static_cast<double>(k);
        series.coefficient[k] = series.coefficient[k - 1] / kk;
        term = (term * y_largest) / kk;
        sum = sum + term;
    }
    series.terms = k;
    return series;
}

// I0 of the window at y = (beta/2)^2 (1 - r^2) for each tap of a block, by Horner's rule.
void window_block(const WindowSeries& series, const double* y, double* i0, std::int32_t count) {
    for (std::int32_t j = 0; j < count; ++j) {
        i0[j] = series.coefficient[series.terms];
    }
    for (std::int32_t k = series.terms - 1; k >= 0; --k) {
        const double c = series.coefficient[k];
        for (std::int32_t j = 0; j < count; ++j) {
            i0[j] = i0[j] * y[j] + c;
        }
    }
}

// h[n] = h0 * sin(x) / x * I0(beta sqrt(1 - (n/N)^2)) / I0(beta), x = 2 pi fc n / Fv.
void design_series_window(const RunPlan& plan, double* h) {
    const double pi = std::acos(-1.0);
    const double beta = plan.kaiser_beta;
    const double fc = plan.cutoff_hz;
    const double fv = plan.virtual_rate;
    const std::int32_t N = plan.half_order;
    const WindowSeries series = window_series(beta);
    const double quarter_beta2 = beta * beta / 4.0;
    const double one = 1.0;
    double i0_beta = 0.0;
    window_block(series, &quarter_beta2, &i0_beta, 1);
    const double h0 = ((static_cast<double>(plan.up_factor) * fc) * 2.0) / fv;
    h[0] = h0;
    const double step = (pi * fc) * 2.0 / fv;
    double y[block_taps];
    double i0[block_taps];
    for (std::int32_t first = 1; first <= N; first += block_taps) {
        const std::int32_t count = N - first + 1 < block_taps ? N - first + 1 : block_taps;
        for (std::int32_t j = 0; j < count; ++j) {
            const double r = static_cast<double>(first + j) / static_cast<double>(N);
            y[j] = quarter_beta2 * (one - r * r);
        }
        window_block(series, y, i0, count);
        for (std::int32_t j = 0; j < count; ++j) {
            const double x = step * static_cast<double>(first + j);
            h[first + j] = ((std::sin(x) * h0) / x) * (i0[j] / i0_beta);
        }
    }
}

} // namespace

void design_any_filter(const RunPlan& plan, double* h) {
    if (plan.kaiser_beta == table_beta) {
        design_table_window(plan, h);
    } else {
        design_series_window(plan, h);
    }
}
