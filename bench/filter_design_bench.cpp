// Filter design time and memory for long filters: the worst pair of the rates
// in use (11025 <-> 384000 Hz, L/M = 5120/147) at every precision, and the
// rate table's longest filter for comparison. The design's memory is its
// table, h[0..N], fixed by the length: (N + 1) * 8 bytes, reported as a counter.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "filter_design.h"
#include "pair_plan.h"

namespace {

void design(benchmark::State& state, std::int32_t input_rate, std::int32_t output_rate) {
    const auto precision = static_cast<std::int32_t>(state.range(0));
    RunPlan plan{};
    if (plan_for_pair(input_rate, output_rate, precision, 0.0, 0, 0, plan) != PairStatus::ok) {
        state.SkipWithError("pair refused");
        return;
    }
    std::vector<double> h(static_cast<std::size_t>(plan.half_order) + 1);
    for (auto _ : state) {
        design_any_filter(plan, h.data());
        benchmark::DoNotOptimize(h.data());
        benchmark::ClobberMemory();
    }
    state.counters["taps"] = 2.0 * plan.half_order + 1.0;
    state.counters["table_MiB"] = static_cast<double>(h.size() * sizeof(double)) / (1024.0 * 1024.0);
}

void worst_pair_up(benchmark::State& state) {
    design(state, 11025, 384000);
}
void worst_pair_down(benchmark::State& state) {
    design(state, 384000, 11025);
}
void table_pair(benchmark::State& state) {
    design(state, 32000, 44100);
}

BENCHMARK(worst_pair_up)->DenseRange(0, highest_precision)->Unit(benchmark::kMillisecond);
BENCHMARK(worst_pair_down)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(table_pair)->DenseRange(0, highest_precision)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
