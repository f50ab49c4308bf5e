// The passes as one pipeline: blocks read from the source, through the
// filter, measured or scaled, what the filter gives written in order.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>

#include "design_report.h"
#include "messages.h"
#include "new_file.h"
#include "passes.h"
#include "program.h"

bool length_decided_at_end(const WaveInput& input, std::int32_t written_frames) {
    return !input.length_known || (!input.source_regular && written_frames < input.frame_count);
}

namespace {

constexpr const char* warn_file_short = "the source ends after %d of %d frames; the destination ends there too";
constexpr const char* warn_stream_short = "the source ended after %d of %d frames";
constexpr const char* reason_filter_failed = "the filter refused a call: %s";

// Frames per block of the recurrence's filter (the interface's default block):
// reads of 512 KiB, as larger transfers cost the system less.
constexpr std::int32_t lane_block_frames = 131072;

// Frames per block of the exact curve's filter, per thread (the interface's
// default block).
constexpr std::int32_t frames_per_thread = 32768;

// The pipeline around one filter: the source is read straight into the
// filter's input (tiltback_input_buffer), a block at a time, and the filter
// scales each block straight into the output buffer, which holds a block and
// the frames the filter still holds at the end.
struct Pipeline {
    tiltback_filter* filter;
    std::int32_t threads;  // the filter's, the calling thread included
    bool threaded;         // the filter starts threads of its own in its calls
    std::int64_t most_out; // frames the output buffer holds
    std::unique_ptr<StereoFrame[]> out;
};

bool make_pipeline(tiltback_filter* filter, Pipeline& p) {
    tiltback_design design{};
    if (tiltback_get_design(filter, &design) != TILTBACK_OK) {
        return false;
    }
    const std::int32_t block = design.curve == TILTBACK_EXACT ? design.threads * frames_per_thread : lane_block_frames;
    p.filter = filter;
    p.threads = design.threads;
    p.threaded = design.threads > 1;
    p.most_out = static_cast<std::int64_t>(block) + design.ahead;
    p.out.reset(new (std::nothrow) StereoFrame[static_cast<std::size_t>(p.most_out)]);
    return p.out != nullptr;
}

// A call into the filter. While the filter runs threads of its own, the
// signals that end a run are held back during the call: the threads it starts
// inherit the mask and never take them, and this thread takes them once the
// call returns.
template <class Call> tiltback_status filter_call(const Pipeline& p, const Call& call) {
    if (!p.threaded) {
        return call();
    }
    sigset_t previous;
    block_cleanup_signals(previous);
    const tiltback_status status = call();
    restore_signal_mask(previous);
    return status;
}

bool filter_refused(const PassFiles& files, tiltback_status status) {
    report_reason(files.destination.name, reason_filter_failed, tiltback_strerror(status));
    return false;
}

// The `count` frames just read to `in` (0: the source ended) through the
// filter: measured, or filtered and scaled with what the filter gives written.
bool filter_frames(Pipeline& p, const PassFiles& files, const void* in, std::int32_t count, bool measure) {
    if (count == 0) {
        in = nullptr;
    }
    if (measure) {
        const tiltback_status status = filter_call(p, [&] { return tiltback_measure(p.filter, in, count); });
        return status == TILTBACK_OK || filter_refused(files, status);
    }
    std::int64_t used = 0;
    std::int64_t produced = 0;
    for (;;) {
        const tiltback_status status = filter_call(
            p, [&] { return tiltback_process(p.filter, in, count, &used, p.out.get(), p.most_out, &produced); });
        if (status != TILTBACK_OK) {
            return filter_refused(files, status);
        }
        if (produced > 0 &&
            !write_output(files.destination, p.out.get(), static_cast<std::size_t>(produced) * stereo_frame_bytes)) {
            return false;
        }
        // Input: the frames fit the filter's block, so one call takes them.
        // The end: until the filter gives less than the buffer holds, which
        // is all it had.
        if (in != nullptr ? used == count : produced < p.most_out) {
            return true;
        }
        if (in != nullptr && used > 0) {
            return filter_refused(files, TILTBACK_ERROR_ORDER); // never: the read fitted the block
        }
    }
}

// One pass over the sample data: read, filter, measure or write, block by block.
bool run_pass(Pipeline& p, const PassFiles& files, std::int32_t data_bytes, bool measure) {
    BlockReader reader{files.source, data_bytes, false};
    for (;;) {
        void* in = nullptr;
        std::int64_t room = 0;
        const tiltback_status status = tiltback_input_buffer(p.filter, &in, &room);
        if (status != TILTBACK_OK) {
            return filter_refused(files, status);
        }
        const std::int32_t count = read_block(reader, in, static_cast<std::int32_t>(room));
        if (!filter_frames(p, files, in, count, measure)) {
            return false;
        }
        if (count == 0) {
            return true;
        }
    }
}

} // namespace

void report_measured(const PassFiles& files, const double* peaks, double factor) {
    std::printf(msg_measured, files.source_name, peaks[0], peaks[1]);
    std::printf(msg_gain, factor);
}

bool seek_to_samples(const PassFiles& files, const WaveInput& input) {
    if (std::fseek(files.source, input.data_start, SEEK_SET) != 0) {
        report_system_failure(msg_cant_seek, files.source_name, errno);
        return false;
    }
    return true;
}

void report_written(const PassFiles& files, const WaveInput& input, std::int32_t frames, std::int64_t left,
                    std::int64_t right) {
    if (length_decided_at_end(input, frames)) {
        report_data_size(frames * signed_frame_bytes, input.format.block_align, input.format.sample_rate);
    }
    if (input.length_known && frames < input.frame_count) {
        report_reason(files.source_name, input.source_regular ? warn_file_short : warn_stream_short, frames,
                      input.frame_count);
    }
    std::printf(msg_written, files.destination.name, static_cast<long long>(left), static_cast<long long>(right));
    if (left > INT16_MAX || right > INT16_MAX) {
        std::printf("%s", msg_overflow);
    }
    std::printf("\n");
}

bool run_passes(const PassFiles& files, const WaveInput& input, tiltback_filter* filter, GainSetting& gain,
                std::int32_t* written_frames) {
    Pipeline p{};
    if (!make_pipeline(filter, p)) {
        std::printf(msg_no_memory, p.threads);
        report_reason(files.destination.name, "not enough memory for the passes' buffers");
        return false;
    }
    tiltback_report report{};
    if (gain.mode == GainMode::automatic) {
        if (!run_pass(p, files, input.data_bytes, true)) {
            return false;
        }
        tiltback_get_report(filter, &report);
        const tiltback_status status = tiltback_set_auto_gain(filter, gain.target_peak, &gain.factor);
        if (status != TILTBACK_OK) {
            return filter_refused(files, status);
        }
        report_measured(files, report.measured_peak, gain.factor);
        if (!seek_to_samples(files, input)) {
            return false;
        }
    }
    if (!run_pass(p, files, input.data_bytes, false)) {
        return false;
    }
    tiltback_get_report(filter, &report);
    const auto frames = static_cast<std::int32_t>(report.frames_out);
    if (written_frames != nullptr) {
        *written_frames = frames;
    }
    report_written(files, input, frames, report.output_peak[0], report.output_peak[1]);
    return true;
}
