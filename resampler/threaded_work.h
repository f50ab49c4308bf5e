// The worker side of the threaded conversion (threaded_conversion.cpp has
// the calling thread's side): the record both share, guarded by one mutex,
// and the hand-over of super-periods. Private to the converter.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "fast_conversion.h"
#include "fast_kernels.h"

// One super-period in flight; super-period p lives in slot p % slots.
struct Slot {
    std::int32_t frames = 0;            // output frames it writes
    std::int64_t loaded = 0;            // source frames loaded when it was handed out
    std::vector<std::int32_t> progress; // frame indices of the loads printed before it
    bool copied = false;                // its source frames are in its worker's ring
    bool done = false;                  // bytes and peaks are ready
    double left_peak = 0.0;
    double right_peak = 0.0;
    unsigned char* bytes = nullptr; // period_frames frames
};

// Workers asleep until a slot is written, when the workers read the file
// (the one whose super-period comes next in it, and perhaps one a round later).
struct SlotWait {
    std::condition_variable freed{};
    std::atomic<int> sleepers{0};
};

struct Shared {
    const FastKernels& kernels;
    const RunPlan& plan;
    const CoefficientTable& table;
    double gain;
    FastLayout layout{};          // planned on the first buffers, whose weights every worker reads
    std::int64_t low0 = 0;        // source frame of row 0, lane 0 of super-period 0
    std::int64_t advance = 0;     // source frames from one super-period's base to the next
    std::int64_t reach = 0;       // source frames from a base that a super-period reads
    StereoFrame* ring = nullptr;  // source frame k in slot k % ring_frames
    std::int64_t ring_frames = 0; // a whole number of blocks
    std::vector<Slot> slots{};
    std::mutex mutex{};
    std::condition_variable work_ready{}; // workers wait for a super-period
    std::condition_variable room{};       // the reading thread waits for a copy or a write
    std::condition_variable finished{};   // the writing thread waits for the super-period it writes next
    std::int64_t ready = 0;               // super-periods 0..ready-1 have been handed out
    std::int64_t next = 0;                // the next one a worker takes
    std::int64_t written = 0;             // super-periods written so far
    bool closed = false;                  // no more come
    bool write_failed = false;            // a write failed (its line printed): the run stops
    std::uint64_t events = 0;             // copies and writes so far; the reading thread waits for a change
    // Reading from the file itself (file >= 0): a regular file that holds every
    // frame of the run. All super-periods are open from the start: each worker
    // takes the next on its own, reads its span with pread and runs it; the
    // calling thread writes them. There is no reading thread or shared ring.
    int file = -1;                                               // the source's descriptor
    std::int64_t file_offset = 0;                                // where frame 0 starts in it
    std::int64_t file_frames = 0;                                // frames it holds; later ones are silence
    std::int64_t periods = 0;                                    // super-periods of the run
    std::int32_t last_frames = 0;                                // frames of the last one
    std::atomic<std::int64_t> claimed{0};                        // super-periods taken by workers
    std::atomic<std::int64_t> released{0};                       // super-periods written: their slots are free
    std::atomic<bool> stopped{false};                            // a write failed: nothing more is taken
    std::atomic<std::int64_t> short_read_at{-1};                 // first frame a read found missing, or -1
    std::atomic<int> writer_sleeps{0};                           // 1 while the writer sleeps on `finished`
    std::unique_ptr<std::atomic<std::int64_t>[]> finished_in {}; // per slot: the last super-period finished in it
    std::unique_ptr<SlotWait[]> slot_waits{};                    // per slot: a worker waiting for it to be written
};

/// Starts up to `threads` workers, each on its own buffers (the layout planned
/// on *buffers[0]), with the cleanup signals blocked so that the calling thread
/// alone takes them. The number started.
std::size_t start_workers(Shared& shared, FastConversionBuffers* const* buffers, std::int32_t threads,
                          std::vector<std::thread>& workers);

/// Computes super-period p (slot.frames frames) from the source frames in
/// own.ring into the bytes and peaks of `slot`. A worker's first call copies
/// the chunk tables planned on `planned_on` into its own buffers.
void compute_period(const Shared& shared, const FastConversionBuffers& planned_on, FastConversionBuffers& own,
                    std::int64_t p, Slot& slot, bool first_call);

/// A worker when the workers read the file themselves (threaded_from_file.cpp).
void work_from_file(Shared& shared, const FastConversionBuffers& planned_on, FastConversionBuffers& own);

/// The calling thread when the workers read the file themselves: writes every
/// super-period in order with write_periods. False after a failed write.
bool write_from_file(Shared& shared, const OutputFile& destination, OutputStage& stage);

/// Writes super-periods p .. p + count - 1, whose slots follow each other in
/// memory, with one write, after the progress texts of the loads made for p
/// (its slot's own list, or, when the workers read the file, report_loads),
/// merging their peaks into `stage`. The caller sees to it that none of the
/// later ones has a progress text of its own. False after a failed write (its
/// line printed).
bool write_periods(const Shared& shared, const OutputFile& destination, OutputStage& stage, std::int64_t p,
                   std::int32_t count, std::int64_t& loaded);

/// The last source frame that super-period p's frames reach: high(i) =
/// floor((i*M + N) / L) of its last frame i.
std::int64_t span_end(const Shared& shared, std::int64_t p);

/// When the workers read the file: the progress texts the fast loop prints
/// before super-period p, one for each block from `loaded` on that p reaches.
void report_loads(const Shared& shared, OutputStage& stage, std::int64_t& loaded, std::int64_t p);

/// A super-period as it is handed out: its index, its frame count and the
/// source frames loaded so far.
struct PeriodWork {
    std::int64_t index;
    std::int64_t frames;
    std::int64_t loaded;
};

/// Hands a super-period out, with the progress frame indices printed before it
/// (taken from `progress`).
void hand_out(Shared& shared, const PeriodWork& work, std::vector<std::int32_t>& progress);

/// No super-period comes after those handed out; with `abandon`, none of
/// those still waiting is taken either. The workers end once idle, the
/// writing thread once it has written what was handed out.
void close_work(Shared& shared, bool abandon);
