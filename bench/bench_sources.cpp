/*
 * Builds the benchmarks' stereo input in memory from generators with fixed seeds, so repeating a
 * call within one program gives identical samples.
 */
#include "bench_sources.h"

#include <cmath>
#include <random>

namespace {

// Rounds before clamping: 32767.6 becomes 32768 and is held at 32767, which the cast can
// represent.
std::int16_t clamp16(double v) {
    const double r = std::nearbyint(v);
    return static_cast<std::int16_t>(r > 32767.0 ? 32767.0 : (r < -32768.0 ? -32768.0 : r));
}

} // namespace

std::vector<std::int16_t> full_scale_noise(std::int64_t frames) {
    std::mt19937 random(1);
    std::uniform_int_distribution<int> full(-32768, 32767);
    std::vector<std::int16_t> x(2 * static_cast<std::size_t>(frames));
    for (std::int16_t& sample : x) {
        sample = static_cast<std::int16_t>(full(random));
    }
    return x;
}

std::vector<std::int16_t> music_like(std::int32_t rate, std::int64_t frames, bool silences) {
    std::mt19937 random(2);
    std::uniform_real_distribution<double> hiss(-200.0, 200.0);
    const double pi = std::acos(-1.0);
    std::vector<std::int16_t> x(2 * static_cast<std::size_t>(frames));
    for (std::int64_t n = 0; n < frames; ++n) {
        const auto at = 2 * static_cast<std::size_t>(n);
        // At rate 48000 the cycle is 288000 frames: 0 to 47999 sound, the rest are zero. Silent
        // frames draw no hiss, so the generator resumes where it stopped.
        if (silences && n % (6 * static_cast<std::int64_t>(rate)) >= rate) {
            x[at] = 0;
            x[at + 1] = 0;
            continue;
        }
        const double t = static_cast<double>(n) / rate;
        // Neither channel can exceed 13200 in magnitude (here 9000 + 4000 + 200).
        const double l = 9000.0 * std::sin(2 * pi * 220.0 * t) + 4000.0 * std::sin(2 * pi * 1318.5 * t) + hiss(random);
        const double r = 8000.0 * std::sin(2 * pi * 330.0 * t) + 5000.0 * std::sin(2 * pi * 2489.0 * t) + hiss(random);
        x[at] = clamp16(l);
        x[at + 1] = clamp16(r);
    }
    return x;
}
