// The response tool's figures against independent measurements: sines run
// through the programs' own filters and fitted at the output.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "plain_conversion.h"
#include "response.h"
#include "source_frames.h"
#include "test_support.h"

namespace {

// Holds the response library's gain figures against sines sent through the filter code itself. Two
// tests make a 16-bit sine, run it through deemphasis_step or run_conversion, fit input and output
// with fitted_amplitude and take the ratio as the measured gain. The other two hold
// measure_converter's results against converter_gain and against the reverse direction. Wherever
// converter_gain is called, design_coefficients must first have filled the table for that same
// plan, since the gain is computed from the table.
const double pi = std::acos(-1.0);

// Amplitude of the sine of angular step `w` in `x`, by least squares on sin and cos.
double fitted_amplitude(const std::vector<double>& x, double w, std::size_t first, std::size_t last) {
    double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
    for (std::size_t n = first; n < last; ++n) {
        const double s = std::sin(w * static_cast<double>(n));
        const double c = std::cos(w * static_cast<double>(n));
        ss += s * s;
        cc += c * c;
        sc += s * c;
        xs += x[n] * s;
        xc += x[n] * c;
    }
    // Solves the two normal equations a*ss + b*sc = xs and a*sc + b*cc = xc by Cramer's rule. The
    // determinant is zero for an empty range or for a step of 0 or pi, where the sine vanishes at
    // each sample, so callers need a range of many samples and a tone strictly below Nyquist.
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det;
    const double b = (xc * ss - xs * sc) / det;
    // Joining both parts makes the result independent of phase, so a filter's delay does not
    // disturb the ratio of two fits.
    return std::hypot(a, b);
}

TEST(Response, DeemphasisAtThePoleFrequency) {
    for (const std::int32_t rate : {32000, 44100, 48000, 96000}) {
        SCOPED_TRACE(rate);
        const DeemphasisCoefficients c = deemphasis_coefficients(rate);
        const double w = 2.0 * pi * 3183.1 / rate;
        std::vector<double> input(40000);
        std::vector<double> output(input.size());
        double y = 0.0;
        std::int16_t previous = 0;
        for (std::size_t n = 0; n < input.size(); ++n) {
            const auto x = static_cast<std::int16_t>(std::lround(20000.0 * std::sin(w * static_cast<double>(n))));
            // The rounded sample is stored, not the ideal sine, so the fit of the input sees what
            // the filter saw. The output y is fed back unrounded as the filter's state.
            input[n] = x;
            y = deemphasis_step(c, x, previous, y);
            output[n] = y;
            previous = x;
        }
        // The first 1000 samples are left out of both fits, because the filter starts from zero
        // state and its transient would bend the amplitude.
        const double measured =
            fitted_amplitude(output, w, 1000, output.size()) / fitted_amplitude(input, w, 1000, input.size());
        EXPECT_NEAR(measured, 0.7382, 1e-4);
        EXPECT_NEAR(digital_deemphasis_gain(c, rate, 3183.1), measured, 1e-5);
        // The same gain in decibels: 20 * log10(0.7382) is about -2.64.
        EXPECT_NEAR(20.0 * std::log10(digital_deemphasis_gain(c, rate, 3183.1)), -2.64, 0.005);
    }
    EXPECT_NEAR(analog_deemphasis_gain(3183.1), 0.7382, 1e-4);
}

TEST(Response, ConverterUnityGainAtOneKilohertz) {
    // The tool's figure for every pair at the default precision.
    const std::int32_t pairs[6][2] = {{32000, 44100}, {48000, 44100}, {44100, 32000},
                                      {48000, 32000}, {32000, 48000}, {44100, 48000}};
    static CoefficientTable table;
    for (const auto& [input_rate, output_rate] : pairs) {
        SCOPED_TRACE(::testing::Message() << input_rate << " -> " << output_rate);
        const RunPlan plan = default_plan(input_rate, output_rate, 1);
        design_coefficients(plan, table);
        EXPECT_LT(std::fabs(20.0 * std::log10(converter_gain(plan, table, 1000.0))), 1e-4);
    }

    // Measured: a 1 kHz sine through the real conversion loop, 48000 to 44100 Hz.
    const RunPlan plan = default_plan(48000, 44100, 1);
    const std::int32_t S = 30000;
    // The conversion needs real lengths, so a copy of the plan gets them: 30000 source frames at
    // 147/160 give about 27562 output frames.
    RunPlan sized = plan;
    sized.source_frames = S;
    sized.output_frames = count_output_frames(S, rate_pairs[plan.code]);
    design_coefficients(sized, table);
    TempDir dir;
    Bytes source;
    std::vector<double> input;
    for (std::int32_t n = 0; n < S; ++n) {
        const auto x = static_cast<std::int16_t>(std::lround(30000.0 * std::sin(2.0 * pi * 1000.0 * n / 48000.0)));
        input.push_back(x);
        // One sample is written twice, as left and right, while input holds it once per frame.
        append_le16(source, static_cast<std::uint16_t>(x));
        append_le16(source, static_cast<std::uint16_t>(x));
    }
    write_file(dir / "in.raw", source);
    std::FILE* in = std::fopen((dir / "in.raw").c_str(), "rb");
    std::FILE* out = std::fopen((dir / "out.raw").c_str(), "wb");
    static InputBuffer buffer;
    ::testing::internal::CaptureStdout();
    const ProgramPlan program = program_plan_of(sized);
    SourceFrames frames = planned_source_frames(in, program);
    ASSERT_EQ(run_conversion(frames, {out, "out.raw"}, 1.0, true, program, table.h, buffer), RunStatus::ok);
    ::testing::internal::GetCapturedStdout();
    // Closing flushes the buffered output; reading the file back before this could miss its last
    // samples.
    std::fclose(out);
    std::fclose(in);
    const std::vector<std::int16_t> samples = samples_from(read_file(dir / "out.raw"), 0);
    std::vector<double> left;
    for (std::size_t i = 0; i < samples.size(); i += 2) {
        left.push_back(samples[i]);
    }
    // The tone stays at 1000 Hz but its angular step depends on the rate, hence 44100 for the
    // output and 48000 for the input. The 500 samples cut from each end keep the fit clear of the
    // places where the filter reaches beyond the signal.
    const double ratio = fitted_amplitude(left, 2.0 * pi * 1000.0 / 44100.0, 500, left.size() - 500) /
                         fitted_amplitude(input, 2.0 * pi * 1000.0 / 48000.0, 500, input.size() - 500);
    EXPECT_NEAR(ratio, converter_gain(sized, table, 1000.0), 2e-6);
}

TEST(Response, ConverterFiguresAreConsistent) {
    const RunPlan plan = default_plan(48000, 44100, 1);
    const ConverterResponse r = measure_converter(plan, 33075.0);
    EXPECT_EQ(r.taps, 24575);
    EXPECT_DOUBLE_EQ(r.passband_edge_hz, 20000.0);
    EXPECT_LT(r.ripple_db, 0.001);
    // The -3 dB point has to fall between the passband edge and 22050 Hz, half the lower rate.
    EXPECT_GT(r.minus3db_hz, 20000.0);
    EXPECT_LT(r.minus3db_hz, 22050.0);
    EXPECT_GT(r.attenuation_db, 20.0);
    // The FFT curve agrees with the exact amplitude in the passband.
    static CoefficientTable table;
    design_coefficients(plan, table);
    for (std::size_t i = 0; i < r.curve_hz.size(); i += 97) {
        // 0 Hz is skipped, and the limit of 19000 Hz keeps the comparison on the flat part, clear
        // of the 20000 Hz edge.
        if (r.curve_hz[i] > 0.0 && r.curve_hz[i] < 19000.0) {
            EXPECT_NEAR(r.curve_db[i], 20.0 * std::log10(converter_gain(plan, table, r.curve_hz[i])), 1e-3);
        }
    }
    // The passband curve is every bin from 0 Hz to the cutoff at its exact gain
    // (the ±0.001 dB picture shows the ripple, so no envelope and no rounding).
    ASSERT_FALSE(r.passband_hz.empty());
    EXPECT_EQ(r.passband_hz.front(), 0.0);
    EXPECT_LE(r.passband_hz.back(), r.cutoff_hz);
    // With the line above, this puts the last bin less than 10 Hz below the cutoff, so the curve
    // cannot stop early.
    EXPECT_GT(r.passband_hz.back(), r.cutoff_hz - 10.0);
    for (std::size_t i = 0; i < r.passband_hz.size(); i += 211) {
        EXPECT_NEAR(r.passband_db[i], 20.0 * std::log10(converter_gain(plan, table, r.passband_hz[i])), 1e-8);
    }
}

TEST(Response, PairAndItsReverseShareTheFilter) {
    // The quality tables and pictures show one direction for both.
    const std::int32_t pairs[3][2] = {{48000, 44100}, {44100, 32000}, {48000, 32000}};
    for (const auto& [high, low] : pairs) {
        for (const std::int32_t precision : {0, 3}) {
            SCOPED_TRACE(::testing::Message() << high << " <-> " << low << " p" << precision);
            const ConverterResponse down = measure_converter(default_plan(high, low, precision), 30000.0);
            const ConverterResponse up = measure_converter(default_plan(low, high, precision), 30000.0);
            // Taps and cutoff must be identical; the figures derived from the curve get a small
            // tolerance, as the two directions may differ in the last digits of their arithmetic.
            EXPECT_EQ(down.taps, up.taps);
            EXPECT_EQ(down.cutoff_hz, up.cutoff_hz);
            EXPECT_NEAR(down.ripple_db, up.ripple_db, 1e-9);
            EXPECT_NEAR(down.attenuation_db, up.attenuation_db, 1e-6);
            EXPECT_NEAR(down.minus3db_hz, up.minus3db_hz, 1e-6);
            EXPECT_EQ(down.stopband_edge_hz, low / 2.0);
        }
    }
}

} // namespace
