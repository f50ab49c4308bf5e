// The de-emphasis recurrence over 12 s of 44.1 kHz stereo in memory, per
// source: the plain loop (one chain per channel, as the block passes run it)
// and the lane filter on each vector path this CPU runs, in program-sized
// blocks, the values kept in a block-sized buffer; and the --exact filter's
// block passes on each path, their values kept whole. Reports ns per frame
// ("ns_per_frame").
//
//   tilt_bench [--benchmark_filter=music.*]
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "coefficients.h"
#include "exact_outputs.h"
#include "filter_steps.h"
#include "tilt_kernels.h"

namespace {

constexpr std::int32_t rate = 44100;
constexpr std::int32_t seconds = 12;
constexpr std::int32_t frame_count = rate * seconds;

std::int16_t clamp16(double v) {
    const double r = std::nearbyint(v);
    return static_cast<std::int16_t>(r > 32767.0 ? 32767.0 : (r < -32768.0 ? -32768.0 : r));
}

std::vector<StereoFrame> noise_source() {
    std::mt19937 random(1);
    std::uniform_int_distribution<int> full(-32768, 32767);
    std::vector<StereoFrame> x(frame_count);
    for (StereoFrame& f : x) {
        f = StereoFrame{static_cast<std::int16_t>(full(random)), static_cast<std::int16_t>(full(random))};
    }
    return x;
}

// 1 s of a music-like mix (partials and a little hiss), then 5 s of digital silence, repeated.
std::vector<StereoFrame> music_with_silences_source() {
    std::mt19937 random(2);
    std::uniform_real_distribution<double> hiss(-200.0, 200.0);
    const double pi = std::acos(-1.0);
    std::vector<StereoFrame> x(frame_count);
    for (std::int32_t n = 0; n < frame_count; ++n) {
        if (n % (6 * rate) >= rate) {
            x[static_cast<std::size_t>(n)] = StereoFrame{0, 0};
            continue;
        }
        const double t = static_cast<double>(n) / rate;
        const double l = 9000.0 * std::sin(2 * pi * 220.0 * t) + 4000.0 * std::sin(2 * pi * 1318.5 * t) + hiss(random);
        const double r = 8000.0 * std::sin(2 * pi * 330.0 * t) + 5000.0 * std::sin(2 * pi * 2489.0 * t) + hiss(random);
        x[static_cast<std::size_t>(n)] = StereoFrame{clamp16(l), clamp16(r)};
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
    static const std::vector<StereoFrame> noise = noise_source();
    static const std::vector<StereoFrame> music = music_with_silences_source();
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
