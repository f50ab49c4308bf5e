#include "engine_conversion.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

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
// With threads, a thread of the program's own writes the runs (their
// progress texts, then their bytes) while the converting thread reads the
// source and takes the next runs: the same texts and writes in the same
// order, a few runs later. A failed write ends the writing there, and the
// converting thread stops at its next run.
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

// Bytes of the runs of output held at once with a writer thread: the one
// being taken from the converter and those waiting for the writer, enough to
// ride out the writer's waits for a core on a busy machine (32 runs of 16-bit
// stereo, 2 of 8 channels of double); at most most_runs of them.
constexpr std::size_t runs_bytes = std::size_t{4} << 20;
constexpr std::int64_t most_runs = 32;
static_assert(runs_bytes >= 2 * write_frames * largest_frame_bytes, "two runs of any format");

// The run's buffers: runs of output frames in the converter's format, and one
// in the destination's where they differ; a block of the source's bytes where
// the converter takes another format; the progress calls.
alignas(sizeof(double)) unsigned char output_bytes[runs_bytes];
unsigned char packed_bytes[write_frames * max_channels * 3];
unsigned char source_bytes[source_block_frames * max_channels * 3];
ProgressCalls calls;

OutputStage* progress_stage = nullptr; // the run's stage, for a ring that is full

// The runs between the converter and the destination, in order: queued by
// the converting thread, each written after the progress texts of the frames
// it holds; on a thread of its own when `threaded`, else at once. `mutex`
// guards the counts and the progress calls.
struct RunWriter {
    const OutputStage* stage = nullptr;
    const OutputFile* destination = nullptr;
    const RunFormats* formats = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    std::int64_t frames[most_runs] = {}; // each queued run's frames, in its buffer's place
    std::int64_t queued = 0;             // runs queued
    std::int64_t finished = 0;           // runs written, or passed over after a failed write
    std::int64_t written = 0;            // frames written
    bool failed = false;                 // a write failed (its line printed): nothing more is written
    bool closing = false;                // no more runs come
    bool threaded = false;
    std::int64_t buffers = 1;  // buffers in turn: as many as fit with the thread, else the first alone
    std::size_t run_bytes = 0; // a buffer's bytes: a run in the converter's format
    std::thread thread;
};

RunWriter* progress_writer = nullptr; // the run's writer, for a ring that is full

// Prints the progress calls that name a frame before `before`.
void print_progress(const OutputStage& stage, std::int64_t before) {
    while (calls.printed < calls.count && calls.done[calls.printed % most_progress_calls] < before) {
        report_progress(stage, calls.done[calls.printed % most_progress_calls]);
        ++calls.printed;
    }
}

// A full ring prints its oldest call once every queued run is written, where
// a writer without a thread would print it; after a failed write, nothing.
void note_progress(void* user, std::int64_t done, std::int64_t /*total*/) {
    auto& progress = *static_cast<ProgressCalls*>(user);
    RunWriter& writer = *progress_writer;
    std::unique_lock lock(writer.mutex);
    if (progress.count - progress.printed == most_progress_calls) {
        writer.changed.wait(lock, [&] { return writer.finished == writer.queued; });
        if (!writer.failed) {
            report_progress(*progress_stage, progress.done[progress.printed % most_progress_calls]);
        }
        ++progress.printed;
    }
    progress.done[progress.count % most_progress_calls] = done;
    ++progress.count;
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

// Writes `count` frames of a run in the converter's format.
bool write_frames_of(const OutputFile& destination, const unsigned char* run, std::int64_t count,
                     const RunFormats& formats) {
    const std::size_t bytes = static_cast<std::size_t>(count) * formats.destination.block_align;
    if (destination_written_directly(formats)) {
        return write_output(destination, run, bytes);
    }
    pack_destination(formats, run, count, packed_bytes);
    return write_output(destination, packed_bytes, bytes);
}

// Writes the oldest queued run after the progress texts of the frames it
// holds, or passes over it after a failed write. Called with the lock held,
// which the write itself goes without.
void write_oldest_run(RunWriter& writer, std::unique_lock<std::mutex>& lock) {
    const std::int64_t slot = writer.finished % writer.buffers;
    const std::int64_t count = writer.frames[slot];
    if (!writer.failed) {
        print_progress(*writer.stage, writer.written + count);
        lock.unlock();
        const bool ok =
            write_frames_of(*writer.destination, output_bytes + static_cast<std::size_t>(slot) * writer.run_bytes,
                            count, *writer.formats);
        lock.lock();
        writer.failed = !ok;
        writer.written += ok ? count : 0;
    }
    ++writer.finished;
    writer.changed.notify_all();
}

void write_queued_runs(RunWriter& writer) {
    std::unique_lock lock(writer.mutex);
    for (;;) {
        writer.changed.wait(lock, [&] { return writer.finished < writer.queued || writer.closing; });
        if (writer.finished == writer.queued) {
            return;
        }
        write_oldest_run(writer, lock);
    }
}

// Starts the writer's thread when the conversion has threads; without one
// (or when the system refuses it) each run is written as it is queued.
void start_writer(RunWriter& writer, bool threaded) {
    if (!threaded) {
        return;
    }
    try {
        writer.thread = std::thread(write_queued_runs, std::ref(writer));
        writer.threaded = true;
        writer.buffers = std::min(most_runs, static_cast<std::int64_t>(runs_bytes / writer.run_bytes));
    } catch (const std::system_error&) {
        writer.threaded = false;
    }
}

// Queues the run in the buffer after the queued ones; false once a write has failed.
bool queue_run(RunWriter& writer, std::int64_t count) {
    std::unique_lock lock(writer.mutex);
    writer.frames[writer.queued % writer.buffers] = count;
    ++writer.queued;
    if (!writer.threaded) {
        write_oldest_run(writer, lock);
    } else {
        writer.changed.notify_all();
    }
    return !writer.failed;
}

// The buffer of the next run, once the writer is done with it; null once a write has failed.
unsigned char* next_run_buffer(RunWriter& writer) {
    std::unique_lock lock(writer.mutex);
    writer.changed.wait(lock, [&] { return writer.queued - writer.finished < writer.buffers || writer.failed; });
    return writer.failed ? nullptr
                         : output_bytes + static_cast<std::size_t>(writer.queued % writer.buffers) * writer.run_bytes;
}

// Writes what is queued and ends the writer's thread; false when a write failed.
bool finish_writer(RunWriter& writer) {
    {
        const std::lock_guard lock(writer.mutex);
        writer.closing = true;
    }
    writer.changed.notify_all();
    if (writer.thread.joinable()) {
        writer.thread.join();
    }
    return !writer.failed;
}

// Ends the writer on every way out of the run.
struct WriterEnd {
    RunWriter& writer;
    explicit WriterEnd(RunWriter& ended) : writer(ended) {}
    WriterEnd(const WriterEnd&) = delete;
    WriterEnd& operator=(const WriterEnd&) = delete;
    ~WriterEnd() { finish_writer(writer); }
};

// Feeds the whole source to the converter and queues what it hands back on
// the writer, in runs of write_frames; false once a write has failed.
bool convert_source(ratemill_converter* converter, SourceFrames& source, const ProgramPlan& plan,
                    const RunFormats& formats, RunWriter& writer, BlockFeed& feed) {
    const std::size_t out_frame = converter_output_frame_bytes(formats);
    unsigned char* run = next_run_buffer(writer); // the run being taken from the converter
    std::int64_t filled = 0;                      // its frames so far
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
        ratemill_process(converter, in, offered, &used, run + static_cast<std::size_t>(filled) * out_frame,
                         write_frames - filled, &made);
        feed.used += static_cast<std::int32_t>(used);
        feed.taken += used;
        filled += made;
        const bool last = feed.ended && made == 0;
        if (filled == write_frames || (last && filled > 0)) {
            if (!queue_run(writer, filled)) {
                return false;
            }
            filled = 0;
            run = last ? run : next_run_buffer(writer);
            if (run == nullptr) {
                return false;
            }
        }
        if (last) {
            break;
        }
    }
    return true;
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
                                bool quiet, const ProgramPlan& plan, const RunFormats& formats, bool write_beside) {
    // The converter applies the gain; the stage prints the progress and the closing lines.
    OutputStage stage{destination, 0.0, quiet, plan.output_frames, 0.0, 0.0, plan.output_rate, plan.length_known};
    const std::size_t out_frame = converter_output_frame_bytes(formats);
    calls.count = 0;
    calls.printed = 0;
    progress_stage = &stage;
    ratemill_set_progress(converter, note_progress, &calls, plan.length_known ? plan.source_frames : -1);

    RunWriter writer;
    writer.stage = &stage;
    writer.destination = &destination;
    writer.formats = &formats;
    writer.run_bytes = static_cast<std::size_t>(write_frames) * out_frame;
    progress_writer = &writer;
    start_writer(writer, write_beside);
    const WriterEnd end{writer};

    BlockFeed feed;
    if (!convert_source(converter, source, plan, formats, writer, feed) || !finish_writer(writer)) {
        return RunStatus::failed;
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
