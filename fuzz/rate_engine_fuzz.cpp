// The rate converter's C interface: a stream cut into calls of the input's
// sizes must hand back what one whole call does, bit for bit.
//
// Input layout: one byte of rate pair and filter, one of formats and flags,
// with the shape flag three bytes of shape (every format in and out, an int32
// output's word length, 1 to 8 channels, dither and its seed:
// engine_fuzz_support.h), the call sizes, then the samples: interleaved
// frames (int16 or double stereo without the shape flag; int16 values in the
// format, or with the raw flag the bytes as they lie), or with the WAVE flag a
// WAVE file whose data chunk the project's reader finds (its rate picks the
// pair when the pair exists).
// With the long flag, for one input in engine_long_share (by its hash), the
// samples repeat to 65536 .. 98304 frames, so that the converter's ring wraps.
//
// The reference is one call with all the input and room for all the output,
// then the end, on a converter without threads. The stream runs the same
// input in the call sizes, with 2 to 4 threads for one input in
// threaded_share (by a hash of its bytes); with the reset flag the converter
// is reset and the input runs again in other sizes. Every call must succeed,
// take and hand back no more than offered, move when it has input and room,
// keep the frames handed back plus the delay at ceil(S L / M) of the frames
// taken, and end with exactly that many frames. One input in oneshot_share
// also runs ratemill_oneshot, whose output must match, and which must refuse
// a buffer one frame short without writing to it. Any difference aborts.
//
// Converters are kept across inputs (HandleCache): making one allocates
// buffers of several MiB and designs the filter. Inputs whose planned sums
// exceed a budget are skipped: the int16 path computes whole periods of up
// to 32768 frames however short the input.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine_fuzz_support.h"
#include "ratemill/ratemill.h"

namespace {

struct Pair {
    std::int32_t input_rate;
    std::int32_t output_rate;
    std::int64_t up;   // L
    std::int64_t down; // M
    std::int32_t table_half_order[4];
};

constexpr Pair pairs[] = {
    {32000, 44100, 441, 320, {12287, 24575, 49151, 65535}},
    {48000, 44100, 147, 160, {4095, 12287, 24575, 32767}},
    {44100, 32000, 320, 441, {12287, 24575, 49151, 65535}},
    {48000, 32000, 2, 3, {95, 191, 383, 511}},
    {32000, 48000, 3, 2, {95, 191, 383, 511}},
    {44100, 48000, 160, 147, {4095, 12287, 24575, 32767}},
};
constexpr std::size_t pair_count = sizeof pairs / sizeof pairs[0];

// The filters an input may ask for: a precision's own, or a half-order (and a cutoff).
struct Filter {
    std::int32_t precision;
    std::int32_t half_order; // 0: the precision's
    double cutoff_hz;        // 0: the precision's
};
constexpr Filter filters[] = {
    {0, 0, 0.0}, {1, 0, 0.0},  {3, 0, 0.0},     {1, 1, 0.0},   {1, 2, 0.0},
    {1, 5, 0.0}, {2, 16, 0.0}, {1, 63, 9000.0}, {0, 255, 0.0},
};
constexpr std::size_t filter_count = sizeof filters / sizeof filters[0];

// Packed 24-bit samples in place of int32 ones, on either side; an int32
// output's word length then at most 24 (0 stays 0, which means 24).
void take_packed_24(SampleShape& shape) {
    static_assert(RATEMILL_INT24 == int24_format);
    if (shape.input_format == RATEMILL_INT32) {
        shape.input_format = RATEMILL_INT24;
    }
    if (shape.output_format == RATEMILL_INT32) {
        shape.output_format = RATEMILL_INT24;
        shape.output_bits = std::min(shape.output_bits, 24);
    }
}

constexpr std::int64_t most_frames = 8192;
constexpr std::int64_t longest_period = 32768;
// Taps times frames times runs one input may plan.
constexpr double work_budget = 3.0e6;
constexpr std::uint32_t threaded_share = rate_engine_threaded_share;
constexpr std::uint32_t oneshot_share = 64;

struct Key {
    std::size_t pair;
    std::size_t filter;
    std::int32_t threads;
    SampleShape shape;
    bool operator==(const Key&) const = default;
};

ratemill_options options_of(const Key& key) {
    ratemill_options options = ratemill_default_options();
    const Filter& filter = filters[key.filter];
    options.precision = filter.precision;
    options.half_order = filter.half_order;
    options.cutoff_hz = filter.cutoff_hz;
    options.threads = key.threads;
    take_sample_shape(key.shape, options);
    return options;
}

ratemill_converter* make_converter(const Key& key) {
    const ratemill_options options = options_of(key);
    ratemill_converter* converter = nullptr;
    const int status = ratemill_create(pairs[key.pair].input_rate, pairs[key.pair].output_rate, &options, &converter);
    require(status == RATEMILL_OK && converter != nullptr, "create refuses valid options");
    return converter;
}

// The shapes give far more keys than a cache holds, and a converter of eight
// channels takes several MiB: 96 of them keep a process well below libFuzzer's
// 2 GiB.
HandleCache<Key, ratemill_converter*, ratemill_delete> single_converters{96, {}};
HandleCache<Key, ratemill_converter*, ratemill_delete> threaded_converters{12, {}};

struct Progress {
    std::vector<std::int64_t> calls; // done, total, done, total, ...
};

void note_progress(void* user, std::int64_t done, std::int64_t total) {
    auto& progress = *static_cast<Progress*>(user);
    progress.calls.push_back(done);
    progress.calls.push_back(total);
}

// The largest frame: 8 channels of double.
constexpr std::size_t largest_frame_bytes = 8 * sizeof(double);

struct Output {
    std::vector<unsigned char> bytes;
    double peak[8];
    std::int64_t clipped;
    Progress progress;
};

// Ends the input and takes every remaining frame, `room` frames (at least one) a call.
void finish(ratemill_converter* c, const CallSizes& sizes, std::size_t& call, std::size_t frame_bytes,
            std::int64_t total, std::int64_t& made, Output& output) {
    for (std::int64_t calls = 0;; ++calls) {
        require(calls <= total + 2, "the end does not stop handing back frames");
        const std::int64_t room = std::max<std::int64_t>(1, sizes.out[call++ % sizes.out.size()]);
        output.bytes.resize(static_cast<std::size_t>(made + room) * frame_bytes);
        std::int64_t used = -1;
        std::int64_t produced = -1;
        const int status = ratemill_process(
            c, nullptr, 0, &used, output.bytes.data() + static_cast<std::size_t>(made) * frame_bytes, room, &produced);
        require(status == RATEMILL_OK, "a call at the end fails");
        require(used == 0 && produced >= 0 && produced <= room, "the end's counts are out of range");
        made += produced;
        require(ratemill_delay(c) == total - made, "delay and frames handed back disagree at the end");
        if (produced == 0) {
            break;
        }
    }
    output.bytes.resize(static_cast<std::size_t>(made) * frame_bytes);
    require(made == total, "the stream's length is not ceil(S L / M)");
    std::int64_t used = -1;
    std::int64_t produced = -1;
    unsigned char spare[largest_frame_bytes];
    const int refused = ratemill_process(c, spare, 1, &used, spare, 1, &produced);
    require(refused == RATEMILL_ERROR_ENDED && used == 0 && produced == 0, "input after the end is not refused");
}

void record_meters(const ratemill_converter* c, std::int32_t channels, Output& output) {
    for (std::int32_t ch = 0; ch < channels; ++ch) {
        output.peak[ch] = ratemill_peak(c, ch);
        require(output.peak[ch] != -1.0, "a channel's peak is missing");
    }
    output.clipped = ratemill_clipped_samples(c);
    require(ratemill_peak(c, channels) == -1.0, "a peak for a channel the stream does not have");
}

// One whole call and the end.
Output whole_run(ratemill_converter* c, const Key& key, const unsigned char* in, std::int64_t frames,
                 std::size_t out_frame_bytes) {
    Output output{};
    require(ratemill_reset(c) == RATEMILL_OK, "reset fails");
    require(ratemill_set_progress(c, note_progress, &output.progress, frames) == RATEMILL_OK, "set_progress fails");
    const std::int64_t total = ratemill_output_frames(pairs[key.pair].input_rate, pairs[key.pair].output_rate, frames);
    output.bytes.resize(static_cast<std::size_t>(total + 1) * out_frame_bytes);
    std::int64_t used = -1;
    std::int64_t made = -1;
    const int status =
        ratemill_process(c, frames > 0 ? in : nullptr, frames, &used, output.bytes.data(), total + 1, &made);
    require(status == RATEMILL_OK, "the whole call fails");
    require(frames == 0 || used == frames, "the whole call leaves input with room for every frame");
    const CallSizes whole{{frames}, {total + 1}};
    std::size_t call = 0;
    output.bytes.resize(static_cast<std::size_t>(made) * out_frame_bytes);
    finish(c, whole, call, out_frame_bytes, total, made, output);
    record_meters(c, key.shape.channels, output);
    return output;
}

// The input in the call sizes from call `call` on, and the end.
Output cut_run(ratemill_converter* c, const Key& key, const unsigned char* in, std::int64_t frames,
               std::size_t in_frame_bytes, std::size_t out_frame_bytes, const CallSizes& sizes, std::size_t call) {
    Output output{};
    require(ratemill_set_progress(c, note_progress, &output.progress, frames) == RATEMILL_OK, "set_progress fails");
    const Pair& pair = pairs[key.pair];
    const std::int64_t total = ratemill_output_frames(pair.input_rate, pair.output_rate, frames);
    std::int64_t taken = 0;
    std::int64_t made = 0;
    for (std::int64_t calls = 0; taken < frames; ++calls) {
        require(calls <= static_cast<std::int64_t>(sizes.in.size()) * (frames + total + 1), "the stream stalls");
        const std::int64_t offer = std::min(sizes.in[call % sizes.in.size()], frames - taken);
        const std::int64_t room = sizes.out[call % sizes.out.size()];
        ++call;
        output.bytes.resize(static_cast<std::size_t>(made + room) * out_frame_bytes);
        std::int64_t used = -1;
        std::int64_t produced = -1;
        const int status =
            ratemill_process(c, in + static_cast<std::size_t>(taken) * in_frame_bytes, offer, &used,
                             output.bytes.data() + static_cast<std::size_t>(made) * out_frame_bytes, room, &produced);
        require(status == RATEMILL_OK, "a call with input fails");
        require(used >= 0 && used <= offer && produced >= 0 && produced <= room, "a call's counts are out of range");
        require(offer == 0 || room == 0 || used + produced > 0, "a call with input and room does nothing");
        taken += used;
        made += produced;
        require(ratemill_delay(c) == ratemill_output_frames(pair.input_rate, pair.output_rate, taken) - made,
                "delay and frames handed back disagree");
    }
    output.bytes.resize(static_cast<std::size_t>(made) * out_frame_bytes);
    finish(c, sizes, call, out_frame_bytes, total, made, output);
    record_meters(c, key.shape.channels, output);
    return output;
}

void require_same(const Output& one, const Output& other, const char* what) {
    require(one.bytes == other.bytes, what);
    require(std::memcmp(one.peak, other.peak, sizeof one.peak) == 0 && one.clipped == other.clipped,
            "peaks or clip counts differ");
    require(one.progress.calls == other.progress.calls, "progress calls differ");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::uint32_t hash = input_hash(data, size);
    InputBytes bytes{data, size};
    const std::uint8_t choice = bytes.byte();
    const std::uint8_t flags = bytes.byte();

    const bool wave = (flags & 4) != 0;
    const bool second_run = (flags & 8) != 0;
    const bool raw = (flags & 16) != 0;
    const bool long_stream = runs_long((flags & 32) != 0, hash);
    SampleShape shape;
    shape.input_format = (flags & 1) != 0 ? RATEMILL_DOUBLE : RATEMILL_INT16;
    shape.output_format = (flags & 2) != 0 ? RATEMILL_DOUBLE : RATEMILL_INT16;
    if ((flags & 64) != 0) {
        shape = read_sample_shape(bytes);
        if (shape.packed) {
            take_packed_24(shape);
        }
    }
    CallSizes sizes = read_call_sizes(bytes);
    Key key{choice % pair_count, choice / pair_count % filter_count, 1, shape};

    const std::uint8_t* samples = bytes.here();
    std::size_t sample_bytes = bytes.left();
    if (wave) {
        WaveSamples found;
        if (!read_wave_samples(samples, sample_bytes, sample_bytes, found)) {
            return 0;
        }
        samples = found.samples;
        sample_bytes = found.bytes;
        for (std::size_t p = 0; p < pair_count; ++p) {
            if (pairs[p].input_rate == found.sample_rate && pairs[p].output_rate == pairs[key.pair].output_rate) {
                key.pair = p;
            }
        }
    }

    // The input frames: int16 as they lie, or another format, either raw or the int16 values at full scale.
    const auto channels = static_cast<std::size_t>(shape.channels);
    const std::size_t in_sample = sample_bytes_of(shape.input_format);
    const std::size_t in_frame_bytes = channels * in_sample;
    const std::size_t out_frame_bytes = channels * sample_bytes_of(shape.output_format);
    // The bytes of the fuzzer's input that make one frame.
    const std::size_t source_frame_bytes = channels * (raw ? in_sample : sizeof(std::int16_t));
    std::int64_t most = most_frames;
    std::vector<std::uint8_t> repeated;
    if (long_stream) {
        most = long_stream_frames(hash);
        repeated = repeated_frames(samples, sample_bytes, source_frame_bytes, most);
        samples = repeated.data();
        sample_bytes = repeated.size();
    }
    const std::int64_t frames =
        std::min<std::int64_t>(most, static_cast<std::int64_t>(sample_bytes / source_frame_bytes));
    std::vector<unsigned char> input =
        shaped_samples(samples, static_cast<std::size_t>(frames) * channels, shape.input_format, raw, 32768.0);
    if (input.empty()) {
        input.resize(in_frame_bytes); // a valid pointer for a stream of no frames
    }

    // The planned sums: whole periods on the int16 stereo path, the frames of each channel on the others.
    const Pair& pair = pairs[key.pair];
    const Filter& filter = filters[key.filter];
    const std::int64_t half_order =
        filter.half_order != 0 ? filter.half_order : pair.table_half_order[filter.precision];
    const std::int64_t total = ratemill_output_frames(pair.input_rate, pair.output_rate, frames);
    const bool fast = shape.input_format == RATEMILL_INT16 && shape.channels == 2;
    const double computed =
        fast ? static_cast<double>((total + longest_period - 1) / longest_period + 1) * longest_period
             : static_cast<double>(total) * static_cast<double>(shape.channels) / 2.0;
    const double taps = static_cast<double>(2 * half_order + 1) / static_cast<double>(pair.up) + 1.0;
    const int runs = second_run ? 3 : 2;
    if (computed * taps * runs > work_budget) {
        return 0;
    }

    ratemill_converter* reference = single_converters.get(key, [&] { return make_converter(key); });
    const Output whole = whole_run(reference, key, input.data(), frames, out_frame_bytes);

    Key stream_key = key;
    ratemill_converter* stream = reference;
    if (hash % threaded_share == 0) {
        stream_key.threads = 2 + static_cast<std::int32_t>(hash / threaded_share % 3);
        stream = threaded_converters.get(stream_key, [&] { return make_converter(stream_key); });
    }
    require(ratemill_reset(stream) == RATEMILL_OK, "reset fails");
    const Output cut = cut_run(stream, key, input.data(), frames, in_frame_bytes, out_frame_bytes, sizes, 0);
    require_same(whole, cut, "a cut stream differs from one whole call");
    if (second_run) {
        require(ratemill_reset(stream) == RATEMILL_OK, "reset fails");
        const Output again = cut_run(stream, key, input.data(), frames, in_frame_bytes, out_frame_bytes, sizes, 1);
        require_same(whole, again, "a stream after a reset differs from one whole call");
    }

    if (hash / threaded_share % oneshot_share == 0) {
        const ratemill_options options = options_of(stream_key);
        std::vector<unsigned char> out(static_cast<std::size_t>(total + 1) * out_frame_bytes, 0xA5);
        std::int64_t produced = -1;
        if (total > 0) {
            const int short_status = ratemill_oneshot(pair.input_rate, pair.output_rate, &options, input.data(), frames,
                                                      out.data(), total - 1, &produced);
            require(short_status == RATEMILL_ERROR_OUTPUT_SPACE && produced == 0, "a short one-shot buffer is taken");
            require(std::all_of(out.begin(), out.end(), [](unsigned char b) { return b == 0xA5; }),
                    "a refused one-shot call writes");
        }
        const int status = ratemill_oneshot(pair.input_rate, pair.output_rate, &options, input.data(), frames,
                                            out.data(), total + 1, &produced);
        require(status == RATEMILL_OK && produced == total, "the one-shot call fails or miscounts");
        out.resize(static_cast<std::size_t>(total) * out_frame_bytes);
        require(out == whole.bytes, "the one-shot call differs from one whole call");
    }
    return 0;
}
