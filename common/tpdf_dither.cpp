#include "tpdf_dither.h"

namespace {

// The finaliser of splitmix64: its shifts and odd multipliers.
constexpr int mix_shift_1 = 30;
constexpr int mix_shift_2 = 27;
constexpr int mix_shift_3 = 31;
constexpr std::uint64_t mix_multiplier_1 = 0xBF58476D1CE4E5B9ULL;
constexpr std::uint64_t mix_multiplier_2 = 0x94D049BB133111EBULL;

/// The finaliser of splitmix64: a bijection of 64-bit words whose outputs for
/// consecutive inputs spaced by its odd constant pass the usual batteries of
/// randomness tests.
std::uint64_t mix64(std::uint64_t z) {
    z = (z ^ (z >> mix_shift_1)) * mix_multiplier_1;
    z = (z ^ (z >> mix_shift_2)) * mix_multiplier_2;
    return z ^ (z >> mix_shift_3);
}

constexpr std::uint64_t golden_gamma = 0x9E3779B97F4A7C15ULL;

/// Counter positions per frame: room for 256 channels.
constexpr std::uint64_t channel_room = 256;

/// 2^-32: one step of a 32-bit uniform value.
constexpr double uniform_step = 1.0 / 4294967296.0;

/// The stream's key: the seed mixed, so that nearby seeds give unrelated values.
std::uint64_t stream_key(std::uint64_t seed) {
    return mix64(seed ^ golden_gamma);
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the stream's key and a frame, as the header names them
double dither_at(std::uint64_t key, std::uint64_t frame, int channel) {
    // One counter per sample, frame-major with room for 256 channels; the
    // hash is splitmix64's output for that position of the key's stream.
    const std::uint64_t counter = frame * channel_room + static_cast<std::uint64_t>(channel);
    const std::uint64_t h = mix64(key + (counter + 1) * golden_gamma);
    // Two 32-bit halves as two uniform values on [0, 1); their sum minus 1 is
    // exact in a double.
    constexpr int half_bits = 32;
    const auto high = static_cast<double>(h >> half_bits);
    const auto low = static_cast<double>(h & ((std::uint64_t{1} << half_bits) - 1));
    return (high + low) * uniform_step - 1.0;
}

} // namespace

double tpdf_dither(std::uint64_t seed, std::int64_t frame, int channel) {
    return dither_at(stream_key(seed), static_cast<std::uint64_t>(frame), channel);
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the first frame and the count, as the header names them
void fill_tpdf_dither(std::uint64_t seed, std::int64_t first_frame, std::int64_t frames, int channels, double* values) {
    const std::uint64_t key = stream_key(seed);
    for (std::int64_t f = 0; f < frames; ++f) {
        const auto frame = static_cast<std::uint64_t>(first_frame + f);
        for (int c = 0; c < channels; ++c) {
            values[f * channels + c] = dither_at(key, frame, c);
        }
    }
}
