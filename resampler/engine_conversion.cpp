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
// threads and the vector path. With worker threads the runs are printed and
// written by a writer thread of the run's own, in order, while the next runs
// are converted: up to output_runs runs are under way at once, and the first
// failed write ends the run after the runs before it, as it would in turn.
//
// The one block the converter never names is the one whose read found the
// source's end when no output frame reads it (a short filter and an end on a
// block start); the plain loop prints its text too, so the program prints it
// after the last frame.

namespace {

// Output frames handed back and written at a time.
constexpr std::int64_t write_frames = 32768;
// Runs of output the run holds: with a writer thread, one filled while the
// others wait or are written. The writer thread is woken once writer_wake_runs
// wait, so that each wake-up writes several, and the rest let the conversion
// go on while it wakes.
constexpr std::int64_t output_runs = 32;
constexpr std::int64_t writer_wake_runs = 8;

// Most progress calls of a run: one per block the output reads. A source holds
// less than 2 GiB of 4-byte frames, and the output reads less than a block past it.
constexpr std::int64_t most_progress_calls = (std::int64_t{1} << 31) / stereo_frame_bytes / source_block_frames + 2;

// The progress calls not yet printed: the output frame each names.
struct ProgressCalls {
    std::int64_t done[most_progress_calls];
    std::int64_t count;   // calls made
    std::int64_t printed; // calls printed
};

// The run's buffers: the runs of output frames, the progress calls.
std::int16_t output_samples[output_runs][2 * write_frames];
ProgressCalls calls;

void note_progress(void* user, std::int64_t done, std::int64_t /*total*/) {
    auto& progress = *static_cast<ProgressCalls*>(user);
    progress.done[progress.count] = done;
    ++progress.count;
}

// Prints the progress calls among the first `made` that name a frame before `before`.
void print_progress(const OutputStage& stage, std::int64_t before, std::int64_t made) {
    while (calls.printed < made && calls.done[calls.printed] < before) {
        report_progress(stage, static_cast<std::int32_t>(calls.done[calls.printed]));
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
void start_block(BlockFeed& feed, const SourceFrames& source, const RunPlan& plan) {
    feed.used = 0;
    if (feed.taken >= source.frames || (source.end_decides && source.ended)) {
        feed.frames = 0;
        feed.ended = true;
        return;
    }
    const std::int64_t L = plan.up_factor;
    const std::int64_t M = plan.down_factor;
    const std::int64_t last_read = (static_cast<std::int64_t>(plan.output_frames - 1) * M + plan.half_order) / L;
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
std::int32_t feed_block(BlockFeed& feed, SourceFrames& source, StereoFrame* into, std::int64_t room) {
    const auto wanted = static_cast<std::int32_t>(std::min<std::int64_t>(room, feed.frames - feed.used));
    std::int32_t got = 0;
    if (feed.read && wanted > 0) {
        const bool ended = source.ended;
        got = read_source_frames(source, into, wanted);
        if (source.ended && !ended) {
            feed.end_block = feed.block;
        }
        if (source.end_decides && source.ended) {
            feed.frames = feed.used + got;
            return got;
        }
    }
    std::memset(into + got, 0, static_cast<std::size_t>(wanted - got) * sizeof(StereoFrame));
    return wanted;
}

// Writes the `count` frames of `samples` that follow the `written` ones,
// after the progress texts of the frames they hold (among the first `made`).
bool write_run(const OutputStage& stage, const OutputFile& destination, const std::int16_t* samples,
               std::int64_t written, std::int64_t count, std::int64_t made) {
    print_progress(stage, written + count, made);
    return write_output(destination, samples, static_cast<std::size_t>(count) * stereo_frame_bytes);
}

// The runs between the conversion and the destination: run r fills
// output_samples[r % output_runs]. Without a writer thread each run is written
// as it is handed over, from the first buffer alone.
struct RunWriter {
    const OutputStage* stage;
    std::mutex mutex;
    std::condition_variable changed;
    std::thread thread;
    bool threaded = false;
    std::int64_t frames[output_runs] = {}; // frames of each run handed over
    std::int64_t made[output_runs] = {};   // progress calls made by then: all those its frames name
    std::int64_t handed = 0;               // runs handed over
    std::int64_t done = 0;                 // runs written
    std::int64_t written = 0;              // their frames
    bool failed = false;                   // a write failed; no later run is written
    bool closing = false;                  // no more runs come
};

std::int16_t* run_samples(const RunWriter& w, std::int64_t run) {
    return output_samples[w.threaded ? run % output_runs : 0];
}

// The writer thread: each run in order, until a write fails or the runs end.
void write_runs(RunWriter& w) {
    std::unique_lock lock(w.mutex);
    for (;;) {
        w.changed.wait(lock, [&] { return w.done < w.handed || w.closing; });
        if (w.done == w.handed) {
            return;
        }
        const std::int64_t slot = w.done % output_runs;
        const std::int64_t count = w.frames[slot];
        const std::int64_t made = w.made[slot];
        lock.unlock();
        const bool ok = write_run(*w.stage, w.stage->destination, run_samples(w, w.done), w.written, count, made);
        lock.lock();
        w.written += count;
        ++w.done;
        w.failed = !ok;
        w.changed.notify_all();
        if (!ok) {
            return;
        }
    }
}

// Hands over the run being filled, of `count` frames, and waits until the next
// one's buffer is free. False once a write has failed.
bool hand_over(RunWriter& w, std::int64_t count) {
    if (!w.threaded) {
        const bool ok =
            write_run(*w.stage, w.stage->destination, run_samples(w, w.handed), w.written, count, calls.count);
        w.written += count;
        ++w.handed;
        return ok;
    }
    std::unique_lock lock(w.mutex);
    if (w.failed) {
        return false;
    }
    w.frames[w.handed % output_runs] = count;
    w.made[w.handed % output_runs] = calls.count;
    ++w.handed;
    if (w.handed - w.done >= writer_wake_runs) {
        w.changed.notify_all();
    }
    w.changed.wait(lock, [&] { return w.failed || w.handed - w.done < output_runs; });
    return !w.failed;
}

// Starts the writer thread; without one the runs are written in turn.
void start_writer(RunWriter& w) {
    try {
        w.thread = std::thread(write_runs, std::ref(w));
        w.threaded = true;
    } catch (const std::system_error&) {
        w.threaded = false;
    }
}

// Waits for the runs handed over (up to a failed write) and ends the writer
// thread; true when every one was written.
bool finish_writer(RunWriter& w) {
    if (!w.threaded) {
        return true;
    }
    {
        const std::lock_guard lock(w.mutex);
        w.closing = true;
    }
    w.changed.notify_all();
    w.thread.join();
    return !w.failed;
}

// The output frame at which the plain loop reads the block from source frame `start` on.
std::int32_t block_read_frame(const RunPlan& plan, std::int64_t start) {
    // The first i with high(i) >= start: i*M + N >= start*L.
    const std::int64_t above = start * plan.up_factor - plan.half_order;
    const std::int64_t i = above <= 0 ? 0 : (above + plan.down_factor - 1) / plan.down_factor;
    return static_cast<std::int32_t>(i);
}

} // namespace

ratemill_converter* make_run_converter(const RunPlan& plan, double gain, std::int32_t threads,
                                       const OutputFile& destination) {
    ratemill_options options = ratemill_default_options();
    options.precision = plan.precision;
    options.cutoff_hz = plan.cutoff_hz;
    options.half_order = plan.half_order;
    options.gain = gain;
    options.threads = threads;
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
    return converter;
}

RunStatus run_engine_conversion(ratemill_converter* converter, SourceFrames& source, const OutputFile& destination,
                                bool quiet, const RunPlan& plan, bool writer_thread) {
    // The converter applies the gain; the stage prints the progress and the closing lines.
    OutputStage stage{destination, 0.0, quiet, plan.output_frames, 0.0, 0.0, plan.output_rate, plan.length_known};
    calls.count = 0;
    calls.printed = 0;
    ratemill_set_progress(converter, note_progress, &calls, plan.length_known ? plan.source_frames : -1);

    RunWriter writer;
    writer.stage = &stage;
    if (writer_thread) {
        start_writer(writer);
    }
    BlockFeed feed;
    std::int64_t filled = 0; // frames of the run being filled
    bool ok = true;
    while (ok) {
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
            offered = feed_block(feed, source, static_cast<StereoFrame*>(in), room);
        }
        std::int64_t used = 0;
        std::int64_t made = 0;
        // The arguments are valid, so the call succeeds.
        ratemill_process(converter, in, offered, &used, run_samples(writer, writer.handed) + 2 * filled,
                         write_frames - filled, &made);
        feed.used += static_cast<std::int32_t>(used);
        feed.taken += used;
        filled += made;
        const bool last = feed.ended && made == 0;
        if (filled == write_frames || (last && filled > 0)) {
            ok = hand_over(writer, filled);
            filled = 0;
        }
        if (last) {
            break;
        }
    }
    if (!finish_writer(writer) || !ok) {
        return RunStatus::failed;
    }
    print_progress(stage, INT64_MAX, calls.count);
    if (feed.end_block >= calls.count) {
        report_progress(stage, block_read_frame(plan, feed.end_block * source_block_frames));
    }
    stage.left_peak = ratemill_peak(converter, 0);
    stage.right_peak = ratemill_peak(converter, 1);
    const RunStatus status = settle_source_end(source, plan);
    if (status == RunStatus::ok) {
        print_closing_lines(stage, source, plan);
    }
    return status;
}
