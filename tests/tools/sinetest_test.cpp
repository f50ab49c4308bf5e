// The probe's figures on synthetic outputs whose residuals and levels are known.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "sinetest.h"

namespace {

const double pi = std::acos(-1.0);

double amplitude_of_dbfs(double dbfs) {
    return 32767.0 * std::pow(10.0, dbfs / 20.0);
}

TEST(Sinetest, LoudestComponentLevelAndFrequency) {
    struct Case {
        const char* name;
        double hz;
        double dbfs;
    };
    // On a bin, halfway between bins (the window's worst case), low and near Nyquist.
    const Case cases[] = {
        {"on a bin", 44100.0 * 8000.0 / 65536.0, -3.0},
        {"between bins", 44100.0 * 8000.5 / 65536.0, -60.0},
        {"just above 20 Hz", 200.0, -100.0},
        {"near Nyquist", 22000.0, -120.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> x(32768);
        for (std::size_t n = 0; n < x.size(); ++n) {
            x[n] = amplitude_of_dbfs(c.dbfs) * std::sin(2.0 * pi * c.hz * static_cast<double>(n) / 44100.0 + 0.3);
        }
        double at_hz = 0.0;
        EXPECT_NEAR(loudest_component_dbfs(x, 44100, at_hz), c.dbfs, 0.25);
        EXPECT_NEAR(at_hz, c.hz, 44100.0 / 65536.0);
    }
    double at_hz = 0.0;
    EXPECT_EQ(loudest_component_dbfs(std::vector<double>(32768, 0.0), 44100, at_hz), -200.0);
    // A DC offset is not a residual: the search starts at 20 Hz.
    std::vector<double> dc(32768, 100.0);
    dc[5] += amplitude_of_dbfs(-130.0); // keeps the spectrum from being exactly DC
    EXPECT_LT(loudest_component_dbfs(dc, 44100, at_hz), -100.0);
}

// An output at 44100 Hz as an ideal converter with a known leak would give:
// each alias step leaves a sine at its alias frequency, and the passband sine
// comes out at a set level, all delayed by `delay` frames.
std::vector<double> synthetic_output(const ProbeLayout& layout, const std::vector<double>& residual_dbfs,
                                     double passband_db, std::size_t delay) {
    const double segment = layout.segment_seconds * 44100.0;
    const std::size_t segments = layout.alias_hz.size() + 1;
    std::vector<double> y(static_cast<std::size_t>(segment * static_cast<double>(segments)) + delay, 0.0);
    for (std::size_t n = delay; n < y.size(); ++n) {
        const double t = static_cast<double>(n - delay);
        const auto k = static_cast<std::size_t>(t / segment);
        if (k + 1 < segments) {
            y[n] =
                amplitude_of_dbfs(residual_dbfs[k]) * std::cos(2.0 * pi * (44100.0 - layout.alias_hz[k]) * t / 44100.0);
        } else if (k + 1 == segments) {
            y[n] = layout.passband_amplitude * std::pow(10.0, passband_db / 20.0) *
                   std::cos(2.0 * pi * layout.passband_hz * t / 44100.0);
        }
    }
    return y;
}

TEST(Sinetest, ProbeFindsTheWorstStepAndThePassbandLevel) {
    const ProbeLayout layout = default_probe_layout();
    ASSERT_EQ(layout.alias_hz.size(), 20U);
    EXPECT_EQ(layout.alias_hz.front(), 22100.0);
    EXPECT_EQ(layout.alias_hz.back(), 24000.0);
    std::vector<double> residuals(layout.alias_hz.size(), -110.0);
    residuals[6] = -84.0;
    residuals.back() = -95.0; // the last step, next to the passband segment
    for (const std::size_t delay : {std::size_t{0}, std::size_t{700}}) {
        SCOPED_TRACE(delay);
        ProbeResult r;
        ASSERT_TRUE(measure_probe(layout, synthetic_output(layout, residuals, -0.5, delay), 44100, r));
        EXPECT_NEAR(r.worst_residual_dbfs, -84.0, 0.25);
        EXPECT_EQ(r.worst_input_hz, layout.alias_hz[6]);
        EXPECT_NEAR(r.passband_db, -0.5, 1e-6);
        ASSERT_EQ(r.residual_dbfs.size(), residuals.size());
        for (std::size_t k = 0; k < residuals.size(); ++k) {
            EXPECT_NEAR(r.residual_dbfs[k], residuals[k], 0.25) << "step " << k;
            EXPECT_NEAR(r.residual_hz[k], 44100.0 - layout.alias_hz[k], 1.0) << "step " << k;
        }
    }
    // One frame short of the last segment: refused, never read past the end.
    std::vector<double> short_output = synthetic_output(layout, residuals, 0.0, 0);
    short_output.resize(static_cast<std::size_t>(21 * 1.5 * 44100.0) - 1);
    ProbeResult r;
    EXPECT_FALSE(measure_probe(layout, short_output, 44100, r));
}

TEST(Sinetest, ProbeSourceLayout) {
    const ProbeLayout layout = default_probe_layout();
    const std::vector<std::int16_t> source = make_probe(layout);
    const std::size_t frames = 72000; // 1.5 s at 48000 Hz
    ASSERT_EQ(source.size(), 21 * frames);
    for (std::size_t k = 0; k < 21; ++k) {
        SCOPED_TRACE(k);
        // Faded in and out: only dither at both ends of each segment.
        EXPECT_LE(std::abs(source[k * frames]), 1);
        EXPECT_LE(std::abs(source[k * frames + frames - 1]), 1);
        const double hz = k < 20 ? layout.alias_hz[k] : layout.passband_hz;
        const double amplitude = k < 20 ? layout.alias_amplitude : layout.passband_amplitude;
        // The middle of the segment holds the sine at its amplitude (24 kHz is the
        // alternating cosine at the Nyquist frequency, which a sin/cos fit cannot take).
        if (hz < 24000.0) {
            const std::vector<double> middle(source.begin() + static_cast<std::ptrdiff_t>(k * frames + 20000),
                                             source.begin() + static_cast<std::ptrdiff_t>(k * frames + 52000));
            EXPECT_NEAR(fitted_amplitude(middle, hz, 48000), amplitude, 0.05);
        }
    }
    EXPECT_GE(std::abs(source[19 * frames + 36000]), 32765); // the 24 kHz step at full scale
    EXPECT_EQ(make_probe(layout), source);                   // the dither is the same on every run
}

} // namespace
