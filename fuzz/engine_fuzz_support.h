// Shared pieces of the engine interface targets: reading the input's option
// bytes, the WAVE reader in front of the samples, a small cache of engine
// handles, and the check that aborts with a reason.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "wave_reader.h"

/// Aborts with `what` on standard error when `condition` does not hold.
inline void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "engine contract broken: %s\n", what);
        std::abort();
    }
}

/// The input's bytes taken in order; past the end every byte reads as zero.
struct InputBytes {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;

    std::uint8_t byte() { return at < size ? data[at++] : 0; }
    std::size_t left() const { return size - at; }
    const std::uint8_t* here() const { return data + at; }
};

/// Call sizes: a count of entries, then per entry one byte for the frames
/// offered and one for the room given. The sizes are used in turn, over and
/// over, so a short list still cuts a long input.
struct CallSizes {
    std::vector<std::int64_t> in;
    std::vector<std::int64_t> out;
};

/// A byte as a frame count: mostly small (0..127), sometimes up to a few thousand.
inline std::int64_t frames_of(std::uint8_t b) {
    return b < 128 ? b : static_cast<std::int64_t>(b - 127) * 37;
}

inline CallSizes read_call_sizes(InputBytes& bytes) {
    CallSizes sizes;
    const std::size_t count = 1 + bytes.byte() % 8;
    for (std::size_t i = 0; i < count; ++i) {
        sizes.in.push_back(frames_of(bytes.byte()));
        sizes.out.push_back(frames_of(bytes.byte()));
    }
    // One call in the list offers input and room, so that every round of the list moves the stream.
    bool moves = false;
    for (std::size_t i = 0; i < count; ++i) {
        moves = moves || (sizes.in[i] > 0 && sizes.out[i] > 0);
    }
    if (!moves) {
        sizes.in[0] = std::max<std::int64_t>(1, sizes.in[0]);
        sizes.out[0] = std::max<std::int64_t>(1, sizes.out[0]);
    }
    return sizes;
}

/// The samples' shape, for an input whose flags ask for one: three bytes for
/// the formats in and out (both engines number them alike: 0 int16, 1 double,
/// 2 int32, 3 float32) and an int32 output's word length, the channels
/// (1..8), the dither (off, on, automatic) and its seed. Without them, int16
/// or double stereo as the flags say, undithered. `packed` (the layout byte's
/// bit for 24 and up) asks an engine that has packed 24-bit samples to take
/// them for int32 on either side.
struct SampleShape {
    std::int32_t input_format = 0;
    std::int32_t output_format = 0;
    std::int32_t output_bits = 0; // an int32 output's word length; 0 for the other formats (and 32)
    std::int32_t channels = 2;
    std::int32_t dither = 0;
    std::uint64_t seed = 0; // 0: the engine's default
    bool packed = false;
    bool operator==(const SampleShape&) const = default;
};

constexpr std::int32_t int16_format = 0;
constexpr std::int32_t double_format = 1;
constexpr std::int32_t int32_format = 2;
constexpr std::int32_t float32_format = 3;
constexpr std::int32_t int24_format = 4; // packed, 3 bytes a sample

inline SampleShape read_sample_shape(InputBytes& bytes) {
    constexpr std::int32_t words[] = {0, 8, 16, 20, 24, 31, 32};
    constexpr std::uint64_t seeds[] = {0, 1, 0x0123456789ABCDEFULL, ~std::uint64_t{0}};
    SampleShape shape;
    const std::uint8_t formats = bytes.byte();
    shape.input_format = formats % 4;
    shape.output_format = formats / 4 % 4;
    shape.output_bits = shape.output_format == int32_format ? words[formats / 16 % 7] : 0;
    const std::uint8_t layout = bytes.byte();
    shape.channels = 1 + layout % 8;
    shape.dither = layout / 8 % 3;
    shape.packed = layout / 24 % 2 == 1;
    shape.seed = seeds[bytes.byte() % 4];
    return shape;
}

/// The shape's fields of either engine's options record (both name them alike).
template <class Options> void take_sample_shape(const SampleShape& shape, Options& options) {
    options.input_format = shape.input_format;
    options.output_format = shape.output_format;
    options.output_bits = shape.output_bits;
    options.channels = shape.channels;
    options.dither = shape.dither;
    if (shape.seed != 0) {
        options.dither_seed = shape.seed;
    }
}

/// Bytes of one sample of `format`.
inline std::size_t sample_bytes_of(std::int32_t format) {
    switch (format) {
    case double_format:
        return sizeof(double);
    case int32_format:
        return sizeof(std::int32_t);
    case float32_format:
        return sizeof(float);
    case int24_format:
        return 3;
    default:
        return sizeof(std::int16_t);
    }
}

/// `count` samples in `format`: taken as they lie when `raw` (or the format is
/// int16), else `source`'s int16 values in the format (at the top of an int32,
/// divided by `scale` for float32 and double). Built without coverage: its
/// loop runs for every sample.
__attribute__((no_sanitize("coverage"))) inline std::vector<unsigned char>
shaped_samples(const std::uint8_t* source, std::size_t count, std::int32_t format, bool raw, double scale) {
    const std::size_t size = sample_bytes_of(format);
    if (raw || format == int16_format) {
        return std::vector<unsigned char>(source, source + count * size);
    }
    std::vector<unsigned char> out(count * size);
    for (std::size_t s = 0; s < count; ++s) {
        std::int16_t value = 0;
        std::memcpy(&value, source + 2 * s, sizeof value);
        unsigned char* at = out.data() + s * size;
        if (format == int32_format) {
            const std::int32_t wide = static_cast<std::int32_t>(static_cast<std::uint32_t>(value) << 16);
            std::memcpy(at, &wide, sizeof wide);
        } else if (format == int24_format) {
            const auto bits = static_cast<std::uint32_t>(static_cast<std::uint16_t>(value)) << 8;
            at[0] = 0;
            at[1] = static_cast<unsigned char>(bits >> 8);
            at[2] = static_cast<unsigned char>(bits >> 16);
        } else if (format == float32_format) {
            const auto single = static_cast<float>(value / scale);
            std::memcpy(at, &single, sizeof single);
        } else {
            const double scaled = value / scale;
            std::memcpy(at, &scaled, sizeof scaled);
        }
    }
    return out;
}

/// The samples of a WAVE file held in memory, through the project's reader:
/// the data chunk's bytes that the file holds (up to `most_bytes`), and the
/// format's rate. False when the reader refuses the front.
struct WaveSamples {
    const std::uint8_t* samples = nullptr;
    std::size_t bytes = 0;
    std::int32_t sample_rate = 0;
};

inline bool read_wave_samples(const std::uint8_t* data, std::size_t size, std::size_t most_bytes, WaveSamples& found) {
    if (size == 0) {
        return false;
    }
    ConsoleCapture quiet; // the reader's failure lines
    std::FILE* source = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (source == nullptr) {
        return false;
    }
    WaveReader reader{source, WaveReadMode::skip, {}};
    WaveInput input{};
    const RunStatus status = read_wave_input(reader, "", input);
    std::fclose(source);
    if (status != RunStatus::ok || input.format.channels != 2 || input.format.bits_per_sample != 16 ||
        static_cast<std::size_t>(input.data_start) > size) {
        return false;
    }
    const std::size_t held = size - static_cast<std::size_t>(input.data_start);
    const std::size_t claimed = input.length_known ? static_cast<std::size_t>(input.data_bytes) : held;
    found.samples = data + input.data_start;
    found.bytes = std::min({held, claimed, most_bytes});
    found.sample_rate = input.format.sample_rate;
    return true;
}

/// Frames of a long stream: past the engines' 65536-frame rings and blocks,
/// so that they wrap and fill more than once.
constexpr std::int64_t least_long_frames = 65536;
constexpr std::int64_t most_long_frames = 65536 + 32768;

inline std::int64_t long_stream_frames(std::uint32_t hash) {
    return least_long_frames + static_cast<std::int64_t>(hash >> 8) % (most_long_frames - least_long_frames + 1);
}

/// `frames` frames of `frame_bytes` bytes: the whole frames of `samples`
/// (a fixed pattern when there are none), repeated, each repeat's bytes
/// XORed with its number so that no two stretches are alike. Built without
/// coverage: its loop runs for every byte and tells nothing.
__attribute__((no_sanitize("coverage"))) inline std::vector<std::uint8_t>
repeated_frames(const std::uint8_t* samples, std::size_t bytes, std::size_t frame_bytes, std::int64_t frames) {
    std::vector<std::uint8_t> pattern(samples, samples + bytes / frame_bytes * frame_bytes);
    if (pattern.empty()) {
        pattern.resize(64 * frame_bytes);
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            pattern[i] = static_cast<std::uint8_t>(i * 37 + 11);
        }
    }
    std::vector<std::uint8_t> out(static_cast<std::size_t>(frames) * frame_bytes);
    for (std::size_t at = 0; at < out.size(); ++at) {
        out[at] = static_cast<std::uint8_t>(pattern[at % pattern.size()] ^ (at / pattern.size()));
    }
    return out;
}

/// Engine handles kept across inputs, most recently used first: making one
/// designs its filter and allocates its buffers, which costs far more than a
/// short stream. `Handle` is a pointer, `release` frees one.
template <class Key, class Handle, void (*release)(Handle)> struct HandleCache {
    std::size_t capacity;
    std::list<std::pair<Key, Handle>> entries;

    /// The handle for `key`, made by `make` (which returns null on failure) when absent.
    template <class Make> Handle get(const Key& key, Make make) {
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (it->first == key) {
                entries.splice(entries.begin(), entries, it);
                return it->second;
            }
        }
        Handle handle = make();
        if (handle == nullptr) {
            return nullptr;
        }
        if (entries.size() >= capacity) {
            release(entries.back().second);
            entries.pop_back();
        }
        entries.emplace_front(key, handle);
        return handle;
    }

    ~HandleCache() {
        for (auto& entry : entries) {
            release(entry.second);
        }
    }
};
