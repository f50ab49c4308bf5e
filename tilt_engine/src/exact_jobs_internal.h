// The steps of a batch on the threads (exact_jobs.cpp): a batch's fixed
// settings, its filter and what it keeps for the next one.
#pragma once

#include <cstdint>

#include "exact_jobs.h"
#include "tilt_kernels.h"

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

/// The `ready` outputs of the batch of `frames` (or of the input doubles at
/// `doubles`, when `frames` is null), cut into one stretch per thread.
void filter_batch(const JobPass& pass, const StereoFrame* frames, const double* doubles, std::int32_t ready);

/// The next `count` frames were read to input + held (0: the source ended);
/// returns how many outputs are now complete.
std::int32_t take_frames(ExactJobs& w, const ExactFilter& f, std::int32_t count);

/// After the batch's `ready` outputs: the frames their successors need move to the front.
void keep_rest(ExactJobs& w, std::int32_t ready);

/// A pass's start: `behind` silent frames held, each thread's extremes at `start`.
void start_pass(ExactJobs& w, const ExactFilter& f, Extremes* extremes, const Extremes& start);
