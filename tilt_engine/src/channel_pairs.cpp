// The channel pairs' stream (channel_pairs.h): the caller's frames split into
// the pairs' frames, every pair called alike, and their outputs joined into
// the caller's format with rounding, dither, clipping and the peaks.
#include "channel_pairs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#include "filter_stream.h"
#include "tpdf_dither.h"

namespace {

constexpr double full_scale = 32768.0;                     // 1.0 in 16-bit units
constexpr double inverse_int32_scale = 1.0 / 2147483648.0; // 1 / (1.0 in int32 units), exact
// Largest float or double input magnitude taken, as the double stereo path takes.
constexpr double largest_float_input = 65536.0;
// Beyond this an output value saturates before it is rounded: far past every
// word length, well inside int64.
constexpr double rounding_limit = 4611686018427387904.0; // 2^62

std::size_t sample_size(std::int32_t format) {
    switch (format) {
    case TILTBACK_INT16:
        return 2;
    case TILTBACK_INT32:
    case TILTBACK_FLOAT32:
        return 4;
    default:
        return 8;
    }
}

// floor(v) as an integer; NaN gives 0, values beyond rounding_limit saturate there.
std::int64_t floored_value(double v) {
    if (!(v == v)) {
        return 0;
    }
    const double bounded = std::clamp(v, -rounding_limit, rounding_limit);
    // floor by truncation and a step down for negative non-integers: the
    // same integer as std::floor, without a library call per sample.
    auto t = static_cast<std::int64_t>(bounded);
    if (static_cast<double>(t) > bounded) {
        --t;
    }
    return t;
}

// floor(u + 0.5) as floored_value gives it.
std::int64_t rounded_value(double u) {
    return floored_value(u + 0.5);
}

// The index of the first of `values` values that is not finite or beyond
// largest_float_input, or `values`: pieces checked whole (a loop the compiler
// vectorises), then the one with such a value value by value.
template <class Sample> std::int64_t first_not_a_sample(const Sample* in, std::int64_t values) {
    constexpr std::int64_t piece = 256;
    for (std::int64_t at = 0; at < values; at += piece) {
        const std::int64_t end = std::min(at + piece, values);
        bool samples = true;
        for (std::int64_t i = at; i < end; ++i) {
            // In the sample's own type: the bound is exact in float too.
            samples = samples & (std::fabs(in[i]) <= static_cast<Sample>(largest_float_input)); // NaN too
        }
        if (!samples) {
            std::int64_t i = at;
            while (std::fabs(static_cast<double>(in[i])) <= largest_float_input) {
                ++i;
            }
            return i;
        }
    }
    return values;
}

// Frames of `in` from its start that are samples the pairs take: for float
// and double input, those before the first frame holding a value that is not
// finite or beyond largest_float_input.
std::int64_t usable_frames(const ChannelPairs& c, const void* in, std::int64_t frames) {
    const std::int64_t values = frames * c.channels;
    if (c.input_format == TILTBACK_FLOAT32) {
        return first_not_a_sample(static_cast<const float*>(in), values) / c.channels;
    }
    if (c.input_format == TILTBACK_DOUBLE) {
        return first_not_a_sample(static_cast<const double*>(in), values) / c.channels;
    }
    return frames;
}

unsigned char* pair_output(const ChannelPairs& c, std::int32_t pair) {
    const std::size_t size = c.pair_double_out ? 2 * sizeof(double) : 2 * sizeof(std::int16_t);
    return c.pair_out.get() + static_cast<std::size_t>(pair) * static_cast<std::size_t>(c.room) * size;
}

constexpr std::int64_t most_channels = 8;

// Calls `body` with the channel count (1 to most_channels) as a compile-time
// constant, so that the loops over interleaved frames have a fixed stride.
template <std::int64_t C = 1, class Body> void with_channels(std::int32_t channels, const Body& body) {
    if constexpr (C < most_channels) {
        if (channels != C) {
            with_channels<C + 1>(channels, body);
            return;
        }
    }
    body(std::integral_constant<std::int64_t, C>{});
}

// Every pair's values from the caller's `Sample`s in one pass over the
// frames: pair p gets channels 2p and 2p + 1 (silence past the last
// channel), as `convert` gives them.
template <class Sample, class Value, class Convert>
void split_pairs(const Sample* from, std::int64_t frames, std::int32_t channels, unsigned char* const* places,
                 const Convert& convert) {
    with_channels(channels, [&](auto stride) {
        constexpr std::int64_t C = decltype(stride)::value;
        constexpr std::int64_t pairs = (C + 1) / 2;
        Value* to[pairs];
        for (std::int64_t p = 0; p < pairs; ++p) {
            to[p] = reinterpret_cast<Value*>(places[p]);
        }
        for (std::int64_t n = 0; n < frames; ++n) {
            const Sample* frame = from + n * C;
            for (std::int64_t p = 0; p < pairs; ++p) {
                to[p][2 * n] = convert(frame[2 * p]);
                to[p][2 * n + 1] = 2 * p + 1 < C ? convert(frame[2 * p + 1]) : Value{0};
            }
        }
    });
}

// `frames` of the caller's frames from `in` into each pair's input: the
// place the pair's filter collects its next frames (tiltback_input_buffer),
// so that the filter takes them where they lie; the channel after an odd
// count's last is silence. Doubles go in 16-bit units (the pairs' input_in_units),
// so that the filter's collection has nothing left to do. Null when a pair's
// place does not hold `frames`.
unsigned char* const* split(ChannelPairs& c, const void* in, std::int64_t frames) {
    for (std::int32_t p = 0; p < c.pairs; ++p) {
        void* place = nullptr;
        std::int64_t room = 0;
        if (tiltback_input_buffer(c.filters[static_cast<std::size_t>(p)].get(), &place, &room) != TILTBACK_OK ||
            room < frames) {
            return nullptr;
        }
        c.places[p] = static_cast<unsigned char*>(place);
    }
    switch (c.input_format) {
    case TILTBACK_INT16:
        split_pairs<std::int16_t, std::int16_t>(static_cast<const std::int16_t*>(in), frames, c.channels, c.places,
                                                [](std::int16_t v) { return v; });
        break;
    case TILTBACK_INT32:
        split_pairs<std::int32_t, double>(
            static_cast<const std::int32_t*>(in), frames, c.channels, c.places,
            [](std::int32_t v) { return (v * inverse_int32_scale) * full_scale; }); // powers of two: exact
        break;
    case TILTBACK_FLOAT32:
        split_pairs<float, double>(static_cast<const float*>(in), frames, c.channels, c.places,
                                   [](float v) { return static_cast<double>(v) * full_scale; });
        break;
    default:
        split_pairs<double, double>(static_cast<const double*>(in), frames, c.channels, c.places,
                                    [](double v) { return v * full_scale; });
        break;
    }
    return c.places;
}

// Frames the pairs' filters take before their next block: the same for every pair.
std::int64_t pairs_room(const ChannelPairs& c) {
    void* place = nullptr;
    std::int64_t room = 0;
    tiltback_input_buffer(c.filters[0].get(), &place, &room);
    return room;
}

// One value of a pair's double output (gain * y in full-scale units) as the
// caller's integer sample of frame `frame`, channel `channel`: scaled to the
// word length's LSB (a power of two, exact), dithered, floor(u + 0.5), metered
// and clipped.
std::int64_t integer_sample(ChannelPairs& c, double v, std::int64_t frame, int channel) {
    double u = v * full_scale;
    if (c.output_bits > 16) {
        u = u * static_cast<double>(std::int64_t{1} << (c.output_bits - 16));
    } else if (c.output_bits < 16) {
        u = u / static_cast<double>(std::int64_t{1} << (16 - c.output_bits));
    }
    if (c.dithered) {
        u = u + tpdf_dither(c.seed, frame, channel);
    }
    const std::int64_t r = rounded_value(u);
    c.integer_peak[channel] = std::max({c.integer_peak[channel], r, -r});
    const std::int64_t top = (std::int64_t{1} << (c.output_bits - 1)) - 1;
    const std::int64_t bottom = -top - 1;
    if (r > top || r < bottom) {
        c.clipped = true;
    }
    return std::clamp(r, bottom, top);
}

// The larger of `peak` and every |from[2n]| (n < frames), NaN left out: four
// running maxima, as the largest does not depend on the order.
double largest_magnitude(const double* from, std::int64_t frames, double peak) {
    double m[4] = {peak, peak, peak, peak};
    std::int64_t n = 0;
    for (; n + 4 <= frames; n += 4) {
        for (int j = 0; j < 4; ++j) {
            m[j] = std::max(m[j], std::fabs(from[2 * (n + j)]));
        }
    }
    for (; n < frames; ++n) {
        m[0] = std::max(m[0], std::fabs(from[2 * n]));
    }
    return std::max(std::max(m[0], m[1]), std::max(m[2], m[3]));
}

// The word shape of the output's word length: values in full-scale units
// scaled to the word's LSB (a power of two, exact), its range, and the shift
// that puts the word at the top of a 16 or 32-bit sample.
WordShape word_shape(const ChannelPairs& c) {
    const std::int32_t bits = c.output_bits;
    const double step = bits >= 16 ? static_cast<double>(std::int64_t{1} << (bits - 16))
                                   : 1.0 / static_cast<double>(std::int64_t{1} << (16 - bits));
    const double top = std::ldexp(1.0, bits - 1) - 1.0;
    const std::int32_t container = c.output_format == TILTBACK_INT16 ? 16 : 32;
    return WordShape{step, -top - 1.0, top, container - bits};
}

// Pair `pair`'s `frames` frames of double output into the caller's integer
// words without dither, as integer_sample gives them: u scaled to the word's
// LSB, w = u + 0.5, the stored value floor(w) clipped (NaN as 0), on the
// kernels. With two channels the words go straight to `out`; otherwise they
// are made in `words` and moved to their channels. The peak and the clipping
// follow from the extremes of w, since floor is monotonic: the largest
// floor(w) is floor of the largest w.
template <class Word> void join_integers(ChannelPairs& c, std::int32_t pair, Word* out, std::int64_t frames) {
    const WordShape shape = word_shape(c);
    const auto* from = reinterpret_cast<const double*>(pair_output(c, pair));
    constexpr double none = std::numeric_limits<double>::infinity();
    Extremes e{{-none, -none}, {none, none}};
    const bool direct = c.channels == 2;
    Word* words = direct ? out : reinterpret_cast<Word*>(c.words.get());
    if constexpr (sizeof(Word) == sizeof(std::int16_t)) {
        c.kernels->store_words16(from, static_cast<std::int32_t>(frames), shape, words, e);
    } else {
        c.kernels->store_words(from, static_cast<std::int32_t>(frames), shape, words, e);
    }
    const std::int64_t stride = c.channels;
    const int first = 2 * pair;
    const int count = first + 1 < c.channels ? 2 : 1;
    if (!direct) {
        for (int k = 0; k < count; ++k) {
            for (std::int64_t n = 0; n < frames; ++n) {
                out[n * stride + first + k] = words[2 * n + k];
            }
        }
    }
    for (int k = 0; k < count; ++k) {
        if (e.high[k] != -none || e.low[k] != none) { // some w was not NaN
            const std::int64_t r_high = floored_value(e.high[k]);
            const std::int64_t r_low = floored_value(e.low[k]);
            c.integer_peak[first + k] = std::max({c.integer_peak[first + k], r_high, -r_low});
            c.clipped =
                c.clipped || static_cast<double>(r_high) > shape.top || static_cast<double>(r_low) < shape.bottom;
        }
    }
}

// Pair `pair`'s `frames` frames of double output into the caller's floats,
// with the peaks of the stored floats, on the kernels: with two channels
// straight to `out`, otherwise made in `words` and moved to their channels.
void join_floats(ChannelPairs& c, std::int32_t pair, float* out, std::int64_t frames) {
    const auto* from = reinterpret_cast<const double*>(pair_output(c, pair));
    const int first = 2 * pair;
    const int count = first + 1 < c.channels ? 2 : 1;
    double peak[2] = {c.peak[first], count == 2 ? c.peak[first + 1] : 0.0};
    const bool direct = c.channels == 2;
    float* floats = direct ? out : reinterpret_cast<float*>(c.words.get());
    c.kernels->store_floats(from, static_cast<std::int32_t>(frames), floats, peak);
    const std::int64_t stride = c.channels;
    if (!direct) {
        for (int k = 0; k < count; ++k) {
            for (std::int64_t n = 0; n < frames; ++n) {
                out[n * stride + first + k] = floats[2 * n + k];
            }
        }
    }
    for (int k = 0; k < count; ++k) {
        c.peak[first + k] = peak[k];
    }
}

// Channel `channel` of `frames` frames of a pair's double output (`from`, its
// `k`th of two) into the caller's `out`, in the output format.
void join_doubles(ChannelPairs& c, const double* from, int k, int channel, void* out, std::int64_t frames) {
    const std::int64_t stride = c.channels;
    switch (c.output_format) {
    case TILTBACK_DOUBLE:
        for (std::int64_t n = 0; n < frames; ++n) {
            static_cast<double*>(out)[n * stride + channel] = from[2 * n + k];
        }
        c.peak[channel] = largest_magnitude(from + k, frames, c.peak[channel]);
        break;
    case TILTBACK_INT16:
        for (std::int64_t n = 0; n < frames; ++n) {
            static_cast<std::int16_t*>(out)[n * stride + channel] =
                static_cast<std::int16_t>(integer_sample(c, from[2 * n + k], c.frames_out + n, channel));
        }
        break;
    default: {
        const auto shift = static_cast<unsigned>(32 - c.output_bits);
        for (std::int64_t n = 0; n < frames; ++n) {
            const std::int64_t s = integer_sample(c, from[2 * n + k], c.frames_out + n, channel);
            static_cast<std::int32_t*>(out)[n * stride + channel] =
                static_cast<std::int32_t>(static_cast<std::uint32_t>(s) << shift);
        }
        break;
    }
    }
}

// Pair `pair`'s `frames` frames of double output into the caller's `out`:
// undithered words and floats on the kernels, the rest channel by channel.
void join_pair(ChannelPairs& c, std::int32_t pair, void* out, std::int64_t frames) {
    if (c.output_format == TILTBACK_FLOAT32) {
        join_floats(c, pair, static_cast<float*>(out), frames);
    } else if (c.output_format == TILTBACK_INT16 && !c.dithered) {
        join_integers(c, pair, static_cast<std::int16_t*>(out), frames);
    } else if (c.output_format == TILTBACK_INT32 && !c.dithered) {
        join_integers(c, pair, static_cast<std::int32_t*>(out), frames);
    } else {
        for (int k = 0; k < 2 && 2 * pair + k < c.channels; ++k) {
            join_doubles(c, reinterpret_cast<const double*>(pair_output(c, pair)), k, 2 * pair + k, out, frames);
        }
    }
}

// `frames` frames of each pair's output into the caller's `out`; nothing
// where there are none, when `out` may be null (a call without room).
void join(ChannelPairs& c, void* out, std::int64_t frames) {
    if (frames == 0) {
        return;
    }
    if (c.pair_double_out) {
        for (std::int32_t p = 0; p < c.pairs; ++p) {
            join_pair(c, p, out, frames);
        }
        return;
    }
    // 16-bit frames: every channel in one pass over the frames.
    with_channels(c.channels, [&](auto stride) {
        constexpr std::int64_t C = decltype(stride)::value;
        const std::int16_t* from[(C + 1) / 2];
        for (std::int64_t p = 0; p < (C + 1) / 2; ++p) {
            from[p] = reinterpret_cast<const std::int16_t*>(pair_output(c, static_cast<std::int32_t>(p)));
        }
        auto* to = static_cast<std::int16_t*>(out);
        for (std::int64_t n = 0; n < frames; ++n) {
            for (std::int64_t ch = 0; ch < C; ++ch) {
                to[n * C + ch] = from[ch / 2][2 * n + ch % 2];
            }
        }
    });
}

} // namespace

std::size_t format_frame_bytes(std::int32_t format, std::int32_t channels) {
    return sample_size(format) * static_cast<std::size_t>(channels);
}

std::int32_t output_word_bits(const tiltback_options& o) {
    if (o.output_format == TILTBACK_INT16) {
        return 16;
    }
    if (o.output_format == TILTBACK_INT32) {
        return o.output_bits == 0 ? 32 : o.output_bits;
    }
    return o.output_format == TILTBACK_FLOAT32 ? 32 : 64;
}

bool output_dithered(const tiltback_options& o) {
    if (o.output_format != TILTBACK_INT16 && o.output_format != TILTBACK_INT32) {
        return false;
    }
    if (o.dither == TILTBACK_DITHER_ON) {
        return true;
    }
    if (o.dither != TILTBACK_DITHER_AUTO) {
        return false;
    }
    const std::int32_t source_bits =
        o.source_bits != 0 ? o.source_bits : static_cast<std::int32_t>(8 * sample_size(o.input_format));
    return output_word_bits(o) < source_bits;
}

bool needs_channel_pairs(const tiltback_options& o) {
    const auto stereo_format = [](std::int32_t f) { return f == TILTBACK_INT16 || f == TILTBACK_DOUBLE; };
    return o.channels != 2 || !stereo_format(o.input_format) || !stereo_format(o.output_format) || output_dithered(o);
}

std::unique_ptr<ChannelPairs> make_channel_pairs(std::int32_t sample_rate, const tiltback_options& options,
                                                 const TiltKernels& kernels, tiltback_status* status) {
    *status = TILTBACK_ERROR_NO_MEMORY;
    std::unique_ptr<ChannelPairs> c(new (std::nothrow) ChannelPairs{});
    if (c == nullptr) {
        return nullptr;
    }
    c->kernels = &kernels;
    c->channels = options.channels;
    c->pairs = (options.channels + 1) / 2;
    c->input_format = options.input_format;
    c->output_format = options.output_format;
    c->output_bits = output_word_bits(options);
    c->dithered = output_dithered(options);
    c->seed = options.dither_seed;
    c->pair_double_in = options.input_format != TILTBACK_INT16;
    c->pair_double_out = options.output_format != TILTBACK_INT16 || c->dithered;
    tiltback_options pair = tiltback_default_options();
    pair.curve = options.curve;
    pair.gain = options.gain;
    pair.threads = options.threads;
    pair.block_frames = options.block_frames;
    pair.input_format = c->pair_double_in ? TILTBACK_DOUBLE : TILTBACK_INT16;
    pair.output_format = c->pair_double_out ? TILTBACK_DOUBLE : TILTBACK_INT16;
    c->filters.reset(new (std::nothrow) PairFilter[static_cast<std::size_t>(c->pairs)]);
    if (c->filters == nullptr) {
        return nullptr;
    }
    for (std::int32_t p = 0; p < c->pairs; ++p) {
        // The first pair alone tells the progress, once per block.
        pair.progress = p == 0 ? options.progress : nullptr;
        pair.progress_user = p == 0 ? options.progress_user : nullptr;
        tiltback_filter* made = nullptr;
        *status = create_filter_on(sample_rate, &pair, kernels, &made);
        c->filters[static_cast<std::size_t>(p)].reset(made);
        if (*status != TILTBACK_OK) {
            return nullptr;
        }
        // The split below checks the caller's samples and puts them in 16-bit units.
        made->input_in_units = c->pair_double_in;
    }
    const tiltback_filter& first = *c->filters[0];
    c->chunk = first.block;
    c->room = first.block + (first.exact ? first.exact_filter->ahead : 0);
    const auto pairs = static_cast<std::size_t>(c->pairs);
    const std::size_t out_size = c->pair_double_out ? 2 * sizeof(double) : 2 * sizeof(std::int16_t);
    c->raw_in.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(c->chunk) *
                                                     format_frame_bytes(c->input_format, c->channels)]);
    c->pair_out.reset(new (std::nothrow) unsigned char[pairs * static_cast<std::size_t>(c->room) * out_size]);
    if (c->channels != 2) {
        c->words.reset(new (std::nothrow) unsigned char[2 * sizeof(std::int32_t) * static_cast<std::size_t>(c->room)]);
    }
    if (c->raw_in == nullptr || c->pair_out == nullptr || (c->channels != 2 && c->words == nullptr)) {
        *status = TILTBACK_ERROR_NO_MEMORY;
        return nullptr;
    }
    *status = TILTBACK_OK;
    pairs_reset(*c);
    return c;
}

namespace {

// One call of every pair's tiltback_process with the same counts: `places`
// (null at the end) hold `chunk` frames each; what each took and gave.
tiltback_status call_pairs(ChannelPairs& c, unsigned char* const* places, std::int64_t chunk, std::int64_t room,
                           std::int64_t& used, std::int64_t& produced) {
    for (std::int32_t p = 0; p < c.pairs; ++p) {
        const tiltback_status status =
            tiltback_process(c.filters[static_cast<std::size_t>(p)].get(), places != nullptr ? places[p] : nullptr,
                             chunk, &used, pair_output(c, p), room, &produced);
        if (status != TILTBACK_OK) {
            return status;
        }
    }
    return TILTBACK_OK;
}

} // namespace

tiltback_status pairs_process(ChannelPairs& c, const void* in, std::int64_t in_frames, std::int64_t* in_used, void* out,
                              std::int64_t out_frames, std::int64_t* out_produced) {
    const std::int64_t limit = in != nullptr ? usable_frames(c, in, in_frames) : 0;
    const std::size_t in_size = format_frame_bytes(c.input_format, c.channels);
    const std::size_t out_size = format_frame_bytes(c.output_format, c.channels);
    std::int64_t used = 0;
    std::int64_t produced = 0;
    for (;;) {
        const std::int64_t chunk = in != nullptr ? std::min(limit - used, pairs_room(c)) : 0;
        const std::int64_t room = std::min(out_frames - produced, c.room);
        unsigned char* const* places = nullptr;
        if (in != nullptr) {
            places = split(c, static_cast<const unsigned char*>(in) + static_cast<std::size_t>(used) * in_size, chunk);
            if (places == nullptr) {
                return TILTBACK_ERROR_ORDER; // never: every pair stands at the same frame
            }
        }
        std::int64_t u = 0;
        std::int64_t o = 0;
        const tiltback_status status = call_pairs(c, places, chunk, room, u, o);
        if (status != TILTBACK_OK) {
            return status;
        }
        join(c, static_cast<unsigned char*>(out) + static_cast<std::size_t>(produced) * out_size, o);
        c.frames_out += o;
        used += u;
        produced += o;
        // Input: until the pairs take and give nothing more, or all is taken
        // and given. The end: until the pairs give less than there is room
        // for, or the room is full.
        if (in != nullptr ? (u == 0 && o == 0) || (used == limit && o < room) : o < room || room == 0) {
            break;
        }
    }
    if (in_used != nullptr) {
        *in_used = used;
    }
    *out_produced = produced;
    // Refused only once every frame before the sample that is not one is
    // taken; a call that stops for room first takes part and succeeds.
    return limit < in_frames && used == limit ? TILTBACK_ERROR_ARGUMENT : TILTBACK_OK;
}

tiltback_status pairs_measure(ChannelPairs& c, const void* in, std::int64_t in_frames) {
    if (in == nullptr) {
        for (std::int32_t p = 0; p < c.pairs; ++p) {
            const tiltback_status status = tiltback_measure(c.filters[static_cast<std::size_t>(p)].get(), nullptr, 0);
            if (status != TILTBACK_OK) {
                return status;
            }
        }
        return TILTBACK_OK;
    }
    const std::int64_t limit = usable_frames(c, in, in_frames);
    const std::size_t in_size = format_frame_bytes(c.input_format, c.channels);
    for (std::int64_t used = 0; used < limit;) {
        const std::int64_t chunk = std::min(limit - used, pairs_room(c));
        unsigned char* const* places =
            split(c, static_cast<const unsigned char*>(in) + static_cast<std::size_t>(used) * in_size, chunk);
        if (places == nullptr) {
            return TILTBACK_ERROR_ORDER; // never: every pair stands at the same frame
        }
        for (std::int32_t p = 0; p < c.pairs; ++p) {
            const tiltback_status status =
                tiltback_measure(c.filters[static_cast<std::size_t>(p)].get(), places[p], chunk);
            if (status != TILTBACK_OK) {
                return status;
            }
        }
        used += chunk;
    }
    return limit < in_frames ? TILTBACK_ERROR_ARGUMENT : TILTBACK_OK;
}

double pairs_largest_measured(const ChannelPairs& c) {
    tiltback_report report{};
    pairs_report(c, report);
    double largest = 0.0;
    for (std::int32_t ch = 0; ch < c.channels; ++ch) {
        largest = std::max(largest, report.measured_peak[ch]);
    }
    return largest;
}

tiltback_status pairs_set_gain(ChannelPairs& c, double gain) {
    for (std::int32_t p = 0; p < c.pairs; ++p) {
        const tiltback_status status = tiltback_set_gain(c.filters[static_cast<std::size_t>(p)].get(), gain);
        if (status != TILTBACK_OK) {
            return status;
        }
    }
    return TILTBACK_OK;
}

void pairs_report(const ChannelPairs& c, tiltback_report& report) {
    report = tiltback_report{};
    for (std::int32_t p = 0; p < c.pairs; ++p) {
        tiltback_report r{};
        tiltback_get_report(c.filters[static_cast<std::size_t>(p)].get(), &r);
        if (p == 0) {
            report.frames_in = r.frames_in;
            report.frames_out = r.frames_out;
            report.frames_measured = r.frames_measured;
        }
        for (int k = 0; k < 2 && 2 * p + k < c.channels; ++k) {
            report.output_peak[2 * p + k] = r.output_peak[k];
            report.measured_peak[2 * p + k] = r.measured_peak[k];
            if (r.output_peak[k] > INT16_MAX) {
                report.overflow = 1;
            }
        }
    }
}

void pairs_output_peaks(const ChannelPairs& c, tiltback_output_peaks& peaks) {
    peaks = tiltback_output_peaks{};
    peaks.dithered = c.dithered ? 1 : 0;
    if (!c.pair_double_out) {
        tiltback_report report{};
        pairs_report(c, report);
        for (std::int32_t ch = 0; ch < c.channels; ++ch) {
            peaks.peak[ch] = static_cast<double>(report.output_peak[ch]);
        }
        peaks.overflow = report.overflow;
        return;
    }
    for (std::int32_t ch = 0; ch < c.channels; ++ch) {
        const bool integer = c.output_format == TILTBACK_INT16 || c.output_format == TILTBACK_INT32;
        peaks.peak[ch] = integer ? static_cast<double>(c.integer_peak[ch]) : c.peak[ch];
    }
    peaks.overflow = c.clipped ? 1 : 0;
}

void pairs_reset(ChannelPairs& c) {
    for (std::int32_t p = 0; p < c.pairs; ++p) {
        tiltback_reset(c.filters[static_cast<std::size_t>(p)].get());
    }
    std::fill(c.peak, c.peak + 8, 0.0);
    std::fill(c.integer_peak, c.integer_peak + 8, std::int64_t{0});
    c.clipped = false;
    c.frames_out = 0;
}
