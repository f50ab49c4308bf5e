// What the end-to-end tests of both programs read from WAVE files: the
// chunks of a file as they lie, and the samples as sox and ffmpeg decode them.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

/// Runs `command` in `dir`, its standard error joined to its output.
inline RunResult run_in(const TempDir& dir, const std::string& command) {
    return run_shell(command + " 2>&1", dir.path);
}

/// A chunk of a WAVE file: its tag, where its body starts and its size.
struct Chunk {
    std::string tag;
    std::size_t body;
    std::uint32_t size;
};

/// The chunks after the RIFF header, walked by their size fields.
inline std::vector<Chunk> chunks_of(const Bytes& file) {
    std::vector<Chunk> list;
    for (std::size_t at = 12; at + 8 <= file.size();) {
        const std::uint32_t size = le32_at(file, at + 4);
        list.push_back(Chunk{std::string(file.begin() + static_cast<std::ptrdiff_t>(at),
                                         file.begin() + static_cast<std::ptrdiff_t>(at + 4)),
                             at + 8, size});
        at += 8 + size + (size & 1U);
    }
    return list;
}

/// The first chunk with `tag`, as a copy: the list is often a temporary.
inline std::optional<Chunk> find_chunk(const std::vector<Chunk>& list, const std::string& tag) {
    for (const Chunk& c : list) {
        if (c.tag == tag) {
            return c;
        }
    }
    return std::nullopt;
}

/// The body of chunk `c` of `file`.
inline Bytes chunk_body(const Bytes& file, const Chunk& c) {
    return Bytes(file.begin() + static_cast<std::ptrdiff_t>(c.body),
                 file.begin() + static_cast<std::ptrdiff_t>(c.body + c.size));
}

/// Little-endian doubles from raw bytes.
inline std::vector<double> doubles_of(const Bytes& bytes) {
    std::vector<double> v(bytes.size() / sizeof(double));
    std::memcpy(v.data(), bytes.data(), v.size() * sizeof(double));
    return v;
}

/// The samples of WAVE file `name` in `dir` as sox decodes them, as doubles.
inline std::vector<double> sox_samples(const TempDir& dir, const std::string& name) {
    EXPECT_EQ(run_in(dir, "sox " + name + " -t f64 " + name + ".f64").status, 0);
    return doubles_of(read_file(dir / (name + ".f64")));
}

/// The same as ffmpeg decodes them.
inline std::vector<double> ffmpeg_samples(const TempDir& dir, const std::string& name) {
    EXPECT_EQ(run_in(dir, "ffmpeg -v error -y -i " + name + " -f f64le -c:a pcm_f64le " + name + ".ff64").status, 0);
    return doubles_of(read_file(dir / (name + ".ff64")));
}

/// The level in dB of full scale of a sine of `hz` in mono `samples` at
/// `rate` Hz, from their projection on it (far below -200 dB for silence).
inline double sine_level_db(const std::vector<double>& samples, double hz, double rate) {
    double projection = 0.0;
    double power = 0.0;
    for (std::size_t n = 0; n < samples.size(); ++n) {
        const double reference = std::sin(2.0 * M_PI * hz * static_cast<double>(n) / rate);
        projection += samples[n] * reference;
        power += reference * reference;
    }
    return 20.0 * std::log10(std::fabs(projection / power) + 1e-30);
}
