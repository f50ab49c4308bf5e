#include "exact_jobs.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "exact_jobs_internal.h"
#include "tilt_kernels.h"

namespace {

constexpr std::size_t vector_doubles = 8;            // 64 bytes: the alignment of the column buffers
constexpr std::int32_t longest_least_stretch = 1024; // frames a thread gets at least, unless the batch is short

constexpr std::size_t aligned_doubles(std::size_t doubles) {
    return (doubles + vector_doubles - 1) / vector_doubles * vector_doubles;
}
// Each thread's own doubles: the input of its stretch (at most
// pass_block_frames + ahead outputs and the taps' reach), then its columns.
constexpr std::size_t own_input_doubles = aligned_doubles(2 * (pass_block_frames + 2 * exact_max_taps));
constexpr std::size_t column_input_step = aligned_doubles(exact_column_input_doubles);
constexpr std::size_t own_doubles =
    own_input_doubles + column_input_step + aligned_doubles(exact_column_output_doubles);

// One thread's share of a batch.
struct StretchTask {
    const TiltKernels* tilt; // measure_frames and scale_frames; null under AfterFilter::keep
    const ExactKernels* exact;
    const ExactFilter* filter;
    const StereoFrame* frames; // the frames the stretch reads: count + taps - 1; null: x holds them already
    ExactStretch stretch;      // x: this thread's own doubles, to be filled from `frames`
    AfterFilter after;
    double gain;
    StereoFrame* out;   // the stretch's first written frame
    Extremes* extremes; // this thread's, over the whole pass
};

void run_task(const StretchTask& task) {
    double* x = task.stretch.columns.input - own_input_doubles;
    const std::int32_t reach = task.frames != nullptr ? task.stretch.count + task.filter->taps - 1 : 0;
    for (std::int32_t m = 0; m < reach; ++m) {
        x[2 * m] = static_cast<double>(task.frames[m].left);
        x[2 * m + 1] = static_cast<double>(task.frames[m].right);
    }
    filter_exact_outputs(*task.exact, *task.filter, task.stretch);
    if (task.after == AfterFilter::measure) {
        task.tilt->measure_frames(task.stretch.y, task.stretch.count, *task.extremes);
    } else if (task.after == AfterFilter::scale) {
        task.tilt->scale_frames(task.stretch.y, task.stretch.count, task.gain, task.out, *task.extremes);
    }
}

} // namespace

// The `ready` outputs of the batch of `frames` (or of the input doubles at
// `doubles`, when `frames` is null), cut into one stretch per thread (fewer
// when the stretches would be short), the calling thread filtering the first.
// A stretch whose thread could not be started is filtered here too.
void filter_batch(const JobPass& pass, const StereoFrame* frames, const double* doubles, std::int32_t ready) {
    ExactJobs& w = *pass.work;
    std::int32_t least = w.batch_frames / (4 * w.jobs);
    least = least < 1 ? 1 : (least > longest_least_stretch ? longest_least_stretch : least);
    const std::int32_t useful = (ready + least - 1) / least;
    const std::int32_t threads = w.jobs < useful ? w.jobs : useful;
    const std::int32_t per_thread = (ready + threads - 1) / threads;
    StretchTask tasks[most_threads];
    std::int32_t task_count = 0;
    for (std::int32_t first = 0; first < ready; first += per_thread, ++task_count) {
        const std::int32_t count = ready - first < per_thread ? ready - first : per_thread;
        assert(count <= pass_block_frames + exact_max_taps); // what the thread's own buffers hold
        double* const own = w.own + static_cast<std::size_t>(task_count) * own_doubles;
        const ExactColumnBuffers columns{own + own_input_doubles, own + own_input_doubles + column_input_step};
        const double* const x = frames != nullptr ? own : doubles + 2 * static_cast<std::ptrdiff_t>(first);
        const ExactStretch stretch{x, w.y + 2 * static_cast<std::ptrdiff_t>(first), count, columns};
        const StereoFrame* const read = frames != nullptr ? frames + first : nullptr;
        tasks[task_count] = StretchTask{pass.tilt, pass.exact,    pass.filter,
                                        read,      stretch,       pass.after,
                                        pass.gain, w.out + first, pass.extremes + task_count};
    }
    // The workers start with the calling thread's signal mask, which the
    // caller sets (tiltback.h, "Threads").
    std::thread workers[most_threads];
    std::int32_t started = 1;
    for (; started < task_count; ++started) {
        try {
            workers[started] = std::thread(run_task, std::cref(tasks[started]));
        } catch (const std::system_error&) {
            break; // no more threads for now: the rest run here
        }
    }
    run_task(tasks[0]);
    for (std::int32_t k = started; k < task_count; ++k) {
        run_task(tasks[k]);
    }
    for (std::int32_t k = 1; k < started; ++k) {
        workers[k].join();
    }
}

// The next `count` frames were read to input + held (0: the source ended,
// and `ahead` silent frames complete the last outputs); the outputs now complete.
std::int32_t take_frames(ExactJobs& w, const ExactFilter& f, std::int32_t count) {
    if (count > 0) {
        w.held += count;
    } else {
        std::fill(w.input + w.held, w.input + w.held + f.ahead, StereoFrame{0, 0});
        w.held += f.ahead;
    }
    return w.held - f.behind - f.ahead;
}

// After the batch's `ready` outputs: the frames their successors still need move to the front.
void keep_rest(ExactJobs& w, std::int32_t ready) {
    const std::int32_t kept = w.held - ready;
    std::memmove(w.input, w.input + ready, sizeof(StereoFrame) * static_cast<std::size_t>(kept));
    w.held = kept;
}

void start_pass(ExactJobs& w, const ExactFilter& f, Extremes* extremes, const Extremes& start) {
    w.held = f.behind;
    std::fill(w.input, w.input + f.behind, StereoFrame{0, 0});
    for (std::int32_t k = 0; extremes != nullptr && k < w.jobs; ++k) {
        extremes[k] = start;
    }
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

void filter_exact_batch(ExactJobs& work, const ExactBatch& batch, const StereoFrame* frames, const double* x,
                        std::int32_t ready) {
    const JobPass pass{batch.tilt,    batch.tilt->exact_kernels, batch.filter, &work, batch.after, batch.gain,
                       batch.extremes};
    filter_batch(pass, frames, x, ready);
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
    const std::size_t input_frames = static_cast<std::size_t>(filter.taps + outputs);
    work = ExactJobs{jobs, batch, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0};
    work.storage.reset(new (std::nothrow) double[total + vector_doubles]);
    work.frames.reset(new (std::nothrow) StereoFrame[input_frames + static_cast<std::size_t>(outputs)]);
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
    return true;
}

void exact_jobs_filtered_values(const ExactKernels& kernels, const ExactFilter& filter, const StereoFrame* frames,
                                std::int32_t count, ExactJobs& work, double* y) {
    start_pass(work, filter, nullptr, Extremes{});
    const JobPass pass{nullptr, &kernels, &filter, &work, AfterFilter::keep, 0.0, nullptr};
    std::int32_t done = 0;
    std::int32_t given = 0;
    for (bool ended = false; !ended;) {
        const std::int32_t size = count - done < work.batch_frames ? count - done : work.batch_frames;
        ended = size == 0;
        std::copy(frames + done, frames + done + size, work.input + work.held);
        const std::int32_t ready = take_frames(work, filter, size);
        done += size;
        if (ready > 0) {
            filter_batch(pass, work.input, nullptr, ready);
            std::memcpy(y + 2 * static_cast<std::ptrdiff_t>(given), work.y,
                        sizeof(double) * 2 * static_cast<std::size_t>(ready));
            keep_rest(work, ready);
            given += ready;
        }
    }
}
