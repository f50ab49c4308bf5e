#include "engine_conversion.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "messages.h"

// The source is read in blocks of source_block_frames, each only once an
// output frame of the plan reads it (its start at most high(F - 1) for the
// plan's F frames): a block no frame reads is never read, as in the plain
// loop, and enters the converter as silence. A source of known length gives
// the converter exactly its planned S frames, silence past an early end; one
// whose end decides the length ends the input at its first short read.
//
// The converter calls back once per block that its output reads, with the
// first output frame that reads it. The destination takes the output in runs
// of write_frames frames (the last one shorter), each written once it is
// whole, after the progress texts of the frames it holds: what is printed and
// written, and where a failing write stops it, is the same whatever the
// threads and the vector path.
//
// The one block the converter never names is the one whose read found the
// source's end when no output frame reads it (a short filter and an end on a
// block start); the plain loop prints its text too, so the program prints it
// after the last frame.

namespace {

// Output frames handed back and written at a time.
constexpr std::int64_t write_frames = 32768;

// Progress calls held at once: one per block the output reads, printed once
// the frames before the one each names are written; far more than the
// blocks that one run of write_frames output frames reads at any ratio.
constexpr std::int64_t most_progress_calls = 8194;

// The progress calls not yet printed, in a ring: the output frame each names.
struct ProgressCalls {
    std::int64_t done[most_progress_calls];
    std::int64_t count;   // calls made
    std::int64_t printed; // calls printed
};

// The largest frame of the converter's formats: 8 channels of double.
constexpr std::size_t largest_frame_bytes = max_channels * sizeof(double);

// The run's buffers: one run of output frames in the converter's format, and
// in the destination's where they differ; a block of the source's bytes where
// the converter takes another format; the progress calls.
alignas(sizeof(double)) unsigned char output_bytes[write_frames * largest_frame_bytes];
unsigned char packed_bytes[write_frames * max_channels * 3];
unsigned char source_bytes[source_block_frames * max_channels * 3];
ProgressCalls calls;

OutputStage* progress_stage = nullptr; // the run's stage, for a ring that is full

void note_progress(void* user, std::int64_t done, std::int64_t /*total*/) {
    auto& progress = *static_cast<ProgressCalls*>(user);
    if (progress.count - progress.printed == most_progress_calls) {
        report_progress(*progress_stage, progress.done[progress.printed % most_progress_calls]);
        ++progress.printed;
    }
    progress.done[progress.count % most_progress_calls] = done;
    ++progress.count;
}

// Prints the progress calls that name a frame before `before`.
void print_progress(const OutputStage& stage, std::int64_t before) {
    while (calls.printed < calls.count && calls.done[calls.printed % most_progress_calls] < before) {
        report_progress(stage, calls.done[calls.printed % most_progress_calls]);
        ++calls.printed;
    }
}

// Where the source stands in its blocks: the block being fed to the converter
// and the frames of it fed so far.
struct BlockFeed {
    std::int64_t taken = 0;       // frames the converter has taken
    std::int64_t blocks_read = 0; // blocks whose frames were read from the source
    std::int64_t end_block = -1;  // the block whose read found the source's end
    std::int64_t block = -1;      // the block being fed, in the order read
    std::int32_t frames = 0;      // its frames
    std::int32_t used = 0;        // those fed so far
    bool read = false;            // an output frame reads it, so it is read; otherwise it is silence
    bool ended = false;           // the input is complete
};

// Starts the next block: its frames, and whether it is read.
void start_block(BlockFeed& feed, const SourceFrames& source, const ProgramPlan& plan) {
    feed.used = 0;
    if (feed.taken >= source.frames || (source.end_decides && source.ended)) {
        feed.frames = 0;
        feed.ended = true;
        return;
    }
    const std::int64_t L = plan.up_factor;
    const std::int64_t M = plan.down_factor;
    // high(F - 1) = ((F - 1) * M + N) / L, without forming (F - 1) * M.
    const std::int64_t last = plan.output_frames - 1;
    const std::int64_t last_read = last / L * M + (last % L * M + plan.half_order) / L;
    feed.frames = static_cast<std::int32_t>(std::min<std::int64_t>(source_block_frames, source.frames - feed.taken));
    feed.read = feed.taken <= last_read;
    if (feed.read) {
        feed.block = feed.blocks_read;
        ++feed.blocks_read;
    }
}

// Puts up to `room` more frames of the block at `into`, straight from the
// source: read, or silence where the block is not read or a source of known
// length has ended. The number put there; a source whose end decides the
// length stops at its short read, and its block ends there.
std::int32_t feed_block(BlockFeed& feed, SourceFrames& source, unsigned char* into, std::int64_t room,
                        const RunFormats& formats) {
    // Sources in a format the converter does not take are read beside it (a block holds at most
    // source_block_frames) and decoded into its place.
    const bool direct = source_read_directly(formats);
    const auto wanted = static_cast<std::int32_t>(std::min<std::int64_t>(room, feed.frames - feed.used));
    const std::size_t frame = converter_input_frame_bytes(formats);
    std::int32_t got = 0;
    if (feed.read && wanted > 0) {
        const bool ended = source.ended;
        if (direct) {
            got = read_source_bytes(source, into, wanted);
        } else {
            got = read_source_bytes(source, source_bytes, wanted);
            decode_source(formats, source_bytes, got, into);
        }
        if (source.ended && !ended) {
            feed.end_block = feed.block;
        }
        if (source.end_decides && source.ended) {
            feed.frames = feed.used + got;
            return got;
        }
    }
    std::memset(into + static_cast<std::size_t>(got) * frame, 0, static_cast<std::size_t>(wanted - got) * frame);
    return wanted;
}

// Writes the `count` frames of output_bytes that follow the `written` ones,
// after the progress texts of the frames they hold.
bool write_run(const OutputStage& stage, const OutputFile& destination, std::int64_t written, std::int64_t count,
               const RunFormats& formats) {
    print_progress(stage, written + count);
    const std::size_t bytes = static_cast<std::size_t>(count) * formats.destination.block_align;
    if (destination_written_directly(formats)) {
        return write_output(destination, output_bytes, bytes);
    }
    pack_destination(formats, output_bytes, count, packed_bytes);
    return write_output(destination, packed_bytes, bytes);
}

} // namespace

std::int64_t block_read_frame(const ProgramPlan& plan, std::int64_t start) {
    // The first i with high(i) >= start: i*M + N >= start*L, i = ceil((start*L - N) / M).
    // With start = q*M + r that is q*L + ceil((r*L - N) / M), which never forms start*L.
    const std::int64_t L = plan.up_factor;
    const std::int64_t M = plan.down_factor;
    const std::int64_t rest = start % M * L - plan.half_order;
    const std::int64_t i = start / M * L + (rest <= 0 ? -(-rest / M) : (rest + M - 1) / M);
    return i > 0 ? i : 0;
}

ratemill_converter* make_run_converter(const ProgramPlan& plan, double gain, std::int32_t threads,
                                       const RunFormats& formats, const OutputFile& destination) {
    ratemill_options options = plan_converter_options(plan, gain, threads);
    options.channels = formats.source.channels;
    options.input_format = formats.input_format;
    options.output_format = formats.output_format;
    options.output_bits = formats.output_bits;
    options.source_bits = formats.source_bits;
    options.dither = formats.dither;
    options.dither_seed = formats.seed;
    ratemill_converter* converter = nullptr;
    const int status = ratemill_create(plan.input_rate, plan.output_rate, &options, &converter);
    if (status == RATEMILL_ERROR_THREAD_START) {
        std::printf(msg_no_threads, threads);
        report_reason(destination.name, "the system refused to start %d threads", threads);
    } else if (status == RATEMILL_ERROR_MEMORY) {
        std::printf(msg_no_memory, threads);
        report_reason(destination.name, "not enough memory for %d threads (try a smaller j)", threads);
    } else if (status != RATEMILL_OK) {
        std::printf("%s", msg_converter_refused);
        report_reason(destination.name, "the converter refused the plan's settings: %s", ratemill_strerror(status));
    }
    if (converter != nullptr && ratemill_dither_bits(converter) > 0) {
        std::printf(msg_dither, ratemill_dither_bits(converter), static_cast<unsigned long long>(formats.seed));
    }
    return converter;
}

RunStatus run_engine_conversion(ratemill_converter* converter, SourceFrames& source, const OutputFile& destination,
                                bool quiet, const ProgramPlan& plan, const RunFormats& formats) {
    // The converter applies the gain; the stage prints the progress and the closing lines.
    OutputStage stage{destination, 0.0, quiet, plan.output_frames, 0.0, 0.0, plan.output_rate, plan.length_known};
    const std::size_t out_frame = converter_output_frame_bytes(formats);
    calls.count = 0;
    calls.printed = 0;
    progress_stage = &stage;
    ratemill_set_progress(converter, note_progress, &calls, plan.length_known ? plan.source_frames : -1);

    BlockFeed feed;
    std::int64_t written = 0; // frames written
    std::int64_t filled = 0;  // frames of output_samples after them
    for (;;) {
        if (feed.used == feed.frames && !feed.ended) {
            start_block(feed, source, plan);
        }
        // The source is read straight into the converter's input place, which
        // the call then takes whole; the call ends the input when `in` is null.
        void* in = nullptr;
        std::int64_t offered = 0;
        if (!feed.ended) {
            std::int64_t room = 0;
            ratemill_input_buffer(converter, &in, &room);
            offered = feed_block(feed, source, static_cast<unsigned char*>(in), room, formats);
        }
        std::int64_t used = 0;
        std::int64_t made = 0;
        // The arguments are valid, so the call succeeds.
        ratemill_process(converter, in, offered, &used, output_bytes + static_cast<std::size_t>(filled) * out_frame,
                         write_frames - filled, &made);
        feed.used += static_cast<std::int32_t>(used);
        feed.taken += used;
        filled += made;
        const bool last = feed.ended && made == 0;
        if (filled == write_frames || (last && filled > 0)) {
            if (!write_run(stage, destination, written, filled, formats)) {
                return RunStatus::failed;
            }
            written += filled;
            filled = 0;
        }
        if (last) {
            break;
        }
    }
    print_progress(stage, INT64_MAX);
    if (feed.end_block >= calls.count) {
        report_progress(stage, block_read_frame(plan, feed.end_block * source_block_frames));
    }
    stage.left_peak = ratemill_peak(converter, 0);
    stage.right_peak = ratemill_peak(converter, 1);
    if (!is_stereo16(formats.destination)) {
        stage.format = &formats.destination;
        for (int ch = 0; ch < formats.destination.channels; ++ch) {
            stage.peaks[ch] = ratemill_peak(converter, ch);
        }
    }
    const RunStatus status = settle_source_end(source, plan);
    if (status == RunStatus::ok) {
        print_closing_lines(stage, source, plan);
    }
    return status;
}
