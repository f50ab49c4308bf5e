#include "ratemill.h"

#include <cstdio>
#include <vector>

#include "carried_chunks.h"
#include "conversion.h"
#include "engine_conversion.h"
#include "messages.h"
#include "options.h"
#include "run_files.h"
#include "source_frames.h"
#include "usable_cores.h"
#include "wave_reader.h"
#include "wave_writer.h"

namespace {

// The reference loop's filter and buffer (only the tests' runs touch them).
std::vector<double> plain_weights;
InputBuffer plain_buffer;

// The conversion on the converter library, or on the plain reference loop.
RunStatus convert_frames(SourceFrames& frames, const OutputFile& destination, const ConverterOptions& options,
                         const RunPlan& plan, ConversionLoop loop) {
    if (loop == ConversionLoop::plain) {
        plain_weights.assign(static_cast<std::size_t>(plan.half_order) + 1, 0.0);
        design_any_filter(plan, plain_weights.data());
        return run_conversion(frames, destination, options.gain, options.quiet, plan, plain_weights.data(),
                              plain_buffer);
    }
    const std::int32_t threads = options.threads == 0 ? usable_cores(most_threads) : options.threads;
    // A half-order beyond the o option's range is the rule's own: the library is asked for its default.
    RunPlan asked = plan;
    asked.half_order = plan.half_order > max_half_order ? 0 : plan.half_order;
    ratemill_converter* converter = make_run_converter(asked, options.gain, threads, destination);
    if (converter == nullptr) {
        return RunStatus::failed;
    }
    const RunStatus status = run_engine_conversion(converter, frames, destination, options.quiet, plan, threads > 1);
    ratemill_delete(converter);
    return status;
}

// After a run whose source's end decided its length: the header's sizes
// become the real ones where the destination can be repositioned (a pipe keeps
// what the header said).
RunStatus patch_header(const OutputFile& destination, const SourceFrames& source, const RunPlan& plan,
                       const ChunkCarry* carry) {
    if (!lengths_decided_at_end(source, plan) || !destination.repositionable) {
        return RunStatus::ok;
    }
    const std::int64_t data_size_at = destination_data_size_at(carry);
    const auto data = static_cast<std::uint32_t>(produced_frames(source, plan)) * stereo_frame_bytes;
    const auto riff = static_cast<std::uint32_t>(static_cast<std::int64_t>(data) + canonical_header_bytes -
                                                 riff_counted_from + destination_chunk_bytes(carry));
    return patch_wave_sizes(destination, riff, data_size_at, static_cast<std::uint32_t>(data)) ? RunStatus::ok
                                                                                               : RunStatus::failed;
}

// Steps 6 to 12 of the run, with both files open. The entry closes them.
RunStatus convert_open_files(std::FILE* source, const char* source_name, const OutputFile& destination,
                             int option_count, const char* const* option_arguments, ConversionLoop loop) {
    ConverterOptions options;
    if (!parse_converter_options(option_count, option_arguments, options)) {
        return RunStatus::failed;
    }
    std::printf(msg_settings, options.precision, options.gain);

    ChunkCarry chunks;
    WaveReader reader{source, WaveReadMode::skip, {}};
    reader.carry = &chunks;
    WaveInput input{};
    RunStatus status = read_wave_input(reader, msg_format_label, input);
    if (status == RunStatus::ok) {
        status = gather_source_chunks(source, input, chunks);
    }
    if (status != RunStatus::ok) {
        return status;
    }
    ChunkCarry* carry = carries_chunks(option_count, option_arguments) ? &chunks : nullptr;
    report_left_out_chunks(source_name, chunks, carry != nullptr);

    RunPlan plan{};
    status = plan_run(options, input.format.sample_rate, input.frame_count, plan, input.length_known);
    if (status != RunStatus::ok) {
        return status;
    }
    status = write_destination_header(destination, input, plan, carry);
    if (status != RunStatus::ok) {
        return status;
    }
    SourceFrames frames = source_frames(source, source_name, input, plan);
    status = convert_frames(frames, destination, options, plan, loop);
    if (status == RunStatus::ok && carry != nullptr &&
        !write_carried_chunks(destination, *carry, ChunkPlace::after_data)) {
        status = RunStatus::failed;
    }
    if (status != RunStatus::ok) {
        return status;
    }
    return patch_header(destination, frames, plan, carry);
}

} // namespace

int run_ratemill(int argc, const char* const* argv, ConversionLoop loop) {
    const ProgramStart start = start_program(ratemill_text, argc, argv);
    if (!start.go) {
        return exit_status(start.status);
    }
    RunFiles files{};
    const RunStatus opened = open_run_files(argv[1], argv[2], files);
    if (opened != RunStatus::ok) {
        return exit_status(opened);
    }
    const RunStatus status = convert_open_files(files.source, argv[1], files.destination, argc - 3, argv + 3, loop);
    return exit_status(end_run_files(files, status));
}
