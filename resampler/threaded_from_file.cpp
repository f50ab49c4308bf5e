// The threaded conversion when the workers read a regular file themselves:
// every super-period is open from the start, a worker takes the next one with
// one atomic step, reads its span with pread into its own ring and runs it;
// the calling thread writes the finished ones in order. Nothing waits for a
// reading thread, and the writer polls a little before it sleeps, since waking
// a sleeping thread on another core can take longer than handing a
// super-period over.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include <unistd.h>

#include "threaded_work.h"

namespace {

// How long a thread polls before it sleeps: a few super-periods' worth.
constexpr std::chrono::microseconds spin_time{2000};

// Waits until `ready()` holds: polls (yielding the core to any thread that
// needs it) for spin_time, then sleeps on `wake` with `sleepers` counting it.
// `ready` reads only atomics, so a change made before the waker looks at the
// sleepers is never missed.
template <class Ready>
void await(std::mutex& mutex, std::condition_variable& wake, std::atomic<int>& sleepers, Ready ready) {
    const auto until = std::chrono::steady_clock::now() + spin_time;
    while (!ready()) {
        if (std::chrono::steady_clock::now() < until) {
            std::this_thread::yield();
            continue;
        }
        std::unique_lock lock(mutex);
        sleepers.fetch_add(1);
        wake.wait(lock, ready);
        sleepers.fetch_sub(1);
        return;
    }
}

// As await without the polling, for a worker whose super-period's slot is
// still to be written: the writer is then the slower side, and polling would
// only take time from it. The writer wakes only the workers of the slot it
// has just freed.
template <class Ready>
void sleep_until(std::mutex& mutex, std::condition_variable& wake, std::atomic<int>& sleepers, Ready ready) {
    if (!ready()) {
        std::unique_lock lock(mutex);
        sleepers.fetch_add(1);
        wake.wait(lock, ready);
        sleepers.fetch_sub(1);
    }
}

// Wakes whoever sleeps on `wake`.
void may_wake(std::mutex& mutex, std::condition_variable& wake, const std::atomic<int>& sleepers) {
    if (sleepers.load() > 0) {
        { const std::lock_guard lock(mutex); }
        wake.notify_all();
    }
}

// `count` frames from frame `first` of the file into `into`; the number read,
// fewer when the file has shrunk since the run began.
std::int64_t pread_frames(const Shared& shared, StereoFrame* into, std::int64_t first, std::int64_t count) {
    auto* bytes = reinterpret_cast<unsigned char*>(into);
    const auto want = static_cast<std::size_t>(count) * sizeof(StereoFrame);
    const auto at = static_cast<off_t>(shared.file_offset + first * std::int64_t{stereo_frame_bytes});
    std::size_t have = 0;
    while (have < want) {
        const ssize_t n = pread(shared.file, bytes + have, want - have, at + static_cast<off_t>(have));
        if (n == 0 || (n < 0 && errno != EINTR)) {
            break;
        }
        have += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    return static_cast<std::int64_t>(have / sizeof(StereoFrame));
}

// Keeps the earliest frame that a read found missing.
void note_missing(Shared& shared, std::int64_t missing) {
    std::int64_t earliest = shared.short_read_at.load();
    while ((earliest < 0 || missing < earliest) && !shared.short_read_at.compare_exchange_weak(earliest, missing)) {
    }
}

// Source frames first..end-1 from the file into a worker's ring at slot
// k & (ring - 1): silence before frame 0, past the file's frames and where a
// read came back short (the file shrank during the run).
void read_source(Shared& shared, StereoFrame* ring, std::int64_t first, std::int64_t end) {
    constexpr std::int64_t ring_mask = fast_ring_frames - 1;
    for (std::int64_t k = first; k < end;) {
        const auto slot = static_cast<std::int64_t>(static_cast<std::uint64_t>(k) & ring_mask);
        std::int64_t count = std::min(end - k, fast_ring_frames - slot);
        std::int64_t got = 0;
        if (k < 0) {
            count = std::min(count, -k);
        } else if (k < shared.file_frames) {
            count = std::min(count, shared.file_frames - k);
            got = pread_frames(shared, ring + slot, k, count);
            if (got < count) {
                note_missing(shared, k + got);
            }
        }
        std::fill(ring + slot + got, ring + slot + count, StereoFrame{0, 0});
        k += count;
    }
}

} // namespace

void work_from_file(Shared& shared, const FastConversionBuffers& planned_on, FastConversionBuffers& own) {
    const auto slots = static_cast<std::int64_t>(shared.slots.size());
    for (bool first_call = true;; first_call = false) {
        const std::int64_t p = shared.claimed.fetch_add(1);
        if (p >= shared.periods) {
            return;
        }
        // Its slot is free once super-period p - slots is written.
        const std::size_t index = static_cast<std::size_t>(p) % shared.slots.size();
        SlotWait& wait = shared.slot_waits[index];
        sleep_until(shared.mutex, wait.freed, wait.sleepers,
                    [&] { return shared.released.load() > p - slots || shared.stopped.load(); });
        if (shared.stopped.load()) {
            return;
        }
        Slot& slot = shared.slots[index];
        slot.frames = p + 1 == shared.periods ? shared.last_frames : shared.layout.period_frames;
        const std::int64_t base = shared.low0 + p * shared.advance;
        read_source(shared, own.ring, base, base + shared.reach);
        compute_period(shared, planned_on, own, p, slot, first_call);
        shared.finished_in[index].store(p);
        may_wake(shared.mutex, shared.finished, shared.writer_sleeps);
    }
}

bool write_from_file(Shared& shared, const OutputFile& destination, OutputStage& stage) {
    // Consecutive super-periods already finished go out with one write, as
    // long as none of them but the first has a progress text of its own and
    // their slots do not wrap around: fewer, larger writes cost the writer less.
    constexpr std::int32_t most_at_once = 16;
    const std::int64_t slots = static_cast<std::int64_t>(shared.slots.size());
    std::int64_t loaded = 0;
    for (std::int64_t p = 0; p < shared.periods;) {
        const std::size_t index = static_cast<std::size_t>(p % slots);
        await(shared.mutex, shared.finished, shared.writer_sleeps,
              [&] { return shared.finished_in[index].load() == p; });
        // The first block whose progress text comes after p's (loaded is a block start).
        const std::int64_t high = span_end(shared, p);
        const std::int64_t after_first =
            high < loaded ? loaded : (high / source_block_frames + 1) * source_block_frames;
        std::int32_t count = 1;
        while (count < most_at_once && p + count < shared.periods && (p + count) % slots != 0 &&
               shared.finished_in[static_cast<std::size_t>((p + count) % slots)].load() == p + count &&
               span_end(shared, p + count) < after_first) {
            ++count;
        }
        if (!write_periods(shared, destination, stage, p, count, loaded)) {
            shared.stopped.store(true);
            for (std::size_t n = 0; n < shared.slots.size(); ++n) {
                may_wake(shared.mutex, shared.slot_waits[n].freed, shared.slot_waits[n].sleepers);
            }
            return false;
        }
        p += count;
        shared.released.store(p);
        for (std::int64_t q = p - count; q < p; ++q) {
            SlotWait& wait = shared.slot_waits[static_cast<std::size_t>(q % slots)];
            may_wake(shared.mutex, wait.freed, wait.sleepers);
        }
    }
    return true;
}
