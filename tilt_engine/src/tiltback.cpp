// The C interface over the filter's stream (filter_stream.h): options and
// creation, the blocks of both curves, and the calls that take and hand out
// frames. Every value is the kernels' plain value, so the output is the same
// for every cut of the input.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "filter_stream.h"
#include "usable_cores.h"

namespace {

static_assert(TILTBACK_LOWEST_RATE == lowest_sample_rate && TILTBACK_HIGHEST_EXACT_RATE == highest_exact_rate);

constexpr std::int32_t supported_channels = 2;
constexpr std::int32_t most_block_frames = lane_read_frames;
constexpr std::int32_t least_thread_frames = 1024;
constexpr double default_target_peak = 30000.0; // what A alone or A0 asks for
constexpr double full_scale = 32768.0;          // a double sample of 1.0, in 16-bit units
constexpr double inverse_full_scale = 1.0 / full_scale;
// Largest double input magnitude taken: 2^31 in 16-bit units, so every value
// the filter computes stays finite.
constexpr double largest_double_input = 65536.0;

constexpr Extremes measure_start{{0.0, 0.0}, {0.0, 0.0}};
// Extremes of gain * y + 0.5 start at 0.5, so that they round to 0 as the
// integer peaks' start does.
constexpr Extremes scale_start{{0.5, 0.5}, {0.5, 0.5}};

bool known_format(std::int32_t format) {
    return format == TILTBACK_INT16 || format == TILTBACK_DOUBLE || format == TILTBACK_INT32 ||
           format == TILTBACK_FLOAT32;
}

tiltback_status check_options(std::int32_t sample_rate, const tiltback_options& o) {
    if ((o.curve != TILTBACK_RECURRENCE && o.curve != TILTBACK_EXACT) || !std::isfinite(o.gain) || o.threads < 0 ||
        o.threads > most_threads || !known_format(o.input_format) || !known_format(o.output_format) || o.channels < 1 ||
        o.channels > 8 || o.block_frames < 0 || o.block_frames > most_block_frames) {
        return TILTBACK_ERROR_ARGUMENT;
    }
    const bool integer_word =
        o.output_format == TILTBACK_INT32 && (o.output_bits == 0 || (o.output_bits >= 8 && o.output_bits <= 32));
    if (o.dither < TILTBACK_DITHER_OFF || o.dither > TILTBACK_DITHER_AUTO || o.source_bits < 0 || o.source_bits > 64 ||
        (o.output_bits != 0 && !integer_word) || o.reserved32 != 0) {
        return TILTBACK_ERROR_ARGUMENT;
    }
    for (const std::int64_t r : o.reserved) {
        if (r != 0) {
            return TILTBACK_ERROR_ARGUMENT;
        }
    }
    if (sample_rate < lowest_sample_rate || (o.curve == TILTBACK_EXACT && sample_rate > highest_exact_rate)) {
        return TILTBACK_ERROR_RATE;
    }
    return TILTBACK_OK;
}

// --- the stream's start ---------------------------------------------------------------

// A fresh stream over the filter's design: nothing collected, held, running
// or pending, the exact curve's `behind` silent frames in front.
void start_stream(tiltback_filter& f) {
    if (f.exact) {
        finish_exact_batch(f.jobs); // a block of the stream before is dropped
        f.running = RunningBlock{false, AfterFilter::keep, nullptr, 0};
    }
    f.collected = 0;
    f.pending = nullptr;
    f.pending_frames = 0;
    f.pending_given = 0;
    f.filtered = 0;
    f.plain = PlainRecurrence{false, {0.0, 0.0}, {0.0, 0.0}};
    if (f.exact) {
        f.held = f.exact_filter->behind;
        if (f.double_input) {
            std::fill(f.input.get(), f.input.get() + 2 * f.held, 0.0);
        } else {
            std::fill(f.jobs.input, f.jobs.input + f.held, StereoFrame{0, 0});
        }
    } else if (!f.double_input) {
        f.cursor = lane_cursor(f.recurrence, *f.kernels, *f.lanes);
        f.lane_input = reinterpret_cast<StereoFrame*>(read_input(f.cursor));
    }
    std::fill(f.scaled.get(), f.scaled.get() + f.threads, scale_start);
}

void restart(tiltback_filter& f) {
    f.phase = StreamPhase::fresh;
    f.gain = f.options.gain;
    f.frames_in = 0;
    f.frames_out = 0;
    f.frames_measured = 0;
    std::fill(f.measured.get(), f.measured.get() + f.threads, measure_start);
    start_stream(f);
}

// The peaks of what the measurement filtered, over all threads.
MeasuredPeaks measured_peaks(const tiltback_filter& f) {
    const Extremes all = merged(f.measured.get(), f.threads);
    return MeasuredPeaks{peak_of(all, 0), peak_of(all, 1)};
}

// --- the blocks ----------------------------------------------------------------------

// The recurrence over the collected double input, each step deemphasis_step's
// operations in its order; the first frame seeds x[n-1] and y[n-1] as the
// 16-bit filter's does.
void run_plain_recurrence(tiltback_filter& f, std::int32_t frames) {
    const DeemphasisCoefficients& c = f.recurrence;
    PlainRecurrence& s = f.plain;
    const double* x = f.input.get();
    double* y = f.values.get();
    if (!s.started && frames > 0) {
        for (int ch = 0; ch < 2; ++ch) {
            s.x_previous[ch] = x[ch];
            s.y_previous[ch] = x[ch];
        }
        s.started = true;
    }
    recurrence_of_doubles(*f.kernels, c, x, y, frames, s.x_previous, s.y_previous);
}

// The lane filter over the collected 16-bit input, every value into `values`.
void lane_values(tiltback_filter& f, std::int32_t frames) {
    LaneCursor& cursor = f.cursor;
    double* const y = f.values.get();
    start_read(cursor, frames);
    while (next_piece(cursor)) {
        double* piece = y + 2 * cursor.start;
        std::memcpy(piece, piece_values(cursor), sizeof(double) * 2 * static_cast<std::size_t>(cursor.filled_from));
        for (std::int32_t m = cursor.filled_from; m < cursor.frames; ++m) {
            const double* repeated = cursor.filter.repeated + ((m - cursor.filled_from) % 2 == 0 ? 0 : 2);
            piece[2 * m] = repeated[0];
            piece[2 * m + 1] = repeated[1];
        }
    }
}

// The recurrence's block: its frames measured, or scaled into the output
// (16-bit frames into `target`).
void recurrence_block(tiltback_filter& f, AfterFilter after, StereoFrame* target) {
    const std::int32_t frames = f.collected;
    if (!f.double_input && (after == AfterFilter::measure || !f.double_output)) {
        filter_lane_read(f.cursor, frames, after, f.gain, target,
                         after == AfterFilter::measure ? f.measured[0] : f.scaled[0]);
    } else {
        if (f.double_input) {
            run_plain_recurrence(f, frames);
        } else {
            lane_values(f, frames);
        }
        const double* y = f.values.get();
        if (after == AfterFilter::measure) {
            f.kernels->measure_frames(y, frames, f.measured[0]);
        } else if (f.double_output) {
            f.kernels->scale_doubles(y, frames, f.gain, f.doubles_out.get(), f.scaled[0]);
        } else {
            f.kernels->scale_frames(y, frames, f.gain, target, f.scaled[0]);
        }
    }
    f.pending = f.double_output ? static_cast<const void*>(f.doubles_out.get()) : target;
    f.pending_frames = after == AfterFilter::measure ? 0 : frames;
    f.filtered += frames;
}

// Tells the progress callback how far the stream is.
void tell_progress(const tiltback_filter& f) {
    if (f.options.progress != nullptr) {
        f.options.progress(f.options.progress_user, f.filtered);
    }
}

// Starts the exact curve's block: every output the held frames complete (at
// the end, after `ahead` silent frames, all that are left), on the jobs'
// threads, its 16-bit frames into `target` or its doubles into doubles_out.
// The frames the next outputs still read move to the front of the next
// block's input: with overlap, the spare buffers, which the running block
// leaves alone, and which then change places with the block's.
void start_exact_block(tiltback_filter& f, AfterFilter after, bool end, StereoFrame* target) {
    const ExactFilter& filter = *f.exact_filter;
    if (end) {
        if (f.double_input) {
            std::fill(f.input.get() + 2 * f.held, f.input.get() + 2 * (f.held + filter.ahead), 0.0);
        } else {
            std::fill(f.jobs.input + f.held, f.jobs.input + f.held + filter.ahead, StereoFrame{0, 0});
        }
        f.held += filter.ahead;
    }
    const std::int32_t ready = f.held - (filter.taps - 1);
    if (ready <= 0) {
        return;
    }
    const bool to_doubles = after == AfterFilter::scale && f.double_output;
    std::fill(f.block_extremes.get(), f.block_extremes.get() + f.threads,
              after == AfterFilter::measure ? measure_start : scale_start);
    const ExactBatch batch{f.kernels,
                           &filter,
                           after,
                           f.gain,
                           f.block_extremes.get(),
                           to_doubles ? nullptr : target,
                           to_doubles ? f.doubles_out.get() : nullptr};
    start_exact_batch(f.jobs, batch, f.double_input ? nullptr : f.jobs.input, f.double_input ? f.input.get() : nullptr,
                      ready);
    f.running = RunningBlock{true, after, to_doubles ? static_cast<const void*>(f.doubles_out.get()) : target, ready};
    const std::int32_t kept = f.held - ready;
    if (!f.overlap) {
        finish_exact_batch(f.jobs); // one thread: the block is filtered already
        if (f.double_input) {
            std::memmove(f.input.get(), f.input.get() + 2 * ready, sizeof(double) * 2 * static_cast<std::size_t>(kept));
        } else {
            std::memmove(f.jobs.input, f.jobs.input + ready, sizeof(StereoFrame) * static_cast<std::size_t>(kept));
        }
    } else {
        if (f.double_input) {
            std::memcpy(f.spare_input.get(), f.input.get() + 2 * ready,
                        sizeof(double) * 2 * static_cast<std::size_t>(kept));
        } else {
            std::memcpy(f.jobs.spare_input, f.jobs.input + ready, sizeof(StereoFrame) * static_cast<std::size_t>(kept));
        }
        std::swap(f.input, f.spare_input);
        std::swap(f.jobs.input, f.jobs.spare_input);
        std::swap(f.jobs.out, f.jobs.spare_out);
        std::swap(f.doubles_out, f.spare_doubles_out);
    }
    f.held = kept;
}

// Waits for the exact curve's running block, if any: its extremes join the
// stream's, its frames become pending.
void finish_exact_block(tiltback_filter& f) {
    if (!f.running.active) {
        return;
    }
    finish_exact_batch(f.jobs);
    const RunningBlock r = f.running;
    f.running.active = false;
    Extremes& into = r.after == AfterFilter::measure ? f.measured[0] : f.scaled[0];
    const Extremes both[2] = {into, merged(f.block_extremes.get(), f.threads)};
    into = merged(both, 2);
    f.pending = r.out;
    f.pending_frames = r.after == AfterFilter::measure ? 0 : r.frames;
    f.pending_given = 0;
    f.filtered += r.frames;
    tell_progress(f);
}

// Frames the next block gives: the collected ones, or for the exact curve
// the outputs the held frames (at the end with `ahead` silent ones) complete.
std::int32_t block_outputs(const tiltback_filter& f, bool end) {
    if (!f.exact) {
        return f.collected;
    }
    const std::int32_t ready = f.held + (end ? f.exact_filter->ahead : 0) - (f.exact_filter->taps - 1);
    return ready > 0 ? ready : 0;
}

// Filters the collected frames (at the end, also what the exact curve still
// holds) and tells the progress callback. 16-bit output goes to `target`
// when given (the caller's buffer, which has room for the whole block), else
// to the filter's own frames to be handed out. With overlap, the block before
// (if any) is finished and becomes pending, and this one starts.
void filter_block(tiltback_filter& f, AfterFilter after, bool end, StereoFrame* target = nullptr) {
    f.pending_frames = 0;
    f.pending_given = 0;
    if (f.exact) {
        finish_exact_block(f);
        start_exact_block(f, after, end, target != nullptr ? target : f.jobs.out);
        if (!f.overlap) {
            finish_exact_block(f);
        }
    } else if (f.collected > 0) {
        recurrence_block(f, after, target != nullptr ? target : f.out_frames.get());
        tell_progress(f);
    }
    f.collected = 0;
}

// --- taking frames ---------------------------------------------------------------------

// Where the next collected frame goes, for 16-bit input.
StereoFrame* frames_slot(const tiltback_filter& f) {
    if (f.exact) {
        return f.jobs.input + f.held;
    }
    return f.lane_input + f.collected;
}

// `count` frames of double input into 16-bit units at `to`, up to the first
// sample that is not finite or lies beyond largest_double_input (then
// *refused); the frames taken. Pieces whose every value is a sample are
// scaled in one go (a loop the compiler vectorises); a piece with one that is
// not, up to it.
std::int32_t scaled_doubles(const double* from, double* to, std::int32_t count, bool* refused) {
    constexpr std::int32_t piece = 256;
    for (std::int32_t at = 0; at < 2 * count; at += piece) {
        const std::int32_t end = std::min(at + piece, 2 * count);
        bool samples = true;
        for (std::int32_t i = at; i < end; ++i) {
            samples = samples & (std::fabs(from[i]) <= largest_double_input); // NaN too
        }
        if (samples) {
            for (std::int32_t i = at; i < end; ++i) {
                to[i] = from[i] * full_scale;
            }
            continue;
        }
        std::int32_t i = at;
        for (; std::fabs(from[i]) <= largest_double_input; ++i) {
            to[i] = from[i] * full_scale;
        }
        *refused = true;
        return i / 2;
    }
    return count;
}

// Collects up to `count` frames from `in` into the block; how many it took.
// Double input stops before a sample that is not finite or beyond
// largest_double_input, which *refused reports.
std::int32_t collect(tiltback_filter& f, const void* in, std::int32_t count, bool* refused) {
    if (!f.double_input) {
        StereoFrame* const slot = frames_slot(f);
        if (slot != in) { // frames the caller put in place (tiltback_input_buffer) stay where they are
            std::memcpy(slot, in, sizeof(StereoFrame) * static_cast<std::size_t>(count));
        }
    } else if (f.input_in_units) {
        double* to = f.input.get() + 2 * (f.exact ? f.held : f.collected);
        if (to != in) {
            std::memcpy(to, in, sizeof(double) * 2 * static_cast<std::size_t>(count));
        }
    } else {
        count = scaled_doubles(static_cast<const double*>(in), f.input.get() + 2 * (f.exact ? f.held : f.collected),
                               count, refused);
    }
    f.collected += count;
    if (f.exact) {
        f.held += count;
    }
    return count;
}

std::size_t frame_bytes(std::int32_t format) {
    return format_frame_bytes(format, supported_channels);
}

const unsigned char* frame_at(const tiltback_filter& f, const void* buffer, std::int64_t frame) {
    return static_cast<const unsigned char*>(buffer) + static_cast<std::size_t>(frame) * f.in_frame_bytes;
}

// Collects input frames from `used` on, as many as the block has room for;
// how many it took.
std::int32_t collect_input(tiltback_filter& f, const void* in, std::int64_t in_frames, std::int64_t used,
                           bool* refused) {
    const std::int64_t room = f.block - f.collected;
    const auto count = static_cast<std::int32_t>(in_frames - used < room ? in_frames - used : room);
    return collect(f, frame_at(f, in, used), count, refused);
}

// Hands out up to `room` pending frames into `out`; how many.
std::int64_t hand_out(tiltback_filter& f, void* out, std::int64_t room) {
    const std::int64_t left = f.pending_frames - f.pending_given;
    const std::int64_t count = left < room ? left : room;
    if (count > 0) {
        const std::size_t size = f.out_frame_bytes;
        std::memcpy(out,
                    static_cast<const unsigned char*>(f.pending) + static_cast<std::size_t>(f.pending_given) * size,
                    static_cast<std::size_t>(count) * size);
        f.pending_given += static_cast<std::int32_t>(count);
    }
    return count;
}

// The small calls of a stream under way, answered without the loop of
// tiltback_process and with its results: while more filtered frames are left
// than `out_frames` (at least one), the room is filled and no input taken; with none left,
// 16-bit frames that do not complete the block are collected and nothing is
// given. False, with nothing done, for every other call.
bool quick_call(tiltback_filter& f, const void* in, std::int64_t in_frames, std::int64_t* in_used, void* out,
                std::int64_t out_frames, std::int64_t* out_produced) {
    const std::int64_t left = f.pending_frames - f.pending_given;
    if (left > out_frames && out_frames > 0) {
        std::memcpy(out,
                    static_cast<const unsigned char*>(f.pending) +
                        static_cast<std::size_t>(f.pending_given) * f.out_frame_bytes,
                    static_cast<std::size_t>(out_frames) * f.out_frame_bytes);
        f.pending_given += static_cast<std::int32_t>(out_frames);
        f.frames_out += out_frames;
        *out_produced = out_frames;
        if (in_used != nullptr) {
            *in_used = 0;
        }
        return true;
    }
    if (left > 0 || in == nullptr || f.double_input || f.phase == StreamPhase::ended ||
        in_frames >= f.block - f.collected) {
        return false;
    }
    StereoFrame* const slot = frames_slot(f);
    if (slot != in) { // frames the caller put in place (tiltback_input_buffer) stay where they are
        std::memcpy(slot, in, sizeof(StereoFrame) * static_cast<std::size_t>(in_frames));
    }
    const auto count = static_cast<std::int32_t>(in_frames);
    f.collected += count;
    if (f.exact) {
        f.held += count;
    }
    f.frames_in += count;
    *in_used = count;
    *out_produced = 0;
    return true;
}

// tiltback_process on the pairs of channels; the end of the input ends the stream.
tiltback_status process_pairs(tiltback_filter& f, const void* in, std::int64_t in_frames, std::int64_t* in_used,
                              void* out, std::int64_t out_frames, std::int64_t* out_produced) {
    const tiltback_status status = pairs_process(*f.pairs, in, in_frames, in_used, out, out_frames, out_produced);
    if (in == nullptr) {
        f.phase = StreamPhase::ended;
    }
    return status;
}

// Filters a block under tiltback_process. 16-bit output goes straight into
// the caller's buffer (after its `produced` frames) when it has room for the
// whole block, saving the copy; the frames given so, or 0.
std::int64_t scale_block(tiltback_filter& f, bool end, void* out, std::int64_t produced, std::int64_t out_frames) {
    const std::int32_t outputs = block_outputs(f, end);
    if (f.double_output || f.overlap || outputs == 0 || out_frames - produced < outputs) {
        filter_block(f, AfterFilter::scale, end);
        return 0;
    }
    filter_block(f, AfterFilter::scale, end, static_cast<StereoFrame*>(out) + produced);
    f.pending_given = f.pending_frames;
    return f.pending_frames;
}

// `doubles` new doubles into `buffer`; false when the memory is not there.
bool allocated(std::unique_ptr<double[]>& buffer, std::size_t doubles) {
    buffer.reset(new (std::nothrow) double[doubles]);
    return buffer != nullptr;
}

// The exact curve's buffers: the jobs', each thread's extremes of a block
// and, for double input, the frames kept in front of a block, the block and
// the `ahead` silent frames at the end (twice with overlap).
bool allocate_exact(tiltback_filter& f, std::size_t outputs) {
    const ExactFilter& filter = *f.exact_filter;
    if (!prepare_exact_jobs(filter, ExactJobsShape{f.threads, f.block, f.overlap}, f.jobs)) {
        return false;
    }
    f.block_extremes.reset(new (std::nothrow) Extremes[static_cast<std::size_t>(f.threads)]);
    const std::size_t input = 2 * (static_cast<std::size_t>(filter.taps) + outputs);
    return f.block_extremes != nullptr &&
           (!f.double_input || (allocated(f.input, input) && (!f.overlap || allocated(f.spare_input, input))));
}

// The recurrence's buffers: the lanes' for 16-bit input, otherwise the
// collected doubles; the block's values wherever a format is double.
bool allocate_recurrence(tiltback_filter& f, std::size_t block) {
    if (f.double_input) {
        if (!allocated(f.input, 2 * block)) {
            return false;
        }
    } else {
        f.lanes.reset(new_lane_buffers());
        if (f.lanes == nullptr) {
            return false;
        }
    }
    if ((f.double_input || f.double_output) && !allocated(f.values, 2 * block)) {
        return false;
    }
    if (!f.double_output) {
        f.out_frames.reset(new (std::nothrow) StereoFrame[block]);
        return f.out_frames != nullptr;
    }
    return true;
}

tiltback_status allocate(tiltback_filter& f) {
    const auto block = static_cast<std::size_t>(f.block);
    f.measured.reset(new (std::nothrow) Extremes[static_cast<std::size_t>(f.threads)]);
    f.scaled.reset(new (std::nothrow) Extremes[static_cast<std::size_t>(f.threads)]);
    // At the end the exact curve gives a block and its `ahead` frames at once.
    const std::size_t outputs = f.exact ? block + static_cast<std::size_t>(f.exact_filter->ahead) : block;
    const bool done = f.measured != nullptr && f.scaled != nullptr &&
                      (f.exact ? allocate_exact(f, outputs) : allocate_recurrence(f, block)) &&
                      (!f.double_output || (allocated(f.doubles_out, 2 * outputs) &&
                                            (!f.overlap || allocated(f.spare_doubles_out, 2 * outputs))));
    return done ? TILTBACK_OK : TILTBACK_ERROR_NO_MEMORY;
}

// The design of `f` for its rate and options; false when the memory is not there.
tiltback_status design(tiltback_filter& f) {
    const tiltback_options& o = f.options;
    f.exact = o.curve == TILTBACK_EXACT;
    f.double_input = o.input_format == TILTBACK_DOUBLE;
    f.double_output = o.output_format == TILTBACK_DOUBLE;
    f.in_frame_bytes = frame_bytes(o.input_format);
    f.out_frame_bytes = frame_bytes(o.output_format);
    if (f.exact) {
        f.threads = o.threads == 0 ? usable_cores(most_threads) : o.threads;
        f.exact_filter.reset(new (std::nothrow) ExactFilter);
        ExactDesignScratch* scratch = new_exact_design_scratch();
        const bool designed = f.exact_filter != nullptr && scratch != nullptr &&
                              exact_filter_design(f.sample_rate, *f.exact_filter, *scratch);
        delete_exact_design_scratch(scratch);
        if (!designed) {
            return TILTBACK_ERROR_NO_MEMORY; // the rate was checked: only the memory can be missing
        }
        const std::int32_t largest = f.threads * pass_block_frames;
        f.block = o.block_frames > 0 && o.block_frames < largest ? o.block_frames : largest;
        // Short blocks run on fewer threads: each gets least_thread_frames
        // of a block at least.
        const std::int32_t useful = f.block / least_thread_frames;
        f.threads = std::clamp(useful, 1, f.threads);
        f.overlap = f.threads > 1;
    } else {
        f.threads = 1;
        f.recurrence = deemphasis_coefficients(f.sample_rate);
        f.block = o.block_frames > 0 ? o.block_frames : most_block_frames;
    }
    return allocate(f);
}

// Why tiltback_process refuses its arguments, or TILTBACK_OK.
tiltback_status check_process(const tiltback_filter* filter, const void* in, std::int64_t in_frames,
                              const std::int64_t* in_used, const void* out, std::int64_t out_frames,
                              const std::int64_t* out_produced) {
    if (filter == nullptr || out_produced == nullptr || (in != nullptr && (in_used == nullptr || in_frames < 0)) ||
        out_frames < 0 || (out == nullptr && out_frames > 0)) {
        return TILTBACK_ERROR_ARGUMENT;
    }
    if (filter->phase == StreamPhase::measuring ||
        (in != nullptr && in_frames > 0 && filter->phase == StreamPhase::ended)) {
        return TILTBACK_ERROR_ORDER;
    }
    return TILTBACK_OK;
}

// tiltback_process on checked arguments for every call quick_call does not
// answer. Kept out of line, so that the small calls answered before it pay
// for none of its registers and stack.
[[gnu::noinline]] tiltback_status process_calls(tiltback_filter& f, const void* in, std::int64_t in_frames,
                                                std::int64_t* in_used, void* out, std::int64_t out_frames,
                                                std::int64_t* out_produced) {
    if (f.pairs != nullptr) {
        return process_pairs(f, in, in_frames, in_used, out, out_frames, out_produced);
    }
    const std::size_t out_size = f.out_frame_bytes;
    std::int64_t used = 0;
    std::int64_t produced = 0;
    bool refused = false;
    for (;;) {
        produced += hand_out(f, static_cast<unsigned char*>(out) + static_cast<std::size_t>(produced) * out_size,
                             out_frames - produced);
        if (f.pending_given < f.pending_frames) {
            break; // the caller's buffer is full
        }
        if (f.running.active && f.phase == StreamPhase::ended) {
            finish_exact_block(f); // the last block
            continue;
        }
        if (in != nullptr && used < in_frames && !refused) {
            const std::int32_t taken = collect_input(f, in, in_frames, used, &refused);
            used += taken;
            f.frames_in += taken;
            if (f.collected == f.block) {
                produced += scale_block(f, false, out, produced, out_frames);
                continue;
            }
            break;
        }
        if (in == nullptr && f.phase != StreamPhase::ended) {
            produced += scale_block(f, true, out, produced, out_frames);
            f.phase = StreamPhase::ended;
            continue;
        }
        break;
    }
    if (in_used != nullptr) {
        *in_used = used;
    }
    *out_produced = produced;
    f.frames_out += produced;
    return refused ? TILTBACK_ERROR_ARGUMENT : TILTBACK_OK;
}

} // namespace

tiltback_status create_filter_on(std::int32_t sample_rate, const tiltback_options* options, const TiltKernels& kernels,
                                 tiltback_filter** filter) {
    if (filter == nullptr) {
        return TILTBACK_ERROR_ARGUMENT;
    }
    *filter = nullptr;
    const tiltback_options o = options != nullptr ? *options : tiltback_default_options();
    const tiltback_status checked = check_options(sample_rate, o);
    if (checked != TILTBACK_OK) {
        return checked;
    }
    std::unique_ptr<tiltback_filter> f(new (std::nothrow) tiltback_filter{});
    if (f == nullptr) {
        return TILTBACK_ERROR_NO_MEMORY;
    }
    f->options = o;
    f->sample_rate = sample_rate;
    f->kernels = &kernels;
    f->gain = o.gain;
    if (needs_channel_pairs(o)) {
        tiltback_status made = TILTBACK_OK;
        f->pairs = make_channel_pairs(sample_rate, o, kernels, &made);
        if (f->pairs == nullptr) {
            return made;
        }
        const tiltback_filter& first = *f->pairs->filters[0];
        f->exact = first.exact;
        f->threads = first.threads;
        f->block = first.block;
        f->phase = StreamPhase::fresh;
        *filter = f.release();
        return TILTBACK_OK;
    }
    const tiltback_status designed = design(*f);
    if (designed != TILTBACK_OK) {
        return designed;
    }
    restart(*f);
    *filter = f.release();
    return TILTBACK_OK;
}

void set_any_gain(tiltback_filter* filter, double gain) {
    filter->gain = gain;
}

extern "C" {

const char* tiltback_version(void) {
    return TILTBACK_ENGINE_VERSION;
}

const char* tiltback_strerror(int status) {
    switch (status) {
    case TILTBACK_OK:
        return "no error";
    case TILTBACK_ERROR_ARGUMENT:
        return "an argument is null, negative or out of its range";
    case TILTBACK_ERROR_RATE:
        return "the sample rate is not supported by the chosen curve";
    case TILTBACK_ERROR_UNSUPPORTED:
        return "the sample format or channel count is not supported";
    case TILTBACK_ERROR_NO_MEMORY:
        return "not enough memory for the filter";
    case TILTBACK_ERROR_ORDER:
        return "the call does not fit where the stream stands";
    default:
        return "unknown status";
    }
}

tiltback_options tiltback_default_options(void) {
    tiltback_options o{};
    o.curve = TILTBACK_RECURRENCE;
    o.gain = 1.0;
    o.threads = 1;
    o.input_format = TILTBACK_INT16;
    o.output_format = TILTBACK_INT16;
    o.channels = supported_channels;
    o.block_frames = 0;
    o.dither = TILTBACK_DITHER_OFF;
    o.dither_seed = TILTBACK_DEFAULT_SEED;
    o.progress = nullptr;
    o.progress_user = nullptr;
    return o;
}

tiltback_status tiltback_create(int32_t sample_rate, const tiltback_options* options, tiltback_filter** filter) {
    return create_filter_on(sample_rate, options, best_tilt_kernels(), filter);
}

void tiltback_delete(tiltback_filter* filter) {
    if (filter != nullptr && filter->exact) {
        finish_exact_batch(filter->jobs); // a running block writes into buffers the filter frees
    }
    delete filter;
}

tiltback_status tiltback_process(tiltback_filter* filter, const void* in, int64_t in_frames, int64_t* in_used,
                                 void* out, int64_t out_frames, int64_t* out_produced) {
    const tiltback_status checked = check_process(filter, in, in_frames, in_used, out, out_frames, out_produced);
    if (checked != TILTBACK_OK) {
        return checked;
    }
    tiltback_filter& f = *filter;
    if (f.phase != StreamPhase::ended) {
        f.phase = StreamPhase::processing;
    }
    if (f.pairs == nullptr && quick_call(f, in, in_frames, in_used, out, out_frames, out_produced)) {
        return TILTBACK_OK;
    }
    return process_calls(f, in, in_frames, in_used, out, out_frames, out_produced);
}

tiltback_status tiltback_measure(tiltback_filter* filter, const void* in, int64_t in_frames) {
    if (filter == nullptr || (in != nullptr && in_frames < 0)) {
        return TILTBACK_ERROR_ARGUMENT;
    }
    tiltback_filter& f = *filter;
    if (f.phase == StreamPhase::processing || f.phase == StreamPhase::ended) {
        return TILTBACK_ERROR_ORDER;
    }
    if (in == nullptr) {
        if (f.pairs != nullptr) {
            const tiltback_status status = pairs_measure(*f.pairs, nullptr, 0);
            f.phase = StreamPhase::measured;
            return status;
        }
        if (f.phase == StreamPhase::measuring) {
            filter_block(f, AfterFilter::measure, true);
            if (f.exact) {
                finish_exact_block(f);
            }
        }
        f.phase = StreamPhase::measured;
        start_stream(f);
        return TILTBACK_OK;
    }
    if (f.phase == StreamPhase::measured) {
        return TILTBACK_ERROR_ORDER; // one measurement per stream
    }
    f.phase = StreamPhase::measuring;
    if (f.pairs != nullptr) {
        return pairs_measure(*f.pairs, in, in_frames);
    }
    std::int64_t used = 0;
    bool refused = false;
    while (used < in_frames && !refused) {
        const std::int32_t taken = collect_input(f, in, in_frames, used, &refused);
        used += taken;
        f.frames_measured += taken;
        if (f.collected == f.block) {
            filter_block(f, AfterFilter::measure, false);
        }
    }
    return refused ? TILTBACK_ERROR_ARGUMENT : TILTBACK_OK;
}

tiltback_status tiltback_set_auto_gain(tiltback_filter* filter, double target_peak, double* gain) {
    if (filter == nullptr || !std::isfinite(target_peak)) {
        return TILTBACK_ERROR_ARGUMENT;
    }
    tiltback_filter& f = *filter;
    if (f.phase != StreamPhase::measured) {
        return TILTBACK_ERROR_ORDER;
    }
    const double target = target_peak == 0.0 ? default_target_peak : target_peak;
    if (f.pairs != nullptr) {
        const double largest = pairs_largest_measured(*f.pairs);
        f.gain = computed_gain(target, MeasuredPeaks{largest, largest});
        pairs_set_gain(*f.pairs, f.gain);
    } else {
        f.gain = computed_gain(target, measured_peaks(f));
    }
    if (gain != nullptr) {
        *gain = f.gain;
    }
    return TILTBACK_OK;
}

tiltback_status tiltback_set_gain(tiltback_filter* filter, double gain) {
    if (filter == nullptr || !std::isfinite(gain)) {
        return TILTBACK_ERROR_ARGUMENT;
    }
    if (filter->phase != StreamPhase::fresh && filter->phase != StreamPhase::measured) {
        return TILTBACK_ERROR_ORDER;
    }
    filter->gain = gain;
    return filter->pairs != nullptr ? pairs_set_gain(*filter->pairs, gain) : TILTBACK_OK;
}

int64_t tiltback_look_ahead(const tiltback_filter* filter) {
    if (filter != nullptr && filter->pairs != nullptr) {
        return tiltback_look_ahead(filter->pairs->filters[0].get());
    }
    return filter != nullptr && filter->exact ? filter->exact_filter->ahead : 0;
}

tiltback_status tiltback_input_buffer(tiltback_filter* filter, void** buffer, int64_t* frames) {
    if (filter == nullptr || buffer == nullptr || frames == nullptr) {
        return TILTBACK_ERROR_ARGUMENT;
    }
    tiltback_filter& f = *filter;
    *buffer = nullptr;
    *frames = 0;
    if (f.phase == StreamPhase::ended) {
        return TILTBACK_ERROR_ORDER;
    }
    if (f.pairs != nullptr) {
        *buffer = f.pairs->raw_in.get();
        *frames = f.pairs->chunk;
        return TILTBACK_OK;
    }
    if (f.double_input) {
        *buffer = f.input.get() + 2 * (f.exact ? f.held : f.collected);
    } else {
        *buffer = frames_slot(f);
    }
    *frames = f.block - f.collected;
    return TILTBACK_OK;
}

int64_t tiltback_pending(const tiltback_filter* filter) {
    if (filter == nullptr || filter->phase == StreamPhase::measuring) {
        return 0;
    }
    if (filter->pairs != nullptr) {
        return tiltback_pending(filter->pairs->filters[0].get());
    }
    return filter->frames_in - filter->frames_out;
}

tiltback_status tiltback_get_design(const tiltback_filter* filter, tiltback_design* design) {
    if (filter == nullptr || design == nullptr) {
        return TILTBACK_ERROR_ARGUMENT;
    }
    if (filter->pairs != nullptr) {
        return tiltback_get_design(filter->pairs->filters[0].get(), design);
    }
    const tiltback_filter& f = *filter;
    tiltback_design d{};
    d.sample_rate = f.sample_rate;
    d.curve = f.options.curve;
    if (f.exact) {
        d.taps = f.exact_filter->taps;
        d.ahead = f.exact_filter->ahead;
        d.behind = f.exact_filter->behind;
        d.band_edge_hz = f.exact_filter->band_edge_hz;
    } else {
        d.a0 = f.recurrence.a0;
        d.a1 = f.recurrence.a1;
        d.b1 = f.recurrence.b1;
    }
    d.threads = f.threads;
    d.vector_unit = f.kernels->name;
    *design = d;
    return TILTBACK_OK;
}

tiltback_status tiltback_get_report(const tiltback_filter* filter, tiltback_report* report) {
    if (filter == nullptr || report == nullptr) {
        return TILTBACK_ERROR_ARGUMENT;
    }
    if (filter->pairs != nullptr) {
        pairs_report(*filter->pairs, *report);
        return TILTBACK_OK;
    }
    const tiltback_filter& f = *filter;
    tiltback_report r{};
    r.frames_in = f.frames_in;
    r.frames_out = f.frames_out;
    const Extremes scaled = merged(f.scaled.get(), f.threads);
    for (int ch = 0; ch < supported_channels; ++ch) {
        r.output_peak[ch] = output_peak(scaled, ch);
        if (r.output_peak[ch] > largest_sample) {
            r.overflow = 1;
        }
    }
    r.frames_measured = f.frames_measured;
    const MeasuredPeaks measured = measured_peaks(f);
    r.measured_peak[0] = measured.left;
    r.measured_peak[1] = measured.right;
    *report = r;
    return TILTBACK_OK;
}

tiltback_status tiltback_get_output_peaks(const tiltback_filter* filter, tiltback_output_peaks* peaks) {
    if (filter == nullptr || peaks == nullptr) {
        return TILTBACK_ERROR_ARGUMENT;
    }
    if (filter->pairs != nullptr) {
        pairs_output_peaks(*filter->pairs, *peaks);
        return TILTBACK_OK;
    }
    const tiltback_filter& f = *filter;
    tiltback_output_peaks p{};
    const Extremes scaled = merged(f.scaled.get(), f.threads);
    for (int ch = 0; ch < supported_channels; ++ch) {
        if (f.double_output) {
            // The extremes are of gain * y + 0.5.
            const double high = scaled.high[ch] - 0.5;
            const double low = scaled.low[ch] - 0.5;
            p.peak[ch] = std::max(high, -low) * inverse_full_scale;
        } else {
            p.peak[ch] = static_cast<double>(output_peak(scaled, ch));
            p.overflow = p.peak[ch] > largest_sample ? 1 : p.overflow;
        }
    }
    *peaks = p;
    return TILTBACK_OK;
}

tiltback_status tiltback_reset(tiltback_filter* filter) {
    if (filter == nullptr) {
        return TILTBACK_ERROR_ARGUMENT;
    }
    if (filter->pairs != nullptr) {
        filter->phase = StreamPhase::fresh;
        filter->gain = filter->options.gain;
        pairs_reset(*filter->pairs);
        return TILTBACK_OK;
    }
    restart(*filter);
    return TILTBACK_OK;
}

} // extern "C"

namespace {

// A whole buffer through one filter: measured first under automatic gain,
// then taken in one call and the end given.
tiltback_status whole_buffer(std::int32_t sample_rate, const tiltback_options* options, const double* target_peak,
                             const void* in, void* out, std::int64_t frames, double* gain) {
    if (frames < 0 || (frames > 0 && (in == nullptr || out == nullptr))) {
        return TILTBACK_ERROR_ARGUMENT;
    }
    tiltback_filter* filter = nullptr;
    tiltback_status status = tiltback_create(sample_rate, options, &filter);
    if (status != TILTBACK_OK) {
        return status;
    }
    const std::unique_ptr<tiltback_filter> owned(filter);
    if (target_peak != nullptr) {
        status = tiltback_measure(filter, in, frames);
        if (status == TILTBACK_OK) {
            status = tiltback_measure(filter, nullptr, 0);
        }
        if (status == TILTBACK_OK) {
            status = tiltback_set_auto_gain(filter, *target_peak, gain);
        }
    }
    std::int64_t used = 0;
    std::int64_t produced = 0;
    std::int64_t rest = 0;
    if (status == TILTBACK_OK) {
        status = tiltback_process(filter, in, frames, &used, out, frames, &produced);
    }
    if (status == TILTBACK_OK) {
        const std::size_t size = format_frame_bytes(filter->options.output_format, filter->options.channels);
        status = tiltback_process(filter, nullptr, 0, nullptr,
                                  static_cast<unsigned char*>(out) + static_cast<std::size_t>(produced) * size,
                                  frames - produced, &rest);
    }
    return status;
}

} // namespace

extern "C" {

tiltback_status tiltback_oneshot(int32_t sample_rate, const tiltback_options* options, const void* in, void* out,
                                 int64_t frames) {
    return whole_buffer(sample_rate, options, nullptr, in, out, frames, nullptr);
}

tiltback_status tiltback_oneshot_auto(int32_t sample_rate, const tiltback_options* options, double target_peak,
                                      const void* in, void* out, int64_t frames, double* gain) {
    return whole_buffer(sample_rate, options, &target_peak, in, out, frames, gain);
}

} // extern "C"
