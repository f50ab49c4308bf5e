/*
 * Sends sines and noise through the library's one-shot conversion and reduces the outputs to three
 * worst-case figures. The run plan supplies the ratio and the filter's reach, from which one
 * window of output frames is derived, clear of both ends of the signal, and all three measurements
 * read only that window. Passband tones are judged by their fitted amplitude, stopband tones by
 * what is left without the wanted tone. The noise output is compared with sums computed here in
 * long double from separately designed weights, so those weights have to belong to the filter the
 * library applies.
 */
#include "pair_measure.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "filter_design.h"
#include "pair_plan.h"
#include "ratemill/ratemill.h"
#include "tone_fit.h"

namespace {

const double pi = std::acos(-1.0);

struct Pair {
    std::int32_t input_rate;
    std::int32_t output_rate;
};

// Takes and returns interleaved stereo, hence the divisions by 2 for frames. Gain 1.0 lets the
// callers compare output levels directly with the input's 0.5. A refused pair ends the program, so
// callers get no error to handle.
std::vector<double> convert(const Pair& pair, std::int32_t precision, const std::vector<double>& in) {
    ratemill_options options = ratemill_default_options();
    options.precision = precision;
    options.gain = 1.0;
    options.input_format = RATEMILL_DOUBLE;
    options.output_format = RATEMILL_DOUBLE;
    const auto frames = static_cast<std::int64_t>(in.size() / 2);
    std::vector<double> out(
        2 * static_cast<std::size_t>(ratemill_output_frames(pair.input_rate, pair.output_rate, frames)));
    std::int64_t made = 0;
    if (ratemill_oneshot(pair.input_rate, pair.output_rate, &options, in.data(), frames, out.data(),
                         static_cast<std::int64_t>(out.size() / 2), &made) != RATEMILL_OK) {
        std::fprintf(stderr, "pair_response: %d -> %d refused\n", pair.input_rate, pair.output_rate);
        std::exit(1);
    }
    return out;
}

// A tone of amplitude 0.5 at `hz` on both channels, `frames` long.
std::vector<double> tone(double hz, std::int32_t rate, std::int64_t frames) {
    std::vector<double> in(2 * static_cast<std::size_t>(frames));
    for (std::int64_t k = 0; k < frames; ++k) {
        const double s = 0.5 * std::sin(2.0 * pi * hz * static_cast<double>(k) / rate + 0.3);
        in[2 * static_cast<std::size_t>(k)] = s;
        in[2 * static_cast<std::size_t>(k) + 1] = s;
    }
    return in;
}

// The floor of 1e-30 turns a ratio of zero into -600 dB instead of minus infinity.
double db(double ratio) {
    return 20.0 * std::log10(std::max(ratio, 1e-30));
}

} // namespace

PairMeasure measure_pair(std::int32_t input_rate, std::int32_t output_rate, std::int32_t precision) {
    const Pair pair{input_rate, output_rate};
    RunPlan plan{};
    plan_for_pair(pair.input_rate, pair.output_rate, precision, 0.0, 0, 0, plan);
    const std::int32_t lower = std::min(pair.input_rate, pair.output_rate);
    const double nyquist = lower / 2.0;
    const std::int64_t L = plan.up_factor;
    const std::int64_t M = plan.down_factor;
    // half_order counts steps of the virtual rate, L of them to an input frame; this is the
    // filter's one-sided reach in input frames, rounded up. With L = 160 and half_order = 8000 it
    // is 51.
    const std::int64_t reach = plan.half_order / L + 1;
    // One second of output, and the filter's reach on both sides.
    const std::int64_t frames = pair.input_rate + 2 * reach + 2;
    // Output frame i lies at input position i * M / L, so input positions are scaled by L / M.
    // With L = 160, M = 147, reach 51 and 44204 input frames the window runs from 57 up to, not
    // including, 48056, about one second at 48000 Hz. Inside it no filter sum needs input from
    // before the start or past the end.
    const std::int64_t first = (reach + 1) * L / M + 1;
    const std::int64_t last = (frames - reach - 1) * L / M;
    PairMeasure m;
    for (const double share : {0.05, 0.3, 0.6, 0.8, 0.9, 0.91}) {
        const double hz = share * nyquist;
        const std::vector<double> out = convert(pair, precision, tone(hz, pair.input_rate, frames));
        const ToneFit f = fit_tone(out.data(), 2, hz, pair.output_rate, first, last);
        m.passband_db = std::max(m.passband_db, std::fabs(db(f.amplitude / 0.5)));
    }
    const bool down = pair.output_rate < pair.input_rate;
    // The 0.0 is a marker, not a frequency: it selects the extra tone near the source's Nyquist
    // frequency.
    for (const double beyond : {1.0005, 1.01, 1.1, 1.5, 1.9, 0.0}) {
        double image = beyond * nyquist;
        if (beyond == 0.0) {
            image = 0.97 * pair.input_rate / 2.0; // near the source's Nyquist frequency, downsampling only
            if (!down || image < 2.0 * nyquist) {
                continue;
            }
        }
        if (down) {
            // The source can't hold a tone at or above its own Nyquist frequency: for 48000 to
            // 44100 the factor 1.1 gives 24255 Hz and is skipped, while 1.01 gives 22270.5 Hz and
            // is measured.
            if (image >= pair.input_rate / 2.0) {
                continue;
            }
            const std::vector<double> out = convert(pair, precision, tone(image, pair.input_rate, frames));
            double power = 0.0;
            // The input tone lies above the output's band, so nothing of it should remain and the
            // whole output counts as leakage, wherever it aliases to. Its rms is set against the
            // tone's own, 0.5 / sqrt(2).
            for (std::int64_t i = first; i < last; ++i) {
                power += out[2 * static_cast<std::size_t>(i)] * out[2 * static_cast<std::size_t>(i)];
            }
            const double rms = std::sqrt(power / static_cast<double>(last - first));
            m.stopband_db = std::min(m.stopband_db, -db(rms / (0.5 / std::sqrt(2.0))));
        } else {
            // A tone at in - image puts its first image at `image`.
            const double hz = pair.input_rate - image;
            if (hz <= 0.0 || hz >= nyquist) {
                continue;
            }
            const std::vector<double> out = convert(pair, precision, tone(hz, pair.input_rate, frames));
            const ToneFit f = fit_tone(out.data(), 2, hz, pair.output_rate, first, last);
            m.stopband_db = std::min(m.stopband_db, -db(f.residual / (0.5 / std::sqrt(2.0))));
        }
    }
    // The double sums against long double sums of the same weights, on full-scale noise.
    std::vector<double> h(static_cast<std::size_t>(plan.half_order) + 1);
    design_any_filter(plan, h.data());
    std::vector<double> noise(2 * static_cast<std::size_t>(frames));
    std::uint32_t state = 1;
    // The top 24 bits of the state are mapped to -1 up to just below 1, then scaled by 0.999. The
    // fixed start value makes every run use the same noise.
    for (double& x : noise) {
        state = state * 1664525u + 1013904223u;
        x = (static_cast<double>(state >> 8) / 8388608.0 - 1.0) * 0.999;
    }
    const std::vector<double> out = convert(pair, precision, noise);
    // Checks about 3000 frames spread over the window, as each costs a full long double sum; the
    // lower bound of 1 keeps the loop advancing.
    const std::int64_t step = std::max<std::int64_t>(1, (last - first) / 3000);
    for (std::int64_t i = first; i < last; i += step) {
        long double sum = 0.0L;
        // Adding L - 1 rounds the division up to the first input frame within half_order of the
        // output position i * M. With L = 160, M = 147, half_order = 8000 and i = 57 the position
        // is 8379, so k runs from 3 to 102. The numerator can't be negative here, because the
        // window starts beyond the filter's reach.
        for (std::int64_t k = (i * M - plan.half_order + L - 1) / L; k * L <= i * M + plan.half_order; ++k) {
            sum += static_cast<long double>(noise[2 * static_cast<std::size_t>(k)] * 32768.0) *
                   static_cast<long double>(h[static_cast<std::size_t>(std::llabs(k * L - i * M))]);
        }
        const long double error = static_cast<long double>(out[2 * static_cast<std::size_t>(i)]) - sum / 32768.0L;
        m.rounding_db = std::max(m.rounding_db, db(static_cast<double>(std::fabs(error))));
    }
    return m;
}
