#include <cstdio>

#include "tiltback.h"

namespace {

constexpr const char* format_first_label = "type: %d, ";

// Steps 5 to 9 of the run, with both files open. The entry closes them.
RunStatus filter_open_files(std::FILE* source, const char* source_name, const OutputFile& destination,
                            int argument_count, const char* const* arguments) {
    TiltbackOptions options{};
    if (!parse_tiltback_options(argument_count, arguments, options)) {
        return RunStatus::failed;
    }
    GainSetting& gain = options.gain;
    report_gain(gain);
    // Automatic gain reads the samples twice: a source that cannot be
    // repositioned (a pipe) fails now, not after the measuring pass.
    if (gain.mode == GainMode::automatic && !check_source_seekable(source, source_name)) {
        return RunStatus::failed;
    }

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
    const DeemphasisCoefficients coefficients = design_deemphasis(input.format.sample_rate);
    if (!run_passes(PassFiles{source, source_name, destination}, input, coefficients, gain, fastest_pass_method())) {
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
            print_tiltback_help();
        }
        return RunStatus::ok;
    }
    if (argc < 3) {
        print_tiltback_usage();
        report_missing_arguments(argc, argv);
        return RunStatus::refused;
    }
    RunFiles files{};
    const RunStatus opened = open_run_files(argv[1], argv[2], files);
    if (opened != RunStatus::ok) {
        return opened;
    }
    const RunStatus status = filter_open_files(files.source, argv[1], files.destination, argc, argv);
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
