#include "converter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "format_input.h"
#include "format_output.h"
#include "frame_span.h"
#include "pair_plan.h"
#include "sample_output.h"
#include "tpdf_dither.h"
#include "usable_cores.h"
#include "wave_io.h"

namespace {

// Output frames of one period of the plain sums (every input but int16 stereo), for
// pairs that read at most two source frames per output frame; fewer beyond,
// so that a period's source span stays near what those read.
constexpr std::int32_t plain_period_frames = 4096;
// The weight runs of a path that stores each weight several times may take at
// most this much; a longer filter runs on the widest path with one copy.
constexpr std::size_t most_copied_weight_bytes = std::size_t{64} << 20;
// Source frames between two progress calls, as the program's block loads.
constexpr std::int64_t progress_block_frames = 65536;
// Full scale of the float formats in 16-bit units.
constexpr double full_scale = 32768.0;
// Frames the staging area of an input read into the converter holds.
constexpr std::int64_t staging_frames = 65536;

// Output frame i sums source frames low(i) .. high(i), |k*L - i*M| <= N.
std::int64_t span_low(const RunPlan& plan, std::int64_t i) {
    return -floor_mul_div(-i, plan.down_factor, plan.half_order, plan.up_factor);
}

std::int64_t span_high(const RunPlan& plan, std::int64_t i) {
    return floor_mul_div(i, plan.down_factor, plan.half_order, plan.up_factor);
}

// ceil(S * L / M) without forming S * L.
std::int64_t frames_for(const RunPlan& plan, std::int64_t source_frames) {
    const std::int64_t L = plan.up_factor;
    const std::int64_t M = plan.down_factor;
    return source_frames / M * L + (source_frames % M * L + M - 1) / M;
}

// The fast kernels take int16 stereo input; every other input runs the plain sums.
bool plain_input(const ratemill_converter& c) {
    return c.options.input_format != RATEMILL_INT16 || c.options.channels != 2;
}

std::size_t channel_count(const ratemill_converter& c) {
    return static_cast<std::size_t>(c.options.channels);
}

std::size_t format_sample_bytes(std::int32_t format) {
    switch (format) {
    case RATEMILL_INT16:
        return sizeof(std::int16_t);
    case RATEMILL_DOUBLE:
        return sizeof(double);
    case RATEMILL_INT24:
        return 3; // packed, as in the files
    default:
        return sizeof(std::int32_t); // int32 and float32
    }
}

std::int64_t read_low(const ratemill_converter& c, std::int64_t period) {
    if (plain_input(c)) {
        return span_low(c.plan, period * c.period_frames);
    }
    return span_low(c.plan, 0) + period * c.advance;
}

// Frames the ring can take: none may reach a slot that a period not yet handed
// back, or the next one, still reads.
std::int64_t ring_room(const ratemill_converter& c) {
    return read_low(c, c.handed_period) + c.ring_frames - c.arrived;
}

std::int32_t work_slot(const ratemill_converter& c, std::int64_t period) {
    return static_cast<std::int32_t>(period % static_cast<std::int64_t>(c.work.size()));
}

std::int64_t ring_slot(const ratemill_converter& c, std::int64_t frame) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(frame) & static_cast<std::uint64_t>(c.ring_frames - 1));
}

// The same metering as the output stage's: NaN never raises a peak.
void meter(double value, double& peak) {
    if (value > peak) {
        peak = value;
    }
    if (-value > peak) {
        peak = -value;
    }
}

bool clips(double value) {
    return value > sample_max || value < sample_min;
}

// The frames a period makes: P, or up to the output's end once the input has ended.
std::int32_t period_length(const ratemill_converter& c, std::int64_t period) {
    const std::int64_t first = period * c.period_frames;
    if (!c.ended) {
        return c.period_frames;
    }
    const std::int64_t left = frames_for(c.plan, c.taken) - first;
    return left <= 0 ? 0 : static_cast<std::int32_t>(std::min<std::int64_t>(left, c.period_frames));
}

// The source frames a period's sums reach: up to high of its last frame.
std::int64_t period_reads_to(const ratemill_converter& c, std::int64_t period, std::int32_t frames) {
    return span_high(c.plan, period * c.period_frames + frames - 1) + 1;
}

// The ring's place for frame `arrived` on, where ratemill_input_buffer lets the caller read.
// Inputs in a format other than the ring's are read into the staging area.
void* input_place(ratemill_converter& c) {
    const auto slot = static_cast<std::size_t>(ring_slot(c, c.arrived));
    if (c.staging != nullptr) {
        return c.staging.get();
    }
    if (plain_input(c)) {
        return &c.ring_doubles[channel_count(c) * slot];
    }
    return &c.ring16[slot];
}

// Takes `count` frames from `in`; frames the caller put in the ring's place
// (input_place) stay there, double ones scaled in place.
void take_input(ratemill_converter& c, const void* in, std::int64_t count) {
    if (plain_input(c)) {
        const FormatRingPlace ring{c.ring_doubles.data(), c.ring_frames, c.options.channels};
        samples_into_ring(c.options.input_format, in, count, ring, c.arrived);
    } else if (in != input_place(c)) {
        // An interleaved pair of int16 samples is a StereoFrame as it lies in memory.
        const auto* frames = static_cast<const unsigned char*>(in);
        for (std::int64_t n = 0; n < count;) {
            const std::int64_t slot = ring_slot(c, c.arrived + n);
            const std::int64_t run = std::min(count - n, c.ring_frames - slot);
            std::memcpy(&c.ring16[static_cast<std::size_t>(slot)],
                        frames + static_cast<std::size_t>(n) * stereo_frame_bytes,
                        static_cast<std::size_t>(run) * stereo_frame_bytes);
            n += run;
        }
    }
    c.arrived += count;
    c.taken += count;
}

// Silence in the int16 ring's slots of the frames before 0, which the first
// periods read. No other slot is read before a frame has arrived in it (the
// jobs copy silence past the frames that had arrived), so the rest of the ring
// is first written, and touched, as the frames come.
void silence_before_start(ratemill_converter& c) {
    if (c.ring16 == nullptr) {
        return;
    }
    const std::int64_t before = std::max<std::int64_t>(0, -read_low(c, 0));
    std::fill(c.ring16.get() + c.ring_frames - before, c.ring16.get() + c.ring_frames, StereoFrame{0, 0});
}

// Silence from the input's end up to `until`.
void fill_silence(ratemill_converter& c, std::int64_t until) {
    for (; c.arrived < until; ++c.arrived) {
        const auto slot = static_cast<std::size_t>(ring_slot(c, c.arrived));
        if (plain_input(c)) {
            std::fill_n(&c.ring_doubles[channel_count(c) * slot], channel_count(c), 0.0);
        } else {
            c.ring16[slot] = StereoFrame{0, 0};
        }
    }
}

void report_progress(ratemill_converter& c, std::int64_t reads_to) {
    const std::int64_t L = c.plan.up_factor;
    const std::int64_t M = c.plan.down_factor;
    for (; c.progress_blocks * progress_block_frames < reads_to; ++c.progress_blocks) {
        if (c.progress == nullptr) {
            continue;
        }
        // The first output frame i with high(i) >= the block's first frame: i*M + N >= start*L.
        const std::int64_t start = c.progress_blocks * progress_block_frames;
        const std::int64_t done = std::max<std::int64_t>(0, -floor_mul_div(-start, L, c.plan.half_order, M));
        std::int64_t total = -1;
        if (c.progress_input_frames >= 0) {
            total = frames_for(c.plan, c.progress_input_frames);
        } else if (c.ended) {
            total = frames_for(c.plan, c.taken);
        }
        c.progress(c.progress_user, done, total);
    }
}

// One sample in the output's memory, as the host lays it out (wave_io.h
// asserts a little-endian host, the order of the files).
template <class T> void put_sample(unsigned char* at, T value) {
    std::memcpy(at, &value, sizeof value);
}

// An integer output's sample from a value in 16-bit units: scaled to the LSB
// of its word (a power of two, exact), dithered when asked for, clipped, NaN
// as 0, rounded as floor(v + 0.5); at 16 bits without dither output_sample's
// arithmetic. Counts into `clipped` a value beyond the word's range.
struct Word {
    double scale; // 2^(bits - 16): one 16-bit unit in LSBs of the word
    double high;  // the word's range, in its LSBs
    double low;
};

Word word_of(std::int32_t bits) {
    return Word{std::ldexp(1.0, bits - 16), std::ldexp(1.0, bits - 1) - 1.0, -std::ldexp(1.0, bits - 1)};
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the sample's frame and channel, as the dither takes them
std::int64_t word_sample(const ratemill_converter& c, const Word& word, double value, std::int64_t frame,
                         std::int32_t channel, std::int64_t& clipped) {
    double v = value * word.scale;
    if (c.dither_bits != 0) {
        v = v + tpdf_dither(c.options.dither_seed, frame, channel);
    }
    if (v > word.high || v < word.low) {
        ++clipped;
    }
    if (v > word.high) {
        v = word.high;
    }
    if (v < word.low) {
        v = word.low;
    }
    return std::isnan(v) ? 0 : static_cast<std::int64_t>(std::floor(v + 0.5));
}

// The output stage on a period's sums, given by `sum(frame, channel)`: each
// times the gain, metered, and rendered into the period's bytes in the output
// format (float outputs divided by 32768, never clipped; integer ones by
// word_sample).
template <class Sum> void render_period(const ratemill_converter& c, PeriodWork& w, Sum sum) {
    const double gain = c.options.gain;
    const std::int32_t C = c.options.channels;
    const std::size_t bytes = format_sample_bytes(c.options.output_format);
    const Word word = word_of(c.word_bits);
    for (std::int32_t f = 0; f < w.frames; ++f) {
        for (std::int32_t channel = 0; channel < C; ++channel) {
            const double value = sum(f, channel) * gain;
            meter(value, w.peak[channel]);
            unsigned char* at =
                w.bytes.get() +
                (static_cast<std::size_t>(f) * static_cast<std::size_t>(C) + static_cast<std::size_t>(channel)) * bytes;
            switch (c.options.output_format) {
            case RATEMILL_DOUBLE:
                put_sample(at, value / full_scale);
                break;
            case RATEMILL_FLOAT32:
                put_sample(at, static_cast<float>(value / full_scale));
                break;
            case RATEMILL_INT16:
                put_sample(at, static_cast<std::int16_t>(word_sample(c, word, value, w.first + f, channel, w.clipped)));
                break;
            case RATEMILL_INT24: {
                // The word at the top of 24 bits, its three bytes low first.
                const std::int64_t q = word_sample(c, word, value, w.first + f, channel, w.clipped);
                const std::uint32_t sample = static_cast<std::uint32_t>(q) << (24 - c.word_bits);
                at[0] = static_cast<unsigned char>(sample);
                at[1] = static_cast<unsigned char>(sample >> 8);
                at[2] = static_cast<unsigned char>(sample >> 16);
                break;
            }
            default: {
                const std::int64_t q = word_sample(c, word, value, w.first + f, channel, w.clipped);
                put_sample(at, static_cast<std::int32_t>(static_cast<std::uint32_t>(q) << (32 - c.word_bits)));
                break;
            }
            }
        }
    }
}

// A super-period on the fast kernels: its source span copied to the start of
// the thread's ring, which the kernels read as frames 0 .. reach - 1 (they use
// the span's first frame only to find frames in the ring), the sums, then the
// output stage. Every period thus reads the same few pages of the thread's
// ring, which stay in its cache, rather than all of them in turn.
// The span may reach past the frames that had arrived when the period started
// (only lanes past the output's end or zero weights meet those): they copy as
// silence, since the caller may be filling their slots meanwhile.
void compute_fast(const ratemill_converter& c, ThreadArea& area, PeriodWork& w) {
    FastConversionBuffers& buffers = *area.buffers;
    const std::int64_t base = read_low(c, w.period);
    const std::int64_t end = base + c.reach; // reach <= fast_ring_frames (equip)
    const std::int64_t loaded = std::clamp(w.loaded, base, end);
    for (std::int64_t k = base; k < loaded;) {
        const std::int64_t from = ring_slot(c, k);
        const std::int64_t run = std::min(loaded - k, c.ring_frames - from);
        std::memcpy(buffers.ring + (k - base), &c.ring16[static_cast<std::size_t>(from)],
                    static_cast<std::size_t>(run) * sizeof(StereoFrame));
        k += run;
    }
    std::fill(buffers.ring + (loaded - base), buffers.ring + (end - base), StereoFrame{0, 0});
    c.kernels->accumulate_period(c.layout, buffers, 0);
    const std::int32_t V = c.layout.lanes;
    const std::int32_t Q = c.layout.columns;
    auto sum = [&](std::int32_t f, std::int32_t channel) {
        return buffers.accumulators[2 * V * (f % Q) + V * channel + f / Q];
    };
    if (c.options.output_format != RATEMILL_INT16 || c.dither_bits != 0) {
        render_period(c, w, sum);
        return;
    }
    SampleStage stage{c.options.gain, 0.0, 0.0};
    c.kernels->render_period(c.layout, buffers, w.frames, stage, w.bytes.get());
    w.peak[0] = stage.left_peak;
    w.peak[1] = stage.right_peak;
    // A sample clips only where |sample| > 32767, which raises the period's peak past it.
    if (w.peak[0] > sample_max || w.peak[1] > sample_max) {
        for (std::int32_t f = 0; f < w.frames; ++f) {
            for (std::int32_t channel = 0; channel < 2; ++channel) {
                w.clipped += clips(sum(f, channel) * c.options.gain) ? 1 : 0;
            }
        }
    }
}

// Output frames the plain sums form side by side: each sum is its own chain
// of adds, so the chains of several frames overlap in the processor.
template <int C> constexpr int plain_group = C <= 2 ? 8 : 4;

// A group of up to G consecutive output frames: where each one's taps start
// in the source, its phase's weights and their count.
template <int G> struct FrameGroup {
    int frames = 0;
    std::int64_t low[G] = {};
    const double* weights[G] = {};
    std::int64_t taps[G] = {};
    std::int64_t common = INT64_MAX; // taps every frame of the group has
    bool in_one_piece = true;        // no frame's taps wrap around the ring's end
};

template <int G> FrameGroup<G> frame_group(const ratemill_converter& c, std::int64_t first, int frames) {
    const std::int64_t L = c.plan.up_factor;
    const std::int64_t M = c.plan.down_factor;
    FrameGroup<G> group;
    group.frames = frames;
    for (int g = 0; g < frames; ++g) {
        const std::int64_t i = first + g;
        group.low[g] = span_low(c.plan, i);
        const auto phase = static_cast<std::size_t>(i % L * M % L);
        group.weights[g] = c.phase_weights.data() + c.phase_at[phase];
        group.taps[g] = c.phase_at[phase + 1] - c.phase_at[phase];
        group.common = std::min(group.common, group.taps[g]);
        group.in_one_piece = group.in_one_piece && ring_slot(c, group.low[g]) + group.taps[g] <= c.ring_frames;
    }
    return group;
}

// The taps every frame of a whole group has, the frames side by side.
template <int C, int G>
void sum_common_taps(const ratemill_converter& c, const FrameGroup<G>& group, double (&acc)[G][C]) {
    const double* x[G];
    for (int g = 0; g < G; ++g) {
        x[g] = c.ring_doubles.data() + C * static_cast<std::size_t>(ring_slot(c, group.low[g]));
    }
    for (std::int64_t t = 0; t < group.common; ++t) {
        for (int g = 0; g < G; ++g) {
            const double weight = group.weights[g][t];
            const double* at = x[g] + C * static_cast<std::size_t>(t);
            for (int ch = 0; ch < C; ++ch) {
                acc[g][ch] = acc[g][ch] + at[ch] * weight;
            }
        }
    }
}

// Frame g's taps of a group from `from` on, each source frame found in the ring.
template <int C, int G>
void sum_taps_from(const ratemill_converter& c, const FrameGroup<G>& group, int g, std::int64_t from,
                   double (&acc)[C]) {
    const double* weights = group.weights[g];
    for (std::int64_t t = from; t < group.taps[g]; ++t) {
        const double* at = c.ring_doubles.data() + C * static_cast<std::size_t>(ring_slot(c, group.low[g] + t));
        const double weight = weights[t];
        for (int ch = 0; ch < C; ++ch) {
            acc[ch] = acc[ch] + at[ch] * weight;
        }
    }
}

// The plain sums of a period on `C` channels, tap by tap in ascending source
// order, each phase's weights in one run, into `sums` [frame][channel]. A
// group of consecutive frames is summed side by side, each frame's sums
// still in its own order, so the group changes no bit.
template <int C> void plain_sums(const ratemill_converter& c, std::int64_t first, std::int32_t frames, double* sums) {
    constexpr int G = plain_group<C>;
    for (std::int32_t f = 0; f < frames; f += G) {
        const auto group = frame_group<G>(c, first + f, static_cast<int>(std::min<std::int32_t>(G, frames - f)));
        double acc[G][C] = {};
        std::int64_t done = 0;
        if (group.frames == G && group.in_one_piece) {
            sum_common_taps<C, G>(c, group, acc);
            done = group.common;
        }
        for (int g = 0; g < group.frames; ++g) {
            sum_taps_from<C, G>(c, group, g, done, acc[g]);
            std::copy(acc[g], acc[g] + C, sums + C * static_cast<std::size_t>(f + g));
        }
    }
}

// plain_sums for each channel count, 1 .. max_channels.
using PlainSums = void (*)(const ratemill_converter&, std::int64_t, std::int32_t, double*);
template <std::size_t... I> constexpr std::array<PlainSums, sizeof...(I)> sums_by_count(std::index_sequence<I...>) {
    return {&plain_sums<static_cast<int>(I) + 1>...};
}
constexpr auto plain_sums_by_count = sums_by_count(std::make_index_sequence<max_channels>());

// A period of the plain sums, on every input but int16 stereo.
void compute_plain(const ratemill_converter& c, ThreadArea& area, PeriodWork& w) {
    double* sums = area.sums.data();
    const std::size_t C = channel_count(c);
    // Whole blocks on the vector kernels where the run has them, the rest frame by frame.
    std::int32_t done = 0;
    if (c.format.kernels != nullptr) {
        const FormatRing ring{c.ring_doubles.data(), c.ring_frames, c.options.channels};
        for (; done + c.format.block_frames <= w.frames; done += c.format.block_frames) {
            sum_format_block(c.format, ring, span_low(c.plan, w.first + done), area.tile.data(),
                             area.column_sums.data(), sums + C * static_cast<std::size_t>(done));
        }
    }
    plain_sums_by_count[C - 1](c, w.first + done, w.frames - done, sums + C * static_cast<std::size_t>(done));
    const FormatOutput output{c.options.output_format, c.options.channels,    c.word_bits,
                              c.dither_bits != 0,      c.options.dither_seed, c.options.gain};
    render_format_sums(output, sums, w.first, w.frames, w.peak, w.clipped, FormatScratch{area.dither.data()},
                       w.bytes.get());
}

void compute_job(void* context, JobAt at) {
    auto& converter = *static_cast<ratemill_converter*>(context);
    const ratemill_converter& c = converter;
    ThreadArea& area = converter.areas[static_cast<std::size_t>(at.thread)];
    PeriodWork& w = converter.work[static_cast<std::size_t>(at.index)];
    std::fill(std::begin(w.peak), std::end(w.peak), 0.0);
    w.clipped = 0;
    if (plain_input(c)) {
        compute_plain(c, area, w);
    } else {
        compute_fast(c, area, w);
    }
}

// A period is ready once the frames its sums reach have come, or after the
// end of input while it has frames to make.
bool period_ready(const ratemill_converter& c, std::int64_t period) {
    if (c.ended) {
        return period_length(c, period) > 0;
    }
    return c.arrived >= period_reads_to(c, period, c.period_frames);
}

// Hands the started periods not yet on the threads to them.
void post_started(ratemill_converter& c) {
    if (c.posted_period < c.next_period) {
        start_jobs(c.pool, work_slot(c, c.posted_period), static_cast<std::int32_t>(c.next_period - c.posted_period));
        c.posted_period = c.next_period;
    }
}

// Starts the ready periods whose slots are free, in order, each after its
// progress calls: computed at once without threads; with them, handed to the
// threads B/2 at a time (each hand-over may cost a wake-up), the rest once
// the caller waits for one of them or the input has ended.
void start_ready(ratemill_converter& c) {
    const auto slots = static_cast<std::int64_t>(c.work.size());
    for (; c.next_period < c.handed_period + slots && period_ready(c, c.next_period); ++c.next_period) {
        const std::int32_t slot = work_slot(c, c.next_period);
        PeriodWork& w = c.work[static_cast<std::size_t>(slot)];
        w.period = c.next_period;
        w.first = w.period * c.period_frames;
        w.frames = period_length(c, w.period);
        const std::int64_t reads_to = period_reads_to(c, w.period, w.frames);
        if (c.ended) {
            fill_silence(c, reads_to);
        }
        report_progress(c, reads_to);
        w.loaded = c.arrived;
        if (!c.pool_started) {
            compute_job(&c, JobAt{slot, 0});
        }
    }
    if (c.pool_started && (c.ended || 2 * (c.next_period - c.posted_period) >= c.lag)) {
        post_started(c);
    }
}

// Waits for the jobs of the periods before `upto` and merges their peaks and counts.
void settle_periods(ratemill_converter& c, std::int64_t upto) {
    for (; c.settled_period < upto; ++c.settled_period) {
        const std::int32_t slot = work_slot(c, c.settled_period);
        if (c.pool_started) {
            if (c.settled_period >= c.posted_period) {
                post_started(c);
            }
            // A job no thread has taken yet runs here, in the caller's own area.
            if (!run_waiting_job(c.pool, slot, c.threads)) {
                wait_job(c.pool, slot);
            }
        }
        const PeriodWork& w = c.work[static_cast<std::size_t>(slot)];
        for (std::int32_t channel = 0; channel < c.options.channels; ++channel) {
            c.peak[channel] = std::max(c.peak[channel], w.peak[channel]);
        }
        c.clipped += w.clipped;
    }
}

// A started period is due to be handed back once B more have started after
// it, or once the input has ended.
bool period_due(const ratemill_converter& c, std::int64_t period) {
    return period < c.next_period && (c.ended || period + c.lag < c.next_period);
}

// Hands back the due periods' frames in order, at most `room`; the number handed back.
std::int64_t hand_back(ratemill_converter& c, void* out, std::int64_t room) {
    std::int64_t copied = 0;
    while (copied < room && period_due(c, c.handed_period)) {
        settle_periods(c, c.handed_period + 1);
        const PeriodWork& w = c.work[static_cast<std::size_t>(work_slot(c, c.handed_period))];
        const std::int64_t count = std::min<std::int64_t>(w.frames - c.handed_in_period, room - copied);
        const auto from = static_cast<std::size_t>(c.handed_in_period);
        const auto to = static_cast<std::size_t>(copied);
        const std::size_t frame = c.out_frame_bytes;
        std::memcpy(static_cast<unsigned char*>(out) + frame * to, w.bytes.get() + frame * from,
                    static_cast<std::size_t>(count) * frame);
        copied += count;
        c.handed_in_period += static_cast<std::int32_t>(count);
        if (c.handed_in_period == w.frames) {
            ++c.handed_period;
            c.handed_in_period = 0;
        }
    }
    c.produced += copied;
    return copied;
}

std::size_t output_frame_bytes(const ratemill_converter& c) {
    return c.out_frame_bytes;
}

std::size_t input_frame_bytes(const ratemill_converter& c) {
    return c.in_frame_bytes;
}

// An int32 output's word of 8..32 bits or an int24 one's of 8..24 (0: the
// whole container); no word length for the other formats.
bool word_length_ok(const ratemill_options& o) {
    constexpr std::int32_t shortest_word = 8;
    if (o.output_format != RATEMILL_INT32 && o.output_format != RATEMILL_INT24) {
        return o.output_bits == 0;
    }
    const std::int32_t longest_word = o.output_format == RATEMILL_INT32 ? 32 : 24;
    return o.output_bits == 0 || (o.output_bits >= shortest_word && o.output_bits <= longest_word);
}

int check_options(const ratemill_options& o) {
    for (const std::int64_t field : o.reserved) {
        if (field != 0) {
            return RATEMILL_ERROR_RESERVED;
        }
    }
    if (o.reserved32 != 0) {
        return RATEMILL_ERROR_RESERVED;
    }
    if (o.channels < 1 || o.channels > max_channels) {
        return RATEMILL_ERROR_CHANNELS;
    }
    const auto supported = [](std::int32_t format) { return format >= RATEMILL_INT16 && format <= RATEMILL_INT24; };
    if (!supported(o.input_format) || !supported(o.output_format)) {
        return RATEMILL_ERROR_FORMAT;
    }
    if (!word_length_ok(o)) {
        return RATEMILL_ERROR_FORMAT;
    }
    constexpr std::int32_t most_source_bits = 64;
    if (o.dither < RATEMILL_DITHER_OFF || o.dither > RATEMILL_DITHER_AUTO || o.source_bits < 0 ||
        o.source_bits > most_source_bits) {
        return RATEMILL_ERROR_DITHER;
    }
    if (o.precision < 0 || o.precision > highest_precision) {
        return RATEMILL_ERROR_PRECISION;
    }
    if (!(o.cutoff_hz >= 0.0 && o.cutoff_hz <= max_cutoff_hz)) {
        return RATEMILL_ERROR_CUTOFF;
    }
    if (o.half_order < 0 || o.half_order > max_half_order) {
        return RATEMILL_ERROR_HALF_ORDER;
    }
    if (!std::isfinite(o.gain)) {
        return RATEMILL_ERROR_GAIN;
    }
    if (o.threads < 0 || o.threads > most_threads) {
        return RATEMILL_ERROR_THREADS;
    }
    return RATEMILL_OK;
}

// B: with threads, the periods started after one before it is handed back, a
// few per thread, so that the threads share out the jobs as they come free.
std::int32_t lag_periods(std::int32_t threads) {
    constexpr std::int32_t per_thread = 4;
    constexpr std::int32_t most_beyond_threads = 60;
    return threads == 1 ? 0 : std::min(per_thread * threads, threads + most_beyond_threads);
}

// The periods' results and the ring of at least `ring_least` frames. The
// results and the int16 ring are left unwritten: the jobs touch their results
// first, on their threads, and the ring's slots are first written as the
// frames come.
int hold_results_and_ring(ratemill_converter& c, std::int64_t ring_least) {
    for (PeriodWork& w : c.work) {
        w.bytes.reset(new (std::nothrow) unsigned char[c.out_frame_bytes * static_cast<std::size_t>(c.period_frames)]);
        if (w.bytes == nullptr) {
            return RATEMILL_ERROR_MEMORY;
        }
    }
    c.ring_frames = progress_block_frames;
    while (c.ring_frames < ring_least) {
        c.ring_frames *= 2;
    }
    if (plain_input(c)) {
        c.ring_doubles.assign(channel_count(c) * static_cast<std::size_t>(c.ring_frames), 0.0);
        if (c.options.input_format != RATEMILL_DOUBLE) {
            c.staging.reset(new (std::nothrow) unsigned char[c.in_frame_bytes * staging_frames]);
            if (c.staging == nullptr) {
                return RATEMILL_ERROR_MEMORY;
            }
        }
    } else {
        c.ring16.reset(new (std::nothrow) StereoFrame[static_cast<std::size_t>(c.ring_frames)]);
        if (c.ring16 == nullptr) {
            return RATEMILL_ERROR_MEMORY;
        }
        silence_before_start(c);
    }
    return RATEMILL_OK;
}

// The result slots: one without threads, 2B with them.
std::int32_t result_slots(const ratemill_converter& c) {
    return c.lag > 0 ? 2 * c.lag : 1;
}

// Each phase's weights in the order its taps read them: output frame i of
// phase r = i*M mod L reads source frames low(i) on, at distances
// d = d0(r) + t*L for d0(r) = L*ceil((r - N)/L) - r, while d <= N. Every d in
// -N..N belongs to one phase, so the runs hold 2N + 1 weights in all.
void lay_out_phases(ratemill_converter& c) {
    const std::int64_t L = c.plan.up_factor;
    const std::int64_t N = c.plan.half_order;
    c.phase_at.assign(static_cast<std::size_t>(L) + 1, 0);
    c.phase_weights.clear();
    c.phase_weights.reserve(static_cast<std::size_t>(2 * N + 1));
    for (std::int64_t r = 0; r < L; ++r) {
        c.phase_at[static_cast<std::size_t>(r)] = static_cast<std::int64_t>(c.phase_weights.size());
        for (std::int64_t d = -floor_div(N - r, L) * L - r; d <= N; d += L) {
            c.phase_weights.push_back(c.h[static_cast<std::size_t>(std::llabs(d))]);
        }
    }
    c.phase_at[static_cast<std::size_t>(L)] = static_cast<std::int64_t>(c.phase_weights.size());
}

constexpr std::int32_t int16_bits = 16;
constexpr std::int32_t int24_bits = 24;
constexpr std::int32_t int32_bits = 32;

// An integer output's word length (output_bits, 0 the container's), 0 for a float output.
std::int32_t output_word_bits(const ratemill_options& o) {
    switch (o.output_format) {
    case RATEMILL_INT16:
        return int16_bits;
    case RATEMILL_INT32:
        return o.output_bits != 0 ? o.output_bits : int32_bits;
    case RATEMILL_INT24:
        return o.output_bits != 0 ? o.output_bits : int24_bits;
    default:
        return 0;
    }
}

// The bits an input format's samples hold when the options name none.
std::int32_t input_bits(std::int32_t format) {
    constexpr std::int32_t double_bits = 64;
    switch (format) {
    case RATEMILL_INT16:
        return int16_bits;
    case RATEMILL_INT24:
        return int24_bits;
    case RATEMILL_DOUBLE:
        return double_bits;
    default:
        return int32_bits; // int32 and float32
    }
}

// The output's word length and whether it is dithered: always when asked
// for, or automatically where the word holds fewer bits than the source.
void settle_word(ratemill_converter& c) {
    const ratemill_options& o = c.options;
    c.word_bits = output_word_bits(o);
    const std::int32_t source_bits = o.source_bits != 0 ? o.source_bits : input_bits(o.input_format);
    const bool dithered =
        o.dither == RATEMILL_DITHER_ON || (o.dither == RATEMILL_DITHER_AUTO && c.word_bits < source_bits);
    c.dither_bits = c.word_bits != 0 && dithered ? c.word_bits : 0;
    c.in_frame_bytes = format_sample_bytes(o.input_format) * channel_count(c);
    c.out_frame_bytes = format_sample_bytes(o.output_format) * channel_count(c);
}

// A thread's areas for the plain sums of a period and its output stage.
void hold_plain_area(const ratemill_converter& c, ThreadArea& area) {
    const std::size_t samples = channel_count(c) * static_cast<std::size_t>(c.period_frames);
    area.sums.resize(samples);
    if (c.dither_bits != 0) {
        area.dither.resize(samples);
    }
    if (c.format.kernels != nullptr) {
        area.tile.resize(channel_count(c) * static_cast<std::size_t>(c.format.table.rows) *
                         static_cast<std::size_t>(c.format.lanes));
        area.column_sums.resize(channel_count(c) * static_cast<std::size_t>(c.format.block_frames));
    }
}

// The thread areas, results, ring and threads of a converter whose plan and
// options are settled.
int equip(ratemill_converter& c, const FastKernels& kernels) {
    const std::int64_t L = c.plan.up_factor;
    const std::int64_t M = c.plan.down_factor;
    settle_word(c);
    c.lag = lag_periods(c.threads);
    c.h.resize(static_cast<std::size_t>(c.plan.half_order) + 1);
    design_any_filter(c.plan, c.h.data());
    c.areas.resize(static_cast<std::size_t>(c.threads + (c.threads > 1 ? 1 : 0)));
    c.work.resize(static_cast<std::size_t>(result_slots(c)));
    std::int64_t ring_least = 0;
    if (plain_input(c)) {
        lay_out_phases(c);
        c.h.clear();
        c.h.shrink_to_fit();
        const std::int64_t reads_per_frame = (M + 2 * L - 1) / (2 * L);
        c.period_frames = static_cast<std::int32_t>(plain_period_frames / reads_per_frame);
        plan_format_layout(format_kernels_like(kernels), c.plan, c.options.channels, c.phase_weights, c.phase_at,
                           c.format);
        if (c.format.kernels != nullptr) {
            // Whole blocks from a multiple of L on: every period is a whole number of them.
            const std::int32_t block = c.format.block_frames;
            c.period_frames = (c.period_frames + block - 1) / block * block;
        }
        const std::int64_t advance = (c.period_frames * M + L - 1) / L + 1;
        const std::int64_t reach = advance + 2 * ((c.plan.half_order + L - 1) / L) + 2;
        ring_least = result_slots(c) * advance + reach;
        for (ThreadArea& area : c.areas) {
            hold_plain_area(c, area);
        }
    } else {
        c.kernels = &kernels;
        for (ThreadArea& area : c.areas) {
            area.buffers.reset(new (std::nothrow) FastConversionBuffers);
            if (area.buffers == nullptr) {
                return RATEMILL_ERROR_MEMORY;
            }
        }
        // Every thread reads the weights planned in the first area; each has its own chunk tables.
        FastConversionBuffers& planned = *c.areas[0].buffers;
        c.layout = plan_fast_layout(kernels, c.plan, c.h.data(), c.weights, planned);
        c.h.clear();
        c.h.shrink_to_fit();
        for (ThreadArea& area : c.areas) {
            std::memcpy(area.buffers->column_weights, planned.column_weights, sizeof planned.column_weights);
            std::memcpy(area.buffers->chunk_rows, planned.chunk_rows, sizeof planned.chunk_rows);
        }
        c.period_frames = c.layout.period_frames;
        c.advance = static_cast<std::int64_t>(c.layout.lanes) * c.layout.lane_stride;
        c.reach = static_cast<std::int64_t>(c.layout.lanes - 1) * c.layout.lane_stride + c.layout.rows;
        if (c.period_frames <= 0 || c.reach > fast_ring_frames) {
            return RATEMILL_ERROR_RATES; // no super-period, or one that its thread's ring cannot hold
        }
        ring_least = result_slots(c) * c.advance + c.reach;
    }
    const int held = hold_results_and_ring(c, ring_least);
    if (held != RATEMILL_OK) {
        return held;
    }
    if (c.threads > 1) {
        if (!start_pool(c.pool, c.threads, static_cast<std::int32_t>(c.work.size()), compute_job, &c)) {
            return RATEMILL_ERROR_THREAD_START;
        }
        c.pool_started = true;
    }
    return RATEMILL_OK;
}

// One call's buffers.
struct Offer {
    const void* in;
    std::int64_t in_frames;
    void* out;
    std::int64_t out_frames;
};

// What one call took and handed back.
struct Done {
    std::int64_t used;
    std::int64_t made;
};

// Takes input, starts the periods it makes ready and hands back the due ones
// in turn, until a round does neither: the caller's output is full, or
// nothing more can be done without more input.
Done run_stream(ratemill_converter& c, const Offer& offer) {
    std::int64_t used = 0;
    std::int64_t made = 0;
    for (;;) {
        const std::int64_t count = std::min(ring_room(c), offer.in_frames - used);
        if (count > 0) {
            take_input(
                c, static_cast<const unsigned char*>(offer.in) + static_cast<std::size_t>(used) * input_frame_bytes(c),
                count);
            used += count;
        }
        start_ready(c);
        const std::int64_t handed = hand_back(
            c, static_cast<unsigned char*>(offer.out) + static_cast<std::size_t>(made) * output_frame_bytes(c),
            offer.out_frames - made);
        made += handed;
        if (count <= 0 && handed == 0) {
            return Done{used, made};
        }
    }
}

// The options as given (the defaults for none), checked, and the plan of
// their filter for the pair: what creating a converter and settling one share.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the rates in the interface's order, as ratemill_create
int settle_options(std::int32_t input_rate, std::int32_t output_rate, const ratemill_options* options,
                   ratemill_options& o, RunPlan& plan) {
    o = options != nullptr ? *options : ratemill_default_options();
    const int checked = check_options(o);
    if (checked != RATEMILL_OK) {
        return checked;
    }
    if (plan_for_pair(input_rate, output_rate, o.precision, o.cutoff_hz, o.half_order, 0, plan) != PairStatus::ok) {
        return RATEMILL_ERROR_RATES;
    }
    return RATEMILL_OK;
}

} // namespace

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the rates in the interface's order, as ratemill_create
int create_converter(std::int32_t input_rate, std::int32_t output_rate, const ratemill_options* options,
                     const FastKernels& kernels, ratemill_converter** converter) {
    if (converter == nullptr) {
        return RATEMILL_ERROR_NULL;
    }
    *converter = nullptr;
    ratemill_options o{};
    RunPlan plan{};
    const int settled = settle_options(input_rate, output_rate, options, o, plan);
    if (settled != RATEMILL_OK) {
        return settled;
    }
    std::unique_ptr<ratemill_converter> c(new (std::nothrow) ratemill_converter{});
    if (c == nullptr) {
        return RATEMILL_ERROR_MEMORY;
    }
    c->plan = plan;
    c->options = o;
    c->threads = o.threads == 0 ? usable_cores(most_threads) : o.threads;
    int status = RATEMILL_ERROR_MEMORY;
    try {
        status = equip(*c, kernels);
    } catch (const std::bad_alloc&) {
        status = RATEMILL_ERROR_MEMORY;
    }
    if (status != RATEMILL_OK) {
        ratemill_delete(c.release());
        return status;
    }
    *converter = c.release();
    return RATEMILL_OK;
}

int ratemill_create(std::int32_t input_rate, std::int32_t output_rate, const ratemill_options* options,
                    ratemill_converter** converter) {
    const FastKernels* kernels = &best_conversion_path();
    const ratemill_options o = options != nullptr ? *options : ratemill_default_options();
    RunPlan plan{};
    if (kernels->weight_copies > 1 &&
        plan_for_pair(input_rate, output_rate, o.precision, o.cutoff_hz, o.half_order, 0, plan) == PairStatus::ok) {
        const auto copied = (2 * static_cast<std::size_t>(plan.half_order) + 1) * sizeof(double) *
                            static_cast<std::size_t>(kernels->weight_copies);
        const ConversionPathList paths = supported_conversion_paths();
        for (std::int32_t n = 0; n < paths.count && copied > most_copied_weight_bytes; ++n) {
            kernels = paths.paths[n]->weight_copies == 1 ? paths.paths[n] : kernels;
        }
    }
    return create_converter(input_rate, output_rate, options, *kernels, converter);
}

int ratemill_process(ratemill_converter* converter, const void* in, std::int64_t in_frames, std::int64_t* in_used,
                     void* out, std::int64_t out_frames, std::int64_t* out_produced) {
    if (in_used != nullptr) {
        *in_used = 0;
    }
    if (out_produced != nullptr) {
        *out_produced = 0;
    }
    if (converter == nullptr || in_used == nullptr || out_produced == nullptr || (out == nullptr && out_frames > 0)) {
        return RATEMILL_ERROR_NULL;
    }
    if ((in != nullptr && in_frames < 0) || out_frames < 0) {
        return RATEMILL_ERROR_LENGTH;
    }
    if (in != nullptr && converter->ended) {
        return RATEMILL_ERROR_ENDED;
    }
    if (in == nullptr) {
        converter->ended = true;
    }
    const Offer offer{in, in != nullptr ? in_frames : 0, out, out_frames};
    const Done done = run_stream(*converter, offer);
    *in_used = done.used;
    *out_produced = done.made;
    return RATEMILL_OK;
}

int ratemill_input_buffer(ratemill_converter* converter, void** buffer, std::int64_t* frames) {
    if (buffer != nullptr) {
        *buffer = nullptr;
    }
    if (frames != nullptr) {
        *frames = 0;
    }
    if (converter == nullptr || buffer == nullptr || frames == nullptr) {
        return RATEMILL_ERROR_NULL;
    }
    ratemill_converter& c = *converter;
    if (c.ended) {
        return RATEMILL_ERROR_ENDED;
    }
    // Up to the ring's end, so that the frames lie in one piece; at most the staging area's frames.
    *buffer = input_place(c);
    *frames = std::min(ring_room(c), c.ring_frames - ring_slot(c, c.arrived));
    if (c.staging != nullptr) {
        *frames = std::min(*frames, staging_frames);
    }
    return RATEMILL_OK;
}

std::int64_t ratemill_delay(const ratemill_converter* converter) {
    if (converter == nullptr) {
        return -1;
    }
    return frames_for(converter->plan, converter->taken) - converter->produced;
}

std::int64_t ratemill_lookahead(const ratemill_converter* converter) {
    if (converter == nullptr) {
        return -1;
    }
    const std::int64_t L = converter->plan.up_factor;
    return (converter->plan.half_order + L - 1) / L;
}

int ratemill_set_progress(ratemill_converter* converter, ratemill_progress_fn progress, void* user,
                          std::int64_t input_frames) {
    if (converter == nullptr) {
        return RATEMILL_ERROR_NULL;
    }
    converter->progress = progress;
    converter->progress_user = user;
    converter->progress_input_frames = input_frames < 0 ? -1 : input_frames;
    return RATEMILL_OK;
}

namespace {

// The peaks and counts take in every period started: a query waits for the
// jobs still running. Every converter is made writable by create_converter.
const ratemill_converter& settled(const ratemill_converter& converter) {
    auto& c = const_cast<ratemill_converter&>(converter); // NOLINT(cppcoreguidelines-pro-type-const-cast)
    settle_periods(c, c.next_period);
    return c;
}

} // namespace

double ratemill_peak(const ratemill_converter* converter, std::int32_t channel) {
    if (converter == nullptr || channel < 0 || channel >= converter->options.channels) {
        return -1.0;
    }
    return settled(*converter).peak[channel];
}

std::int64_t ratemill_clipped_samples(const ratemill_converter* converter) {
    return converter != nullptr ? settled(*converter).clipped : -1;
}

std::int32_t ratemill_dither_bits(const ratemill_converter* converter) {
    return converter != nullptr ? converter->dither_bits : -1;
}

int ratemill_reset(ratemill_converter* converter) {
    if (converter == nullptr) {
        return RATEMILL_ERROR_NULL;
    }
    ratemill_converter& c = *converter;
    if (c.pool_started) {
        wait_jobs(c.pool);
    }
    silence_before_start(c);
    std::fill(c.ring_doubles.begin(), c.ring_doubles.end(), 0.0);
    c.taken = 0;
    c.arrived = 0;
    c.ended = false;
    c.next_period = 0;
    c.posted_period = 0;
    c.handed_period = 0;
    c.settled_period = 0;
    c.handed_in_period = 0;
    c.produced = 0;
    c.progress_blocks = 0;
    std::fill(std::begin(c.peak), std::end(c.peak), 0.0);
    c.clipped = 0;
    return RATEMILL_OK;
}

void ratemill_delete(ratemill_converter* converter) {
    if (converter == nullptr) {
        return;
    }
    if (converter->pool_started) {
        stop_pool(converter->pool);
    }
    delete converter;
}

namespace {

// The public record of the filter a plan settles.
ratemill_settings settings_of_plan(const RunPlan& plan) {
    ratemill_settings settings{};
    settings.input_rate = plan.input_rate;
    settings.output_rate = plan.output_rate;
    settings.up_factor = plan.up_factor;
    settings.down_factor = plan.down_factor;
    settings.precision = plan.precision;
    settings.rate_pair_code = plan.code;
    settings.half_order = plan.half_order;
    settings.cutoff_hz = plan.cutoff_hz;
    settings.virtual_rate_hz = plan.virtual_rate;
    settings.kaiser_beta = plan.kaiser_beta;
    const std::int64_t L = plan.up_factor;
    settings.lookahead = (plan.half_order + L - 1) / L;
    return settings;
}

} // namespace

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the rates in the interface's order, as ratemill_create
int ratemill_settle(std::int32_t input_rate, std::int32_t output_rate, const ratemill_options* options,
                    ratemill_settings* settings) {
    if (settings == nullptr) {
        return RATEMILL_ERROR_NULL;
    }
    *settings = ratemill_settings{};
    ratemill_options o{};
    RunPlan plan{};
    const int settled = settle_options(input_rate, output_rate, options, o, plan);
    if (settled == RATEMILL_OK) {
        *settings = settings_of_plan(plan);
    }
    return settled;
}

int ratemill_settings_of(const ratemill_converter* converter, ratemill_settings* settings) {
    if (converter == nullptr || settings == nullptr) {
        return RATEMILL_ERROR_NULL;
    }
    *settings = settings_of_plan(converter->plan);
    return RATEMILL_OK;
}
