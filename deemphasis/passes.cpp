#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tiltback.h"

namespace {

constexpr const char* msg_measured = "file[%s] max:(%5.1f,%5.1f)";
constexpr const char* msg_gain = "gain:%3.1f\n";
constexpr const char* msg_written = "file[%s] max:(%lld,%lld)";
constexpr const char* msg_overflow = " Overflow!";
constexpr const char* msg_cant_seek = "can't seek input file %s.\n";

constexpr std::int32_t frame_bytes = static_cast<std::int32_t>(stereo_frame_bytes);
constexpr std::int64_t largest_sample = 32767;

// --- one frame per call: the plain reference ---------------------------------------------
//
// One 4-byte read (and write) per frame. Two frame slots alternate between
// current and previous, so the previous input is always at hand without
// copying. The first frame of a pass is also copied into the other slot and
// seeds y[n-1], as if the filter had been fed it forever. The loop takes whole
// frames only: 1 to 3 bytes left at the end of the sample data stay in the
// source for the trailing copy.

// Reads one 4-byte item; false when no whole frame came (the source ended).
bool read_frame(std::FILE* source, StereoFrame& frame) {
    unsigned char bytes[stereo_frame_bytes];
    if (std::fread(bytes, stereo_frame_bytes, 1, source) != 1) {
        return false;
    }
    frame.left = static_cast<std::int16_t>(read_le16(bytes));
    frame.right = static_cast<std::int16_t>(read_le16(bytes + 2));
    return true;
}

// The rounding rule written with the library floor; scaled_sample is the fast form.
std::int32_t plain_scaled_sample(double gain, double y) {
    const double f = std::floor((gain * y) + 0.5);
    if (std::isnan(f)) {
        return 0;
    }
    if (f >= 2147483648.0) {
        return INT32_MAX;
    }
    if (f < -2147483648.0) {
        return INT32_MIN;
    }
    return static_cast<std::int32_t>(f);
}

// Low 16 bits of each integer sample, little-endian.
void store_frame(unsigned char* bytes, std::int32_t left, std::int32_t right) {
    write_le16(bytes, static_cast<std::uint16_t>(static_cast<std::uint32_t>(left)));
    write_le16(bytes + 2, static_cast<std::uint16_t>(static_cast<std::uint32_t>(right)));
}

MeasuredPeaks measure_per_frame(std::FILE* source, std::int32_t data_bytes, const DeemphasisCoefficients& c) {
    StereoFrame slot[2];
    int current = 1;
    bool first_frame = true;
    std::int32_t remaining = data_bytes;
    double y_left = 0.0;
    double y_right = 0.0;
    MeasuredPeaks peaks{0.0, 0.0};
    while (remaining >= frame_bytes) {
        current ^= 1;
        if (!read_frame(source, slot[current])) {
            break;
        }
        const StereoFrame& x = slot[current];
        StereoFrame& x_previous = slot[current ^ 1];
        if (first_frame) {
            x_previous = x;
            y_left = static_cast<double>(x.left);
            y_right = static_cast<double>(x.right);
            first_frame = false;
        }
        y_left = deemphasis_step(c, x.left, x_previous.left, y_left);
        y_right = deemphasis_step(c, x.right, x_previous.right, y_right);
        if (y_left > peaks.left) {
            peaks.left = y_left;
        }
        if (y_right > peaks.right) {
            peaks.right = y_right;
        }
        if (-y_left > peaks.left) {
            peaks.left = -y_left;
        }
        if (-y_right > peaks.right) {
            peaks.right = -y_right;
        }
        remaining -= frame_bytes;
    }
    return peaks;
}

bool write_per_frame(std::FILE* source, std::int32_t data_bytes, const DeemphasisCoefficients& c, double gain,
                     const OutputFile& destination, OutputPeaks& peaks) {
    StereoFrame slot[2];
    int current = 1;
    bool first_frame = true;
    std::int32_t remaining = data_bytes;
    double y_left = 0.0;
    double y_right = 0.0;
    peaks = OutputPeaks{0, 0};
    while (remaining >= frame_bytes) {
        current ^= 1;
        if (!read_frame(source, slot[current])) {
            break;
        }
        const StereoFrame& x = slot[current];
        StereoFrame& x_previous = slot[current ^ 1];
        if (first_frame) {
            x_previous = x;
            y_left = static_cast<double>(x.left);
            y_right = static_cast<double>(x.right);
            first_frame = false;
        }
        y_left = deemphasis_step(c, x.left, x_previous.left, y_left);
        y_right = deemphasis_step(c, x.right, x_previous.right, y_right);
        const std::int32_t l = plain_scaled_sample(gain, y_left);
        const std::int32_t r = plain_scaled_sample(gain, y_right);
        unsigned char output[stereo_frame_bytes];
        store_frame(output, l, r);
        if (l > peaks.left) {
            peaks.left = l;
        }
        if (r > peaks.right) {
            peaks.right = r;
        }
        if (-static_cast<std::int64_t>(l) > peaks.left) {
            peaks.left = -static_cast<std::int64_t>(l);
        }
        if (-static_cast<std::int64_t>(r) > peaks.right) {
            peaks.right = -static_cast<std::int64_t>(r);
        }
        if (!write_output(destination, output, sizeof output)) {
            return false;
        }
        remaining -= frame_bytes;
    }
    return true;
}

// --- blocks of frames: what the program uses ------------------------------------------------
//
// The same arithmetic and the same bytes taken from the source, in reads and
// writes of up to pass_block_frames frames through two fixed buffers. A read asks for
// whole frames only; a short read means the source ended, and its 1 to 3 bytes
// beyond the last whole frame are consumed but not used, as a failed 4-byte
// read would have consumed them.

unsigned char input_block[pass_block_frames * stereo_frame_bytes];

struct BlockReader {
    std::FILE* source;
    std::int32_t remaining; // bytes of sample data not yet consumed
    bool ended;             // a read came back short
};

// Reads the next block of whole frames into input_block; its frame count, 0 at the end.
std::int32_t read_block(BlockReader& reader) {
    if (reader.ended || reader.remaining < frame_bytes) {
        return 0;
    }
    std::int32_t frames = reader.remaining / frame_bytes;
    if (frames > pass_block_frames) {
        frames = pass_block_frames;
    }
    const std::size_t wanted = static_cast<std::size_t>(frames) * stereo_frame_bytes;
    const std::size_t got = std::fread(input_block, 1, wanted, reader.source);
    if (got < wanted) {
        reader.ended = true;
        frames = static_cast<std::int32_t>(got / stereo_frame_bytes);
    }
    reader.remaining -= frames * frame_bytes;
    return frames;
}

// The recurrence state that runs from block to block within one pass.
struct BlockFilter {
    DeemphasisCoefficients c;
    bool first_frame; // the next frame seeds x[n-1] and y[n-1]
    std::int16_t x_left; // x[n-1]
    std::int16_t x_right;
    double y_left; // y[n-1]
    double y_right;
};

// Filtered values of the current block, interleaved as the frames are: left,
// right, left, right, ...
double filtered[2 * pass_block_frames];

// Stage one: the recurrence over a block of frames, nothing else, so that the
// loop runs at the speed of its dependent multiply-add chain (one per
// channel). Frames lie in memory as on disk on the little-endian host.
void filter_block(BlockFilter& f, std::int32_t frames) {
    StereoFrame block[pass_block_frames];
    std::memcpy(block, input_block, static_cast<std::size_t>(frames) * stereo_frame_bytes);
    if (f.first_frame) {
        f.x_left = block[0].left;
        f.x_right = block[0].right;
        f.y_left = static_cast<double>(f.x_left);
        f.y_right = static_cast<double>(f.x_right);
        f.first_frame = false;
    }
    const DeemphasisCoefficients c = f.c;
    std::int16_t x_left = f.x_left;
    std::int16_t x_right = f.x_right;
    double y_left = f.y_left;
    double y_right = f.y_right;
    for (std::int32_t i = 0; i < frames; ++i) {
        y_left = deemphasis_step(c, block[i].left, x_left, y_left);
        y_right = deemphasis_step(c, block[i].right, x_right, y_right);
        x_left = block[i].left;
        x_right = block[i].right;
        filtered[2 * i] = y_left;
        filtered[2 * i + 1] = y_right;
    }
    f.x_left = x_left;
    f.x_right = x_right;
    f.y_left = y_left;
    f.y_right = y_right;
}

// The extremes of a channel's values. A peak is the largest of 0, every value
// and every negated value, which is max(high, -low) with both starting at 0;
// NaN takes part in no comparison, in either form.
struct Extremes {
    double high[2]; // largest value per channel (left, right), at least 0
    double low[2];  // smallest value per channel, at most 0
};

double peak_of(const Extremes& e, int channel) {
    double peak = e.high[channel];
    if (-e.low[channel] > peak) {
        peak = -e.low[channel];
    }
    return peak;
}

// Stage two of the measuring pass: the extremes of the filtered values.
void measure_filtered(std::int32_t frames, Extremes& e) {
    std::int32_t i = 0;
#if defined(__SSE2__)
    // Lane 0 is the left channel, lane 1 the right. max_pd(v, m) and
    // min_pd(v, m) keep m when v is NaN or equal, as the strict comparisons do.
    __m128d high = _mm_loadu_pd(e.high);
    __m128d low = _mm_loadu_pd(e.low);
    for (; i < frames; ++i) {
        const __m128d v = _mm_loadu_pd(filtered + 2 * i);
        high = _mm_max_pd(v, high);
        low = _mm_min_pd(v, low);
    }
    _mm_storeu_pd(e.high, high);
    _mm_storeu_pd(e.low, low);
#endif
    for (; i < frames; ++i) {
        for (int channel = 0; channel < 2; ++channel) {
            const double v = filtered[2 * i + channel];
            e.high[channel] = v > e.high[channel] ? v : e.high[channel];
            e.low[channel] = v < e.low[channel] ? v : e.low[channel];
        }
    }
}

// Stage two of the writing pass: every filtered value scaled and rounded
// (scaled_sample), its low 16 bits stored, its extremes kept. scaled_sample is
// monotonic, NaN aside (which gives 0 and so never moves an extreme past 0),
// so the integer extremes are scaled_sample of the extremes of gain * y + 0.5,
// and those are what the loop keeps.
void scale_filtered(std::int32_t frames, double gain, StereoFrame* block, Extremes& scaled) {
    std::int32_t i = 0;
#if defined(__SSE2__)
    const __m128d g = _mm_set1_pd(gain);
    const __m128d half = _mm_set1_pd(0.5);
    const __m128d top = _mm_set1_pd(2147483648.0);
    const __m128d bottom = _mm_set1_pd(-2147483648.0);
    const __m128i int_max = _mm_set1_epi32(INT32_MAX);
    const __m128i int_min = _mm_set1_epi32(INT32_MIN);
    __m128d high = _mm_loadu_pd(scaled.high);
    __m128d low = _mm_loadu_pd(scaled.low);
    // floor(v) as an int32 in the low two lanes, saturated, NaN as 0.
    auto to_int = [&](__m128d v) {
        __m128i t = _mm_cvttpd_epi32(v); // truncated; out of range and NaN give INT32_MIN
        const __m128d above = _mm_cmpgt_pd(_mm_cvtepi32_pd(t), v);
        t = _mm_add_epi32(t, _mm_shuffle_epi32(_mm_castpd_si128(above), 0x08)); // -1 where truncation rounded up
        const __m128i is_high = _mm_shuffle_epi32(_mm_castpd_si128(_mm_cmpge_pd(v, top)), 0x08);
        const __m128i is_low = _mm_shuffle_epi32(_mm_castpd_si128(_mm_cmplt_pd(v, bottom)), 0x08);
        const __m128i is_nan = _mm_shuffle_epi32(_mm_castpd_si128(_mm_cmpunord_pd(v, v)), 0x08);
        const __m128i special = _mm_or_si128(_mm_or_si128(is_high, is_low), is_nan);
        t = _mm_andnot_si128(special, t);
        t = _mm_or_si128(t, _mm_and_si128(is_high, int_max));
        return _mm_or_si128(t, _mm_and_si128(is_low, int_min));
    };
    // First the block's extremes, and whether every value is a number that
    // rounds into the 16-bit range: then truncation with a step down is the
    // whole floor, and the saturating pack keeps every value as it is.
    const std::int32_t pairs_end = frames & ~1;
    __m128d block_high = _mm_set1_pd(0.5);
    __m128d block_low = _mm_set1_pd(0.5);
    __m128d not_a_number = _mm_setzero_pd();
    for (std::int32_t j = 0; j < pairs_end; ++j) {
        const __m128d v = _mm_add_pd(_mm_mul_pd(g, _mm_loadu_pd(filtered + 2 * j)), half);
        block_high = _mm_max_pd(v, block_high);
        block_low = _mm_min_pd(v, block_low);
        not_a_number = _mm_or_pd(not_a_number, _mm_cmpunord_pd(v, v));
    }
    high = _mm_max_pd(block_high, high);
    low = _mm_min_pd(block_low, low);
    const bool in_16_bits = _mm_movemask_pd(not_a_number) == 0 &&
                            _mm_movemask_pd(_mm_cmplt_pd(block_high, _mm_set1_pd(32768.0))) == 3 &&
                            _mm_movemask_pd(_mm_cmpge_pd(block_low, _mm_set1_pd(-32768.0))) == 3;
    for (; i < pairs_end; i += 2) {
        const __m128d v0 = _mm_add_pd(_mm_mul_pd(g, _mm_loadu_pd(filtered + 2 * i)), half);
        const __m128d v1 = _mm_add_pd(_mm_mul_pd(g, _mm_loadu_pd(filtered + 2 * i + 2)), half);
        __m128i t;
        if (in_16_bits) {
            auto floor_int = [](__m128d v) {
                const __m128i truncated = _mm_cvttpd_epi32(v);
                const __m128d above = _mm_cmpgt_pd(_mm_cvtepi32_pd(truncated), v);
                return _mm_add_epi32(truncated, _mm_shuffle_epi32(_mm_castpd_si128(above), 0x08));
            };
            t = _mm_unpacklo_epi64(floor_int(v0), floor_int(v1));
        } else {
            // Four samples in frame order; keep the low 16 bits of each, sign
            // extended so that the saturating pack changes nothing.
            t = _mm_unpacklo_epi64(to_int(v0), to_int(v1));
            t = _mm_srai_epi32(_mm_slli_epi32(t, 16), 16);
        }
        _mm_storel_epi64(reinterpret_cast<__m128i*>(block + i), _mm_packs_epi32(t, t));
    }
    _mm_storeu_pd(scaled.high, high);
    _mm_storeu_pd(scaled.low, low);
#endif
    for (; i < frames; ++i) {
        std::int32_t samples[2];
        for (int channel = 0; channel < 2; ++channel) {
            const double v = (gain * filtered[2 * i + channel]) + 0.5;
            scaled.high[channel] = v > scaled.high[channel] ? v : scaled.high[channel];
            scaled.low[channel] = v < scaled.low[channel] ? v : scaled.low[channel];
            samples[channel] = scaled_sample(gain, filtered[2 * i + channel]);
        }
        block[i].left = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(samples[0])));
        block[i].right = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(samples[1])));
    }
}

MeasuredPeaks measure_blocks(std::FILE* source, std::int32_t data_bytes, const DeemphasisCoefficients& coefficients) {
    BlockReader reader{source, data_bytes, false};
    BlockFilter filter{coefficients, true, 0, 0, 0.0, 0.0};
    Extremes extremes{{0.0, 0.0}, {0.0, 0.0}};
    for (std::int32_t frames = read_block(reader); frames > 0; frames = read_block(reader)) {
        filter_block(filter, frames);
        measure_filtered(frames, extremes);
    }
    return MeasuredPeaks{peak_of(extremes, 0), peak_of(extremes, 1)};
}

// The output peak of a channel from the extremes of gain * y + 0.5: the
// integers they round to, through the same floor and saturation.
std::int64_t output_peak(const Extremes& scaled, int channel) {
    const std::int64_t high = rounded_sample(scaled.high[channel]);
    const std::int64_t minus_low = -static_cast<std::int64_t>(rounded_sample(scaled.low[channel]));
    return high > minus_low ? high : minus_low;
}

bool write_blocks(std::FILE* source, std::int32_t data_bytes, const DeemphasisCoefficients& coefficients, double gain,
                  const OutputFile& destination, OutputPeaks& peaks) {
    BlockReader reader{source, data_bytes, false};
    BlockFilter filter{coefficients, true, 0, 0, 0.0, 0.0};
    // Extremes of gain * y + 0.5, starting at 0.5 so that they round to 0 as
    // the integer peaks' start does.
    Extremes scaled{{0.5, 0.5}, {0.5, 0.5}};
    peaks = OutputPeaks{0, 0};
    StereoFrame block[pass_block_frames];
    for (std::int32_t frames = read_block(reader); frames > 0; frames = read_block(reader)) {
        filter_block(filter, frames);
        scale_filtered(frames, gain, block, scaled);
        peaks = OutputPeaks{output_peak(scaled, 0), output_peak(scaled, 1)};
        if (!write_output(destination, block, static_cast<std::size_t>(frames) * stereo_frame_bytes)) {
            return false;
        }
    }
    return true;
}

} // namespace

MeasuredPeaks measuring_pass(std::FILE* source, std::int32_t data_bytes, const DeemphasisCoefficients& c,
                             FrameIo io) {
    return io == FrameIo::block ? measure_blocks(source, data_bytes, c) : measure_per_frame(source, data_bytes, c);
}

bool writing_pass(std::FILE* source, std::int32_t data_bytes, const DeemphasisCoefficients& c, double gain,
                  const OutputFile& destination, FrameIo io, OutputPeaks& peaks) {
    return io == FrameIo::block ? write_blocks(source, data_bytes, c, gain, destination, peaks)
                                : write_per_frame(source, data_bytes, c, gain, destination, peaks);
}

double computed_gain(double target_peak, const MeasuredPeaks& peaks) {
    const double larger = peaks.right >= peaks.left ? peaks.right : peaks.left;
    if (larger == 0.0) {
        return 1.0; // silence: any gain leaves it silent
    }
    return target_peak / larger;
}

bool run_passes(const PassFiles& files, const WaveInput& input, const DeemphasisCoefficients& c,
                GainSetting& gain, FrameIo io) {
    if (gain.mode == GainMode::automatic) {
        const MeasuredPeaks measured = measuring_pass(files.source, input.data_bytes, c, io);
        std::printf(msg_measured, files.source_name, measured.left, measured.right);
        gain.value = computed_gain(gain.value, measured);
        std::printf(msg_gain, gain.value);
        if (std::fseek(files.source, input.data_start, SEEK_SET) != 0) {
            report_system_failure(msg_cant_seek, files.source_name, errno);
            return false;
        }
    }
    OutputPeaks peaks{0, 0};
    if (!writing_pass(files.source, input.data_bytes, c, gain.value, files.destination, io, peaks)) {
        return false;
    }
    std::printf(msg_written, files.destination.name, static_cast<long long>(peaks.left),
                static_cast<long long>(peaks.right));
    if (peaks.left > largest_sample || peaks.right > largest_sample) {
        std::printf("%s", msg_overflow);
    }
    std::printf("\n");
    return true;
}
