#include <cstdio>

#include "ratemill.h"

namespace {

// Fixed buffers of the run: the filter half and the loops' buffers (only the
// one in use is ever touched).
CoefficientTable coefficient_table;
FastConversionBuffers fast_buffers;
InputBuffer plain_buffer;

// Steps 6 to 12 of the run, with both files open; returns the exit status.
// `files_open` is cleared once the conversion has closed both files.
int convert_open_files(std::FILE* source, const OutputFile& destination, int option_count,
                       const char* const* option_arguments, ConversionLoop loop, bool& files_open) {
    ConverterOptions options;
    if (!parse_converter_options(option_count, option_arguments, options)) {
        return 0;
    }
    std::printf("prec.:%d, gain:%3.1f\n", options.precision, options.gain);

    WaveReader reader{source, WaveReadMode::skip, {}};
    WaveInput input{};
    const WaveStatus status = read_wave_input(reader, "Wav format : type:%d, ", input);
    if (status != WaveStatus::ok) {
        return exit_status(status);
    }

    RunPlan plan{};
    if (!plan_run(options, input.format.sample_rate, input.frame_count, plan)) {
        return -1;
    }
    if (!write_wave_header(destination, input.format, plan.output_rate, plan.output_frames)) {
        return 1;
    }
    design_coefficients(plan, coefficient_table);
    files_open = false;
    const bool converted =
        loop == ConversionLoop::plain
            ? run_conversion(source, destination, options.gain, options.quiet, plan, coefficient_table, plain_buffer)
            : run_fast_conversion(best_conversion_path(), source, destination, options.gain, options.quiet, plan,
                                  coefficient_table, fast_buffers);
    return converted ? 0 : 1;
}

} // namespace

int run_ratemill(int argc, const char* const* argv, ConversionLoop loop) {
    print_converter_banner();
    if (argc < 3) {
        print_converter_usage();
        return -1;
    }
    const char* source_name = argv[1];
    const char* destination_name = argv[2];

    RunFiles files{};
    int failure_status = 0;
    if (!open_run_files(source_name, destination_name, files, failure_status)) {
        return failure_status;
    }
    bool files_open = true;
    const int status = convert_open_files(files.source, files.destination, argc - 3, argv + 3, loop, files_open);
    if (files_open) {
        // An early end: the destination holds what was written so far.
        std::fclose(files.destination.stream);
        std::fclose(files.source);
    }
    return status;
}
