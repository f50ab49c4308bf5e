// The exact filter in batches on one thread or several. The caller puts a
// batch of up to `jobs` blocks after the frames kept from before; the batch
// cuts the outputs they complete into one stretch per thread (each widens the
// frames its stretch reads to doubles of its own and filters them), the
// calling thread filtering its own stretch while the others filter theirs.
// Every output value is the plain sum, whichever thread computes it, and the
// peaks are maxima, which do not depend on the order: the values and peaks
// are the same for any number of threads. Memory grows with the threads
// (about 2.5 MB each), never with the stream. The worker threads start with
// the calling thread's signal mask.
#pragma once

#include <cstdint>
#include <memory>

#include "exact_outputs.h"

struct TiltKernels;

/// One run's threads and buffers.
struct ExactJobs {
    std::int32_t jobs;                     // threads, the calling one included
    std::int32_t batch_frames;             // frames read at once
    std::unique_ptr<double[]> storage;     // y and each thread's buffers
    std::unique_ptr<StereoFrame[]> frames; // input and out
    StereoFrame* input;                    // the frames kept from before, then the batch as read
    StereoFrame* out;                      // the batch's frames as written
    double* y;                             // the batch's filtered values
    double* own;                           // each thread's input doubles and columns, one after the other
    std::int32_t held;                     // frames in input
};

/// How many threads, and how many frames a batch reads.
struct ExactJobsShape {
    std::int32_t jobs;         // 1 .. most_threads
    std::int32_t batch_frames; // at most jobs * pass_block_frames; 0: that many
};

/// The buffers of `shape` for `filter`. False when the memory is not there
/// (nothing printed).
bool prepare_exact_jobs(const ExactFilter& filter, const ExactJobsShape& shape, ExactJobs& work);

/// One batch on the threads of `work`, for a caller that keeps the input
/// itself: outputs [0, ready) of the frames at `frames`, output n reading
/// frames n .. n + taps - 1 (or of the input doubles at `x`, two per frame,
/// when `frames` is null). The values go to work.y and, under
/// AfterFilter::scale, the frames to work.out; `extremes` holds one record per
/// thread (work.jobs). `ready` is at most work.batch_frames + the filter's ahead.
struct ExactBatch {
    const TiltKernels* tilt;
    const ExactFilter* filter;
    AfterFilter after;
    double gain;
    Extremes* extremes;
};
void filter_exact_batch(ExactJobs& work, const ExactBatch& batch, const StereoFrame* frames, const double* x,
                        std::int32_t ready);

/// The extremes of `count` threads as one: maxima and minima, whatever the order.
Extremes merged(const Extremes* extremes, std::int32_t count);

/// exact_filtered_values on the threads of `work`, `count` frames in memory.
/// For the tests.
void exact_jobs_filtered_values(const ExactKernels& kernels, const ExactFilter& filter, const StereoFrame* frames,
                                std::int32_t count, ExactJobs& work, double* y);
