/*
 * Computes frequency responses from filter coefficients, without converting any audio. For the
 * converter a plan is turned into a coefficient table, a zero-padded FFT of it yields ripple,
 * attenuation and plot curves, and a direct cosine sum then refines the -3 dB point. The
 * de-emphasis functions evaluate the analog curve, the recursive filter and the FIR at one
 * frequency each, as gains or as complex values whose quotient shows magnitude and phase error
 * together.
 */
#include "response.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "fft.h"
#include "pair_plan.h"

namespace {

const double pi = std::acos(-1.0);

// One table for the whole file, overwritten by each measure_converter call, so two calls must not
// run at the same time.
CoefficientTable table;

double to_db(double gain) {
    return 20.0 * std::log10(std::max(gain, 1e-30));
}

} // namespace

RunPlan default_plan(std::int32_t input_rate, std::int32_t output_rate, std::int32_t precision) {
    RunPlan plan{};
    plan_for_pair(input_rate, output_rate, precision, 0.0, 0, 0, plan);
    return plan;
}

// The table has to be designed for the same plan. Dividing by up_factor makes the passband gain 1,
// since the weights carry a gain of L.
double converter_gain(const RunPlan& plan, const CoefficientTable& coefficients, double frequency_hz) {
    // Zero-phase amplitude of the symmetric filter: h0 + 2 sum h[n] cos(w n).
    const double w = 2.0 * pi * frequency_hz / plan.virtual_rate;
    double sum = coefficients.h[0];
    for (std::int32_t n = 1; n <= plan.half_order; ++n) {
        sum += 2.0 * coefficients.h[n] * std::cos(w * n);
    }
    return std::fabs(sum) / plan.up_factor;
}

ConverterResponse measure_converter(const RunPlan& plan, double plot_limit_hz) {
    design_coefficients(plan, table);
    ConverterResponse r{};
    r.code = plan.code;
    r.input_rate = plan.input_rate;
    r.output_rate = plan.output_rate;
    r.precision = plan.precision;
    r.taps = 2 * plan.half_order + 1;
    r.cutoff_hz = plan.cutoff_hz;

    // Kaiser estimate of the transition width for beta 10 (about 99 dB):
    // width = (A - 8) / (2.285 * 2N) * Fv / (2 pi). The passband ends half of it below fc.
    const double attenuation_estimate = 10.0 / 0.1102 + 8.7;
    const double transition_hz =
        (attenuation_estimate - 8.0) / (2.285 * 2.0 * plan.half_order) * plan.virtual_rate / (2.0 * pi);
    r.passband_edge_hz = std::min(20000.0, plan.cutoff_hz - transition_hz / 2.0);
    r.stopband_edge_hz = std::min(plan.input_rate, plan.output_rate) / 2.0;

    // Whole response by a zero-padded FFT with bins of at most 8 Hz.
    std::size_t size = 1;
    // Doubling from 1 keeps the size a power of two. At a virtual rate of 7056000 Hz it stops at
    // 1048576, with bins of 6.7 Hz.
    while (size < 2 * static_cast<std::size_t>(r.taps) || plan.virtual_rate / static_cast<double>(size) > 8.0) {
        size <<= 1;
    }
    std::vector<std::complex<double>> spectrum(size);
    for (std::int32_t n = -plan.half_order; n <= plan.half_order; ++n) {
        // The shift by half_order makes the indices start at 0. It is a pure delay, which changes
        // only the phase, and the code below reads only magnitudes.
        spectrum[static_cast<std::size_t>(n + plan.half_order)] = table.h[std::abs(n)];
    }
    fft_in_place(spectrum);
    const double bin_hz = plan.virtual_rate / static_cast<double>(size);
    const std::size_t bins = size / 2;
    const std::size_t plot_points = 4000;
    const double plot_step = plot_limit_hz / plot_points;
    r.curve_hz.assign(plot_points, 0.0);
    r.curve_db.assign(plot_points, -300.0);
    for (std::size_t b = 0; b <= bins; ++b) {
        const double f = static_cast<double>(b) * bin_hz;
        const double db = to_db(std::abs(spectrum[b]) / plan.up_factor);
        if (f <= r.passband_edge_hz) {
            r.ripple_db = std::max(r.ripple_db, std::fabs(db));
        }
        if (f <= plan.cutoff_hz) {
            r.passband_hz.push_back(f);
            r.passband_db.push_back(db);
        }
        // Several bins can share a plot point; keeping the largest preserves the peaks of narrow
        // stopband lobes that plain thinning could miss.
        const auto point = static_cast<std::size_t>(f / plot_step);
        if (point < plot_points) {
            r.curve_hz[point] = (static_cast<double>(point) + 0.5) * plot_step;
            r.curve_db[point] = std::max(r.curve_db[point], db);
        }
    }
    // Smallest attenuation in the stopband: the largest gain there.
    double worst_db = -300.0;
    // Rounding up starts at the first bin not below the edge, so no transition bin under it counts
    // as stopband.
    for (std::size_t b = static_cast<std::size_t>(std::ceil(r.stopband_edge_hz / bin_hz)); b <= bins; ++b) {
        worst_db = std::max(worst_db, to_db(std::abs(spectrum[b]) / plan.up_factor));
    }
    r.attenuation_db = -worst_db;

    // -3 dB point by bisection on the exact amplitude, between the passband edge and the stopband.
    double low = r.passband_edge_hz;
    double high = plan.cutoff_hz + transition_hz;
    // Relies on the gain being above -3 dB at low and below it at high; each pass keeps the half
    // that still brackets the crossing. Sixty halvings shrink the interval to the limit of a
    // double.
    for (int i = 0; i < 60; ++i) {
        const double mid = 0.5 * (low + high);
        if (to_db(converter_gain(plan, table, mid)) > -3.0) {
            low = mid;
        } else {
            high = mid;
        }
    }
    r.minus3db_hz = 0.5 * (low + high);
    return r;
}

double analog_deemphasis_gain(double frequency_hz) {
    const double w = 2.0 * pi * frequency_hz;
    const double tau1 = 50e-6;
    const double tau2 = 15e-6;
    return std::sqrt((1.0 + w * w * tau2 * tau2) / (1.0 + w * w * tau1 * tau1));
}

double digital_deemphasis_gain(const DeemphasisCoefficients& c, std::int32_t sample_rate, double frequency_hz) {
    const std::complex<double> z_inverse = std::polar(1.0, -2.0 * pi * frequency_hz / sample_rate);
    // The feedback term is subtracted, so b1 is the factor by which the previous output is added
    // back.
    return std::abs((c.a0 + c.a1 * z_inverse) / (1.0 - c.b1 * z_inverse));
}

std::complex<double> analog_deemphasis_response(double frequency_hz) {
    const std::complex<double> s(0.0, 2.0 * pi * frequency_hz);
    return (1.0 + s * 15e-6) / (1.0 + s * 50e-6);
}

std::complex<double> digital_deemphasis_response(const DeemphasisCoefficients& c, std::int32_t sample_rate,
                                                 double frequency_hz) {
    const std::complex<double> z_inverse = std::polar(1.0, -2.0 * pi * frequency_hz / sample_rate);
    return (c.a0 + c.a1 * z_inverse) / (1.0 - c.b1 * z_inverse);
}

std::complex<double> exact_deemphasis_response(const ExactFilter& filter, double frequency_hz) {
    std::complex<double> sum = 0.0;
    for (std::int32_t i = 0; i < filter.taps; ++i) {
        // Weight i applies to the sample behind - i steps back, so weights past index behind look
        // ahead: with behind = 10, i = 12 gives a delay of -2. Counting from the current sample
        // leaves no bulk delay in the phase, which can then be compared with the analog curve
        // directly.
        const double delay = filter.behind - i;
        sum += filter.weights[i] * std::polar(1.0, -2.0 * pi * frequency_hz * delay / filter.sample_rate);
    }
    return sum;
}
