// Deterministic stereo sources for the micro-benchmarks, interleaved 16-bit
// samples (left, right, ...): the shapes real material takes.
#pragma once

#include <cstdint>
#include <vector>

/// Noise over the whole 16-bit range on both channels.
std::vector<std::int16_t> full_scale_noise(std::int64_t frames);

/// A music-like mix: two partials per channel and a little hiss. With
/// `silences`, each second of it is followed by 5 s of digital silence, as
/// between the tracks of a disc.
std::vector<std::int16_t> music_like(std::int32_t rate, std::int64_t frames, bool silences);
