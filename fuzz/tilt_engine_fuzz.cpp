// The de-emphasis filter's C interface: a stream cut into calls of the
// input's sizes must give what one whole call does, bit for bit.
//
// Input layout: one byte of rate, curve and block size, one of formats and
// flags, one of gain, with the shape flag three bytes of shape (every format
// in and out, an int32 output's word length, 1 to 8 channels, dither and its
// seed: engine_fuzz_support.h), the call sizes, then the samples: interleaved
// int16 frames, or with the WAVE flag a WAVE file whose data chunk the
// project's reader finds (its rate is taken when it is one of the rates
// below). Other formats hold the int16 values (int32: at the top; float32
// and double: at full scale, or with the coarse flag the values divided by 7,
// which are not multiples of 1/32768); with the bad-sample flag one frame of
// double input holds a NaN, which ends the input there. With the long flag,
// for one input in engine_long_share (by its hash), the samples repeat to
// 131072 .. 163840 frames, past the recurrence's default block (the exact
// curve's sums on so many frames mostly exceed the budget below).
//
// The reference is one call with all the input (after a measurement of all
// of it, for automatic gain), then the end, on a filter without threads. The
// stream runs the same input in the call sizes, the measurement too, with 2
// to 4 threads on the exact curve for one input in threaded_share (by a hash
// of its bytes); with the reset flag the filter is reset and the input runs
// again in other sizes. Every call must succeed (but for the NaN, refused with
// the frames before it taken), take and give no more than offered, count
// frames in and out and pending alike, and end with one frame out per frame
// in; the gain, the report's peaks and every output byte must equal the
// reference's. Calls out of order must be refused. One input in
// oneshot_share also runs tiltback_oneshot or tiltback_oneshot_auto, whose
// output must match. Any difference aborts.
//
// Filters are kept across inputs (HandleCache): making one allocates its
// blocks and designs the exact curve. Inputs whose sums (frames times the
// exact curve's taps) exceed a budget are skipped.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "engine_fuzz_support.h"
#include "tiltback/tiltback.h"

namespace {

constexpr std::int32_t rates[] = {6367, 8000, 32000, 44100, 48000, 96000, 192000};
constexpr std::size_t rate_count = sizeof rates / sizeof rates[0];
constexpr std::int32_t block_sizes[] = {0, 1, 7, 256, 1500, 4096};
constexpr std::size_t block_count = sizeof block_sizes / sizeof block_sizes[0];
constexpr double gains[] = {1.0, 0.5, -1.0, 3.0, 0.0, 1e-3, 12.5, -0.25};
constexpr double targets[] = {0.0, 30000.0, 1.0, 32767.0, 50000.0, -100.0, 0.75, 1e6};
constexpr std::size_t gain_count = sizeof gains / sizeof gains[0];

constexpr std::int64_t most_frames = 4096;
// The recurrence's default block, which a long stream passes.
constexpr std::int64_t recurrence_block_frames = 131072;
// Frames times taps times runs one input may ask for.
constexpr double work_budget = 2.0e6;
constexpr std::uint32_t threaded_share = tilt_engine_threaded_share;
constexpr std::uint32_t oneshot_share = 32;

struct Key {
    std::size_t rate;
    bool exact;
    std::size_t block;
    std::int32_t threads;
    SampleShape shape;
    bool operator==(const Key&) const = default;
};

tiltback_options options_of(const Key& key) {
    tiltback_options options = tiltback_default_options();
    options.curve = key.exact ? TILTBACK_EXACT : TILTBACK_RECURRENCE;
    options.block_frames = block_sizes[key.block];
    options.threads = key.threads;
    take_sample_shape(key.shape, options);
    return options;
}

tiltback_filter* make_filter(const Key& key) {
    const tiltback_options options = options_of(key);
    tiltback_filter* filter = nullptr;
    const tiltback_status status = tiltback_create(rates[key.rate], &options, &filter);
    require(status == TILTBACK_OK && filter != nullptr, "create refuses valid options");
    return filter;
}

HandleCache<Key, tiltback_filter*, tiltback_delete> single_filters{256, {}};
HandleCache<Key, tiltback_filter*, tiltback_delete> threaded_filters{8, {}};

// How the stream is gained: a fixed gain, or measured to a target.
struct Gain {
    bool automatic;
    double value; // the fixed gain, or the target peak
};

// The stream's input: the frames, the frame the input ends at (a NaN's, or
// the count), and the bytes of a frame.
struct Input {
    std::vector<unsigned char> bytes;
    std::int64_t frames;
    std::int64_t ends_at;
    std::size_t frame_bytes;
    const unsigned char* at(std::int64_t frame) const {
        return bytes.data() + static_cast<std::size_t>(frame) * frame_bytes;
    }
};

struct Output {
    std::vector<unsigned char> bytes;
    double gain;
    tiltback_report report;
    tiltback_output_peaks peaks;
};

// The largest frame: 8 channels of double.
constexpr std::size_t largest_frame_bytes = 8 * sizeof(double);

// Feeds the input to tiltback_measure (`measuring`) or tiltback_process in
// the call sizes from call `call` on; the frames taken, `input.ends_at`.
void feed(tiltback_filter* f, const Input& input, const CallSizes& sizes, std::size_t& call, bool measuring,
          std::size_t out_frame_bytes, Output& output) {
    std::int64_t taken = 0;
    std::int64_t made = static_cast<std::int64_t>(output.bytes.size() / out_frame_bytes);
    for (std::int64_t calls = 0; taken < input.frames; ++calls) {
        require(calls <= static_cast<std::int64_t>(sizes.in.size()) * (2 * input.frames + 1), "the stream stalls");
        const std::int64_t offer = std::min(sizes.in[call % sizes.in.size()], input.frames - taken);
        const std::int64_t room = sizes.out[call % sizes.out.size()];
        ++call;
        // A call that reaches the NaN is refused; a call with the output full may stop before it.
        const bool reaches_nan = taken + offer > input.ends_at;
        tiltback_status status = TILTBACK_OK;
        std::int64_t used = -1;
        std::int64_t produced = 0;
        if (measuring) {
            status = tiltback_measure(f, input.at(taken), offer);
            used = reaches_nan ? input.ends_at - taken : offer;
        } else {
            output.bytes.resize(static_cast<std::size_t>(made + room) * out_frame_bytes);
            produced = -1;
            status = tiltback_process(f, input.at(taken), offer, &used,
                                      output.bytes.data() + static_cast<std::size_t>(made) * out_frame_bytes, room,
                                      &produced);
            require(used >= 0 && used <= offer && produced >= 0 && produced <= room,
                    "a call's counts are out of range");
        }
        taken += used;
        made += produced;
        tiltback_report report{};
        require(tiltback_get_report(f, &report) == TILTBACK_OK, "get_report fails");
        if (measuring) {
            require(report.frames_measured == taken, "the frames measured are miscounted");
        } else {
            require(report.frames_in == taken && report.frames_out == made && tiltback_pending(f) == taken - made,
                    "frames in, out and pending disagree");
        }
        if (status == TILTBACK_ERROR_ARGUMENT) {
            require(reaches_nan && taken == input.ends_at, "a call is refused without the frames before a NaN taken");
            break;
        }
        require(status == TILTBACK_OK, "a call with input fails");
        require(taken <= input.ends_at && (!measuring || !reaches_nan), "a NaN is taken");
    }
    require(taken == input.ends_at, "the input does not end at its NaN");
    output.bytes.resize(static_cast<std::size_t>(made) * out_frame_bytes);
}

// Ends the input and takes every remaining frame, `room` frames (at least one) a call.
void finish(tiltback_filter* f, const Input& input, const CallSizes& sizes, std::size_t& call,
            std::size_t out_frame_bytes, Output& output) {
    auto made = static_cast<std::int64_t>(output.bytes.size() / out_frame_bytes);
    for (std::int64_t calls = 0;; ++calls) {
        require(calls <= input.ends_at + 2, "the end does not stop giving frames");
        const std::int64_t room = std::max<std::int64_t>(1, sizes.out[call++ % sizes.out.size()]);
        output.bytes.resize(static_cast<std::size_t>(made + room) * out_frame_bytes);
        std::int64_t produced = -1;
        const tiltback_status status =
            tiltback_process(f, nullptr, 0, nullptr,
                             output.bytes.data() + static_cast<std::size_t>(made) * out_frame_bytes, room, &produced);
        require(status == TILTBACK_OK && produced >= 0 && produced <= room, "a call at the end fails");
        made += produced;
        if (produced < room) {
            break;
        }
    }
    output.bytes.resize(static_cast<std::size_t>(made) * out_frame_bytes);
    require(made == input.ends_at, "frames out differ from frames in");
    require(tiltback_pending(f) == 0, "frames are pending after the end");
    std::int64_t used = -1;
    std::int64_t produced = -1;
    unsigned char spare[largest_frame_bytes] = {};
    require(tiltback_process(f, spare, 1, &used, spare, 1, &produced) == TILTBACK_ERROR_ORDER,
            "input after the end is not refused");
    require(tiltback_set_gain(f, 1.0) == TILTBACK_ERROR_ORDER && tiltback_measure(f, spare, 1) == TILTBACK_ERROR_ORDER,
            "a gain or a measurement after the stream is not refused");
    require(tiltback_get_report(f, &output.report) == TILTBACK_OK, "get_report fails");
    require(tiltback_get_output_peaks(f, &output.peaks) == TILTBACK_OK, "get_output_peaks fails");
}

// Sets the gain: a fixed one, or the measurement in the call sizes and the gain from it.
void set_gain(tiltback_filter* f, const Input& input, const Gain& gain, const CallSizes& sizes, std::size_t& call,
              std::size_t out_frame_bytes, Output& output) {
    if (!gain.automatic) {
        require(tiltback_set_gain(f, gain.value) == TILTBACK_OK, "set_gain fails");
        output.gain = gain.value;
        return;
    }
    double unset = 0.0;
    require(tiltback_set_auto_gain(f, gain.value, &unset) == TILTBACK_ERROR_ORDER,
            "an automatic gain before a measurement is not refused");
    feed(f, input, sizes, call, true, out_frame_bytes, output);
    if (input.frames > 0) { // a measurement of no frames never starts
        std::int64_t used = -1;
        std::int64_t produced = -1;
        unsigned char spare[largest_frame_bytes] = {};
        require(tiltback_process(f, spare, 1, &used, spare, 1, &produced) == TILTBACK_ERROR_ORDER,
                "input during a measurement is not refused");
    }
    require(tiltback_measure(f, nullptr, 0) == TILTBACK_OK, "ending the measurement fails");
    require(tiltback_set_auto_gain(f, gain.value, &output.gain) == TILTBACK_OK, "set_auto_gain fails");
}

Output run(tiltback_filter* f, const Input& input, const Gain& gain, const CallSizes& sizes, std::size_t call,
           std::size_t out_frame_bytes) {
    Output output{};
    require(tiltback_reset(f) == TILTBACK_OK, "reset fails");
    set_gain(f, input, gain, sizes, call, out_frame_bytes, output);
    feed(f, input, sizes, call, false, out_frame_bytes, output);
    finish(f, input, sizes, call, out_frame_bytes, output);
    return output;
}

void require_same(const Output& one, const Output& other, const char* what) {
    require(one.bytes == other.bytes, what);
    require(std::memcmp(&one.gain, &other.gain, sizeof one.gain) == 0, "the gains differ");
    const tiltback_report& a = one.report;
    const tiltback_report& b = other.report;
    require(a.frames_in == b.frames_in && a.frames_out == b.frames_out && a.overflow == b.overflow &&
                a.frames_measured == b.frames_measured &&
                std::memcmp(a.output_peak, b.output_peak, sizeof a.output_peak) == 0 &&
                std::memcmp(a.measured_peak, b.measured_peak, sizeof a.measured_peak) == 0,
            "the reports differ");
    require(std::memcmp(one.peaks.peak, other.peaks.peak, sizeof one.peaks.peak) == 0 &&
                one.peaks.overflow == other.peaks.overflow && one.peaks.dithered == other.peaks.dithered,
            "the output peaks differ");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::uint32_t hash = input_hash(data, size);
    InputBytes bytes{data, size};
    const std::uint8_t choice = bytes.byte();
    const std::uint8_t flags = bytes.byte();
    const std::uint8_t gain_byte = bytes.byte();
    SampleShape shape;
    shape.input_format = (flags & 1) != 0 ? TILTBACK_DOUBLE : TILTBACK_INT16;
    shape.output_format = (flags & 2) != 0 ? TILTBACK_DOUBLE : TILTBACK_INT16;
    if ((flags & 128) != 0) {
        shape = read_sample_shape(bytes);
    }
    CallSizes sizes = read_call_sizes(bytes);

    Key key{choice % rate_count, (choice / rate_count & 1) != 0, choice / rate_count / 2 % block_count, 1, shape};
    const bool wave = (flags & 4) != 0;
    const bool second_run = (flags & 8) != 0;
    const bool coarse = (flags & 16) != 0;
    const bool bad_sample = (flags & 32) != 0 && shape.input_format == TILTBACK_DOUBLE;
    const bool long_stream = runs_long((flags & 64) != 0, hash);
    const Gain gain{(gain_byte & 1) != 0,
                    (gain_byte & 1) != 0 ? targets[gain_byte / 2 % gain_count] : gains[gain_byte / 2 % gain_count]};

    const std::uint8_t* samples = bytes.here();
    std::size_t sample_bytes = bytes.left();
    if (wave) {
        WaveSamples found;
        if (!read_wave_samples(samples, sample_bytes, sample_bytes, found)) {
            return 0;
        }
        samples = found.samples;
        sample_bytes = found.bytes;
        for (std::size_t r = 0; r < rate_count; ++r) {
            if (rates[r] == found.sample_rate) {
                key.rate = r;
            }
        }
    }

    const auto channels = static_cast<std::size_t>(shape.channels);
    // The bytes of the fuzzer's input that make one frame: int16 values.
    const std::size_t source_frame_bytes = channels * sizeof(std::int16_t);
    std::int64_t most = most_frames;
    std::vector<std::uint8_t> repeated;
    if (long_stream) {
        most = recurrence_block_frames + long_stream_frames(hash) - least_long_frames;
        repeated = repeated_frames(samples, sample_bytes, source_frame_bytes, most);
        samples = repeated.data();
        sample_bytes = repeated.size();
    }
    Input input{};
    input.frames = std::min<std::int64_t>(most, static_cast<std::int64_t>(sample_bytes / source_frame_bytes));
    input.ends_at = input.frames;
    input.frame_bytes = channels * sample_bytes_of(shape.input_format);
    input.bytes = shaped_samples(samples, static_cast<std::size_t>(input.frames) * channels, shape.input_format, false,
                                 coarse ? 7.0 : 32768.0);
    if (bad_sample && input.frames > 0) {
        input.ends_at = static_cast<std::int64_t>(hash / 7 % static_cast<std::uint32_t>(input.frames));
        const double nan = std::numeric_limits<double>::quiet_NaN();
        std::memcpy(input.bytes.data() + static_cast<std::size_t>(input.ends_at) * input.frame_bytes +
                        (hash % channels) * sizeof nan,
                    &nan, sizeof nan);
    }
    if (input.bytes.empty()) {
        input.bytes.resize(input.frame_bytes); // a valid pointer for a stream of no frames
    }
    const std::size_t out_frame_bytes = channels * sample_bytes_of(shape.output_format);

    tiltback_filter* reference = single_filters.get(key, [&] { return make_filter(key); });
    tiltback_design design{};
    require(tiltback_get_design(reference, &design) == TILTBACK_OK, "get_design fails");
    const double taps = key.exact ? design.taps : 1.0;
    if (static_cast<double>(input.frames) * taps * (second_run ? 3 : 2) * static_cast<double>(channels) / 2.0 >
        work_budget) {
        return 0;
    }
    const CallSizes whole_sizes{{input.frames + 1}, {input.frames + 1}};
    const Output whole = run(reference, input, gain, whole_sizes, 0, out_frame_bytes);

    Key stream_key = key;
    tiltback_filter* stream = reference;
    if (key.exact && hash % threaded_share == 0) {
        stream_key.threads = 2 + static_cast<std::int32_t>(hash / threaded_share % 3);
        stream = threaded_filters.get(stream_key, [&] { return make_filter(stream_key); });
    }
    require_same(whole, run(stream, input, gain, sizes, 0, out_frame_bytes),
                 "a cut stream differs from one whole call");
    if (second_run) {
        require_same(whole, run(stream, input, gain, sizes, 1, out_frame_bytes),
                     "a stream after a reset differs from one whole call");
    }

    if (hash / threaded_share % oneshot_share == 0 && input.ends_at == input.frames) {
        tiltback_options options = options_of(stream_key);
        std::vector<unsigned char> out(static_cast<std::size_t>(input.frames) * out_frame_bytes + 1, 0xA5);
        tiltback_status status = TILTBACK_OK;
        double found_gain = gain.value;
        if (gain.automatic) {
            status = tiltback_oneshot_auto(rates[key.rate], &options, gain.value, input.bytes.data(), out.data(),
                                           input.frames, &found_gain);
        } else {
            options.gain = gain.value;
            status = tiltback_oneshot(rates[key.rate], &options, input.bytes.data(), out.data(), input.frames);
        }
        require(status == TILTBACK_OK, "the one-shot call fails");
        require(out.back() == 0xA5, "the one-shot call writes past the output");
        out.pop_back();
        require(out == whole.bytes && std::memcmp(&found_gain, &whole.gain, sizeof found_gain) == 0,
                "the one-shot call differs from one whole call");
    }
    return 0;
}
