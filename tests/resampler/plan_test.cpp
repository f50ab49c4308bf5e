// Rate-pair selection and the output frame count.
#include <cstdint>

#include <gtest/gtest.h>

#include "ratemill.h"

namespace {

TEST(RatePairs, CodeByRates) {
    struct Case {
        std::int32_t input_rate;
        std::int32_t output_rate;
        std::int32_t code;
    };
    for (const Case& c : {Case{32000, 44100, 0}, Case{48000, 44100, 1}, Case{44100, 32000, 2},
                          Case{48000, 32000, 3}, Case{32000, 48000, 4}, Case{44100, 48000, 5},
                          Case{44100, 44100, -1}, Case{32000, 32000, -1}, Case{48000, 48000, -1},
                          Case{22050, 44100, -1}, Case{22050, 32000, -1}, Case{22050, 48000, -1},
                          Case{0, 44100, -1}, Case{-44100, 48000, -1}}) {
        SCOPED_TRACE(::testing::Message() << c.input_rate << " -> " << c.output_rate);
        EXPECT_EQ(rate_pair_code(c.input_rate, c.output_rate), c.code);
    }
}

TEST(RatePairs, OutputFramesAreTheCeilingOfSTimesLOverM) {
    const std::int32_t lengths[] = {0,       1,       2,       319,     320,       321,      1000,
                                    65535,   65536,   4869577, 4869578, 100000007, 536870911};
    for (const RatePair& pair : rate_pairs) {
        const std::int32_t L = pair.up_factor;
        const std::int32_t M = pair.down_factor;
        for (const std::int32_t S : lengths) {
            SCOPED_TRACE(::testing::Message() << "L=" << L << " M=" << M << " S=" << S);
            const std::int64_t expected = (static_cast<std::int64_t>(S) * L + M - 1) / M;
            EXPECT_EQ(count_output_frames(S, L, M), expected);
        }
    }
}

} // namespace
