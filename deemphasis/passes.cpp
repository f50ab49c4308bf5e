// The passes as one pipeline: blocks read from the source, through the
// filter, measured or scaled, what the filter gives written in order.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <memory>

#include "design_report.h"
#include "messages.h"
#include "new_file.h"
#include "passes.h"
#include "program.h"
#include "sample_codec.h"

bool length_decided_at_end(const WaveInput& input, std::int64_t written_frames) {
    return !input.length_known || (!input.source_regular && written_frames < input.frame_count_64);
}

namespace {

constexpr const char* warn_file_short =
    "the source ends after %" PRId64 " of %" PRId64 " frames; the destination ends there too";
constexpr const char* warn_stream_short = "the source ended after %" PRId64 " of %" PRId64 " frames";
constexpr const char* reason_filter_failed = "the filter refused a call: %s";

// Frames per block of the recurrence's filter (the interface's default block):
// reads of 512 KiB, as larger transfers cost the system less.
constexpr std::int32_t lane_block_frames = 131072;

// Frames per block of the exact curve's filter, per thread (the interface's
// default block).
constexpr std::int32_t frames_per_thread = 32768;

// Frames per read of a source whose samples are decoded, and per write of a
// destination whose samples are encoded: few enough that the bytes and the
// decoded words are still in the core's cache when the next step reads them.
constexpr std::int64_t coded_frames = 16384;

// The filter's sample format for samples of `format`: 8 and 16-bit integers
// as int16, 24 and 32-bit as int32, float and double as they are.
std::int32_t engine_format(const SampleFormat& format) {
    if (format.coding == SampleCoding::ieee_float) {
        return format.container_bits == 32 ? TILTBACK_FLOAT32 : TILTBACK_DOUBLE;
    }
    return format.container_bits <= 16 ? TILTBACK_INT16 : TILTBACK_INT32;
}

// The filter's output format for a destination of `format`: int16 for 16
// valid bits, int32 of the valid bits for every other integer word.
std::int32_t engine_output_format(const SampleFormat& format) {
    if (format.coding == SampleCoding::ieee_float) {
        return format.container_bits == 32 ? TILTBACK_FLOAT32 : TILTBACK_DOUBLE;
    }
    return format.container_bits == 16 && format.valid_bits == 16 ? TILTBACK_INT16 : TILTBACK_INT32;
}

std::size_t engine_sample_bytes(std::int32_t format) {
    return format == TILTBACK_INT16 ? 2 : (format == TILTBACK_DOUBLE ? 8 : 4);
}

// The pipeline around one filter: the source is read straight into the
// filter's input (tiltback_input_buffer), a block at a time, and the filter
// scales each block straight into the output buffer, which holds a block and
// the frames the filter still holds at the end. Samples the filter does not
// take as they lie (8 and 24-bit) are read into `raw_in` and decoded; outputs
// the destination does not hold as they lie (int32 words) are encoded into
// `raw_out` and written, both by the container's sample codec, coded_frames
// at a time.
struct Pipeline {
    tiltback_filter* filter;
    std::int32_t threads;  // the filter's, the calling thread included
    bool threaded;         // the filter starts threads of its own in its calls
    std::int64_t most_out; // frames the output buffer holds
    PassFormats formats;
    bool direct_in;  // the source's sample bytes are the filter's input as they lie
    bool direct_out; // the filter's output bytes are the destination's as they lie
    std::int64_t block;
    std::unique_ptr<unsigned char[]> out;
    std::unique_ptr<unsigned char[]> raw_in;
    std::unique_ptr<unsigned char[]> raw_out;
};

bool make_pipeline(tiltback_filter* filter, const PassFormats& formats, Pipeline& p) {
    tiltback_design design{};
    if (tiltback_get_design(filter, &design) != TILTBACK_OK) {
        return false;
    }
    const std::int32_t block = design.curve == TILTBACK_EXACT ? design.threads * frames_per_thread : lane_block_frames;
    p.filter = filter;
    p.threads = design.threads;
    p.threaded = design.threads > 1;
    p.most_out = static_cast<std::int64_t>(block) + design.ahead;
    p.block = block;
    p.formats = formats;
    const SampleFormat& in = formats.source;
    const SampleFormat& out = formats.destination;
    p.direct_in = in.container_bits != 8 && in.container_bits != 24;
    p.direct_out = out.container_bits != 8 && out.container_bits != 24 &&
                   (out.coding == SampleCoding::ieee_float || out.container_bits == 32 || out.valid_bits == 16);
    const std::size_t out_frame = engine_sample_bytes(engine_output_format(out)) * out.channels;
    const auto most = static_cast<std::size_t>(p.most_out);
    p.out.reset(new (std::nothrow) unsigned char[most * out_frame]);
    if (!p.direct_in) {
        p.raw_in.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(coded_frames) * in.block_align]);
    }
    if (!p.direct_out) {
        p.raw_out.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(coded_frames) * out.block_align]);
    }
    return p.out != nullptr && (p.direct_in || p.raw_in != nullptr) && (p.direct_out || p.raw_out != nullptr);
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
        if (produced > 0 && p.direct_out) {
            const std::size_t size = static_cast<std::size_t>(produced) * p.formats.destination.block_align;
            if (!write_output(files.destination, p.out.get(), size)) {
                return false;
            }
        }
        const auto* words = reinterpret_cast<const std::int32_t*>(p.out.get());
        const std::int64_t channels = p.formats.destination.channels;
        for (std::int64_t done = 0; !p.direct_out && done < produced; done += coded_frames) {
            const std::int64_t frames = std::min(coded_frames, produced - done);
            encode_samples(p.formats.destination, words + done * channels, frames, p.raw_out.get());
            const std::size_t size = static_cast<std::size_t>(frames) * p.formats.destination.block_align;
            if (!write_output(files.destination, p.raw_out.get(), size)) {
                return false;
            }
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
bool run_pass(Pipeline& p, const PassFiles& files, std::int64_t data_bytes, bool measure) {
    const SampleFormat& source = p.formats.source;
    BlockReader reader{files.source, data_bytes, false, source.block_align};
    for (;;) {
        void* in = nullptr;
        std::int64_t room = 0;
        const tiltback_status status = tiltback_input_buffer(p.filter, &in, &room);
        if (status != TILTBACK_OK) {
            return filter_refused(files, status);
        }
        room = std::min(room, p.direct_in ? p.block : coded_frames);
        std::int32_t count = 0;
        if (p.direct_in) {
            count = read_block(reader, in, static_cast<std::int32_t>(room));
        } else {
            count = read_block(reader, p.raw_in.get(), static_cast<std::int32_t>(room));
            if (source.container_bits == 8) {
                decode_samples(source, p.raw_in.get(), count, static_cast<std::int16_t*>(in));
            } else {
                decode_samples(source, p.raw_in.get(), count, static_cast<std::int32_t*>(in));
            }
        }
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

void report_measured(const PassFiles& files, const double* peaks, int channels, double factor) {
    if (channels == 2) {
        report_measured(files, peaks, factor);
        return;
    }
    std::printf(msg_peaks_open, files.source_name);
    for (int ch = 0; ch < channels; ++ch) {
        std::printf(ch == 0 ? "%5.1f" : ",%5.1f", peaks[ch]);
    }
    std::printf(")");
    std::printf(msg_gain, factor);
}

bool seek_to_samples(const PassFiles& files, const WaveInput& input) {
    if (fseeko(files.source, input.data_start_64, SEEK_SET) != 0) {
        report_system_failure(msg_cant_seek, files.source_name, errno);
        return false;
    }
    return true;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the frame count, then the peaks per channel
void report_written(const PassFiles& files, const WaveInput& input, std::int64_t frames, std::int64_t left,
                    std::int64_t right) {
    if (length_decided_at_end(input, frames)) {
        report_data_size(frames * signed_frame_bytes, input.format.block_align, input.format.sample_rate);
    }
    if (input.length_known && frames < input.frame_count_64) {
        report_reason(files.source_name, input.source_regular ? warn_file_short : warn_stream_short, frames,
                      input.frame_count_64);
    }
    std::printf(msg_written, files.destination.name, static_cast<long long>(left), static_cast<long long>(right));
    if (left > INT16_MAX || right > INT16_MAX) {
        std::printf("%s", msg_overflow);
    }
    std::printf("\n");
}

namespace {

bool is_stereo16(const SampleFormat& format) {
    return format.coding == SampleCoding::integer && format.channels == 2 && format.container_bits == 16 &&
           format.valid_bits == 16;
}

// The writing pass's peaks line for a destination of any other format: one
// peak per channel in the destination's units (integers in LSBs of its word,
// floats in full-scale units), " Overflow!" where an integer word clipped.
void report_written_peaks(const PassFiles& files, const WaveInput& input, const SampleFormat& destination,
                          std::int64_t frames, const tiltback_output_peaks& peaks) {
    if (length_decided_at_end(input, frames)) {
        report_data_size(frames * destination.block_align, static_cast<std::int16_t>(destination.block_align),
                         input.format.sample_rate);
    }
    if (input.length_known && frames < input.frame_count_64) {
        report_reason(files.source_name, input.source_regular ? warn_file_short : warn_stream_short, frames,
                      input.frame_count_64);
    }
    if (is_stereo16(destination)) {
        const auto left = static_cast<long long>(peaks.peak[0]);
        const auto right = static_cast<long long>(peaks.peak[1]);
        std::printf(msg_written, files.destination.name, left, right);
        std::printf("%s\n", peaks.overflow != 0 ? msg_overflow : "");
        return;
    }
    std::printf(msg_peaks_open, files.destination.name);
    const bool floats = destination.coding == SampleCoding::ieee_float;
    for (int ch = 0; ch < destination.channels; ++ch) {
        if (ch > 0) {
            std::printf(",");
        }
        if (floats) {
            std::printf("%.6f", peaks.peak[ch]);
        } else {
            std::printf("%lld", static_cast<long long>(peaks.peak[ch]));
        }
    }
    std::printf(")");
    if (!floats && peaks.overflow != 0) {
        std::printf("%s", msg_overflow);
    }
    std::printf("\n");
}

} // namespace

void set_filter_formats(const PassFormats& formats, tiltback_options& o) {
    o.channels = formats.source.channels;
    o.input_format = engine_format(formats.source);
    o.output_format = engine_output_format(formats.destination);
    o.output_bits = o.output_format == TILTBACK_INT32 ? formats.destination.valid_bits : 0;
    o.source_bits =
        formats.source.coding == SampleCoding::ieee_float ? formats.source.container_bits : formats.source.valid_bits;
}

bool run_passes(const PassFiles& files, const WaveInput& input, tiltback_filter* filter, GainSetting& gain,
                std::int64_t* written_frames) {
    return run_passes(files, input, PassFormats{stereo16_format, stereo16_format}, filter, gain, written_frames);
}

bool run_passes(const PassFiles& files, const WaveInput& input, const PassFormats& formats, tiltback_filter* filter,
                GainSetting& gain, std::int64_t* written_frames) {
    Pipeline p{};
    if (!make_pipeline(filter, formats, p)) {
        std::printf(msg_no_memory, p.threads);
        report_reason(files.destination.name, "not enough memory for the passes' buffers");
        return false;
    }
    tiltback_report report{};
    if (gain.mode == GainMode::automatic) {
        if (!run_pass(p, files, input.data_bytes_64, true)) {
            return false;
        }
        tiltback_get_report(filter, &report);
        const tiltback_status status = tiltback_set_auto_gain(filter, gain.target_peak, &gain.factor);
        if (status != TILTBACK_OK) {
            return filter_refused(files, status);
        }
        report_measured(files, report.measured_peak, formats.source.channels, gain.factor);
        if (!seek_to_samples(files, input)) {
            return false;
        }
    }
    if (!run_pass(p, files, input.data_bytes_64, false)) {
        return false;
    }
    tiltback_get_report(filter, &report);
    const std::int64_t frames = report.frames_out;
    if (written_frames != nullptr) {
        *written_frames = frames;
    }
    if (is_stereo16(formats.source) && is_stereo16(formats.destination)) {
        report_written(files, input, frames, report.output_peak[0], report.output_peak[1]);
    } else {
        tiltback_output_peaks peaks{};
        tiltback_get_output_peaks(filter, &peaks);
        report_written_peaks(files, input, formats.destination, frames, peaks);
    }
    return true;
}
