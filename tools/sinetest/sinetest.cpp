/*
 * Generates a test signal of consecutive one-sine segments and measures what a converter made of
 * it. make_probe and measure_probe are tied only by the ProbeLayout: both derive the segment
 * positions from it, one at the source rate and the other at the output rate, so they need the
 * same layout. Measuring cuts a window from the middle of each segment. Those of the alias steps
 * go through an FFT that looks for the strongest peak, while the last gets a least-squares fit at
 * its known frequency.
 */
#include "sinetest.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "fft.h"

namespace {

const double pi = std::acos(-1.0);
constexpr double full_scale = 32767.0;

// Frames of one segment at `rate`, rounded down.
std::size_t segment_frames(const ProbeLayout& layout, std::int32_t rate) {
    return static_cast<std::size_t>(std::floor(layout.segment_seconds * rate));
}

// The measuring window of segment `index` at `rate`: `frames` samples centred in it.
std::vector<double> centre_window(const std::vector<double>& output, const ProbeLayout& layout, std::int32_t rate,
                                  std::size_t index, std::size_t frames) {
    // The segment length stays fractional here, so rounding doesn't add up over the segments. At
    // 44100 Hz with 32768 frames, the window of segment 0 starts at (66150 - 32768) / 2 = 16691.
    // frames must not exceed the segment, or the offset could turn negative; measure_probe checks
    // this first.
    const double segment = layout.segment_seconds * rate;
    const auto first = static_cast<std::size_t>(
        std::floor(static_cast<double>(index) * segment + (segment - static_cast<double>(frames)) / 2.0));
    const auto begin = output.begin() + static_cast<std::ptrdiff_t>(first);
    return {begin, begin + static_cast<std::ptrdiff_t>(frames)};
}

// Triangular dither of ±1 LSB from a fixed 32-bit xorshift sequence, so the
// source's rounding error is white noise instead of lines at harmonics of the
// sine, and every machine makes the same source bytes.
double dither(std::uint32_t& state) {
    // The sum of two uniform values in [0, 1), less 1, is triangular over [-1, 1). state must not
    // be 0, since the shifts and XORs would keep it there.
    double sum = 0.0;
    for (int i = 0; i < 2; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        sum += static_cast<double>(state) / 4294967296.0;
    }
    return sum - 1.0;
}

} // namespace

ProbeLayout default_probe_layout() {
    ProbeLayout layout{};
    layout.source_rate = 48000;
    layout.segment_seconds = 1.5;
    layout.fade_seconds = 0.02;
    for (int step = 221; step <= 240; ++step) {
        layout.alias_hz.push_back(100.0 * step);
    }
    layout.alias_amplitude = full_scale - 1.0; // room for the dither
    layout.passband_hz = 20000.0;
    // 10^(-1/20) is about 0.8913, which makes this 29204.
    layout.passband_amplitude = std::round(full_scale * std::pow(10.0, -1.0 / 20.0));
    layout.window_frames = 32768;
    return layout;
}

std::vector<std::int16_t> make_probe(const ProbeLayout& layout) {
    const std::size_t frames = segment_frames(layout, layout.source_rate);
    const auto fade = static_cast<std::size_t>(std::round(layout.fade_seconds * layout.source_rate));
    std::vector<double> frequencies = layout.alias_hz;
    frequencies.push_back(layout.passband_hz);
    // One dither sequence runs through all segments, so changing the length of one changes the
    // dither of those that follow.
    std::uint32_t state = 1;
    std::vector<std::int16_t> samples;
    samples.reserve(frames * frequencies.size());
    for (std::size_t k = 0; k < frequencies.size(); ++k) {
        const double amplitude = k + 1 < frequencies.size() ? layout.alias_amplitude : layout.passband_amplitude;
        // The cosine below matters at the 24000 Hz step: there w is pi and the samples alternate
        // at full amplitude, where a sine would be 0 at each of them.
        const double w = 2.0 * pi * frequencies[k] / layout.source_rate;
        for (std::size_t n = 0; n < frames; ++n) {
            // Raised-cosine fades, so no segment starts or ends with a click.
            const std::size_t edge = std::min(n, frames - 1 - n);
            const double envelope =
                edge < fade ? 0.5 - 0.5 * std::cos(pi * static_cast<double>(edge) / static_cast<double>(fade)) : 1.0;
            const double x = std::round(amplitude * envelope * std::cos(w * static_cast<double>(n)) + dither(state));
            samples.push_back(static_cast<std::int16_t>(std::clamp(x, -32768.0, 32767.0)));
        }
    }
    return samples;
}

double loudest_component_dbfs(const std::vector<double>& samples, std::int32_t rate, double& peak_hz) {
    // 4-term Blackman-Harris window (sidelobes 92 dB down), zero-padded to twice
    // its length so a peak between bins loses at most about 0.2 dB.
    const std::size_t n = samples.size();
    const double a0 = 0.35875, a1 = 0.48829, a2 = 0.14128, a3 = 0.01168;
    std::vector<std::complex<double>> spectrum(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        const double phase = 2.0 * pi * static_cast<double>(i) / static_cast<double>(n);
        const double w = a0 - a1 * std::cos(phase) + a2 * std::cos(2.0 * phase) - a3 * std::cos(3.0 * phase);
        spectrum[i] = w * samples[i];
    }
    fft_in_place(spectrum);
    const double bin_hz = rate / static_cast<double>(2 * n);
    // Skips the bins below 20 Hz, where a constant offset would show: at 44100 Hz and n = 32768 a
    // bin is about 0.673 Hz wide, so the search starts at bin 30.
    const auto first = static_cast<std::size_t>(std::ceil(20.0 / bin_hz));
    double loudest = 0.0;
    peak_hz = 0.0;
    for (std::size_t k = first; k < n; ++k) {
        const double magnitude = std::abs(spectrum[k]);
        if (magnitude > loudest) {
            loudest = magnitude;
            peak_hz = static_cast<double>(k) * bin_hz;
        }
    }
    // A sine of amplitude A gives a peak of A * sum(w) / 2, and sum(w) = a0 * n.
    const double amplitude = 2.0 * loudest / (a0 * static_cast<double>(n));
    return amplitude > 0.0 ? 20.0 * std::log10(amplitude / full_scale) : -200.0;
}

double fitted_amplitude(const std::vector<double>& samples, double frequency_hz, std::int32_t rate) {
    const double w = 2.0 * pi * frequency_hz / rate;
    double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
    for (std::size_t n = 0; n < samples.size(); ++n) {
        const double s = std::sin(w * static_cast<double>(n));
        const double c = std::cos(w * static_cast<double>(n));
        ss += s * s;
        cc += c * c;
        sc += s * c;
        xs += samples[n] * s;
        xc += samples[n] * c;
    }
    // Solves the 2x2 normal equations by Cramer's rule. The hypotenuse of both coefficients is the
    // amplitude whatever the phase, so a converter's delay drops out. det nears 0 at 0 Hz and at
    // half the rate, where the sine samples vanish.
    const double det = ss * cc - sc * sc;
    return std::hypot((xs * cc - xc * sc) / det, (xc * ss - xs * sc) / det);
}

bool measure_probe(const ProbeLayout& layout, const std::vector<double>& output, std::int32_t output_rate,
                   ProbeResult& result) {
    const std::size_t segments = layout.alias_hz.size() + 1;
    const auto window = static_cast<std::size_t>(layout.window_frames);
    // The default layout at 44100 Hz needs 21 * 1.5 * 44100 = 1389150 frames. On failure result
    // keeps its old contents.
    const double needed = static_cast<double>(segments) * layout.segment_seconds * output_rate;
    if (static_cast<double>(output.size()) < std::floor(needed) ||
        static_cast<double>(window) > layout.segment_seconds * output_rate) {
        return false;
    }
    result = ProbeResult{};
    // Lower than the -200 dB that silence gives, so even a silent first step sets worst_input_hz.
    // On a tie the earlier step stays.
    result.worst_residual_dbfs = -300.0;
    for (std::size_t k = 0; k < layout.alias_hz.size(); ++k) {
        double at_hz = 0.0;
        const double dbfs =
            loudest_component_dbfs(centre_window(output, layout, output_rate, k, window), output_rate, at_hz);
        result.residual_dbfs.push_back(dbfs);
        result.residual_hz.push_back(at_hz);
        if (dbfs > result.worst_residual_dbfs) {
            result.worst_residual_dbfs = dbfs;
            result.worst_input_hz = layout.alias_hz[k];
        }
    }
    const std::vector<double> pass = centre_window(output, layout, output_rate, segments - 1, window);
    result.passband_db =
        20.0 * std::log10(fitted_amplitude(pass, layout.passband_hz, output_rate) / layout.passband_amplitude);
    return true;
}
