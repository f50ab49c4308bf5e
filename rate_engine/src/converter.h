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
// below read_low of the oldest period not yet handed back plus the ring's
// size, so every slot a period reads holds its own frame (or silence before
// frame 0). Each period is one job, started as soon as it is ready, in the
// result slot period % slots (a slot is free once its period is handed back);
// each job computes in its thread's area and keeps its frames in its own
// result, and the periods are handed back in order. Without threads there is
// one slot and a period is computed at once and handed back next. With
// threads, T of them take the jobs in order, each the next one when it is
// free; started periods go to them B/2 at a time, since each hand-over may
// wake a thread, or at once when the caller waits for one or the input has
// ended. A period is handed back once B more have been started after it (or
// at the end of input), B a few times T; one that no thread has taken by then
// the caller computes itself. The threads thus have B/2 jobs or more ahead of
// the one the caller waits for, the caller's reading and writing overlap the
// sums, and what each call hands back depends only on the calls, never on the
// threads' timing. There are 2B slots, and the ring holds their reach, so that
// it always has room while no period is due.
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
    std::vector<double> column_sums;                // other inputs on blocks: [column][channel][lane]
    std::vector<double> dither;                     // other inputs, dithered: a period's dither values
};

/// One period's result, kept until it is handed back.
struct PeriodWork {
    std::unique_ptr<unsigned char[]> bytes; // its frames in the output format, as the caller gets them
    std::int64_t first = 0;                 // its first output frame
    std::int32_t frames = 0;                // output frames it makes
    double peak[max_channels] = {};         // largest |sample| after gain, 16-bit units
    std::int64_t clipped = 0;               // samples clipped to the output's range
    std::int64_t period = 0;                // the period it computes
    std::int64_t loaded = 0;                // frames in the ring when it started: it reads no later one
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
    std::int32_t lag = 0;            // B: periods started after one before it is handed back; 0 without threads
    std::vector<ThreadArea> areas;   // one per thread, and with threads one for the caller
    std::vector<PeriodWork> work;    // the slots: 1, 2B with threads; period p's in work[p % slots]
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
    std::int64_t next_period = 0;      // the first period not yet started
    std::int64_t posted_period = 0;    // the first started period not yet handed to the threads
    std::int64_t handed_period = 0;    // the first period not yet handed back in full
    std::int64_t settled_period = 0;   // the first period whose peaks and counts are not yet merged
    std::int32_t handed_in_period = 0; // frames of handed_period already handed back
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
