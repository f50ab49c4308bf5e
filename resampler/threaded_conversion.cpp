#include "threaded_conversion.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "messages.h"
#include "source_frames.h"
#include "threaded_work.h"

// The calling thread does everything the fast loop does before the sums, in
// the same order: it loads each block just before the first super-period that
// reaches it (with the same progress frame index and the same shrinking of the
// frame count when a load finds the source's end), then hands the
// super-period out. A worker copies the super-period's source frames from the
// shared ring into its own four-block ring at the slots the fast loop would
// use, computes it with the path's kernels into its own buffers (the weights,
// read-only, are one copy for all) and keeps the
// frame bytes and peaks in the super-period's slot. A writing thread writes
// the slots in order, each after the progress texts of the loads made for it,
// which is where the fast loop prints them; the peaks are maxima, so merging
// them per super-period gives the fast loop's values. Reading and writing so
// overlap each other and the sums.
//
// A block overwrites the ring's oldest one only when no super-period that
// still has to copy its frames reaches back into it. Frames before 0 and past
// the loaded ones copy as silence; past the loaded ones only lanes beyond the
// run's end, or weights of zero, ever meet them.

namespace {

// Memory of the run, freed at its end.
struct Free {
    void operator()(void* memory) const { std::free(memory); }
};
template <class T> using Memory = std::unique_ptr<T, Free>;

RunStatus no_memory(const OutputFile& destination, std::int32_t threads) {
    std::printf(msg_no_memory, threads);
    report_reason(destination.name, "not enough memory for %d threads (try a smaller j)", threads);
    return RunStatus::failed;
}

// The next block into the shared ring, silence for every frame the read did not fill.
void load_block(SourceFrames& source, std::int64_t& loaded, Shared& shared) {
    StereoFrame* block = shared.ring + loaded % shared.ring_frames;
    const std::int32_t got = read_source_frames(source, block, source_block_frames);
    std::fill(block + got, block + source_block_frames, StereoFrame{0, 0});
    loaded += source_block_frames;
}

// How far the run has come: super-periods written, source frames loaded.
struct RunPosition {
    std::int64_t written;
    std::int64_t loaded;
};

// Whether the block from `loaded` on may replace the ring's oldest one: every
// super-period from `copy_floor` on that has yet to copy starts past it.
bool ring_has_room(Shared& shared, std::int64_t& copy_floor, const RunPosition& at) {
    const std::int64_t written = at.written;
    const std::int64_t loaded = at.loaded;
    const std::lock_guard lock(shared.mutex);
    copy_floor = std::max(copy_floor, written);
    while (copy_floor < shared.ready &&
           shared.slots[static_cast<std::size_t>(copy_floor) % shared.slots.size()].copied) {
        ++copy_floor;
    }
    return shared.low0 + copy_floor * shared.advance >= loaded + source_block_frames - shared.ring_frames;
}

Slot& slot_of(Shared& shared, std::int64_t p) {
    return shared.slots[static_cast<std::size_t>(p) % shared.slots.size()];
}

// Whether the workers can read the source themselves: a regular file, read from
// the start of its data, that holds every frame the run reads (a truncated
// file or a stream is read in order by the calling thread, as the fast loop
// reads it, with its warning or its shrinking length).
bool reads_from_file(const SourceFrames& source, const RunPlan& plan, Shared& shared) {
    if (source.end_decides || source.delivered != 0 || plan.output_frames <= 0) {
        return false;
    }
    const int descriptor = fileno(source.stream);
    struct stat info {};
    if (descriptor < 0 || fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    const off_t at = ftello(source.stream);
    if (at < 0 || info.st_size - at < static_cast<off_t>(source.frames) * static_cast<off_t>(stereo_frame_bytes)) {
        return false;
    }
    shared.file = descriptor;
    shared.file_offset = at;
    shared.file_frames = source.frames;
    return true;
}

} // namespace

bool write_periods(const Shared& shared, const OutputFile& destination, OutputStage& stage, std::int64_t p,
                   std::int32_t count, std::int64_t& loaded) {
    const Slot& slot = shared.slots[static_cast<std::size_t>(p) % shared.slots.size()];
    if (shared.file >= 0) {
        report_loads(shared, stage, loaded, p);
    }
    for (const std::int32_t at : slot.progress) {
        report_progress(stage, at);
    }
    std::size_t bytes = 0;
    for (std::int64_t q = p; q < p + count; ++q) {
        const Slot& next = shared.slots[static_cast<std::size_t>(q) % shared.slots.size()];
        bytes += static_cast<std::size_t>(next.frames) * stereo_frame_bytes;
        stage.left_peak = next.left_peak > stage.left_peak ? next.left_peak : stage.left_peak;
        stage.right_peak = next.right_peak > stage.right_peak ? next.right_peak : stage.right_peak;
    }
    return write_output(destination, slot.bytes, bytes);
}

std::int64_t span_end(const Shared& shared, std::int64_t p) {
    const Slot& slot = shared.slots[static_cast<std::size_t>(p) % shared.slots.size()];
    const std::int64_t last = p * shared.layout.period_frames + slot.frames - 1;
    return (last * shared.plan.down_factor + shared.plan.half_order) / shared.plan.up_factor;
}

void report_loads(const Shared& shared, OutputStage& stage, std::int64_t& loaded, std::int64_t p) {
    for (const std::int64_t high = span_end(shared, p); loaded <= high; loaded += source_block_frames) {
        report_progress(stage, block_load_frame(shared.plan, loaded));
    }
}

namespace {

// The writing thread: each finished super-period in order. After a failed
// write nothing more is taken.
void write_in_order(Shared& shared, const OutputFile& destination, OutputStage& stage) {
    std::int64_t loaded = 0;
    for (std::int64_t p = 0;; ++p) {
        {
            std::unique_lock lock(shared.mutex);
            shared.finished.wait(lock, [&] { return p < shared.ready ? slot_of(shared, p).done : shared.closed; });
            if (p >= shared.ready) {
                return;
            }
        }
        const bool ok = write_periods(shared, destination, stage, p, 1, loaded);
        {
            const std::lock_guard lock(shared.mutex);
            shared.written = p + 1;
            shared.write_failed = !ok;
            ++shared.events;
        }
        shared.room.notify_one();
        if (!ok) {
            close_work(shared, true);
            return;
        }
    }
}

// The reading thread: loads the blocks and hands the super-periods out in the
// fast loop's order, while at most `slots` of them wait to be written. Gives
// the progress frame indices of the loads made after the last super-period;
// stops early when a write fails.
std::vector<std::int32_t> read_in_order(Shared& shared, SourceFrames& source) {
    const std::int64_t period = shared.layout.period_frames;
    const auto slots = static_cast<std::int64_t>(shared.slots.size());
    std::int64_t F = shared.plan.output_frames; // shrinks when a load finds the end that decides the length
    std::int64_t loaded = 0;
    std::int64_t prepared = 0;
    std::int64_t copy_floor = 0;
    std::vector<std::int32_t> progress;
    for (;;) {
        std::uint64_t seen = 0;
        std::int64_t written = 0;
        {
            const std::lock_guard lock(shared.mutex);
            if (shared.write_failed) {
                return progress;
            }
            seen = shared.events;
            written = shared.written;
        }
        while (prepared < written + slots) {
            const std::int64_t first = prepared * period;
            if (first >= F) {
                close_work(shared, false);
                return progress;
            }
            const std::int64_t frames = std::min(F - first, period);
            // high(i) = floor((i*M + N) / L), never negative here.
            const std::int64_t high =
                ((first + frames - 1) * shared.plan.down_factor + shared.plan.half_order) / shared.plan.up_factor;
            if (loaded > high) {
                hand_out(shared, PeriodWork{prepared++, frames, loaded}, progress);
                continue;
            }
            if (!ring_has_room(shared, copy_floor, RunPosition{written, loaded})) {
                break;
            }
            progress.push_back(block_load_frame(shared.plan, loaded));
            load_block(source, loaded, shared);
            F = produced_frames(source, shared.plan);
        }
        std::unique_lock lock(shared.mutex);
        shared.room.wait(lock, [&] { return shared.events != seen; });
    }
}

} // namespace

namespace {

// Each worker's buffers, aligned as their vectors need; only the pages a
// worker touches take memory, and it writes every part before reading it.
bool allocate_buffers(std::vector<Memory<FastConversionBuffers>>& owned, std::vector<FastConversionBuffers*>& buffers) {
    bool allocated = true;
    for (std::size_t n = 0; n < owned.size(); ++n) {
        owned[n].reset(static_cast<FastConversionBuffers*>(
            std::aligned_alloc(alignof(FastConversionBuffers), sizeof(FastConversionBuffers))));
        buffers[n] = owned[n].get();
        allocated = allocated && buffers[n] != nullptr;
    }
    return allocated;
}

// When the workers read the file: every super-period of the run's
// `output_frames` is open to them from the start.
void open_all_periods(Shared& shared, std::int64_t output_frames) {
    const std::int64_t period = shared.layout.period_frames;
    const std::size_t slot_count = shared.slots.size();
    shared.periods = (output_frames + period - 1) / period;
    shared.last_frames = static_cast<std::int32_t>(output_frames - (shared.periods - 1) * period);
    shared.finished_in = std::make_unique<std::atomic<std::int64_t>[]>(slot_count);
    shared.slot_waits = std::make_unique<SlotWait[]>(slot_count);
    for (std::size_t n = 0; n < slot_count; ++n) {
        shared.finished_in[n].store(-1);
    }
}

// Reading in order: the calling thread reads and hands out, a writing thread
// writes. The writer takes signals as the calling thread does: a destination
// pipe that closes ends the run by SIGPIPE.
RunStatus convert_in_order(Shared& shared, SourceFrames& source, const OutputFile& destination, OutputStage& stage,
                           std::int32_t threads) {
    std::thread writer;
    try {
        writer = std::thread(write_in_order, std::ref(shared), std::cref(destination), std::ref(stage));
    } catch (const std::system_error&) {
        shared.write_failed = true; // nothing was written; the reason follows
        std::printf(msg_no_threads, threads);
        report_reason(destination.name, "the system refused to start the writing thread");
    }
    const std::vector<std::int32_t> progress =
        writer.joinable() ? read_in_order(shared, source) : std::vector<std::int32_t>{};
    if (writer.joinable()) {
        writer.join();
    }
    close_work(shared, true);
    if (shared.write_failed) {
        return RunStatus::failed;
    }
    for (const std::int32_t at : progress) {
        report_progress(stage, at);
    }
    return RunStatus::ok;
}

} // namespace

RunStatus run_threaded_conversion(const FastKernels& kernels, SourceFrames& source, const OutputFile& destination,
                                  double gain, bool quiet, const RunPlan& plan, const CoefficientTable& table,
                                  std::int32_t threads, SourceReading reading) {
    OutputStage stage{destination, gain, quiet, plan.output_frames, 0.0, 0.0, plan.output_rate, plan.length_known};
    const auto count = static_cast<std::size_t>(threads);
    std::vector<Memory<FastConversionBuffers>> owned(count);
    std::vector<FastConversionBuffers*> buffers(count);
    if (!allocate_buffers(owned, buffers)) {
        return no_memory(destination, threads);
    }
    Shared shared{kernels, plan, table, gain, plan_fast_layout(kernels, plan, table, *buffers[0])};
    shared.low0 = -(plan.half_order / plan.up_factor);
    shared.advance = static_cast<std::int64_t>(shared.layout.lanes) * shared.layout.lane_stride;
    shared.reach = static_cast<std::int64_t>(shared.layout.lanes - 1) * shared.layout.lane_stride + shared.layout.rows;
    // Up to eight super-periods per worker in flight (at most 128 slots, 16 MiB,
    // and never fewer than two per worker): a worker or the writing thread that
    // waits for a core then rarely holds up the others. The slots follow each
    // other with no gap, so consecutive super-periods are consecutive bytes
    // that one write can take.
    const std::size_t slot_count = std::max<std::size_t>(2 * count, std::min<std::size_t>(8 * count, 128));
    const std::size_t slot_bytes = static_cast<std::size_t>(shared.layout.period_frames) * stereo_frame_bytes;
    const Memory<unsigned char> bytes{static_cast<unsigned char*>(std::malloc(slot_count * slot_bytes))};
    if (bytes == nullptr) {
        return no_memory(destination, threads);
    }
    shared.slots.resize(slot_count);
    for (std::size_t n = 0; n < slot_count; ++n) {
        shared.slots[n].bytes = bytes.get() + n * slot_bytes;
    }
    const bool from_file = reading == SourceReading::any && reads_from_file(source, plan, shared);
    // A super-period reads at most two blocks, so the ring holds the spans of
    // every slot, the block being loaded and one to spare: the ring never
    // holds up the loads.
    const std::int64_t spans_blocks =
        (static_cast<std::int64_t>(slot_count) * shared.advance + source_block_frames - 1) / source_block_frames;
    const std::int64_t ring_frames = from_file ? 0 : (spans_blocks + 4) * source_block_frames;
    const Memory<StereoFrame> ring{from_file ? nullptr
                                             : static_cast<StereoFrame*>(std::malloc(
                                                   static_cast<std::size_t>(ring_frames) * sizeof(StereoFrame)))};
    if (!from_file && ring == nullptr) {
        return no_memory(destination, threads);
    }
    shared.ring = ring.get();
    shared.ring_frames = ring_frames;
    if (from_file) {
        open_all_periods(shared, plan.output_frames);
    }

    std::vector<std::thread> workers;
    RunStatus status = RunStatus::failed;
    if (start_workers(shared, buffers.data(), threads, workers) == 0) {
        std::printf(msg_no_threads, threads);
        report_reason(destination.name, "the system refused to start %d threads", threads);
    } else if (from_file) {
        // The calling thread writes the super-periods as the workers finish them.
        status = write_from_file(shared, destination, stage) ? RunStatus::ok : RunStatus::failed;
    } else {
        status = convert_in_order(shared, source, destination, stage, threads);
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    if (status != RunStatus::ok) {
        return status;
    }
    if (from_file) {
        // What the file delivered, as the fast loop's reads would have found it.
        const std::int64_t missing = shared.short_read_at.load();
        source.ended = missing >= 0;
        source.delivered = static_cast<std::int32_t>(source.ended ? missing : source.frames);
    }
    status = settle_source_end(source, plan);
    if (status == RunStatus::ok) {
        print_closing_lines(stage, source, plan);
    }
    return status;
}
