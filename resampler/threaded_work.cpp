/*
 * Runs the worker side of the threaded conversion when the source arrives through the shared ring,
 * and starts the workers for either way of reading. A super-period is published by raising
 * `ready`; a worker claims it by raising `next`, copies its source span into its own ring,
 * computes it there and marks the slot done. Claims and flags change under the mutex, while
 * copying and computing run outside it so that workers overlap. Closing the work lets idle workers
 * return.
 */
#include "threaded_work.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <system_error>

#include <pthread.h>

namespace {

// Source frames first..end-1 into a worker's ring at slot k & (ring - 1):
// silence before frame 0 and from `loaded` on.
void copy_source(const Shared& shared, StereoFrame* ring, std::int64_t first, std::int64_t end, std::int64_t loaded) {
    constexpr std::int64_t ring_mask = fast_ring_frames - 1;
    for (std::int64_t k = first; k < end;) {
        // The unsigned cast keeps frames before 0 in range: k = -3 lands in slot fast_ring_frames
        // - 3, just below frame 0.
        const auto slot = static_cast<std::int64_t>(static_cast<std::uint64_t>(k) & ring_mask);
        std::int64_t count = std::min(end - k, fast_ring_frames - slot);
        if (k < 0 || k >= loaded) {
            count = k < 0 ? std::min(count, -k) : count;
            std::fill(ring + slot, ring + slot + count, StereoFrame{0, 0});
        } else {
            const std::int64_t from = k % shared.ring_frames;
            // One copy must not cross the loaded end or the end of either ring; with ring_frames
            // 100, k = 290 starts at 90 and takes at most 10 frames before the loop goes on at 0.
            count = std::min({count, loaded - k, shared.ring_frames - from});
            std::memcpy(ring + slot, shared.ring + from, static_cast<std::size_t>(count) * sizeof(StereoFrame));
        }
        k += count;
    }
}

// A worker reads the weights that the calling thread planned, and copies the
// chunk tables into its own buffers when it takes its first super-period, so
// one that never gets any touches no memory.
void work(Shared& shared, const FastConversionBuffers& planned_on, FastConversionBuffers& own) {
    for (bool planned = false;; planned = true) {
        std::unique_lock lock(shared.mutex);
        shared.work_ready.wait(lock, [&] { return shared.next < shared.ready || shared.closed; });
        // Tested on `next` rather than `closed`, so super-periods already handed out are still
        // computed after closing.
        if (shared.next >= shared.ready) {
            return;
        }
        const std::int64_t p = shared.next++;
        Slot& slot = shared.slots[static_cast<std::size_t>(p) % shared.slots.size()];
        const std::int64_t loaded = slot.loaded;
        lock.unlock();
        const std::int64_t base = shared.low0 + p * shared.advance;
        copy_source(shared, own.ring, base, base + shared.reach, loaded);
        lock.lock();
        slot.copied = true;
        // Counted under the lock, so a thread comparing `events` notices this copy even if it was
        // not yet waiting at the notify.
        ++shared.events;
        lock.unlock();
        shared.room.notify_one();

        compute_period(shared, planned_on, own, p, slot, !planned);
        lock.lock();
        slot.done = true;
        // Only the super-period the writing thread waits for wakes it; it
        // finds the later ones done when it comes to them.
        const bool awaited = p == shared.written;
        lock.unlock();
        if (awaited) {
            shared.finished.notify_one();
        }
    }
}

} // namespace

void compute_period(const Shared& shared, const FastConversionBuffers& planned_on, FastConversionBuffers& own,
                    std::int64_t p, Slot& slot, bool first_call) {
    // The worker that owns the planned buffers skips the copy, whose source and destination would
    // be the same memory.
    if (first_call && &own != &planned_on) {
        std::memcpy(own.column_weights, planned_on.column_weights, sizeof own.column_weights);
        std::memcpy(own.chunk_rows, planned_on.chunk_rows, sizeof own.chunk_rows);
    }
    const std::int64_t base = shared.low0 + p * shared.advance;
    shared.kernels.accumulate_period(shared.layout, own, base);
    // Peaks start from zero for each super-period, so they do not depend on which worker ran the
    // earlier ones.
    SampleStage stage{shared.gain, 0.0, 0.0};
    shared.kernels.render_period(shared.layout, own, slot.frames, stage);
    // The worker reuses its output buffer for its next super-period, so the bytes must move to the
    // slot.
    std::memcpy(slot.bytes, own.output_bytes, static_cast<std::size_t>(slot.frames) * stereo_frame_bytes);
    slot.left_peak = stage.left_peak;
    slot.right_peak = stage.right_peak;
}

std::size_t start_workers(Shared& shared, FastConversionBuffers* const* buffers, std::int32_t threads,
                          std::vector<std::thread>& workers) {
    sigset_t blocked;
    sigset_t previous;
    sigemptyset(&blocked);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        sigaddset(&blocked, signal_number);
    }
    // New threads inherit the creator's signal mask, so it is set before the first one starts and
    // restored after the last.
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    workers.reserve(static_cast<std::size_t>(threads));
    for (std::int32_t n = 0; n < threads; ++n) {
        try {
            workers.emplace_back(shared.file >= 0 ? work_from_file : work, std::ref(shared), std::cref(*buffers[0]),
                                 std::ref(*buffers[n]));
        } catch (const std::system_error&) {
            break; // the system has no more threads for the run: go on with those started
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return workers.size();
}

// Call in index order, since `ready` becomes p + 1, and only once the slot's previous super-period
// is finished with: its flags are reset without waiting.
void hand_out(Shared& shared, const PeriodWork& work, std::vector<std::int32_t>& progress) {
    const std::int64_t p = work.index;
    const std::int64_t frames = work.frames;
    const std::int64_t loaded = work.loaded;
    {
        const std::lock_guard lock(shared.mutex);
        Slot& slot = shared.slots[static_cast<std::size_t>(p) % shared.slots.size()];
        slot.frames = static_cast<std::int32_t>(frames);
        slot.loaded = loaded;
        // Swapping avoids a copy under the lock and gives the caller the slot's old list, which is
        // stale and so cleared below.
        slot.progress.swap(progress);
        slot.copied = false;
        slot.done = false;
        shared.ready = p + 1;
    }
    progress.clear();
    shared.work_ready.notify_one();
}

void close_work(Shared& shared, bool abandon) {
    {
        const std::lock_guard lock(shared.mutex);
        shared.closed = true;
        // With next = 5 and ready = 8, abandoning sets ready to 5: 5 to 7 are never taken, while
        // those already claimed run to their end.
        shared.ready = abandon ? shared.next : shared.ready;
    }
    shared.work_ready.notify_all();
    shared.room.notify_all();
    shared.finished.notify_all();
}
