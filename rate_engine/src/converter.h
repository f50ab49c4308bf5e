// The converter behind the C interface: its record and the entry the tests
// use to pick a vector path. Private to the engine and its tests.
//
// Output is made in periods of P output frames (the fast loop's super-periods
// for int16 stereo input, plain periods for every other input: the sums tap by
// tap on doubles in 16-bit units, one weight run per phase). Period p covers frames
// p*P .. p*P + P - 1 and reads source frames from read_low(p) on; it is ready
// once every frame its sums reach has arrived (high of its last frame), or at
// the end of input, when the frames past the input's end arrive as silence.
// Source frame k lives in ring slot k & (ring - 1); it may enter the ring only
// below read_low of the next period to compute plus the ring's size, so every
// slot a period reads holds its own frame (or silence before frame 0). A batch
// of up to B ready periods is computed at once, one job per period, on T
// threads that each take the next job when free (B is a few times T, so that
// a thread that waits for a core holds up little); each job computes in its
// thread's area and keeps its frames in its own result, and the batch's
// frames are handed back in order, each period once its job has finished.
// With threads a batch runs while the calls go on: a call that finds the
// caller's buffer full returns, every call first takes what input the ring
// has room for beside the reach of the batches not yet handed back, and the
// next batch starts as soon as it is ready, in the other half of the results,
// while the one before is still being handed back. So the caller's reading
// and writing overlap the sums, and the threads need not wait for them. The
// ring holds two batches' reach.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "fast_kernels.h"
#include "filter_design.h"
#include "format_layout.h"
#include "ratemill/ratemill.h"
#include "wave_io.h"
#include "worker_pool.h"

/// Where a thread computes a period.
struct ThreadArea {
    std::unique_ptr<FastConversionBuffers> buffers; // int16 stereo input: the kernels' buffers, ring included
    std::vector<double> sums;                       // other inputs: [frame][channel]
    std::vector<double> tile;                       // other inputs on blocks: each channel's rows
    std::vector<double> column_sums;                // other inputs on blocks: one channel's [column][lane]
    std::vector<double> dither;                     // other inputs, dithered: a period's dither values
    std::vector<std::int32_t> words;                // other inputs to integers: a period's rounded samples
};

/// One period's result, kept until it is handed back.
struct PeriodWork {
    std::unique_ptr<unsigned char[]> bytes; // its frames in the output format, as the caller gets them
    std::int64_t first = 0;                 // its first output frame
    std::int32_t frames = 0;                // output frames it makes
    double peak[max_channels] = {};         // largest |sample| after gain, 16-bit units
    std::int64_t clipped = 0;               // samples clipped to the output's range
    std::int64_t period = 0;                // the period it computes
    std::int64_t loaded = 0;                // frames in the ring when its batch started: it reads no later one
};

/// A batch of periods started on the threads (or computed at once without them).
struct Batch {
    std::int64_t first = 0;   // its first period
    std::int32_t count = 0;   // its periods; 0: no batch
    std::int32_t slots = 0;   // its first result in `work`
    std::int32_t settled = 0; // periods whose job has finished and whose peaks are merged
};

struct ratemill_converter {
    RunPlan plan{};                       // L, M, N, fc and Fv of the filter (lengths unused)
    ratemill_options options{};           // as validated
    const FastKernels* kernels = nullptr; // the vector path (int16 stereo input)
    FastLayout layout{};                  // the super-periods (int16 stereo input)
    std::vector<double> h;                // h[0..N]; let go once the weights are laid out
    std::vector<double> weights;          // the phase runs the kernels read (int16 stereo input)
    std::vector<double> phase_weights;    // other inputs: h[|d|] of each phase's taps in ascending order
    std::vector<std::int64_t> phase_at;   // L + 1 offsets: phase r's run is phase_at[r] .. phase_at[r + 1]
    FormatLayout format;                  // other inputs: the blocks their sums run in, if any
    std::int32_t period_frames = 0;       // P
    std::int64_t advance = 0;        // source frames between the read_low of neighbouring periods (int16 stereo input)
    std::int64_t reach = 0;          // source frames from read_low that a period reads (int16 stereo input)
    std::size_t in_frame_bytes = 0;  // bytes of an input frame
    std::size_t out_frame_bytes = 0; // bytes of an output frame
    std::int32_t word_bits = 0;      // an integer output's word length, 0 for float outputs
    std::int32_t dither_bits = 0;    // word_bits when the output is dithered, else 0
    std::int32_t threads = 1;        // T
    std::int32_t batch = 1;          // B: periods computed at once
    std::vector<ThreadArea> areas;   // T, one per thread
    std::vector<PeriodWork> work;    // B results, 2B with threads; job j's in work[j]
    WorkerPool pool;                 // T threads when T > 1
    bool pool_started = false;

    std::int64_t ring_frames = 0;             // a power of two
    std::unique_ptr<StereoFrame[]> ring16;    // int16 stereo input; first written where frames arrive
    std::vector<double> ring_doubles;         // other inputs: [slot][channel], in 16-bit units
    std::unique_ptr<unsigned char[]> staging; // inputs other than double and int16 stereo: where the caller
                                              // reads frames in the input format (ratemill_input_buffer)

    // The stream.
    std::int64_t taken = 0;            // input frames taken from the caller
    std::int64_t arrived = 0;          // frames in the ring: those taken, then silence after the end
    bool ended = false;                // the input has ended
    std::int64_t next_period = 0;      // the first period not yet computed
    Batch held;                        // the batch being handed back
    Batch queued;                      // the next one, started while `held` is handed back
    std::int32_t pending = 0;          // periods of `held` not yet handed back in full
    std::int32_t pending_at = 0;       // the one handed back next, counted from held.first
    std::int32_t handed_in_period = 0; // frames of it already handed back
    std::int64_t produced = 0;         // output frames handed back
    std::int64_t progress_blocks = 0;  // 65536-frame source blocks reported
    double peak[max_channels] = {};    // largest |sample| of each channel, 16-bit units
    std::int64_t clipped = 0;          // samples clipped to the output's range

    ratemill_progress_fn progress = nullptr; // the caller's progress call, or none
    void* progress_user = nullptr;           // its first argument
    std::int64_t progress_input_frames = -1; // input frames the caller announced, -1: not known
};

/// ratemill_create on `kernels`, one of supported_conversion_paths().
int create_converter(std::int32_t input_rate, std::int32_t output_rate, const ratemill_options* options,
                     const FastKernels& kernels, ratemill_converter** converter);
