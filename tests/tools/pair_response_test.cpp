// Precision 4 measured end to end through the converter's library: passband
// within 0.001 dB to 0.91 of the lower Nyquist frequency, stopband of at least
// 180 dB from it on, sums rounded far below the stopband; and p3 keeps the
// rate table's figures.
#include <cstdint>

#include <gtest/gtest.h>

#include "pair_measure.h"
#include "pair_plan.h"

namespace {

struct Row {
    std::int32_t input_rate;
    std::int32_t output_rate;
    std::int32_t precision;
    double passband_db; // at most
    double stopband_db; // at least
};

TEST(PairResponse, StudioPrecisionMeetsItsFiguresAndTheTablesPrecisionsKeepTheirs) {
    // clang-format off
    const Row rows[] = {
        {96000, 44100, studio_precision, 0.001,   180.0},
        {44100, 96000, studio_precision, 0.001,   180.0},
        {48000, 8000,  studio_precision, 0.001,   180.0},
        {8000,  48000, studio_precision, 0.001,   180.0},
        {44100, 48000, 3,                0.0001,  100.0}, // the table's filter: 102.5 dB
        {96000, 44100, 2,                0.0001,  100.0}, // the rule's: 105.4 dB
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.input_rate << "->" << row.output_rate << " p" << row.precision);
        const PairMeasure m = measure_pair(row.input_rate, row.output_rate, row.precision);
        EXPECT_LE(m.passband_db, row.passband_db);
        EXPECT_GE(m.stopband_db, row.stopband_db);
        EXPECT_LE(m.rounding_db, -250.0);
    }
}

} // namespace
