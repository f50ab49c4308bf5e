// The engines' interfaces, per-call overhead: 10 minutes of stereo (music-like,
// music with digital silences, full-scale noise) through one handle, offered
// as one whole call against chunks of 64 frames (64 frames of input offered
// and 64 frames of room for output per call), both into the same preallocated
// output. The rate converter runs 48000 -> 44100 Hz at the default precision
// with int16 and with double samples; the de-emphasis filter runs at
// 44100 Hz with a fixed gain, on the recurrence and on the exact curve. One
// thread each. Only the installed headers and the shared libraries are used,
// as a program of the libraries' users would.
//
// Each chunked row checks that its output hashes as its one-call row's
// did (the one-call row runs first), so the two time the same work.
//
//   api_bench [--benchmark_filter=ratemill.*] [--benchmark_repetitions=5]
//   API_BENCH_MINUTES=1 api_bench
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <ratemill/ratemill.h>
#include <tiltback/tiltback.h>

#include "bench_sources.h"

namespace {

constexpr double default_minutes = 10.0;
constexpr double seconds_per_minute = 60.0;
constexpr double unit_sample = 32768.0; // a double sample of 1.0, in 16-bit units
constexpr double seconds_per_ns = 1e-9;
constexpr std::uint64_t fnv_offset = 14695981039346656037ULL;
constexpr std::uint64_t fnv_prime = 1099511628211ULL;

double minutes = default_minutes;

enum class Material { music, silences, full_scale };

struct Case {
    const char* name;
    bool rate_converter; // else the de-emphasis filter
    bool doubles;        // double samples in and out, else int16
    bool exact;          // the de-emphasis filter's exact curve, else its recurrence
};

constexpr std::int32_t input_rate = 48000;
constexpr std::int32_t output_rate = 44100;
constexpr std::int32_t deemphasis_rate = 44100;
constexpr std::int64_t whole = INT64_MAX;

// One source in memory at a time: the rows run material by material.
struct Source {
    Material material = Material::music;
    std::int32_t rate = 0;
    std::vector<std::int16_t> samples;
    std::vector<double> doubles; // made when a row asks for them
};
Source source;

std::int64_t frames_at(std::int32_t rate) {
    return static_cast<std::int64_t>(minutes * seconds_per_minute * rate);
}

const void* input_of(Material material, std::int32_t rate, bool doubles) {
    if (source.rate != rate || source.material != material) {
        const std::int64_t frames = frames_at(rate);
        source.samples.clear();
        source.doubles.clear();
        source.samples = material == Material::full_scale ? full_scale_noise(frames)
                                                          : music_like(rate, frames, material == Material::silences);
        source.material = material;
        source.rate = rate;
    }
    if (!doubles) {
        return source.samples.data();
    }
    if (source.doubles.size() != source.samples.size()) {
        source.doubles.resize(source.samples.size());
        std::transform(source.samples.begin(), source.samples.end(), source.doubles.begin(),
                       [](std::int16_t v) { return static_cast<double>(v) / unit_sample; });
    }
    return source.doubles.data();
}

// A handle of either engine, driven through one signature.
struct Stream {
    ratemill_converter* converter = nullptr;
    tiltback_filter* filter = nullptr;
    std::size_t in_bytes = 4;  // of one frame
    std::size_t out_bytes = 4; // of one frame
};

bool open_stream(const Case& c, Stream& s) {
    s.in_bytes = s.out_bytes = c.doubles ? 2 * sizeof(double) : 2 * sizeof(std::int16_t);
    if (c.rate_converter) {
        ratemill_options o = ratemill_default_options();
        o.threads = 1;
        o.input_format = o.output_format = c.doubles ? RATEMILL_DOUBLE : RATEMILL_INT16;
        return ratemill_create(input_rate, output_rate, &o, &s.converter) == RATEMILL_OK;
    }
    tiltback_options o = tiltback_default_options();
    o.curve = c.exact ? TILTBACK_EXACT : TILTBACK_RECURRENCE;
    o.threads = 1;
    o.input_format = o.output_format = c.doubles ? TILTBACK_DOUBLE : TILTBACK_INT16;
    return tiltback_create(deemphasis_rate, &o, &s.filter) == TILTBACK_OK;
}

void close_stream(Stream& s) {
    ratemill_delete(s.converter);
    tiltback_delete(s.filter);
    s = Stream{};
}

bool reset_stream(Stream& s) {
    return s.converter != nullptr ? ratemill_reset(s.converter) == RATEMILL_OK
                                  : tiltback_reset(s.filter) == TILTBACK_OK;
}

bool process(Stream& s, const void* in, std::int64_t in_frames, std::int64_t& used, void* out, std::int64_t out_frames,
             std::int64_t& produced) {
    used = produced = 0;
    return s.converter != nullptr
               ? ratemill_process(s.converter, in, in_frames, &used, out, out_frames, &produced) == RATEMILL_OK
               : tiltback_process(s.filter, in, in_frames, &used, out, out_frames, &produced) == TILTBACK_OK;
}

struct Run {
    std::int64_t frames_out = -1; // -1: a call failed or the stream stalled
    std::int64_t calls = 0;
};

// Offers the input `chunk` frames at a time with room for `chunk` output
// frames per call, then ends the input until all `out_total` frames are out.
Run drive(Stream& s, const void* in, std::int64_t in_frames, void* out, std::int64_t out_total, std::int64_t chunk) {
    const auto* from = static_cast<const unsigned char*>(in);
    auto* to = static_cast<unsigned char*>(out);
    Run run;
    std::int64_t taken = 0;
    std::int64_t made = 0;
    while (made < out_total) {
        const bool more = taken < in_frames;
        std::int64_t used = 0;
        std::int64_t produced = 0;
        const void* at = more ? from + static_cast<std::size_t>(taken) * s.in_bytes : nullptr;
        const bool ok =
            process(s, at, more ? std::min(chunk, in_frames - taken) : 0, used,
                    to + static_cast<std::size_t>(made) * s.out_bytes, std::min(chunk, out_total - made), produced);
        ++run.calls;
        taken += used;
        made += produced;
        if (!ok || (used == 0 && produced == 0)) {
            return run;
        }
    }
    run.frames_out = taken == in_frames ? made : -1;
    return run;
}

std::uint64_t fnv1a(const unsigned char* bytes, std::size_t size) {
    std::uint64_t h = fnv_offset;
    for (std::size_t i = 0; i < size; ++i) {
        h = (h ^ bytes[i]) * fnv_prime;
    }
    return h;
}

std::map<std::string, std::uint64_t> one_call_hashes; // "case/material" -> hash of the one-call output

void bench_api(benchmark::State& state, Case c, Material material, const std::string& key, std::int64_t chunk) {
    const std::int32_t rate = c.rate_converter ? input_rate : deemphasis_rate;
    const std::int64_t in_frames = frames_at(rate);
    const std::int64_t out_total =
        c.rate_converter ? ratemill_output_frames(input_rate, output_rate, in_frames) : in_frames;
    const void* in = input_of(material, rate, c.doubles);
    Stream s;
    if (!open_stream(c, s)) {
        state.SkipWithError("the engine refused the options");
        return;
    }
    std::vector<unsigned char> out(static_cast<std::size_t>(out_total) * s.out_bytes); // touched before the runs
    Run run;
    for (auto _ : state) {
        if (!reset_stream(s)) {
            break;
        }
        run = drive(s, in, in_frames, out.data(), out_total, chunk);
        if (run.frames_out != out_total) {
            break;
        }
    }
    close_stream(s);
    if (run.frames_out != out_total) {
        state.SkipWithError("a call failed, stalled or the output was short");
        return;
    }
    const std::uint64_t hash = fnv1a(out.data(), out.size());
    if (chunk == whole) {
        one_call_hashes[key] = hash;
    } else if (const auto it = one_call_hashes.find(key); it != one_call_hashes.end() && it->second != hash) {
        state.SkipWithError("the chunked output differs from one whole call's");
        return;
    }
    state.counters["calls"] = static_cast<double>(run.calls);
    state.counters["ns_per_frame"] =
        benchmark::Counter(static_cast<double>(in_frames) * seconds_per_ns,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const char* length = std::getenv("API_BENCH_MINUTES");
    if (length != nullptr && std::strtod(length, nullptr) > 0.0) {
        minutes = std::strtod(length, nullptr);
    }
    static constexpr Case cases[] = {
        {"ratemill_int16", true, false, false},
        {"ratemill_double", true, true, false},
        {"tiltback_recurrence", false, false, false},
        {"tiltback_exact", false, false, true},
    };
    static constexpr std::pair<Material, const char*> materials[] = {
        {Material::music, "music"}, {Material::silences, "silences"}, {Material::full_scale, "full_scale"}};
    // Material by material, so each source is made once; one call before its chunks.
    for (const auto& [material, material_name] : materials) {
        for (const Case& c : cases) {
            const std::string key = std::string(c.name) + "/" + material_name;
            for (const auto& [chunk, mode] :
                 {std::pair{whole, "one_call"}, std::pair{std::int64_t{64}, "chunks_of_64"}}) {
                benchmark::RegisterBenchmark((key + "/" + mode).c_str(), bench_api, c, material, key, chunk)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
            }
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
