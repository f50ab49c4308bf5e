#include "exact_jobs.h"

#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include "tilt_kernels.h"

namespace {

constexpr std::size_t vector_doubles = 8;            // 64 bytes: the alignment of the column buffers
constexpr std::int32_t longest_least_stretch = 1024; // frames a thread gets at least, unless the batch is short

constexpr std::size_t aligned_doubles(std::size_t doubles) {
    return (doubles + vector_doubles - 1) / vector_doubles * vector_doubles;
}
constexpr std::size_t column_input_step = aligned_doubles(exact_column_input_doubles);
constexpr std::size_t column_doubles = column_input_step + aligned_doubles(exact_column_output_doubles);

// What a thread does with its stretch's values once they are filtered.
enum class AfterFilter {
    keep,    // nothing: they stay in y
    measure, // their extremes
    scale,   // scaled, rounded and stored in out, with the extremes of the scaled values
};

// One thread's share of a batch.
struct StretchTask {
    const TiltKernels* tilt; // measure_frames and scale_frames; null under AfterFilter::keep
    const ExactKernels* exact;
    const ExactFilter* filter;
    ExactStretch stretch;
    AfterFilter after;
    double gain;
    StereoFrame* out;   // the stretch's first written frame
    Extremes* extremes; // this thread's, over the whole pass
};

void run_task(const StretchTask& task) {
    filter_exact_outputs(*task.exact, *task.filter, task.stretch);
    if (task.after == AfterFilter::measure) {
        task.tilt->measure_frames(task.stretch.y, task.stretch.count, *task.extremes);
    } else if (task.after == AfterFilter::scale) {
        task.tilt->scale_frames(task.stretch.y, task.stretch.count, task.gain, task.out, *task.extremes);
    }
}

// What stays the same over a pass's batches.
struct JobPass {
    const TiltKernels* tilt;
    const ExactKernels* exact;
    const ExactFilter* filter;
    ExactJobs* work;
    AfterFilter after;
    double gain;
    Extremes* extremes; // one per thread
};

// The `ready` outputs of the batch, cut into one stretch per thread (fewer
// when the stretches would be short), the calling thread filtering the first.
// A stretch whose thread could not be started is filtered here too.
void filter_batch(const JobPass& pass, std::int32_t ready) {
    ExactJobs& w = *pass.work;
    std::int32_t least = w.batch_frames / (4 * w.jobs);
    least = least < 1 ? 1 : (least > longest_least_stretch ? longest_least_stretch : least);
    const std::int32_t most_threads = (ready + least - 1) / least;
    const std::int32_t threads = w.jobs < most_threads ? w.jobs : most_threads;
    const std::int32_t per_thread = (ready + threads - 1) / threads;
    StretchTask tasks[most_jobs];
    std::int32_t task_count = 0;
    for (std::int32_t first = 0; first < ready; first += per_thread, ++task_count) {
        const std::int32_t count = ready - first < per_thread ? ready - first : per_thread;
        const ExactColumnBuffers columns{w.columns + static_cast<std::size_t>(task_count) * column_doubles,
                                         w.columns + static_cast<std::size_t>(task_count) * column_doubles +
                                             column_input_step};
        const ExactStretch stretch{w.x + 2 * static_cast<std::ptrdiff_t>(first),
                                   w.y + 2 * static_cast<std::ptrdiff_t>(first), count, columns};
        tasks[task_count] = StretchTask{pass.tilt,  pass.exact, pass.filter,   stretch,
                                        pass.after, pass.gain,  w.out + first, pass.extremes + task_count};
    }
    // The workers start with every signal blocked, so that the calling thread
    // takes the cleanup signals as in a single-threaded run.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    std::thread workers[most_jobs];
    std::int32_t started = 1;
    for (; started < task_count; ++started) {
        try {
            workers[started] = std::thread(run_task, std::cref(tasks[started]));
        } catch (const std::system_error&) {
            break; // no more threads for now: the rest run here
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    run_task(tasks[0]);
    for (std::int32_t k = started; k < task_count; ++k) {
        run_task(tasks[k]);
    }
    for (std::int32_t k = 1; k < started; ++k) {
        workers[k].join();
    }
}

// Takes the next `count` frames (0: the source ended, and `ahead` zeros
// complete the last outputs) after the frames kept in x; the outputs they complete.
std::int32_t take_frames(ExactJobs& w, const ExactFilter& f, const StereoFrame* frames, std::int32_t count) {
    double* x = w.x + 2 * static_cast<std::ptrdiff_t>(w.held);
    if (count > 0) {
        for (std::int32_t m = 0; m < count; ++m) {
            x[2 * m] = static_cast<double>(frames[m].left);
            x[2 * m + 1] = static_cast<double>(frames[m].right);
        }
        w.held += count;
    } else {
        std::memset(x, 0, sizeof(double) * 2 * static_cast<std::size_t>(f.ahead));
        w.held += f.ahead;
    }
    return w.held - f.behind - f.ahead;
}

// After the batch's `ready` outputs: the frames their successors still need move to the front.
void keep_rest(ExactJobs& w, std::int32_t ready) {
    const std::int32_t kept = w.held - ready;
    std::memmove(w.x, w.x + 2 * static_cast<std::ptrdiff_t>(ready),
                 sizeof(double) * 2 * static_cast<std::size_t>(kept));
    w.held = kept;
}

void start_pass(ExactJobs& w, const ExactFilter& f, Extremes* extremes, const Extremes& start) {
    w.held = f.behind;
    std::memset(w.x, 0, sizeof(double) * 2 * static_cast<std::size_t>(f.behind));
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

} // namespace

std::int32_t usable_threads() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        return 1;
    }
    const int count = CPU_COUNT(&set);
    return count < 1 ? 1 : (count > most_jobs ? most_jobs : count);
}

bool prepare_exact_jobs(const ExactFilter& filter, const ExactJobsShape& shape, ExactJobs& work) {
    const std::int32_t jobs = shape.jobs;
    const std::int32_t batch_frames = shape.batch_frames;
    const std::int32_t largest = jobs * pass_block_frames;
    const std::int32_t batch = batch_frames > 0 && batch_frames < largest ? batch_frames : largest;
    // At most the frames kept, a batch and the `ahead` zeros at the end are
    // held; at most a batch and those zeros' outputs are written at once.
    const std::int32_t outputs = batch + filter.ahead;
    const std::size_t x_doubles = aligned_doubles(2 * static_cast<std::size_t>(filter.taps + outputs));
    const std::size_t y_doubles = aligned_doubles(2 * static_cast<std::size_t>(outputs));
    const std::size_t total = x_doubles + y_doubles + static_cast<std::size_t>(jobs) * column_doubles;
    work = ExactJobs{jobs, batch, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0};
    work.storage.reset(new (std::nothrow) double[total + vector_doubles]);
    work.frames.reset(new (std::nothrow) StereoFrame[static_cast<std::size_t>(outputs)]);
    if (work.storage == nullptr || work.frames == nullptr) {
        return false;
    }
    void* base = work.storage.get();
    std::size_t space = sizeof(double) * (total + vector_doubles);
    base = std::align(sizeof(double) * vector_doubles, sizeof(double) * total, base, space);
    work.columns = static_cast<double*>(base);
    work.x = work.columns + static_cast<std::size_t>(jobs) * column_doubles;
    work.y = work.x + x_doubles;
    work.out = work.frames.get();
    return true;
}

MeasuredPeaks measure_exact_jobs(std::FILE* source, std::int32_t data_bytes, const ExactFilter& filter,
                                 const TiltKernels& kernels, ExactJobs& work) {
    Extremes extremes[most_jobs];
    start_pass(work, filter, extremes, Extremes{{0.0, 0.0}, {0.0, 0.0}});
    const JobPass pass{&kernels, kernels.exact_kernels, &filter, &work, AfterFilter::measure, 0.0, extremes};
    BlockReader reader{source, data_bytes, false};
    for (bool ended = false; !ended;) {
        const std::int32_t count = read_block(reader, work.out, work.batch_frames);
        ended = count == 0;
        const std::int32_t ready = take_frames(work, filter, work.out, count);
        if (ready > 0) {
            filter_batch(pass, ready);
            keep_rest(work, ready);
        }
    }
    const Extremes all = merged(extremes, work.jobs);
    return MeasuredPeaks{peak_of(all, 0), peak_of(all, 1)};
}

bool write_exact_jobs(std::FILE* source, std::int32_t data_bytes, const ExactFilter& filter, double gain,
                      const OutputFile& destination, const TiltKernels& kernels, ExactJobs& work, OutputPeaks& peaks) {
    // Extremes of gain * y + 0.5, starting at 0.5 as the block passes' do.
    Extremes scaled[most_jobs];
    start_pass(work, filter, scaled, Extremes{{0.5, 0.5}, {0.5, 0.5}});
    const JobPass pass{&kernels, kernels.exact_kernels, &filter, &work, AfterFilter::scale, gain, scaled};
    peaks = OutputPeaks{0, 0};
    BlockReader reader{source, data_bytes, false};
    for (bool ended = false; !ended;) {
        const std::int32_t count = read_block(reader, work.out, work.batch_frames);
        ended = count == 0;
        const std::int32_t ready = take_frames(work, filter, work.out, count);
        if (ready <= 0) {
            continue;
        }
        filter_batch(pass, ready);
        keep_rest(work, ready);
        const Extremes all = merged(scaled, work.jobs);
        peaks = OutputPeaks{output_peak(all, 0), output_peak(all, 1), peaks.frames + ready};
        if (!write_output(destination, work.out, static_cast<std::size_t>(ready) * stereo_frame_bytes)) {
            return false;
        }
    }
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
        const std::int32_t ready = take_frames(work, filter, frames + done, size);
        done += size;
        if (ready > 0) {
            filter_batch(pass, ready);
            std::memcpy(y + 2 * static_cast<std::ptrdiff_t>(given), work.y,
                        sizeof(double) * 2 * static_cast<std::size_t>(ready));
            keep_rest(work, ready);
            given += ready;
        }
    }
}
