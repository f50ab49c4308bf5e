// Blocks of frames with one recurrence chain per channel: the earlier block
// loop, kept as a reference beside the lane passes. The same arithmetic and the
// same bytes taken from the source as the per-frame pass, in reads and writes
// of up to pass_block_frames frames through fixed buffers.
#include <cstdio>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "passes_internal.h"

std::int32_t read_block(BlockReader& reader, void* frames, std::int32_t most) {
    if (reader.ended || reader.remaining < frame_bytes) {
        return 0;
    }
    std::int32_t count = reader.remaining / frame_bytes;
    if (count > most) {
        count = most;
    }
    const std::size_t wanted = static_cast<std::size_t>(count) * stereo_frame_bytes;
    const std::size_t got = std::fread(frames, 1, wanted, reader.source);
    if (got < wanted) {
        reader.ended = true;
        count = static_cast<std::int32_t>(got / stereo_frame_bytes);
    }
    reader.remaining -= count * frame_bytes;
    return count;
}

double peak_of(const Extremes& e, int channel) {
    double peak = e.high[channel];
    if (-e.low[channel] > peak) {
        peak = -e.low[channel];
    }
    return peak;
}

std::int64_t output_peak(const Extremes& scaled, int channel) {
    const std::int64_t high = rounded_sample(scaled.high[channel]);
    const std::int64_t minus_low = -static_cast<std::int64_t>(rounded_sample(scaled.low[channel]));
    return high > minus_low ? high : minus_low;
}

namespace {

// Frames lie in memory as on disk on the little-endian host.
StereoFrame input_block[pass_block_frames];
StereoFrame output_block[pass_block_frames];

// The recurrence state that runs from block to block within one pass.
struct BlockFilter {
    DeemphasisCoefficients c;
    bool first_frame;    // the next frame seeds x[n-1] and y[n-1]
    std::int16_t x_left; // x[n-1]
    std::int16_t x_right;
    double y_left; // y[n-1]
    double y_right;
};

// Filtered values of the current block, interleaved as the frames are: left,
// right, left, right, ...
double filtered[2 * pass_block_frames];

// Stage one: the recurrence over a block of frames, nothing else, so that the
// loop runs at the speed of its dependent multiply-add chain (one per channel).
void filter_block(BlockFilter& f, std::int32_t frames) {
    const StereoFrame* block = input_block;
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

#if defined(__SSE2__)
// floor(v) as an int32 in the low two lanes, saturated, NaN as 0.
__m128i saturated_floor(__m128d v) {
    const __m128d top = _mm_set1_pd(2147483648.0);
    const __m128d bottom = _mm_set1_pd(-2147483648.0);
    __m128i t = _mm_cvttpd_epi32(v); // truncated; out of range and NaN give INT32_MIN
    const __m128d above = _mm_cmpgt_pd(_mm_cvtepi32_pd(t), v);
    t = _mm_add_epi32(t, _mm_shuffle_epi32(_mm_castpd_si128(above), 0x08)); // -1 where truncation rounded up
    const __m128i is_high = _mm_shuffle_epi32(_mm_castpd_si128(_mm_cmpge_pd(v, top)), 0x08);
    const __m128i is_low = _mm_shuffle_epi32(_mm_castpd_si128(_mm_cmplt_pd(v, bottom)), 0x08);
    const __m128i is_nan = _mm_shuffle_epi32(_mm_castpd_si128(_mm_cmpunord_pd(v, v)), 0x08);
    const __m128i special = _mm_or_si128(_mm_or_si128(is_high, is_low), is_nan);
    t = _mm_andnot_si128(special, t);
    t = _mm_or_si128(t, _mm_and_si128(is_high, _mm_set1_epi32(INT32_MAX)));
    return _mm_or_si128(t, _mm_and_si128(is_low, _mm_set1_epi32(INT32_MIN)));
}

// floor(v) as an int32 in the low two lanes, for numbers in the 32-bit range:
// truncation and a step down where it rounded up.
__m128i in_range_floor(__m128d v) {
    const __m128i truncated = _mm_cvttpd_epi32(v);
    const __m128d above = _mm_cmpgt_pd(_mm_cvtepi32_pd(truncated), v);
    return _mm_add_epi32(truncated, _mm_shuffle_epi32(_mm_castpd_si128(above), 0x08));
}
#endif

// Stage two of the writing pass: every filtered value scaled and rounded
// (scaled_sample), stored clipped to 16 bits, its extremes kept. scaled_sample
// is monotonic, NaN aside (which gives 0 and so never moves an extreme past 0),
// so the integer extremes are scaled_sample of the extremes of gain * y + 0.5,
// and those are what the loop keeps.
void scale_filtered(std::int32_t frames, double gain, StereoFrame* block, Extremes& scaled) {
    std::int32_t i = 0;
#if defined(__SSE2__)
    const __m128d g = _mm_set1_pd(gain);
    const __m128d half = _mm_set1_pd(0.5);
    __m128d high = _mm_loadu_pd(scaled.high);
    __m128d low = _mm_loadu_pd(scaled.low);
    // First the block's extremes, and whether every value is a number that
    // rounds into the 16-bit range: then truncation with a step down is the
    // whole floor.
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
            t = _mm_unpacklo_epi64(in_range_floor(v0), in_range_floor(v1));
        } else {
            t = _mm_unpacklo_epi64(saturated_floor(v0), saturated_floor(v1));
        }
        // Four samples in frame order; the saturating pack clips them to 16 bits.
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
        block[i].left = clipped_sample(samples[0]);
        block[i].right = clipped_sample(samples[1]);
    }
}

} // namespace

MeasuredPeaks measure_blocks(std::FILE* source, std::int32_t data_bytes, const DeemphasisCoefficients& c) {
    BlockReader reader{source, data_bytes, false};
    BlockFilter filter{c, true, 0, 0, 0.0, 0.0};
    Extremes extremes{{0.0, 0.0}, {0.0, 0.0}};
    for (std::int32_t frames = read_block(reader, input_block, pass_block_frames); frames > 0;
         frames = read_block(reader, input_block, pass_block_frames)) {
        filter_block(filter, frames);
        measure_filtered(frames, extremes);
    }
    return MeasuredPeaks{peak_of(extremes, 0), peak_of(extremes, 1)};
}

bool write_blocks(std::FILE* source, std::int32_t data_bytes, const DeemphasisCoefficients& c, double gain,
                  const OutputFile& destination, OutputPeaks& peaks) {
    BlockReader reader{source, data_bytes, false};
    BlockFilter filter{c, true, 0, 0, 0.0, 0.0};
    // Extremes of gain * y + 0.5, starting at 0.5 so that they round to 0 as
    // the integer peaks' start does.
    Extremes scaled{{0.5, 0.5}, {0.5, 0.5}};
    peaks = OutputPeaks{0, 0};
    std::int32_t written = 0;
    for (std::int32_t frames = read_block(reader, input_block, pass_block_frames); frames > 0;
         frames = read_block(reader, input_block, pass_block_frames)) {
        filter_block(filter, frames);
        scale_filtered(frames, gain, output_block, scaled);
        peaks = OutputPeaks{output_peak(scaled, 0), output_peak(scaled, 1)};
        if (!write_output(destination, output_block, static_cast<std::size_t>(frames) * stereo_frame_bytes)) {
            return false;
        }
        written += frames;
    }
    peaks.frames = written;
    return true;
}
