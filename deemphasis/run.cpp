#include <cstdio>

#include "exact_design.h"
#include "exact_option.h"
#include "tiltback.h"

namespace {

constexpr const char* format_first_label = "type: %d, ";

ExactFilter exact_filter; // the run's exact filter, when --exact asks for it

// Steps 5 to 9 of the run, with both files open. The entry closes them.
RunStatus filter_open_files(std::FILE* source, const char* source_name, const OutputFile& destination,
                            int argument_count, const char* const* arguments) {
    const FilterArguments filter_arguments = take_exact_option(argument_count, arguments);
    GainSetting gain =
        settle_gain(static_cast<int>(filter_arguments.arguments.size()), filter_arguments.arguments.data());

    WaveReader reader{source, WaveReadMode::copy_through, destination};
    WaveInput input{};
    const RunStatus status = read_wave_input(reader, format_first_label, input);
    if (status != RunStatus::ok) {
        return status;
    }
    if (!check_sample_rate(input.format.sample_rate)) {
        return RunStatus::failed;
    }

    report_data_size(input.data_bytes, input.format.block_align, input.format.sample_rate);
    // The exact curve replaces the recurrence's design and passes.
    PassMethod method = fastest_pass_method();
    DeemphasisCoefficients coefficients{};
    if (filter_arguments.exact) {
        if (!design_exact_filter(input.format.sample_rate, exact_filter)) {
            return RunStatus::failed;
        }
        method.exact = &exact_filter;
    } else {
        coefficients = design_deemphasis(input.format.sample_rate);
    }
    if (!run_passes(PassFiles{source, source_name, destination}, input, coefficients, gain, method)) {
        return RunStatus::failed;
    }
    // The passes take the whole frames of the sample data (or stop where the
    // source ends, and then nothing follows to be copied); 1 to 3 bytes beyond
    // the last whole frame stay for the trailing copy. Counting instead of
    // asking the stream keeps a pipe working.
    const std::int64_t samples_end =
        static_cast<std::int64_t>(input.data_start) + input.data_bytes - input.data_bytes % 4;
    if (!copy_trailing_bytes(source, destination, input.riff_size, samples_end)) {
        return RunStatus::failed;
    }
    return RunStatus::ok;
}

RunStatus run(int argc, const char* const* argv) {
    set_program_name("tiltback");
    print_tiltback_banner();
    const HelpRequest help = help_request(argc, argv);
    if (help != HelpRequest::none) {
        if (help == HelpRequest::usage) {
            print_tiltback_usage();
        }
        return RunStatus::ok;
    }
    if (argc < 3) {
        print_tiltback_usage();
        return RunStatus::refused;
    }
    RunFiles files{};
    const RunStatus opened = open_run_files(argv[1], argv[2], files);
    if (opened != RunStatus::ok) {
        return opened;
    }
    const RunStatus status = filter_open_files(files.source, argv[1], files.destination, argc - 1, argv + 1);
    if (status != RunStatus::ok) {
        discard_run_files(files);
        return status;
    }
    return commit_run_files(files);
}

} // namespace

int run_tiltback(int argc, const char* const* argv) {
    return exit_status(run(argc, argv));
}
