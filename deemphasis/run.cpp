#include <cstdio>
#include <memory>

#include "tiltback.h"
#include "usable_cores.h"

#include "design_report.h"
#include "messages.h"
#include "options.h"
#include "passes.h"
#include "program.h"
#include "run_files.h"
#include "spool.h"
#include "tiltback/tiltback.h"
#include "wave_io.h"
#include "wave_reader.h"
#include "wave_writer.h"

namespace {

// After the writing pass over a source of unknown length that took all it
// may: one more byte means the source, and so its copy, would pass 2 GiB.
bool within_size_limit(std::FILE* source, const WaveInput& input, std::int32_t written_frames) {
    if (input.length_known || written_frames < input.frame_count || std::fgetc(source) == EOF) {
        return true;
    }
    std::printf("%s", msg_destination_too_large);
    report_source_reason(reason_source_reaches_limit, input.frame_count);
    return false;
}

// The copy's RIFF and data sizes become the real ones when the source's end
// decided the length and the destination can be repositioned.
RunStatus patch_sizes(const OutputFile& destination, const WaveInput& input, std::int32_t written_frames) {
    if (!length_decided_at_end(input, written_frames) || !destination.repositionable) {
        return RunStatus::ok;
    }
    const std::uint32_t data = static_cast<std::uint32_t>(written_frames) * stereo_frame_bytes;
    const std::uint32_t riff = static_cast<std::uint32_t>(input.data_start - riff_counted_from) + data;
    const std::int64_t data_size_at =
        input.data_start - 4; // the "data" chunk's size field ends where the samples start
    return patch_wave_sizes(destination, riff, data_size_at, data) ? RunStatus::ok : RunStatus::failed;
}

struct FilterDelete {
    void operator()(tiltback_filter* filter) const { tiltback_delete(filter); }
};
using OwnedFilter = std::unique_ptr<tiltback_filter, FilterDelete>;

// The run's filter: the recurrence, or the exact curve (--exact) on its
// threads (--jobs=N, 0: one per usable core), at the fixed gain; its design
// line printed. Null after printing why there is none.
OwnedFilter make_filter(std::int32_t sample_rate, const TiltbackOptions& options, const char* destination_name) {
    tiltback_options o = tiltback_default_options();
    o.curve = options.exact ? TILTBACK_EXACT : TILTBACK_RECURRENCE;
    o.threads = options.jobs;
    o.gain = options.gain.mode == GainMode::fixed ? options.gain.factor : 1.0;
    tiltback_filter* made = nullptr;
    const tiltback_status status = tiltback_create(sample_rate, &o, &made);
    OwnedFilter filter(made);
    if (status == TILTBACK_ERROR_RATE) {
        report_exact_rate_unsupported(sample_rate); // the rate check passed: only the exact curve's top is left
        return nullptr;
    }
    if (status != TILTBACK_OK) {
        const std::int32_t threads = !options.exact ? 1 : (options.jobs == 0 ? usable_cores(most_jobs) : options.jobs);
        std::printf(msg_no_memory, threads);
        report_reason(destination_name, "not enough memory for %d threads (try a smaller --jobs)", threads);
        return nullptr;
    }
    tiltback_design design{};
    tiltback_get_design(filter.get(), &design);
    report_design(design);
    return filter;
}

// The bytes after the front that the rest of a run may read from its source:
// the whole frames of the samples and what follows them to the end of the
// RIFF, or for a stream of unknown length the most its samples may take and
// the one byte more that within_size_limit looks for.
std::int64_t bytes_after_front(const WaveInput& input) {
    const std::int64_t samples = input.data_bytes - input.data_bytes % signed_frame_bytes;
    if (!input.length_known) {
        return samples + 1;
    }
    const std::int64_t trailing =
        static_cast<std::int64_t>(input.riff_size) + riff_counted_from - input.data_start - samples;
    return samples + (trailing > 0 ? trailing : 0);
}

// The run after the gain report: the front, the filter, the passes and the
// trailing copy. With a spool, the source is copied into it once the front is
// read, and the passes and the trailing copy read the copy.
RunStatus filter_source(std::FILE* source, SourceSpool* spool, const char* source_name, const OutputFile& destination,
                        const TiltbackOptions& options) {
    GainSetting gain = options.gain;
    WaveReader reader{source, WaveReadMode::copy_through, destination};
    // A destination that cannot be repositioned gets its front once the
    // reader knows whether the sizes in it hold.
    reader.hold_front = !destination.repositionable;
    WaveInput input{};
    const RunStatus status = read_wave_input(reader, msg_format_label, input);
    if (status != RunStatus::ok) {
        return status;
    }
    if (!input.length_known) {
        mark_held_front_unknown(reader, input.data_start);
    }
    if (!flush_held_front(reader)) {
        return RunStatus::failed;
    }
    if (!check_sample_rate(input.format.sample_rate)) {
        return RunStatus::failed;
    }

    if (input.length_known) {
        report_data_size(input.data_bytes, input.format.block_align, input.format.sample_rate);
    } else {
        std::printf("%s", msg_data_size_unknown);
    }
    const OwnedFilter filter = make_filter(input.format.sample_rate, options, destination.name);
    if (filter == nullptr) {
        return RunStatus::failed;
    }
    std::FILE* samples = source;
    if (spool != nullptr) {
        if (fill_spool(*spool, source, {.start = input.data_start, .bytes = bytes_after_front(input)}) !=
            RunStatus::ok) {
            return RunStatus::failed;
        }
        samples = spool->copy;
    }
    std::int32_t written_frames = 0;
    if (!run_passes(PassFiles{samples, source_name, destination}, input, filter.get(), gain, &written_frames)) {
        return RunStatus::failed;
    }
    if (!within_size_limit(samples, input, written_frames)) {
        return RunStatus::refused;
    }
    if (!input.length_known) {
        return patch_sizes(destination, input, written_frames); // the stream ended: nothing follows
    }
    // The passes take the whole frames of the sample data (or stop where the
    // source ends, and then nothing follows to be copied); 1 to 3 bytes beyond
    // the last whole frame stay for the trailing copy. Counting instead of
    // asking the stream keeps a pipe working.
    const std::int64_t samples_end =
        static_cast<std::int64_t>(input.data_start) + input.data_bytes - input.data_bytes % signed_frame_bytes;
    if (!copy_trailing_bytes(samples, destination, input.riff_size, samples_end)) {
        return RunStatus::failed;
    }
    return patch_sizes(destination, input, written_frames);
}

// Steps 5 to 9 of the run, with both files open (the entry closes them): the
// options and the gain report, then the rest. Automatic gain reads the
// samples twice: a source that cannot be repositioned (a pipe) is read once
// into a spool, made before anything is read, and both passes read the
// spool. A fixed gain reads any source once, as it comes.
RunStatus filter_open_files(std::FILE* source, const char* source_name, const OutputFile& destination,
                            int argument_count, const char* const* arguments) {
    TiltbackOptions options{};
    if (!parse_tiltback_options(argument_count, arguments, options)) {
        return RunStatus::failed;
    }
    report_gain(options.gain);
    if (options.gain.mode != GainMode::automatic || source_repositionable(source)) {
        return filter_source(source, nullptr, source_name, destination, options);
    }
    SourceSpool spool{};
    if (open_spool(spool) != RunStatus::ok) {
        return RunStatus::failed;
    }
    const RunStatus status = filter_source(source, &spool, source_name, destination, options);
    close_spool(spool);
    return status;
}

} // namespace

int run_tiltback(int argc, const char* const* argv) {
    const ProgramStart start = start_program(tiltback_text, argc, argv);
    if (!start.go) {
        return exit_status(start.status);
    }
    RunFiles files{};
    const RunStatus opened = open_run_files(argv[1], argv[2], files);
    if (opened != RunStatus::ok) {
        return exit_status(opened);
    }
    const RunStatus status = filter_open_files(files.source, argv[1], files.destination, argc, argv);
    return exit_status(end_run_files(files, status));
}
