// ratemill's whole run on an arbitrary source and option words. Input layout:
// "opt1 opt2 ...\0" then the source file's bytes. Inputs whose planned work is
// large are skipped so that every run stays short. The filter designs of the
// last few (pair, precision, cutoff, order) seen are kept here and handed to
// the run, which designs again only for a filter it was not given: most of a
// run's time would otherwise go to designing the same long filter again.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "options.h"
#include "plan.h"
#include "ratemill.h"
#include "wave_reader.h"

namespace {

constexpr std::size_t max_options = 6;
constexpr double max_multiply_adds = 4e6;

// Designs kept across runs, replaced in turn once all are in use.
constexpr std::size_t kept_designs = 32;
std::unique_ptr<FilterDesign> designs[kept_designs];
std::size_t next_replaced = 0;

// The kept design for `plan`'s filter, or the slot to design it into.
FilterDesign* design_for(const RunPlan& plan) {
    for (std::unique_ptr<FilterDesign>& design : designs) {
        if (design && design->designed && design->up_factor == plan.up_factor && design->cutoff_hz == plan.cutoff_hz &&
            design->virtual_rate == plan.virtual_rate && design->half_order == plan.half_order) {
            return design.get();
        }
    }
    std::unique_ptr<FilterDesign>& slot = designs[next_replaced];
    next_replaced = (next_replaced + 1) % kept_designs;
    if (!slot) {
        slot = std::make_unique<FilterDesign>();
    }
    return slot.get();
}

// Plans the run the way the program would and tells whether it is cheap
// enough; `design` is where the run keeps its filter (null when the run ends
// before designing one).
bool cheap_enough(const std::string& source_path, const std::string words[], std::size_t count, FilterDesign*& design) {
    design = nullptr;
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
    if (static_cast<double>(plan.output_frames) * taps > max_multiply_adds) {
        return false;
    }
    design = design_for(plan);
    return true;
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
    // The names outlive the run, as a program's arguments do: the reason lines
    // of the next input's planning may still name this source.
    static const std::string source = scratch_path("ratemill-in.wav");
    static const std::string output_file = scratch_path("ratemill-out.wav");
    static const std::string full_disk = "/dev/full";
    // Some inputs write to a full disk instead of a file.
    const std::string& destination = (size % 7 == 3) ? full_disk : output_file;
    write_bytes(source, data + file_offset, size - file_offset);
    FilterDesign* design = nullptr;
    if (!cheap_enough(source, words, count, design)) {
        return 0;
    }
    const char* argv[3 + max_options] = {"ratemill", source.c_str(), destination.c_str()};
    for (std::size_t i = 0; i < count; ++i) {
        argv[3 + i] = words[i].c_str();
    }
    const int status = run_ratemill(static_cast<int>(3 + count), argv, ConversionLoop::fast, design);
    if (status != 0 && status != 1 && status != -1) {
        std::abort();
    }
    return 0;
}
