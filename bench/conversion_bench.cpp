// The conversion loop on four seconds of noise, per rate pair and precision:
// the plain loop and each fast path this CPU can run. Reports output frames
// and multiply-adds (taps of both channels, as the plain loop counts them)
// per second. The source is a file in the temporary folder and the
// destination /dev/null, so reading and writing are included; the console
// text of each run goes to /dev/null.
//
// Each row also reports `of_peak`: its multiply-adds per second over the
// path's assumed peak, two vector multiplies and two vector adds per cycle
// (2 x 8 multiply-adds a cycle on AVX-512, 2 x 4 on AVX2, 2 x 2 on SSE2, 2 on
// the scalar path and the plain loop) at CONVERSION_BENCH_GHZ GHz (default 3).
// A core whose 512-bit operations run as two 256-bit halves peaks at the AVX2
// figure on the AVX-512 path too; the assumption is printed before the table.
// So each row also reports `of_measured`: the same over the rate this core
// really sustains on the path's vectors (peak_probe.h), measured before the
// table and printed with the assumption (vector paths only).
//
//   conversion_bench [--benchmark_filter=avx512/code1/.*]
//   CONVERSION_BENCH_GHZ=3.7 conversion_bench
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "converter.h"
#include "engine_conversion.h"
#include "fast_kernels.h"
#include "filter_design.h"
#include "pair_plan.h"
#include "peak_probe.h"
#include "plain_conversion.h"
#include "plan_report.h"
#include "source_frames.h"

namespace {

CoefficientTable table;
double clock_ghz = 3.0;
std::map<std::string, double> measured_peaks; // path name -> multiply-adds per second; vector paths only
InputBuffer input_buffer;
FastConversionBuffers fast_buffers;

// Taps of both channels over the whole run, from the span ends
// low(i) = ceil((i*M - N)/L) and high(i) = floor((i*M + N)/L).
double multiply_adds(const RunPlan& plan) {
    const std::int64_t L = plan.up_factor;
    const std::int64_t M = plan.down_factor;
    const std::int64_t N = plan.half_order;
    std::int64_t taps = 0;
    for (std::int64_t i = 0; i < plan.output_frames; ++i) {
        const std::int64_t a = i * M - N;
        const std::int64_t low = a >= 0 ? (a + L - 1) / L : -((-a) / L);
        const std::int64_t high = (i * M + N) / L;
        taps += high >= low ? high - low + 1 : 0;
    }
    return 2.0 * static_cast<double>(taps);
}

std::string write_source(std::int32_t frames, std::int32_t rate) {
    const std::string path =
        (std::filesystem::temp_directory_path() / ("conversion_bench_" + std::to_string(rate) + ".raw")).string();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::uint32_t state = 12345u;
    for (std::int32_t n = 0; n < frames; ++n) {
        StereoFrame frame{};
        state = state * 1664525u + 1013904223u;
        frame.left = static_cast<std::int16_t>(static_cast<int>(state >> 16) - 32768);
        state = state * 1664525u + 1013904223u;
        frame.right = static_cast<std::int16_t>(static_cast<int>(state >> 16) - 32768);
        std::fwrite(&frame, sizeof frame, 1, file);
    }
    std::fclose(file);
    return path;
}

void convert_once(const FastKernels* path, const std::string& source_path, const RunPlan& plan, int console) {
    std::FILE* source = std::fopen(source_path.c_str(), "rb");
    std::FILE* destination = std::fopen("/dev/null", "wb");
    const OutputFile file{destination, "/dev/null"};
    // The closing lines go to /dev/null, not between the benchmark's own lines.
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    dup2(console, STDOUT_FILENO);
    const ProgramPlan program = program_plan_of(plan);
    SourceFrames frames = planned_source_frames(source, program);
    if (path != nullptr) {
        // The program's conversion on the converter library (which designs its filter first) on this path.
        ratemill_options options = ratemill_default_options();
        options.precision = plan.precision;
        options.half_order = plan.half_order;
        options.gain = 0.5;
        ratemill_converter* converter = nullptr;
        if (create_converter(plan.input_rate, plan.output_rate, &options, *path, &converter) == RATEMILL_OK) {
            run_engine_conversion(converter, frames, file, true, program);
            ratemill_delete(converter);
        }
    } else {
        run_conversion(frames, file, 0.5, true, program, table.h, input_buffer);
    }
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::fclose(destination);
    std::fclose(source);
}

// Doubles of one vector on a path; the plain loop counts as scalar.
double vector_doubles(const FastKernels* path) {
    const char* name = path != nullptr ? path->name : "plain";
    return std::strcmp(name, "avx512") == 0 ? 8.0
           : std::strcmp(name, "avx2") == 0 ? 4.0
           : std::strcmp(name, "sse2") == 0 ? 2.0
                                            : 1.0;
}

// Multiply-adds per second: two multiplies and two adds of a whole vector each cycle.
double peak_rate(const FastKernels* path) {
    return 2.0 * vector_doubles(path) * clock_ghz * 1e9;
}

void bench_conversion(benchmark::State& state, const FastKernels* path, RatePair pair, std::int32_t precision) {
    ConverterOptions options;
    options.output_rate = pair.output_rate;
    options.precision = precision;
    const std::int32_t source_frames = 4 * pair.input_rate;
    ProgramPlan settled{};
    const int console = open("/dev/null", O_WRONLY);
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    dup2(console, STDOUT_FILENO);
    const bool planned = plan_run(options, pair.input_rate, source_frames, settled) == RunStatus::ok;
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    if (!planned) {
        state.SkipWithError("unsupported pair");
        close(console);
        return;
    }
    const RunPlan plan = engine_plan_of(settled);
    design_coefficients(plan, table);
    const std::string source_path = write_source(source_frames, pair.input_rate);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        convert_once(path, source_path, plan, console);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    close(console);
    const double runs = static_cast<double>(state.iterations());
    state.counters["frames/s"] =
        benchmark::Counter(runs * static_cast<double>(plan.output_frames), benchmark::Counter::kIsRate);
    state.counters["madds/s"] = benchmark::Counter(runs * multiply_adds(plan), benchmark::Counter::kIsRate);
    state.counters["of_peak"] = runs * multiply_adds(plan) / seconds / peak_rate(path);
    const auto measured = measured_peaks.find(path != nullptr ? path->name : "plain");
    if (measured != measured_peaks.end()) {
        state.counters["of_measured"] = runs * multiply_adds(plan) / seconds / measured->second;
    }
}

// The periods a kernel row summed and the taps of each.
struct PeriodSums {
    double periods;
    double taps_per_period;
};

// Times `path`'s sums of one super-period after another over a ring of noise
// (frames i0 .. i0 + V*Q - 1 of a run long past its start), with the rates of
// multiply-adds against the path's measured peak.
PeriodSums time_period_sums(benchmark::State& state, const FastKernels* path, const RunPlan& plan,
                            const FastLayout& layout) {
    std::uint32_t noise = 12345u;
    for (StereoFrame& frame : fast_buffers.ring) {
        noise = noise * 1664525u + 1013904223u;
        frame.left = static_cast<std::int16_t>(static_cast<int>(noise >> 16) - 32768);
        frame.right = static_cast<std::int16_t>(static_cast<int>(noise >> 24) - 128);
    }
    RunPlan period_plan = plan;
    period_plan.output_frames = layout.period_frames;
    const double taps_per_period = multiply_adds(period_plan);
    const std::int64_t advance = static_cast<std::int64_t>(layout.lanes) * layout.lane_stride;
    std::int64_t base = 0;
    for (auto _ : state) {
        path->accumulate_period(layout, fast_buffers, base);
        benchmark::DoNotOptimize(fast_buffers.accumulators[0]);
        base += advance;
    }
    const double periods = static_cast<double>(state.iterations());
    state.counters["madds/s"] = benchmark::Counter(periods * taps_per_period, benchmark::Counter::kIsRate);
    const auto measured = measured_peaks.find(path->name);
    if (measured != measured_peaks.end()) {
        state.counters["of_measured"] =
            benchmark::Counter(periods * taps_per_period / measured->second, benchmark::Counter::kIsRate);
    }
    return PeriodSums{periods, taps_per_period};
}

// The sums alone: super-periods of one path's kernel over a ring of noise in
// memory, without the tile's source reading, the output stage or any file.
// Counts the same taps as the whole-run rows (the padding's zero weights are
// work the kernel does but not counted), so the two tell apart what the sums
// cost and what is around them.
void bench_kernel(benchmark::State& state, const FastKernels* path, RatePair pair, std::int32_t precision) {
    ConverterOptions options;
    options.output_rate = pair.output_rate;
    options.precision = precision;
    ProgramPlan settled{};
    const int console = open("/dev/null", O_WRONLY);
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    dup2(console, STDOUT_FILENO);
    const bool planned = plan_run(options, pair.input_rate, 4 * pair.input_rate, settled) == RunStatus::ok;
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(console);
    if (!planned) {
        state.SkipWithError("unsupported pair");
        return;
    }
    const RunPlan plan = engine_plan_of(settled);
    design_coefficients(plan, table);
    const FastLayout layout = plan_fast_layout(*path, plan, table, fast_buffers);
    const PeriodSums sums = time_period_sums(state, path, plan, layout);
    const double periods = sums.periods;
    const double taps_per_period = sums.taps_per_period;
    state.counters["of_peak"] =
        benchmark::Counter(periods * taps_per_period / peak_rate(path), benchmark::Counter::kIsRate);
}

// The sums alone at a pair beyond the rate table, as the converter library
// lays it out (any pair's filter, the weights in a vector of their own).
// Besides the rates, each row reports nanoseconds per output frame and per
// tap of an output frame (a source frame of both channels).
void bench_pair_kernel(benchmark::State& state, const FastKernels* path, RatePair pair, std::int32_t precision) {
    RunPlan plan{};
    if (plan_for_pair(pair.input_rate, pair.output_rate, precision, 0.0, 0, 4 * pair.input_rate, plan) !=
        PairStatus::ok) {
        state.SkipWithError("unsupported pair");
        return;
    }
    std::vector<double> h(static_cast<std::size_t>(plan.half_order) + 1);
    design_any_filter(plan, h.data());
    std::vector<double> weights;
    const FastLayout layout = plan_fast_layout(*path, plan, h.data(), weights, fast_buffers);
    const PeriodSums sums = time_period_sums(state, path, plan, layout);
    const double periods = sums.periods;
    const double taps_per_period = sums.taps_per_period;
    const auto per_item = benchmark::Counter::kIsRate | benchmark::Counter::kInvert;
    state.counters["s/frame"] = benchmark::Counter(periods * layout.period_frames, per_item);
    state.counters["s/frame/tap"] = benchmark::Counter(periods * taps_per_period / 2.0, per_item);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const char* ghz = std::getenv("CONVERSION_BENCH_GHZ");
    if (ghz != nullptr && std::strtod(ghz, nullptr) > 0.0) {
        clock_ghz = std::strtod(ghz, nullptr);
    }
    std::vector<const FastKernels*> loops{nullptr};
    const ConversionPathList list = supported_conversion_paths();
    for (std::int32_t n = 0; n < list.count; ++n) {
        loops.emplace_back(list.paths[n]);
    }
    std::printf("Assumed peak at %.2f GHz (CONVERSION_BENCH_GHZ), two vector multiplies and two adds a cycle:\n",
                clock_ghz);
    for (const auto& loop : loops) {
        std::printf("  %-7s %5.1f G multiply-adds/s\n", loop != nullptr ? loop->name : "plain", peak_rate(loop) / 1e9);
    }
    std::printf("Measured peak on this core (one multiply and one add per chain, all in registers):\n");
    for (const auto& loop : loops) {
        const double peak = loop != nullptr ? measured_peak(loop->name) : 0.0;
        if (peak > 0.0) {
            measured_peaks[loop->name] = peak;
            std::printf("  %-7s %5.1f G multiply-adds/s (%.2f of the assumed)\n", loop->name, peak / 1e9,
                        peak / peak_rate(loop));
        }
    }
    std::fflush(stdout);
    for (const auto& loop : loops) {
        for (std::int32_t code = 0; code < rate_pair_count; ++code) {
            for (std::int32_t precision = 0; precision <= 3; ++precision) {
                const std::string name = std::string(loop != nullptr ? loop->name : "plain") + "/code" +
                                         std::to_string(code) + "/p" + std::to_string(precision);
                benchmark::RegisterBenchmark(name.c_str(), bench_conversion, loop, rate_pairs[code], precision)
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
    for (const auto& loop : loops) {
        for (std::int32_t code = 0; loop != nullptr && code < rate_pair_count; ++code) {
            for (std::int32_t precision = 0; precision <= 3; ++precision) {
                const std::string name = std::string("kernel/") + loop->name + "/code" + std::to_string(code) + "/p" +
                                         std::to_string(precision);
                benchmark::RegisterBenchmark(name.c_str(), bench_kernel, loop, rate_pairs[code], precision)
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
    // The pairs beyond the table whose speed bench/compare.sh sets beside the peers.
    struct PairRow {
        RatePair pair;
        std::int32_t precision;
    };
    constexpr PairRow pair_rows[] = {{{96000, 44100, 0, 0}, 3},  {{96000, 44100, 0, 0}, 4},
                                     {{44100, 192000, 0, 0}, 1}, {{44100, 192000, 0, 0}, 3},
                                     {{192000, 44100, 0, 0}, 1}, {{192000, 44100, 0, 0}, 3}};
    for (const auto& loop : loops) {
        for (const PairRow& row : pair_rows) {
            if (loop == nullptr) {
                continue;
            }
            const std::string name = std::string("kernel/") + loop->name + "/" + std::to_string(row.pair.input_rate) +
                                     "-" + std::to_string(row.pair.output_rate) + "/p" + std::to_string(row.precision);
            benchmark::RegisterBenchmark(name.c_str(), bench_pair_kernel, loop, row.pair, row.precision)
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
