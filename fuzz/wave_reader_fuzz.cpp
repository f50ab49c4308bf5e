// The WAVE reader on arbitrary bytes, in both modes. In copy-through mode the
// destination must hold exactly a prefix of what the reader consumed: the
// front of the source up to the samples on success.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "wave_reader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silence_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::FILE* source = std::tmpfile();
    if (size > 0) {
        std::fwrite(data, 1, size, source);
    }
    std::rewind(source);

    // Skip mode.
    WaveReader skipper{source, WaveReadMode::skip, {}};
    WaveInput skipped{};
    const RunStatus skip_status = read_wave_input(skipper, "Wav format : type:%d, ", skipped);

    // Copy-through mode into memory.
    std::rewind(source);
    char* copy = nullptr;
    std::size_t copy_size = 0;
    std::FILE* destination = open_memstream(&copy, &copy_size);
    WaveReader copier{source, WaveReadMode::copy_through, {destination, "copy"}};
    WaveInput copied{};
    const RunStatus copy_status = read_wave_input(copier, "type: %d, ", copied);
    const long consumed = std::ftell(source);
    std::fclose(destination);

    // Both modes decide alike, and the reader's own count of consumed bytes is
    // the stream's position.
    if (copy_status != skip_status || copier.consumed != consumed) {
        std::abort();
    }
    if (copy_size > static_cast<std::size_t>(consumed) || (copy_size > 0 && std::memcmp(copy, data, copy_size) != 0)) {
        std::abort(); // the copy is not a prefix of the bytes read
    }
    if (copy_status == RunStatus::ok) {
        if (std::memcmp(&skipped, &copied, sizeof skipped) != 0 || copy_size != static_cast<std::size_t>(consumed) ||
            copied.data_start != consumed || copied.data_bytes < 0 || copied.frame_count != copied.data_bytes / 4) {
            std::abort();
        }
    }
    std::free(copy);
    std::fclose(source);
    return 0;
}
