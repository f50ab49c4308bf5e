// Measures ratemill end to end through its library for a set of pairs at
// precisions 0..4 and prints the table (pair_measure.h says how):
//   pair_response
#include <cstdint>
#include <cstdio>

#include "pair_measure.h"
#include "pair_plan.h"

namespace {

struct Pair {
    std::int32_t input_rate;
    std::int32_t output_rate;
};

// Three rate combinations appear in both directions, because measure_pair reads the stopband
// differently for each: the whole output when downsampling, the residual beside the tone when
// upsampling.
constexpr Pair pairs[] = {{96000, 44100}, {44100, 96000}, {44100, 48000},  {192000, 44100},
                          {48000, 8000},  {8000, 48000},  {11025, 384000}, {384000, 11025}};

} // namespace

int main() {
    std::printf("ratemill through its library, double in and out: passband to 0.91 of the lower Nyquist frequency,\n"
                "stopband from it on, rounding of the double sums against long double (dB re full scale)\n\n");
    std::printf("| pair (Hz) | p | taps | cutoff Hz | passband ±dB | stopband dB | rounding dB |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (const Pair& pair : pairs) {
        for (std::int32_t precision = 0; precision <= highest_precision; ++precision) {
            RunPlan plan{};
            // The same arguments as inside measure_pair, so the taps and cutoff printed belong to
            // the plan behind the measured figures. Changing one call means changing the other.
            plan_for_pair(pair.input_rate, pair.output_rate, precision, 0.0, 0, 0, plan);
            const PairMeasure m = measure_pair(pair.input_rate, pair.output_rate, precision);
            // half_order counts one side of the symmetric filter, so both sides and the centre
            // make 2 * half_order + 1 taps.
            std::printf("| %d -> %d | %d | %d | %.0f | %.1e | %.1f | %.1f |\n", pair.input_rate, pair.output_rate,
                        precision, 2 * plan.half_order + 1, plan.cutoff_hz, m.passband_db, m.stopband_db,
                        m.rounding_db);
            // Shows each row as soon as it is measured, even when the output goes to a pipe or
            // file.
            std::fflush(stdout);
        }
    }
    return 0;
}
