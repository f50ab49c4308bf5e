// The AVX-512 path: sixteen output frames per column. Filters of the usual
// lengths sum on 512-bit vectors, two per channel, each weight stored as eight
// copies so that reading it is a plain load (a 512-bit broadcast takes a slot
// of the multiply and add pipes on cores that run 512-bit operations as two
// halves). Long filters, whose eight copies would not stay in the caches,
// store each weight once and broadcast it into a 512-bit vector: the same six
// columns of two vectors a channel, so that each tile row read from L2 serves
// six columns, which outweighs the broadcast's slot once the tile and the
// weights no longer stay in L1. Built with -mavx512f -mavx512vl and run only
// where the CPU reports both; -ffp-contract=off keeps every product and sum
// separately rounded.
#include "fast_kernels.h"

// g++ 12 warns about the deliberately undefined pass-through operands inside
// the AVX-512 intrinsics themselves (fixed in g++ 13).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>

namespace {

struct Ops {
    using vec = __m512d;
    static constexpr std::int32_t width = 8;
    static constexpr std::int32_t groups = 2;
    static constexpr std::int32_t lanes = width * groups;
    static constexpr std::int32_t chunk = 6;
    static constexpr std::int32_t copies = 8;
    static vec zero() { return _mm512_setzero_pd(); }
    static vec load(const double* p) { return _mm512_loadu_pd(p); }
    static void store(double* p, vec v) { _mm512_storeu_pd(p, v); }
    static vec weight(const double* p) { return _mm512_load_pd(p); } // eight stored copies
    static vec mul(vec a, vec b) { return _mm512_mul_pd(a, b); }
    static vec add(vec a, vec b) { return _mm512_add_pd(a, b); }
};

// The long filters' shape: the same lanes and columns, each weight stored once.
struct LongOps {
    using vec = __m512d;
    static constexpr std::int32_t width = 8;
    static constexpr std::int32_t groups = 2;
    static constexpr std::int32_t lanes = width * groups;
    static constexpr std::int32_t chunk = 6;
    static constexpr std::int32_t copies = 1;
    static vec zero() { return _mm512_setzero_pd(); }
    static vec load(const double* p) { return _mm512_loadu_pd(p); }
    static void store(double* p, vec v) { _mm512_storeu_pd(p, v); }
    static vec weight(const double* p) { return _mm512_set1_pd(*p); } // one stored copy, broadcast
    static vec mul(vec a, vec b) { return _mm512_mul_pd(a, b); }
    static vec add(vec a, vec b) { return _mm512_add_pd(a, b); }
};

} // namespace

#include "fast_kernels_impl.h"

namespace {

// Splits 16 frames (32-bit words, left in the low half) into the two signed
// 16-bit channels, as doubles: one tile row of 16 lanes.
void store_row(double* row, __m512i frame) {
    const __m512i left = _mm512_srai_epi32(_mm512_slli_epi32(frame, 16), 16);
    const __m512i right = _mm512_srai_epi32(frame, 16);
    _mm512_storeu_pd(row, _mm512_cvtepi32_pd(_mm512_castsi512_si256(left)));
    _mm512_storeu_pd(row + 8, _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(left, 1)));
    _mm512_storeu_pd(row + 16, _mm512_cvtepi32_pd(_mm512_castsi512_si256(right)));
    _mm512_storeu_pd(row + 24, _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(right, 1)));
}

// x[v] holds 16 consecutive frames of lane v; afterwards x[j] holds frame j of
// every lane. 32-bit, then 64-bit interleaves within 128-bit blocks, then a
// 4 x 4 transpose of the blocks.
void transpose_16x16(__m512i (&x)[16]) {
    __m512i t[16];
    for (int i = 0; i < 16; i += 2) {
        t[i] = _mm512_unpacklo_epi32(x[i], x[i + 1]);
        t[i + 1] = _mm512_unpackhi_epi32(x[i], x[i + 1]);
    }
    // u[4g + e]: in block b, element 4b + e of lanes 4g .. 4g + 3.
    __m512i u[16];
    for (int g = 0; g < 16; g += 4) {
        u[g] = _mm512_unpacklo_epi64(t[g], t[g + 2]);
        u[g + 1] = _mm512_unpackhi_epi64(t[g], t[g + 2]);
        u[g + 2] = _mm512_unpacklo_epi64(t[g + 1], t[g + 3]);
        u[g + 3] = _mm512_unpackhi_epi64(t[g + 1], t[g + 3]);
    }
    // Block selectors: blocks 0, 1 of both (0x44), 2, 3 of both (0xEE), then the
    // even (0x88) and odd (0xDD) blocks of two such pairs.
    constexpr int low_blocks = 0x44;
    constexpr int high_blocks = 0xEE;
    constexpr int even_blocks = 0x88;
    constexpr int odd_blocks = 0xDD;
    constexpr int a = 0;
    constexpr int b = 4;
    constexpr int c = 8;
    constexpr int d = 12;
    for (int e = 0; e < 4; ++e) {
        const __m512i low_ab = _mm512_shuffle_i32x4(u[a + e], u[b + e], low_blocks);
        const __m512i high_ab = _mm512_shuffle_i32x4(u[a + e], u[b + e], high_blocks);
        const __m512i low_cd = _mm512_shuffle_i32x4(u[c + e], u[d + e], low_blocks);
        const __m512i high_cd = _mm512_shuffle_i32x4(u[c + e], u[d + e], high_blocks);
        x[a + e] = _mm512_shuffle_i32x4(low_ab, low_cd, even_blocks);
        x[b + e] = _mm512_shuffle_i32x4(low_ab, low_cd, odd_blocks);
        x[c + e] = _mm512_shuffle_i32x4(high_ab, high_cd, even_blocks);
        x[d + e] = _mm512_shuffle_i32x4(high_ab, high_cd, odd_blocks);
    }
}

// Sixteen rows at a time: each lane's 16 frames are one load, and a transpose
// turns them into rows. Rows whose lanes would wrap around the ring's end, and
// the last few rows, are gathered one row at a time.
void build_tile_16(const StereoFrame* ring, std::int64_t first, std::int32_t rows, const FastLayout& layout,
                   double* tile) {
    const std::int32_t lane_stride = layout.lane_stride;
    static_assert(Ops::lanes == 16 && LongOps::lanes == 16);
    const std::int32_t ring_last = fast_ring_frames - 1;
    const __m512i lane_offset = _mm512_mullo_epi32(
        _mm512_set1_epi32(lane_stride), _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    // Only the low 18 bits of a frame number choose its slot, so 32-bit
    // arithmetic on the wrapped start gives the same slots as 64-bit.
    const auto start = static_cast<std::int32_t>(static_cast<std::uint64_t>(first) & ring_mask);
    std::int32_t r = 0;
    while (r < rows) {
        std::int32_t slot[16];
        bool whole = r + 16 <= rows;
        for (std::int32_t v = 0; v < 16 && whole; ++v) {
            slot[v] = (start + r + v * lane_stride) & ring_last;
            whole = slot[v] + 16 <= fast_ring_frames;
        }
        if (whole) {
            __m512i x[16];
            for (std::int32_t v = 0; v < 16; ++v) {
                x[v] = _mm512_loadu_si512(ring + slot[v]);
            }
            transpose_16x16(x);
            for (std::int32_t j = 0; j < 16; ++j) {
                store_row(tile + 32 * (r + j), x[j]);
            }
            r += 16;
            continue;
        }
        const __m512i at =
            _mm512_and_si512(_mm512_add_epi32(_mm512_set1_epi32(start + r), lane_offset), _mm512_set1_epi32(ring_last));
        store_row(tile + 32 * r, _mm512_i32gather_epi32(at, ring, 4));
        r += 1;
    }
}

template <>
void build_tile<Ops>(const StereoFrame* ring, std::int64_t first, std::int32_t rows, const FastLayout& layout,
                     double* tile) {
    build_tile_16(ring, first, rows, layout, tile);
}

template <>
void build_tile<LongOps>(const StereoFrame* ring, std::int64_t first, std::int32_t rows, const FastLayout& layout,
                         double* tile) {
    build_tile_16(ring, first, rows, layout, tile);
}

// output_sample on the eight lanes of `p` that `valid` selects. The same
// steps in forms that give the same values:
// - the two strict peak comparisons are peak = max(|v|, peak) for any v but
//   NaN, which leaves the peak alone; vmaxpd returns its second operand when
//   either is NaN, and |v| of a zero is +0.0, as the peak starts;
// - the two clips are min(32767, max(-32768, v)), where NaN again comes
//   through as the second operand;
// - floor(v + 0.5), then a truncating conversion, exact for whole values in
//   range; NaN converts to 0x80000000, whose low 16 bits (all the frame keeps)
//   are 0, the sample output_sample gives it.
__m256i output_samples(const double* p, __mmask8 valid, __m512d gain, __m512d& peak) {
    const __m512d v = _mm512_mul_pd(_mm512_loadu_pd(p), gain);
    const __m512d magnitude =
        _mm512_castsi512_pd(_mm512_and_si512(_mm512_castpd_si512(v), _mm512_set1_epi64(0x7FFFFFFFFFFFFFFFll)));
    peak = _mm512_mask_max_pd(peak, valid, magnitude, peak);
    const __m512d clipped = _mm512_min_pd(_mm512_set1_pd(32767.0), _mm512_max_pd(_mm512_set1_pd(-32768.0), v));
    const __m512d rounded =
        _mm512_roundscale_pd(_mm512_add_pd(clipped, _mm512_set1_pd(0.5)), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    return _mm512_cvttpd_epi32(rounded);
}

void merge_peaks(__m512d lane_peaks, double& peak) {
    alignas(64) double lanes[8];
    _mm512_store_pd(lanes, lane_peaks);
    for (double lane : lanes) {
        if (lane > peak) {
            peak = lane;
        }
    }
}

// The 16 frame words of column u: both channels through output_samples,
// left in the low half of each word. Lanes that `valid` leaves out are not
// metered.
__m512i column_words(const double* column, __mmask16 valid, __m512d gain, __m512d& left_peak, __m512d& right_peak) {
    const __m256i low_half = _mm256_set1_epi32(0xFFFF);
    __m256i words[2];
    for (int half = 0; half < 2; ++half) {
        const auto lanes = static_cast<__mmask8>(valid >> (8 * half));
        const __m256i left = output_samples(column + 8 * half, lanes, gain, left_peak);
        const __m256i right = output_samples(column + 16 + 8 * half, lanes, gain, right_peak);
        // Every sample lies in -32768..32767: its low 16 bits are its two's complement.
        words[half] = _mm256_or_si256(_mm256_and_si256(left, low_half), _mm256_slli_epi32(right, 16));
    }
    return _mm512_inserti64x4(_mm512_castsi256_si512(words[0]), words[1], 1);
}

// The output stage straight from the accumulators: column u's 16 lanes are
// frames u + v*Q. Sixteen whole columns at a time are transposed so that each
// lane's 16 frames are one store; the other columns are scattered one at a
// time, with the lanes past the run's last frame masked out, peaks included.
constexpr __mmask16 all_lanes = 0xFFFF;

void render_columns(const FastLayout& layout, const double* acc, std::int32_t frames, SampleStage& stage,
                    unsigned char* bytes) {
    const std::int32_t Q = layout.columns;
    const __m512d gain = _mm512_set1_pd(stage.gain);
    const __m512i spacing = _mm512_mullo_epi32(_mm512_set1_epi32(Q),
                                               _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    __m512d left_peak = _mm512_setzero_pd();
    __m512d right_peak = _mm512_setzero_pd();
    std::int32_t u = 0;
    if (frames == 16 * Q) {
        for (; u + 16 <= Q; u += 16) {
            __m512i words[16];
            for (std::int32_t j = 0; j < 16; ++j) {
                words[j] = column_words(acc + 32 * (u + j), all_lanes, gain, left_peak, right_peak);
            }
            transpose_16x16(words);
            for (std::int32_t v = 0; v < 16; ++v) {
                _mm512_storeu_si512(bytes + stereo_frame_bytes * static_cast<std::size_t>(u + v * Q), words[v]);
            }
        }
    }
    for (; u < Q && u < frames; ++u) {
        const std::int32_t in_run = (frames - u + Q - 1) / Q;
        const auto valid = static_cast<__mmask16>(in_run >= 16 ? all_lanes : (1u << in_run) - 1);
        const __m512i words = column_words(acc + 32 * u, valid, gain, left_peak, right_peak);
        _mm512_mask_i32scatter_epi32(bytes + stereo_frame_bytes * static_cast<std::size_t>(u), valid, spacing, words,
                                     4);
    }
    merge_peaks(left_peak, stage.left_peak);
    merge_peaks(right_peak, stage.right_peak);
}

void render_period(const FastLayout& layout, FastConversionBuffers& buffers, std::int32_t frames, SampleStage& stage,
                   unsigned char* bytes) {
    render_columns(layout, buffers.accumulators, frames, stage, bytes);
}

// The sums in the shape the layout was planned for.
void accumulate_either(const FastLayout& layout, FastConversionBuffers& buffers, std::int64_t base) {
    if (layout.weight_copies == LongOps::copies) {
        accumulate_period<LongOps>(layout, buffers, base);
    } else {
        accumulate_period<Ops>(layout, buffers, base);
    }
}

} // namespace

const FastKernels avx512_kernels{
    "avx512", Ops::lanes, Ops::chunk, Ops::copies, {LongOps::chunk, LongOps::copies}, accumulate_either, render_period};
