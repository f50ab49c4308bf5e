// Shared pieces of the fuzz targets: quiet standard output, scratch file names
// unique to the process, and writing the input to a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

/// The programs report on standard output; the fuzzer does not need to see it.
inline void silence_stdout() {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        std::abort();
    }
}

inline std::string scratch_path(const char* name) {
    return "/tmp/fuzz-" + std::to_string(getpid()) + "-" + name;
}

inline void write_bytes(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        std::abort();
    }
    if (size > 0 && std::fwrite(data, 1, size, file) != size) {
        std::abort();
    }
    std::fclose(file);
}

/// Splits "opt1 opt2 ...\0file bytes": up to `max_options` option words before
/// the first zero byte; the rest is the file. No zero byte: no options.
inline std::size_t split_options(const std::uint8_t* data, std::size_t size, std::string words[],
                                 std::size_t max_options, std::size_t& file_offset) {
    std::size_t zero = 0;
    while (zero < size && zero < 64 && data[zero] != 0) {
        ++zero;
    }
    if (zero == size || zero == 64) {
        file_offset = 0;
        return 0;
    }
    file_offset = zero + 1;
    std::size_t count = 0;
    std::string word;
    for (std::size_t i = 0; i <= zero && count < max_options; ++i) {
        const char c = i < zero ? static_cast<char>(data[i]) : ' ';
        if (c == ' ') {
            if (!word.empty()) {
                words[count++] = word;
                word.clear();
            }
        } else {
            word += c;
        }
    }
    return count;
}
