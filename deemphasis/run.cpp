#include <cstdio>

#include "tiltback.h"

namespace {

constexpr const char* format_first_label = "type: %d, ";

// Steps 5 to 9 of the run, with both files open; returns the exit status.
int filter_open_files(std::FILE* source, const char* source_name, const OutputFile& destination,
                      int argument_count, const char* const* arguments) {
    GainSetting gain = settle_gain(argument_count, arguments);

    WaveReader reader{source, WaveReadMode::copy_through, destination};
    WaveInput input{};
    const WaveStatus status = read_wave_input(reader, format_first_label, input);
    if (status != WaveStatus::ok) {
        return exit_status(status);
    }
    if (!check_sample_rate(input.format.sample_rate)) {
        return 0;
    }

    report_data_size(input.data_bytes, input.format.block_align, input.format.sample_rate);
    const DeemphasisCoefficients coefficients = design_deemphasis(input.format.sample_rate);
    if (!run_passes(PassFiles{source, source_name, destination}, input, coefficients, gain, fastest_pass_method())) {
        return 1;
    }
    if (!copy_trailing_bytes(source, destination, input.riff_size)) {
        return 1;
    }
    return 0;
}

} // namespace

int run_tiltback(int argc, const char* const* argv) {
    print_tiltback_banner();
    if (argc < 3) {
        print_tiltback_usage();
        return -1;
    }
    const char* source_name = argv[1];
    const char* destination_name = argv[2];

    RunFiles files{};
    int failure_status = 0;
    if (!open_run_files(source_name, destination_name, files, failure_status)) {
        return failure_status;
    }
    int status = filter_open_files(files.source, source_name, files.destination, argc - 1, argv + 1);
    if (status == 0 && !close_output(files.destination)) {
        status = 1;
    } else if (status != 0) {
        std::fclose(files.destination.stream);
    }
    std::fclose(files.source);
    return status;
}
