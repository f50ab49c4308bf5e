// The de-emphasis design: coefficients, its report lines, the rate limit, and
// the response the recurrence gives on a sine.
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coefficients.h"
#include "design_report.h"
#include "tiltback/tiltback.h"

namespace {

// Compares bit patterns, so a result one unit in the last place away fails, where EXPECT_DOUBLE_EQ
// would still accept it.
TEST(DeemphasisDesign, TauDifferenceIsTheSubtractedDouble) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(tau_difference), 0x3F02599ED7C6FBD3u);
}

// The doubles are compared bit for bit, while the report text holds the same coefficients rounded
// to six decimals.
struct CoefficientCase {
    std::int32_t rate;
    double a0;
    double a1;
    double b1;
    std::string report;
};

TEST(DeemphasisDesign, CoefficientsAreBitExact) {
    const std::vector<CoefficientCase> cases = {
        {44100, 0.4312298111424482, -0.05628749359259616, 0.6250576824501479,
         "DEF parameter : a0=0.431230, a1=-0.056287, b1=0.625058\n"},
        {48000, 0.4221565066596437, -0.07313791620351881, 0.6509814095438752,
         "DEF parameter : a0=0.422157, a1=-0.073138, b1=0.650981\n"},
        {32000, 0.4709339599075271, 0.017448782685407505, 0.5116172574070654,
         "DEF parameter : a0=0.470934, a1=0.017449, b1=0.511617\n"},
    };
    for (const CoefficientCase& c : cases) {
        SCOPED_TRACE(c.rate);
        // Two routes are checked in each row: the bits come from this direct call, the printed
        // line from the design of a filter made through the public interface. The line shows six
        // decimals only, so it would not reveal a difference between the two in the low bits.
        const DeemphasisCoefficients got = deemphasis_coefficients(c.rate);
        tiltback_filter* filter = nullptr;
        ASSERT_EQ(tiltback_create(c.rate, nullptr, &filter), TILTBACK_OK);
        tiltback_design design{};
        // The design goes into a local struct before the filter is deleted, and the report is
        // printed from that struct.
        tiltback_get_design(filter, &design);
        tiltback_delete(filter);
        ::testing::internal::CaptureStdout();
        report_design(design);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.report);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got.a0), std::bit_cast<std::uint64_t>(c.a0));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got.a1), std::bit_cast<std::uint64_t>(c.a1));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got.b1), std::bit_cast<std::uint64_t>(c.b1));
    }
}

TEST(DeemphasisDesign, DataSizeLine) {
    struct Case {
        std::int32_t data_bytes;
        std::int32_t rate;
        std::string line;
    };
    // Both divisions drop the remainder: 1000000 / 4 = 250000 frames, and 250000 / 44100 = 5.67
    // prints as 5 seconds; 11 bytes hold 2 whole frames.
    for (const Case& c : {Case{1764000, 44100, "data size = 1764000( 441000 sample, 10 second.)\n"},
                          Case{1000000, 44100, "data size = 1000000( 250000 sample, 5 second.)\n"},
                          Case{11, 48000, "data size = 11( 2 sample, 0 second.)\n"},
                          Case{0, 32000, "data size = 0( 0 sample, 0 second.)\n"}}) {
        SCOPED_TRACE(c.line);
        ::testing::internal::CaptureStdout();
        report_data_size(c.data_bytes, 4, c.rate);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.line);
    }
}

TEST(DeemphasisDesign, RatesAtOrBelow6366HzAreRefused) {
    struct Case {
        std::int32_t rate;
        bool supported;
    };
    // The limit lies at twice the pole frequency 10000 / pi used below, about 6366.2 Hz, so 6367
    // is the first whole rate above it.
    for (const Case& c : {Case{6367, true}, Case{6366, false}, Case{0, false}, Case{-44100, false},
                          Case{INT32_MIN, false}, Case{INT32_MAX, true}}) {
        SCOPED_TRACE(c.rate);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(check_sample_rate(c.rate), c.supported);
        // A supported rate must print nothing at all.
        const std::string expected =
            c.supported ? ""
                        : "sample rate " + std::to_string(c.rate) + " Hz is not supported by the de-emphasis filter.\n";
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), expected);
    }
}

// Amplitude of `signal` at `frequency`, by projection on a sine and a cosine.
double amplitude_at(const std::vector<double>& signal, std::size_t from, double frequency, double rate) {
    double in_phase = 0.0;
    double quadrature = 0.0;
    for (std::size_t n = from; n < signal.size(); ++n) {
        const double phase = 2.0 * M_PI * frequency * static_cast<double>(n) / rate;
        in_phase += signal[n] * std::sin(phase);
        quadrature += signal[n] * std::cos(phase);
    }
    // A sine of amplitude A sums to about A * N / 2 against its own phase, hence the factor 2 / N;
    // hypot makes the result independent of the phase shift the filter adds.
    return 2.0 * std::hypot(in_phase, quadrature) / static_cast<double>(signal.size() - from);
}

// At the pole frequency 1 / (2 pi tau1) the curve is |1 + 0.3j| / |1 + j| at
// every rate, which the prewarped design meets exactly.
TEST(DeemphasisDesign, PoleFrequencyResponseAtEveryRate) {
    // With tau1 = 50 us this is about 3183 Hz, still below half of 8000, the lowest rate tested.
    const double pole_hz = 10000.0 / M_PI;
    const double expected = std::sqrt(1.09 / 2.0); // 0.73824
    for (const std::int32_t rate : {8000, 11025, 22050, 32000, 44100, 48000, 96000, 192000}) {
        SCOPED_TRACE(rate);
        const DeemphasisCoefficients c = deemphasis_coefficients(rate);
        const std::size_t count = 200000;
        std::vector<double> input(count);
        std::vector<double> output(count);
        std::int16_t x_previous = 0;
        double y = 0.0;
        for (std::size_t n = 0; n < count; ++n) {
            // The step takes 16-bit input, so the sine is rounded first; the rounded value is also
            // what goes into input, and the ratio compares the output with what the filter really
            // received.
            const auto x = static_cast<std::int16_t>(
                std::lround(20000.0 * std::sin(2.0 * M_PI * pole_hz * static_cast<double>(n) / rate)));
            // The output is fed back as an unrounded double, and x_previous may change only after
            // the step has used it.
            y = deemphasis_step(c, x, x_previous, y);
            x_previous = x;
            input[n] = x;
            output[n] = y;
        }
        // The first 1000 samples are left out because the filter starts from zero state and its
        // transient would distort the amplitude.
        const double ratio = amplitude_at(output, 1000, pole_hz, rate) / amplitude_at(input, 1000, pole_hz, rate);
        EXPECT_NEAR(ratio, expected, 2e-4);
    }
}

// Constant in, constant out: the coefficients sum to 1 (0 dB at zero frequency);
// alternating +A, -A settles at 0.3 A (half the sample rate).
TEST(DeemphasisDesign, GainAtZeroAndAtHalfTheRate) {
    for (const std::int32_t rate : {8000, 44100, 192000}) {
        SCOPED_TRACE(rate);
        const DeemphasisCoefficients c = deemphasis_coefficients(rate);
        EXPECT_NEAR(c.a0 + c.a1 + c.b1, 1.0, 1e-15);
        double constant = 12345.0;
        double alternating = 20000.0;
        for (int n = 1; n <= 400; ++n) {
            // Starts at its final value, so this checks that the level holds without drift over
            // 400 steps, not that it is reached.
            constant = deemphasis_step(c, 12345, 12345, constant);
            const auto x = static_cast<std::int16_t>(n % 2 == 0 ? 20000 : -20000);
            // The previous input is always the negated current one. At 44100 the settled gain is
            // (a0 - a1) / (1 + b1) = 0.487517 / 1.625058 = 0.3. The start value 20000 is
            // deliberately off, and the error shrinks by the factor b1 in each step.
            alternating = deemphasis_step(c, x, static_cast<std::int16_t>(-x), alternating);
        }
        EXPECT_NEAR(constant, 12345.0, 1e-8);
        // The last step, n = 400, is even and feeds +20000, so the settled value is +6000 and not
        // -6000.
        EXPECT_NEAR(alternating, 6000.0, 1e-6);
    }
}

} // namespace
