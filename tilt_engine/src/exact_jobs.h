// The exact filter in batches on one thread or several. The caller puts a
// batch of up to `jobs` blocks after the frames kept from before; the batch
// cuts the outputs they complete into stretches (each widens the frames its
// stretch reads to doubles of its own and filters them), which the threads
// take in turn. With more than one thread the workers start at the first
// batch and stay until the jobs are released; a batch may run while the
// caller reads its next frames and writes the last batch's, and the calling
// thread takes the stretches still waiting once it needs the batch's results.
// Every output value is the plain sum, whichever thread computes it, and the
// peaks are maxima, which do not depend on the order: the values and peaks
// are the same for any number of threads. Memory grows with the threads
// (about 2.5 MB each), never with the stream. The worker threads start with
// the signal mask of the thread that starts the first batch.
#pragma once

#include <cstdint>
#include <memory>

#include "exact_outputs.h"

struct TiltKernels;

/// The worker threads of a run (exact_jobs.cpp); ending them waits for the
/// stretches they run.
struct JobThreads;
struct JobThreadsEnd {
    void operator()(JobThreads* threads) const;
};

/// What a batch does with its values: the kernels, the filter, measure, keep
/// or scale, and where the scaled values go.
struct ExactBatch {
    const TiltKernels* tilt;
    const ExactFilter* filter;
    AfterFilter after;
    double gain;
    Extremes* extremes; // one record per thread (ExactJobs::jobs), which the stretches of that thread update
    StereoFrame* out;   // AfterFilter::scale to 16-bit frames: the batch's frames; else null
    double* doubles;    // AfterFilter::scale to doubles: gain * y in full-scale units, two per frame; else null
};

/// One run's threads and buffers.
struct ExactJobs {
    std::int32_t jobs;                                  // threads, the calling one included
    std::int32_t batch_frames;                          // frames read at once
    std::unique_ptr<double[]> storage;                  // y and each thread's buffers
    std::unique_ptr<StereoFrame[]> frames;              // input, out and, for batches that overlap, their spares
    StereoFrame* input;                                 // the frames kept from before, then the batch as read
    StereoFrame* out;                                   // the batch's frames as written
    StereoFrame* spare_input;                           // overlapping batches: the next batch's input; else null
    StereoFrame* spare_out;                             // overlapping batches: the next batch's frames; else null
    double* y;                                          // the batch's filtered values
    double* own;                                        // each thread's input doubles and columns, one after the other
    std::int32_t held;                                  // frames in input
    ExactBatch running;                                 // the batch started and not yet finished
    const StereoFrame* running_frames;                  // its frames, or null for input doubles
    const double* running_doubles;                      // its input doubles, or null
    std::int32_t running_ready;                         // its outputs; 0: no batch is running
    std::int32_t running_length;                        // outputs per stretch (the last may have fewer)
    std::unique_ptr<JobThreads, JobThreadsEnd> threads; // the workers, once started; last, so they end first
};

/// How many threads, how many frames a batch reads, and whether batches
/// overlap the caller's work (spare input and output buffers).
struct ExactJobsShape {
    std::int32_t jobs;         // 1 .. most_threads
    std::int32_t batch_frames; // at most jobs * pass_block_frames; 0: that many
    bool overlap;
};

/// The buffers of `shape` for `filter`. False when the memory is not there
/// (nothing printed). No thread starts here.
bool prepare_exact_jobs(const ExactFilter& filter, const ExactJobsShape& shape, ExactJobs& work);

/// Starts one batch on the threads of `work`: outputs [0, ready) of the
/// frames at `frames`, output n reading frames n .. n + taps - 1 (or of the
/// input doubles at `x`, two per frame, when `frames` is null). The values go
/// to work.y and, under AfterFilter::scale, to batch.out or batch.doubles.
/// `ready` is at most work.batch_frames + the filter's ahead. With one thread,
/// or when no worker can be started, the calling thread filters the batch
/// here. The frames, the doubles and every buffer the batch writes stay
/// untouched until finish_exact_batch; reading the frames meanwhile is safe.
void start_exact_batch(ExactJobs& work, const ExactBatch& batch, const StereoFrame* frames, const double* x,
                       std::int32_t ready);

/// Waits for the batch started last, the calling thread filtering the
/// stretches no worker has taken; nothing when none runs. Its values and
/// extremes are then visible to the caller.
void finish_exact_batch(ExactJobs& work);

/// start_exact_batch, then finish_exact_batch.
void filter_exact_batch(ExactJobs& work, const ExactBatch& batch, const StereoFrame* frames, const double* x,
                        std::int32_t ready);

/// The extremes of `count` threads as one: maxima and minima, whatever the order.
Extremes merged(const Extremes* extremes, std::int32_t count);

/// exact_filtered_values on the threads of `work`, `count` frames in memory.
/// For the tests.
void exact_jobs_filtered_values(const ExactKernels& kernels, const ExactFilter& filter, const StereoFrame* frames,
                                std::int32_t count, ExactJobs& work, double* y);
