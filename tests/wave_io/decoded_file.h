// A WAVE file read by the module as a program will read it: the reader for
// every supported format, its console text, and the samples decoded.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sample_codec.h"
#include "wave_reader.h"

struct DecodedFile {
    RunStatus status = RunStatus::failed;
    std::string output; // standard output: the format line, and a refusal's line
    std::string errors; // standard error: a refusal's reason
    WaveInput input{};
    std::vector<std::int32_t> as_int32; // every sample, left-justified
    std::vector<double> as_double;      // every sample at full scale 1.0
};

inline DecodedFile decode_file(const std::filesystem::path& path) {
    DecodedFile file;
    std::FILE* source = std::fopen(path.c_str(), "rb");
    if (source == nullptr) {
        ADD_FAILURE() << "cannot open " << path;
        return file;
    }
    WaveReader reader{source, WaveReadMode::skip, {}};
    reader.formats = AcceptedFormats::supported;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    file.status = read_wave_input(reader, "Wav format : type:%d, ", file.input);
    file.output = ::testing::internal::GetCapturedStdout();
    file.errors = ::testing::internal::GetCapturedStderr();
    if (file.status == RunStatus::ok) {
        const std::int64_t frames = file.input.frame_count;
        std::vector<unsigned char> bytes(static_cast<std::size_t>(frames * file.input.sample.block_align));
        const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), source);
        EXPECT_EQ(got, bytes.size()) << path;
        const auto count = static_cast<std::size_t>(frames * file.input.sample.channels);
        file.as_int32.resize(count);
        file.as_double.resize(count);
        decode_samples(file.input.sample, bytes.data(), frames, file.as_int32.data());
        decode_samples(file.input.sample, bytes.data(), frames, file.as_double.data());
    }
    std::fclose(source);
    return file;
}
