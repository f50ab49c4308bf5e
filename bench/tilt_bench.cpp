// The de-emphasis recurrence over 12 s of 44.1 kHz stereo in memory, per
// source: the plain loop (one chain per channel, as the block passes run it)
// and the lane filter on each vector path this CPU runs, in program-sized
// blocks, the values kept in a block-sized buffer; and the --exact filter's
// block passes on each path, their values kept whole. Reports ns per frame
// ("ns_per_frame").
//
//   tilt_bench [--benchmark_filter=music.*]
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_sources.h"
#include "coefficients.h"
#include "exact_outputs.h"
#include "filter_steps.h"
#include "tilt_kernels.h"

namespace {

constexpr std::int32_t rate = 44100;
constexpr std::int32_t seconds = 12;
constexpr std::int32_t frame_count = rate * seconds;

// The shared sources, as the passes take them.
std::vector<StereoFrame> frames_of(const std::vector<std::int16_t>& samples) {
    std::vector<StereoFrame> x(samples.size() / 2);
    for (std::size_t n = 0; n < x.size(); ++n) {
        x[n] = StereoFrame{samples[2 * n], samples[2 * n + 1]};
    }
    return x;
}

// Into a block-sized buffer, as the passes keep their values.
void plain_recurrence(const DeemphasisCoefficients& c, const std::vector<StereoFrame>& x, double* y) {
    StereoFrame previous = x[0];
    double left = x[0].left;
    double right = x[0].right;
    for (std::size_t n = 0; n < x.size(); ++n) {
        left = deemphasis_step(c, x[n].left, previous.left, left);
        right = deemphasis_step(c, x[n].right, previous.right, right);
        previous = x[n];
        const std::size_t at = n % pass_block_frames;
        y[2 * at] = left;
        y[2 * at + 1] = right;
    }
}

void per_frame_counter(benchmark::State& state) {
    state.counters["ns_per_frame"] =
        benchmark::Counter(static_cast<double>(frame_count) * 1e-9,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void bench_plain(benchmark::State& state, const std::vector<StereoFrame>* x) {
    const DeemphasisCoefficients c = deemphasis_coefficients(rate);
    std::vector<double> y(2 * pass_block_frames);
    for (auto _ : state) {
        plain_recurrence(c, *x, y.data());
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    per_frame_counter(state);
}

void bench_lanes(benchmark::State& state, const std::vector<StereoFrame>* x, const TiltKernels* kernels) {
    const DeemphasisCoefficients c = deemphasis_coefficients(rate);
    const std::int32_t block = lane_read_frames;
    for (auto _ : state) {
        lane_filtered_values(*kernels, c, x->data(), frame_count, &block, 1, nullptr);
        benchmark::ClobberMemory();
    }
    per_frame_counter(state);
}

void bench_exact(benchmark::State& state, const std::vector<StereoFrame>* x, const TiltKernels* kernels) {
    static ExactFilter filter;
    exact_filter_design(rate, filter);
    std::vector<double> y(2 * static_cast<std::size_t>(frame_count));
    for (auto _ : state) {
        exact_filtered_values(*kernels->exact_kernels, filter, x->data(), frame_count, pass_block_frames, y.data());
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    per_frame_counter(state);
}

} // namespace

int main(int argc, char** argv) {
    static const std::vector<StereoFrame> noise = frames_of(full_scale_noise(frame_count));
    static const std::vector<StereoFrame> music = frames_of(music_like(rate, frame_count, true));
    const TiltKernelList paths = supported_tilt_kernels();
    for (const auto& [name, source] : {std::pair{"noise", &noise}, std::pair{"music_with_silences", &music}}) {
        benchmark::RegisterBenchmark((std::string(name) + "/plain").c_str(), bench_plain, source)
            ->Unit(benchmark::kMillisecond);
        for (std::int32_t p = 0; p < paths.count; ++p) {
            benchmark::RegisterBenchmark((std::string(name) + "/lanes_" + paths.paths[p]->name).c_str(), bench_lanes,
                                         source, paths.paths[p])
                ->Unit(benchmark::kMillisecond);
        }
        for (std::int32_t p = 0; p < paths.count; ++p) {
            benchmark::RegisterBenchmark((std::string(name) + "/exact_" + paths.paths[p]->name).c_str(), bench_exact,
                                         source, paths.paths[p])
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
