// The filter behind the C interface: one record per filter, holding every
// buffer its stream uses.
//
// A stream collects frames into a block, filters the block, and holds the
// filtered frames until the caller takes them. The recurrence collects 16-bit
// input straight into its lane buffers and double input into `input`; the
// exact curve keeps the taps - 1 frames its next outputs read (at the start,
// `behind` frames of silence) before the collected ones, in the jobs' frames
// for 16-bit input and in `input` for double input.
#pragma once

#include <cstdint>
#include <memory>

#include "channel_pairs.h"
#include "coefficients.h"
#include "exact_design.h"
#include "exact_jobs.h"
#include "filter_paths.h"
#include "filter_steps.h"
#include "lane_filter.h"
#include "tilt_kernels.h"
#include "tiltback/tiltback.h"

/// Where a stream stands.
enum class StreamPhase {
    fresh,      // nothing taken since creation or reset
    measuring,  // tiltback_measure has taken frames
    measured,   // a measurement ended; the stream is ready for tiltback_process
    processing, // tiltback_process has been called
    ended,      // the input ended; what is left is handed out
};

/// The recurrence's state for double input: the last frame and its values.
struct PlainRecurrence {
    bool started;         // a frame has been filtered
    double x_previous[2]; // x[n-1] per channel, in 16-bit units
    double y_previous[2]; // y[n-1] per channel
};

/// The exact curve's block that is being filtered: what it does and where its
/// frames go.
struct RunningBlock {
    bool active;
    AfterFilter after;
    const void* out; // its 16-bit frames or doubles
    std::int32_t frames;
};

struct LaneBuffersDelete {
    void operator()(LaneBuffers* buffers) const { delete_lane_buffers(buffers); }
};

struct tiltback_filter {
    // --- the design, fixed from creation on
    tiltback_options options;
    std::int32_t sample_rate;
    const TiltKernels* kernels;
    bool exact;
    DeemphasisCoefficients recurrence;
    std::unique_ptr<ExactFilter> exact_filter;
    ExactJobs jobs;       // the exact curve's threads and buffers (one thread or more)
    std::int32_t threads; // the exact curve's threads; 1 for the recurrence
    // The exact curve on more than one thread: a block is filtered while the
    // caller goes on, and handed out once the next block is complete or the
    // input ends; the next block collects in the spare buffers meanwhile.
    bool overlap;
    std::int32_t block; // frames collected per block
    bool double_input;
    bool double_output;
    bool input_in_units;         // double input comes in 16-bit units, already checked (a channel pair's)
    std::size_t in_frame_bytes;  // of one input frame
    std::size_t out_frame_bytes; // of one output frame
    std::unique_ptr<LaneBuffers, LaneBuffersDelete> lanes; // recurrence, 16-bit input
    std::unique_ptr<double[]> input;                       // double input, two per frame
    std::unique_ptr<double[]> values;                      // recurrence: a block's filtered values
    std::unique_ptr<StereoFrame[]> out_frames;             // recurrence, 16-bit output
    std::unique_ptr<double[]> doubles_out;                 // double output, two per frame
    std::unique_ptr<double[]> spare_input;                 // overlap, double input: the next block's
    std::unique_ptr<double[]> spare_doubles_out;           // overlap, double output: the next block's
    std::unique_ptr<Extremes[]> block_extremes;            // exact curve, per thread: the running block's
    std::unique_ptr<Extremes[]> measured;                  // per thread: filtered values
    std::unique_ptr<Extremes[]> scaled;                    // per thread: gain * y + 0.5
    // Any other format, channel count or a dithered output: the stream runs
    // on these pairs, and the buffers above stay empty.
    std::unique_ptr<ChannelPairs> pairs;

    // --- the stream
    StreamPhase phase;
    double gain;
    LaneCursor cursor;           // recurrence, 16-bit input
    StereoFrame* lane_input;     // recurrence, 16-bit input: where the cursor's reads go
    PlainRecurrence plain;       // recurrence, double input
    std::int32_t collected;      // frames collected for the current block
    std::int32_t held;           // exact curve: frames kept in front of the next outputs, the collected ones included
    RunningBlock running;        // exact curve
    const void* pending;         // filtered frames not yet handed out
    std::int32_t pending_frames; // their count
    std::int32_t pending_given;  // and how many of them were handed out
    std::int64_t filtered;       // frames filtered in this stream
    std::int64_t frames_in;
    std::int64_t frames_out;
    std::int64_t frames_measured;
};
