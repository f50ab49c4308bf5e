#include "ratemill.h"

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>

#include "carried_chunks.h"
#include "engine_conversion.h"
#include "messages.h"
#include "options.h"
#include "plan_report.h"
#include "ratemill/ratemill.h"
#include "run_files.h"
#include "run_formats.h"
#include "source_frames.h"
#include "usable_cores.h"
#include "wave_reader.h"
#include "wave_writer.h"

namespace {

// The conversion on the converter library, in the run's formats.
RunStatus convert_on_library(SourceFrames& frames, const OutputFile& destination, const ConverterOptions& options,
                             const ProgramPlan& plan, const RunFormats& formats) {
    const std::int32_t threads = options.threads == 0 ? usable_cores(RATEMILL_MOST_THREADS) : options.threads;
    ratemill_converter* converter = make_run_converter(plan, options.gain, threads, formats, destination);
    if (converter == nullptr) {
        return RunStatus::failed;
    }
    const RunStatus status =
        run_engine_conversion(converter, frames, destination, options.quiet, plan, formats, threads > 1);
    ratemill_delete(converter);
    return status;
}

// After a run whose source's end decided its length: the header's sizes
// become the real ones where the destination can be repositioned (a pipe keeps
// what the header said).
RunStatus patch_header(const OutputFile& destination, const SourceFrames& source, const ProgramPlan& plan,
                       const WaveHeader& header, const ChunkCarry* carry) {
    if (!lengths_decided_at_end(source, plan) || !destination.repositionable) {
        return RunStatus::ok;
    }
    return finish_destination_header(destination, header, produced_frames(source, plan), carry);
}

// Whether a destination of a length not known up front may pass 4 GiB - 1
// and so gets ds64's room: one that the run finishes at the end (a pipe keeps
// 0xFFFFFFFF whatever it holds), unless the source is a regular file (a
// recording cut off before its sizes were written) whose samples give less.
bool stream_reserve(std::FILE* source, const OutputFile& destination, const WaveInput& input,
                    const SampleFormat& format, const ProgramPlan& plan) {
    struct stat info {};
    if (!destination.repositionable) {
        return false;
    }
    if (fstat(fileno(source), &info) != 0 || !S_ISREG(info.st_mode)) {
        return true;
    }
    const std::int64_t frames =
        std::max<std::int64_t>(0, static_cast<std::int64_t>(info.st_size) - input.data_start_64) /
        input.sample.block_align;
    const std::int64_t output_frames = ratemill_output_frames(plan.input_rate, plan.output_rate, frames);
    const WaveHeader plain = make_large_wave_header(format, plan.output_rate, 0, LargeSizes::plain, false);
    // The pad byte behind odd-sized samples counted whenever it may be there.
    const std::int64_t room = plain_riff_max_file_bytes - plain.size - (format.block_align & 1);
    return output_frames < 0 || output_frames > room / format.block_align;
}

// Steps 6 to 12 of the run, with both files open. The entry closes them.
RunStatus convert_open_files(std::FILE* source, const char* source_name, const OutputFile& destination,
                             int option_count, const char* const* option_arguments, FrameConversion conversion) {
    ConverterOptions options;
    if (!parse_converter_options(option_count, option_arguments, options)) {
        return RunStatus::failed;
    }
    std::printf(msg_settings, options.precision, options.gain);

    ChunkCarry chunks;
    WaveReader reader{source, WaveReadMode::skip, {}};
    reader.carry = &chunks;
    reader.sizes = SourceSizes::any;
    reader.formats = AcceptedFormats::supported;
    WaveInput input{};
    RunStatus status = read_wave_input(reader, msg_format_label, input);
    if (const char* warning = status == RunStatus::ok ? size_assumption(input) : nullptr; warning != nullptr) {
        report_source_reason("%s", warning);
    }
    if (status == RunStatus::ok) {
        status = gather_source_chunks(source, input, chunks);
    }
    if (status != RunStatus::ok) {
        return status;
    }
    ChunkCarry* carry = carries_chunks(option_count, option_arguments) ? &chunks : nullptr;
    report_left_out_chunks(source_name, chunks, carry != nullptr);
    const RunFormats formats = run_formats(input.sample, options);
    const SampleFormat& format = formats.destination;
    if (!same_format(format, input.sample)) {
        std::printf(msg_destination_format, format.format_tag, format.channels, format.container_bits,
                    format.coding == SampleCoding::ieee_float ? " float" : "");
    }
    options.frame_bytes = format.block_align;

    ProgramPlan plan{};
    status = plan_run(options, input.format.sample_rate, input.frame_count_64, plan, input.length_known);
    if (status != RunStatus::ok) {
        return status;
    }
    WaveHeader header{};
    const DestinationForm form{asks_rf64(option_count, option_arguments),
                               !plan.length_known && stream_reserve(source, destination, input, format, plan)};
    status = write_destination_header(destination, format, plan, input.sample.valid_bits, carry, form, header);
    if (status != RunStatus::ok) {
        return status;
    }
    SourceFrames frames = source_frames(source, source_name, input, plan);
    // A reference loop the tests give converts 16-bit stereo kept as it is, undithered.
    const bool stereo16 = is_stereo16(formats.source) && same_format(formats.source, formats.destination);
    if (conversion != nullptr && stereo16 && formats.dither != RATEMILL_DITHER_ON) {
        status = conversion(frames, destination, options, plan);
    } else {
        status = convert_on_library(frames, destination, options, plan, formats);
    }
    if (status == RunStatus::ok &&
        !write_data_pad(destination, static_cast<std::int64_t>(produced_frames(frames, plan)) * format.block_align)) {
        status = RunStatus::failed;
    }
    if (status == RunStatus::ok && carry != nullptr &&
        !write_carried_chunks(destination, *carry, ChunkPlace::after_data)) {
        status = RunStatus::failed;
    }
    if (status != RunStatus::ok) {
        return status;
    }
    return patch_header(destination, frames, plan, header, carry);
}

} // namespace

int run_ratemill(int argc, const char* const* argv, FrameConversion conversion) {
    const ProgramStart start = start_program(ratemill_text, argc, argv);
    if (!start.go) {
        return exit_status(start.status);
    }
    RunFiles files{};
    const RunStatus opened = open_run_files(argv[1], argv[2], files);
    if (opened != RunStatus::ok) {
        return exit_status(opened);
    }
    const RunStatus status =
        convert_open_files(files.source, argv[1], files.destination, argc - 3, argv + 3, conversion);
    return exit_status(end_run_files(files, status));
}
