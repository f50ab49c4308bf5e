// tiltback --exact --jobs=N over files: batches read in order from the
// source, filtered on the threads (exact_jobs.cpp), written in order.
#include "exact_jobs_internal.h"

MeasuredPeaks measure_exact_jobs(std::FILE* source, std::int32_t data_bytes, const ExactFilter& filter,
                                 const TiltKernels& kernels, ExactJobs& work) {
    Extremes extremes[most_jobs];
    // Threads that get no stretch keep this start value, so the merge over all work.jobs entries
    // stays valid.
    start_pass(work, filter, extremes, Extremes{{0.0, 0.0}, {0.0, 0.0}});
    const JobPass pass{&kernels, kernels.exact_kernels, &filter, &work, AfterFilter::measure, 0.0, extremes};
    BlockReader reader{source, data_bytes, false};
    for (bool ended = false; !ended;) {
        // The new frames land right behind the held ones, so the filter's taps reach across the
        // border between batches.
        const std::int32_t count = read_block(reader, work.input + work.held, work.batch_frames);
        // An empty read does not leave the loop at once: this last turn still runs, so that
        // take_frames can complete the outputs that wait for input past the end.
        ended = count == 0;
        const std::int32_t ready = take_frames(work, filter, count);
        if (ready > 0) {
            filter_batch(pass, work.input, nullptr, ready);
            keep_rest(work, ready);
        }
    }
    // One merge after the loop is enough, since each thread's extremes run on over the whole pass.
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
        const std::int32_t count = read_block(reader, work.input + work.held, work.batch_frames);
        ended = count == 0;
        const std::int32_t ready = take_frames(work, filter, count);
        if (ready <= 0) {
            // Too few frames for an output yet; after an empty read, this also ends the loop.
            continue;
        }
        filter_batch(pass, work.input, nullptr, ready);
        keep_rest(work, ready);
        const Extremes all = merged(scaled, work.jobs);
        // The peaks are replaced because the extremes cover the pass so far, while frames adds up:
        // batches of 1000 and 500 outputs give 1500. A batch whose write fails is already counted.
        peaks = OutputPeaks{output_peak(all, 0), output_peak(all, 1), peaks.frames + ready};
        if (!write_output(destination, work.out, static_cast<std::size_t>(ready) * stereo_frame_bytes)) {
            return false;
        }
    }
    return true;
}
