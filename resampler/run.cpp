#include <cstdio>

#include "ratemill.h"

namespace {

// Fixed buffers of the run: the filter half and the loops' buffers (only the
// one in use is ever touched).
CoefficientTable coefficient_table;
FastConversionBuffers fast_buffers;
InputBuffer plain_buffer;

// Steps 6 to 12 of the run, with both files open. The entry closes them.
RunStatus convert_open_files(std::FILE* source, const OutputFile& destination, int option_count,
                             const char* const* option_arguments, ConversionLoop loop) {
    ConverterOptions options;
    if (!parse_converter_options(option_count, option_arguments, options)) {
        return RunStatus::failed;
    }
    std::printf("prec.:%d, gain:%3.1f\n", options.precision, options.gain);

    WaveReader reader{source, WaveReadMode::skip, {}};
    WaveInput input{};
    RunStatus status = read_wave_input(reader, "Wav format : type:%d, ", input);
    if (status != RunStatus::ok) {
        return status;
    }

    RunPlan plan{};
    status = plan_run(options, input.format.sample_rate, input.frame_count, plan);
    if (status != RunStatus::ok) {
        return status;
    }
    if (!write_wave_header(destination, input.format, plan.output_rate, plan.output_frames)) {
        return RunStatus::failed;
    }
    design_coefficients(plan, coefficient_table);
    return loop == ConversionLoop::plain
               ? run_conversion(source, destination, options.gain, options.quiet, plan, coefficient_table, plain_buffer)
               : run_fast_conversion(best_conversion_path(), source, destination, options.gain, options.quiet, plan,
                                     coefficient_table, fast_buffers);
}

RunStatus run(int argc, const char* const* argv, ConversionLoop loop) {
    set_program_name("ratemill");
    print_converter_banner();
    const HelpRequest help = help_request(argc, argv);
    if (help != HelpRequest::none) {
        if (help == HelpRequest::usage) {
            print_converter_help();
        }
        return RunStatus::ok;
    }
    if (argc < 3) {
        print_converter_usage();
        report_missing_arguments(argc, argv);
        return RunStatus::refused;
    }
    RunFiles files{};
    const RunStatus opened = open_run_files(argv[1], argv[2], files);
    if (opened != RunStatus::ok) {
        return opened;
    }
    const RunStatus status = convert_open_files(files.source, files.destination, argc - 3, argv + 3, loop);
    if (status != RunStatus::ok) {
        discard_run_files(files);
        return status;
    }
    return commit_run_files(files);
}

} // namespace

int run_ratemill(int argc, const char* const* argv, ConversionLoop loop) {
    return exit_status(run(argc, argv, loop));
}
