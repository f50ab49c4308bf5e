// ratemill's whole run on an arbitrary source and option words. Input layout:
// "opt1 opt2 ...\0" then the source file's bytes. Inputs whose planned work is
// large are skipped so that every run stays short.
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "ratemill.h"

namespace {

constexpr std::size_t max_options = 6;
constexpr double max_multiply_adds = 4e6;

// Plans the run the way the program would and tells whether it is cheap enough.
bool cheap_enough(const std::string& source_path, const std::string words[], std::size_t count) {
    const char* options[max_options];
    for (std::size_t i = 0; i < count; ++i) {
        options[i] = words[i].c_str();
    }
    ConverterOptions settings;
    if (!parse_converter_options(static_cast<int>(count), options, settings)) {
        return true; // ends before any sample work
    }
    std::FILE* source = std::fopen(source_path.c_str(), "rb");
    WaveReader reader{source, WaveReadMode::skip, {}};
    WaveInput input{};
    const RunStatus status = read_wave_input(reader, "", input);
    std::fclose(source);
    if (status != RunStatus::ok) {
        return true;
    }
    RunPlan plan{};
    if (plan_run(settings, input.format.sample_rate, input.frame_count, plan) != RunStatus::ok) {
        return true;
    }
    // A few threads at most (j0 would depend on the machine): each starts with its own buffers.
    if (settings.threads == 0 || settings.threads > 4) {
        return false;
    }
    const double taps = 2.0 * plan.half_order / plan.up_factor + 1.0;
    return static_cast<double>(plan.output_frames) * taps <= max_multiply_adds;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silence_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string words[max_options];
    std::size_t file_offset = 0;
    const std::size_t count = split_options(data, size, words, max_options, file_offset);
    const std::string source = scratch_path("ratemill-in.wav");
    // Some inputs write to a full disk instead of a file.
    const std::string destination = (size % 7 == 3) ? std::string("/dev/full") : scratch_path("ratemill-out.wav");
    write_bytes(source, data + file_offset, size - file_offset);
    if (!cheap_enough(source, words, count)) {
        return 0;
    }
    const char* argv[3 + max_options] = {"ratemill", source.c_str(), destination.c_str()};
    for (std::size_t i = 0; i < count; ++i) {
        argv[3 + i] = words[i].c_str();
    }
    const int status = run_ratemill(static_cast<int>(3 + count), argv);
    if (status != 0 && status != 1 && status != -1) {
        std::abort();
    }
    return 0;
}
