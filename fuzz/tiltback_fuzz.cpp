// tiltback's whole run on an arbitrary source and gain argument. Input layout:
// "arguments\0" then the source file's bytes (no zero byte: two arguments).
// The work is bounded by the input's own length: the passes stop at its end.
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "tiltback.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silence_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t max_arguments = 3;
    std::string words[max_arguments];
    std::size_t file_offset = 0;
    const std::size_t count = split_options(data, size, words, max_arguments, file_offset);
    const std::string source = scratch_path("tiltback-in.wav");
    const std::string destination = (size % 7 == 3) ? std::string("/dev/full") : scratch_path("tiltback-out.wav");
    write_bytes(source, data + file_offset, size - file_offset);
    const char* argv[3 + max_arguments] = {"tiltback", source.c_str(), destination.c_str()};
    for (std::size_t i = 0; i < count; ++i) {
        argv[3 + i] = words[i].c_str();
    }
    const int status = run_tiltback(static_cast<int>(3 + count), argv);
    if (status != 0 && status != 1 && status != -1) {
        std::abort();
    }
    return 0;
}
