#include "exact_jobs.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "tilt_kernels.h"

namespace {

constexpr std::size_t vector_doubles = 8;            // 64 bytes: the alignment of the column buffers
constexpr std::int32_t longest_least_stretch = 1024; // frames a stretch gets at least, unless the batch is short
// Frames of a stretch on several threads: short enough that a thread that
// wakes late, or the calling thread once it waits, still finds work.
constexpr std::int32_t shared_stretch_frames = 8192;

constexpr std::size_t aligned_doubles(std::size_t doubles) {
    return (doubles + vector_doubles - 1) / vector_doubles * vector_doubles;
}
// Each thread's own doubles: the input of its stretch (at most
// pass_block_frames + ahead outputs and the taps' reach), then its columns.
constexpr std::size_t own_input_doubles = aligned_doubles(2 * (pass_block_frames + 2 * exact_max_taps));
constexpr std::size_t column_input_step = aligned_doubles(exact_column_input_doubles);
constexpr std::size_t own_doubles =
    own_input_doubles + column_input_step + aligned_doubles(exact_column_output_doubles);

// Stretch `index` of the running batch on thread `thread` (0: the calling
// one), in that thread's own buffers and extremes.
void run_stretch(const ExactJobs& w, std::int32_t index, std::int32_t thread);

} // namespace

// The workers: each waits for a batch, takes its stretches one at a time
// (the calling thread takes them from the same count once it waits), and
// tells the calling thread when the last one taken has finished.
struct JobThreads {
    ExactJobs* work = nullptr;
    std::mutex mutex;
    std::condition_variable wake;     // workers wait here for a batch
    std::condition_variable finished; // the calling thread waits here for the batch's end
    std::vector<std::thread> threads;
    // The running batch's number (low 32 bits) above its next stretch, so
    // that a thread takes stretches only of the batch it woke for.
    std::atomic<std::uint64_t> next{0};
    std::int32_t stretches = 0;  // of the running batch
    std::int32_t unfinished = 0; // stretches not yet finished
    std::uint32_t batch = 0;     // batches started
    std::uint32_t woken = 0;     // the last batch whose first worker woke the others
    bool stopping = false;
};

namespace {

constexpr std::uint64_t index_bits = 0xFFFFFFFFU;

// Takes and runs stretches of batch `batch` (of `stretches`) until none is
// left; the number it ran.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the batch's stretches, then the thread that runs them
std::int32_t take_stretches(JobThreads& t, std::uint32_t batch, std::int32_t stretches, std::int32_t thread) {
    std::int32_t ran = 0;
    std::uint64_t v = t.next.load(std::memory_order_relaxed);
    for (;;) {
        if ((v >> 32) != batch || static_cast<std::int64_t>(v & index_bits) >= stretches) {
            return ran;
        }
        if (t.next.compare_exchange_weak(v, v + 1, std::memory_order_relaxed)) {
            run_stretch(*t.work, static_cast<std::int32_t>(v & index_bits), thread);
            ++ran;
            v = t.next.load(std::memory_order_relaxed);
        }
    }
}

void work_on(JobThreads& t, std::int32_t thread) {
    std::uint32_t seen = 0;
    std::unique_lock lock(t.mutex);
    for (;;) {
        t.wake.wait(lock, [&] { return t.stopping || t.batch != seen; });
        if (t.stopping) {
            return;
        }
        seen = t.batch;
        const std::int32_t stretches = t.stretches;
        const bool first = t.woken != seen;
        t.woken = seen;
        lock.unlock();
        // The first thread that wakes for a batch wakes all the others at
        // once: starting a batch costs the caller one wake-up, and no thread
        // waits for a chain of wake-ups to reach it.
        if (first) {
            t.wake.notify_all();
        }
        const std::int32_t ran = take_stretches(t, seen, stretches, thread);
        lock.lock();
        t.unfinished -= ran;
        if (ran > 0 && t.unfinished == 0) {
            t.finished.notify_one();
        }
    }
}

// Starts the workers, threads 1 .. jobs - 1, with the calling thread's signal
// mask; as many as can be started (none: the calling thread filters alone).
JobThreads* start_workers(ExactJobs& w) {
    auto* t = new (std::nothrow) JobThreads;
    if (t == nullptr) {
        return nullptr;
    }
    t->work = &w;
    try {
        t->threads.reserve(static_cast<std::size_t>(w.jobs - 1));
        for (std::int32_t n = 1; n < w.jobs; ++n) {
            t->threads.emplace_back(work_on, std::ref(*t), n);
        }
    } catch (const std::system_error&) {
        // no more threads for now: those started share the stretches
    } catch (const std::bad_alloc&) {
    }
    if (t->threads.empty()) {
        delete t;
        return nullptr;
    }
    return t;
}

// The stretches of `ready` outputs: one on one thread; on several, stretches
// of shared_stretch_frames, or fewer and longer when there would be fewer than
// one per thread (but never shorter than `least`). Each holds at most
// pass_block_frames + the filter's ahead, what a thread's own buffers hold.
std::int32_t stretch_count(const ExactJobs& w, std::int32_t ready) {
    if (w.jobs == 1) {
        return 1;
    }
    std::int32_t least = w.batch_frames / (4 * w.jobs);
    least = least < 1 ? 1 : (least > longest_least_stretch ? longest_least_stretch : least);
    const std::int32_t useful = (ready + least - 1) / least;
    const std::int32_t wanted = std::max((ready + shared_stretch_frames - 1) / shared_stretch_frames, w.jobs);
    return wanted < useful ? wanted : useful;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the stretch, then the thread that runs it
void run_stretch(const ExactJobs& w, std::int32_t index, std::int32_t thread) {
    const ExactBatch& b = w.running;
    const std::int32_t length = w.running_length;
    const std::int32_t first = index * length;
    const std::int32_t count = std::min(w.running_ready - first, length);
    if (count <= 0) {
        return;
    }
    assert(count <= pass_block_frames + exact_max_taps); // what the thread's own buffers hold
    double* const own = w.own + static_cast<std::size_t>(thread) * own_doubles;
    const ExactColumnBuffers columns{own + own_input_doubles, own + own_input_doubles + column_input_step};
    // Double input is read where it lies; int16 frames are widened into the thread's own buffer.
    const double* x = own;
    if (w.running_frames == nullptr) {
        x = w.running_doubles + 2 * static_cast<std::ptrdiff_t>(first);
    } else {
        const StereoFrame* frames = w.running_frames + first;
        const std::int32_t reach = count + b.filter->taps - 1;
        for (std::int32_t m = 0; m < reach; ++m) {
            own[2 * m] = static_cast<double>(frames[m].left);
            own[2 * m + 1] = static_cast<double>(frames[m].right);
        }
    }
    double* const y = w.y + 2 * static_cast<std::ptrdiff_t>(first);
    filter_exact_outputs(*b.tilt->exact_kernels, *b.filter, ExactStretch{x, y, count, columns});
    if (b.after == AfterFilter::measure) {
        b.tilt->measure_frames(y, count, b.extremes[thread]);
    } else if (b.after == AfterFilter::scale && b.doubles != nullptr) {
        b.tilt->scale_doubles(y, count, b.gain, b.doubles + 2 * static_cast<std::ptrdiff_t>(first), b.extremes[thread]);
    } else if (b.after == AfterFilter::scale) {
        b.tilt->scale_frames(y, count, b.gain, b.out + first, b.extremes[thread]);
    }
}

} // namespace

void JobThreadsEnd::operator()(JobThreads* t) const {
    {
        const std::lock_guard lock(t->mutex);
        t->stopping = true;
    }
    t->wake.notify_all();
    for (std::thread& thread : t->threads) {
        thread.join();
    }
    delete t;
}

void start_exact_batch(ExactJobs& w, const ExactBatch& batch, const StereoFrame* frames, const double* x,
                       std::int32_t ready) {
    assert(w.running_ready == 0);
    w.running = batch;
    w.running_frames = frames;
    w.running_doubles = x;
    w.running_ready = ready;
    const std::int32_t stretches = stretch_count(w, ready);
    w.running_length = (ready + stretches - 1) / stretches;
    if (w.jobs > 1 && w.threads == nullptr) {
        w.threads.reset(start_workers(w));
    }
    if (w.threads == nullptr || stretches == 1) {
        for (std::int32_t k = 0; k < stretches; ++k) {
            run_stretch(w, k, 0);
        }
        w.running_ready = 0;
        return;
    }
    JobThreads& t = *w.threads;
    {
        const std::lock_guard lock(t.mutex);
        ++t.batch;
        t.stretches = stretches;
        t.unfinished = stretches;
        t.next.store(static_cast<std::uint64_t>(t.batch) << 32, std::memory_order_relaxed);
    }
    t.wake.notify_one();
}

void finish_exact_batch(ExactJobs& w) {
    if (w.running_ready == 0) {
        return;
    }
    JobThreads& t = *w.threads;
    const std::int32_t ran = take_stretches(t, t.batch, t.stretches, 0);
    std::unique_lock lock(t.mutex);
    t.unfinished -= ran;
    t.finished.wait(lock, [&] { return t.unfinished == 0; });
    w.running_ready = 0;
}

void filter_exact_batch(ExactJobs& work, const ExactBatch& batch, const StereoFrame* frames, const double* x,
                        std::int32_t ready) {
    start_exact_batch(work, batch, frames, x, ready);
    finish_exact_batch(work);
}

// The extremes of all threads: maxima and minima, whatever the order.
Extremes merged(const Extremes* extremes, std::int32_t count) {
    Extremes all = extremes[0];
    for (std::int32_t k = 1; k < count; ++k) {
        for (int channel = 0; channel < 2; ++channel) {
            if (extremes[k].high[channel] > all.high[channel]) {
                all.high[channel] = extremes[k].high[channel];
            }
            if (extremes[k].low[channel] < all.low[channel]) {
                all.low[channel] = extremes[k].low[channel];
            }
        }
    }
    return all;
}

bool prepare_exact_jobs(const ExactFilter& filter, const ExactJobsShape& shape, ExactJobs& work) {
    const std::int32_t jobs = shape.jobs;
    const std::int32_t largest = jobs * pass_block_frames;
    const std::int32_t batch = shape.batch_frames > 0 && shape.batch_frames < largest ? shape.batch_frames : largest;
    // At most the frames kept, a batch and the `ahead` zeros at the end are
    // held; at most a batch and those zeros' outputs are written at once.
    const std::int32_t outputs = batch + filter.ahead;
    const std::size_t y_doubles = aligned_doubles(2 * static_cast<std::size_t>(outputs));
    const std::size_t total = static_cast<std::size_t>(jobs) * own_doubles + y_doubles;
    const auto input_frames = static_cast<std::size_t>(filter.taps + outputs);
    const auto out_frames = static_cast<std::size_t>(outputs);
    const std::size_t sets = shape.overlap ? 2 : 1;
    work = ExactJobs{};
    work.jobs = jobs;
    work.batch_frames = batch;
    work.storage.reset(new (std::nothrow) double[total + vector_doubles]);
    work.frames.reset(new (std::nothrow) StereoFrame[sets * (input_frames + out_frames)]);
    if (work.storage == nullptr || work.frames == nullptr) {
        return false;
    }
    void* base = work.storage.get();
    std::size_t space = sizeof(double) * (total + vector_doubles);
    base = std::align(sizeof(double) * vector_doubles, sizeof(double) * total, base, space);
    work.own = static_cast<double*>(base);
    work.y = work.own + static_cast<std::size_t>(jobs) * own_doubles;
    work.input = work.frames.get();
    work.out = work.input + input_frames;
    if (shape.overlap) {
        work.spare_input = work.out + out_frames;
        work.spare_out = work.spare_input + input_frames;
    }
    return true;
}

void exact_jobs_filtered_values(const ExactKernels& kernels, const ExactFilter& filter, const StereoFrame* frames,
                                std::int32_t count, ExactJobs& work, double* y) {
    // The batches' values only: no meter, no scale.
    const TiltKernels values_only{"values", &kernels, nullptr, nullptr, nullptr,
                                  nullptr,  nullptr,  nullptr, nullptr, nullptr};
    work.held = filter.behind;
    std::fill(work.input, work.input + filter.behind, StereoFrame{0, 0});
    const ExactBatch batch{&values_only, &filter, AfterFilter::keep, 0.0, nullptr, nullptr, nullptr};
    std::int32_t done = 0;
    std::int32_t given = 0;
    for (bool ended = false; !ended;) {
        const std::int32_t size = count - done < work.batch_frames ? count - done : work.batch_frames;
        ended = size == 0;
        std::copy(frames + done, frames + done + size, work.input + work.held);
        if (ended) {
            std::fill(work.input + work.held, work.input + work.held + filter.ahead, StereoFrame{0, 0});
            work.held += filter.ahead;
        } else {
            work.held += size;
        }
        done += size;
        const std::int32_t ready = work.held - filter.behind - filter.ahead;
        if (ready > 0) {
            filter_exact_batch(work, batch, work.input, nullptr, ready);
            std::memcpy(y + 2 * static_cast<std::ptrdiff_t>(given), work.y,
                        sizeof(double) * 2 * static_cast<std::size_t>(ready));
            const std::int32_t kept = work.held - ready;
            std::memmove(work.input, work.input + ready, sizeof(StereoFrame) * static_cast<std::size_t>(kept));
            work.held = kept;
            given += ready;
        }
    }
}
