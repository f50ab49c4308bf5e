// The lane passes: the source read in blocks of lane_read_frames frames, each
// filtered in pieces of pass_block_frames, with the recurrence of each piece
// run in two ways that both give the plain values bit for bit.
//
// Repeating input. y[n] depends only on x[n], x[n-1] and y[n-1]. From the
// first frame P of a piece's tail in which every frame equals the one two
// before (silence, a constant, a square at half the rate), the recurrence runs
// one step at a time until y[n-1] equals y[n-3] bitwise; from there every
// output repeats with period 2 for as long as the input does, so the rest of
// the piece is copied. A pre-scan of the 16-bit input from the piece's end
// finds P; three frames of input and output carry over from piece to piece.
//
// Lanes. The frames before P are cut into tilt_chunks chunks of C frames (C
// odd, so the lanes never sit a power of two apart) and the kernels run all
// chunks at once: chunk 0 from the true state, chunk k from a guess (its first
// input). The recurrence contracts (|b1| < 1), so two runs from different
// states meet bit for bit after about 53 ln 2 / ln(1/|b1|) steps and agree
// from then on. Each chunk in turn is then continued from the true end of the
// chunk before and compared with its lane values until they are equal; if
// they never meet, the true values replace the whole chunk. A piece whose
// chunks would be shorter than three meeting lengths runs one step at a time.
#include <bit>
#include <cmath>
#include <cstring>

#include "passes_internal.h"
#include "tilt_kernels.h"

namespace {

constexpr std::int32_t history = 3;                  // frames kept before each piece
constexpr std::int32_t pad_frames = 2 * tilt_chunks; // chunks may reach this far past the stretch
constexpr std::int32_t shortest_chunk = 64;          // frames; below this the lanes don't pay
constexpr std::int32_t scan_step = 64;               // frames compared at once by the pre-scan

StereoFrame written_frames[lane_read_frames];
// Frame n of a read is at [2 * (history + n)], its channels side by side.
std::int16_t x_ext[2 * (history + lane_read_frames + pad_frames)];
// The filtered values of the current piece, after those of the frames before it.
double y_ext[2 * (history + pass_block_frames + pad_frames)];

struct LaneFilter {
    DeemphasisCoefficients c;
    const TiltKernels* kernels;
    std::int32_t known;      // frames of history before the piece; 0 before the first frame
    std::int32_t lanes_from; // shortest stretch that runs in lanes
    double repeated[4];      // after a piece that ends repeating: the two frames that repeat
};

// The shortest stretch worth running in lanes: tilt_chunks chunks each at
// least three predicted meeting lengths long; never, when b1 does not contract.
std::int32_t shortest_lane_stretch(double b1) {
    const double magnitude = std::fabs(b1);
    if (!(magnitude < 1.0)) {
        return INT32_MAX;
    }
    double chunk = shortest_chunk;
    if (magnitude > 0.0) {
        const double meeting = 53.0 * std::log(2.0) / std::log(1.0 / magnitude);
        if (3.0 * meeting > chunk) {
            chunk = 3.0 * meeting;
        }
    }
    const double stretch = std::ceil(chunk) * tilt_chunks;
    return stretch < 2.0 * pass_block_frames ? static_cast<std::int32_t>(stretch) : INT32_MAX;
}

LaneFilter lane_filter(const DeemphasisCoefficients& c, const TiltKernels& kernels) {
    return LaneFilter{c, &kernels, 0, shortest_lane_stretch(c.b1), {0.0, 0.0, 0.0, 0.0}};
}

bool same_bits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// The smallest P >= lowest such that frame k equals frame k - 2 for every k
// in [P, frames).
std::int32_t periodic_start(const std::int16_t* x, std::int32_t frames, std::int32_t lowest) {
    std::int32_t P = frames;
    while (P - scan_step >= lowest &&
           std::memcmp(x + 2 * (P - scan_step), x + 2 * (P - scan_step - 2), 4 * scan_step) == 0) {
        P -= scan_step;
    }
    while (P - 1 >= lowest && std::memcmp(x + 2 * (P - 1), x + 2 * (P - 3), 4) == 0) {
        --P;
    }
    return P;
}

bool same_frame(const std::int16_t* x, std::int32_t a, std::int32_t b) {
    return std::memcmp(x + 2 * a, x + 2 * b, 4) == 0;
}

// The first frame m in [from, to) that differs from frame m - 2, or `to`.
std::int32_t repeating_until(const std::int16_t* x, std::int32_t from, std::int32_t to) {
    std::int32_t m = from;
    while (m + scan_step <= to && std::memcmp(x + 2 * m, x + 2 * (m - 2), 4 * scan_step) == 0) {
        m += scan_step;
    }
    while (m < to && same_frame(x, m, m - 2)) {
        ++m;
    }
    return m;
}

void run_plain(const DeemphasisCoefficients& c, const std::int16_t* x, double* y, std::int32_t from, std::int32_t to) {
    for (std::int32_t n = from; n < to; ++n) {
        y[2 * n] = deemphasis_step(c, x[2 * n], x[2 * n - 2], y[2 * n - 2]);
        y[2 * n + 1] = deemphasis_step(c, x[2 * n + 1], x[2 * n - 1], y[2 * n - 1]);
    }
}

// Frames [0, L) of a piece in lanes, then each chunk reconciled with the true
// end of the one before. The last chunk's lanes may run past L, over the
// frames that follow (or the silence after the read); what they compute there
// is replaced.
void run_lanes(const LaneFilter& f, const std::int16_t* x, double* y, std::int32_t L) {
    const DeemphasisCoefficients& c = f.c;
    std::int32_t C = (L + tilt_chunks - 1) / tilt_chunks;
    if (C % 2 == 0) {
        ++C;
    }
    double start[2 * tilt_chunks];
    start[0] = y[-2];
    start[1] = y[-1];
    for (std::int32_t k = 1; k < tilt_chunks; ++k) {
        start[2 * k] = static_cast<double>(x[2 * k * C]);
        start[2 * k + 1] = static_cast<double>(x[2 * k * C + 1]);
    }
    f.kernels->run_chunks(LaneJob{x, y, start, C, c});
    for (std::int32_t k = 1; k < tilt_chunks; ++k) {
        const std::int32_t end = (k + 1) * C < L ? (k + 1) * C : L;
        for (std::int32_t n = k * C; n < end; ++n) {
            // Everything before n is true by now. A true state that repeats
            // over repeating input (a chunk of silence whose guess started
            // at a different state) is copied up to where the input changes.
            if (same_frame(x, n - 1, n - 3) && same_frame(x, n, n - 2) && same_bits(y[2 * n - 2], y[2 * n - 6]) &&
                same_bits(y[2 * n - 1], y[2 * n - 5])) {
                const std::int32_t changed = repeating_until(x, n, end);
                for (; n < changed; ++n) {
                    y[2 * n] = y[2 * n - 4];
                    y[2 * n + 1] = y[2 * n - 3];
                }
                if (n == end) {
                    break;
                }
            }
            const double left = deemphasis_step(c, x[2 * n], x[2 * n - 2], y[2 * n - 2]);
            const double right = deemphasis_step(c, x[2 * n + 1], x[2 * n - 1], y[2 * n - 1]);
            if (same_bits(left, y[2 * n]) && same_bits(right, y[2 * n + 1])) {
                break;
            }
            y[2 * n] = left;
            y[2 * n + 1] = right;
        }
    }
}

// Frames [from, to) become `pair` (frames from and from + 1), repeated.
void fill_frames(StereoFrame* frames, const StereoFrame* pair, std::int32_t from, std::int32_t to) {
    constexpr std::int32_t run = 16;
    StereoFrame pattern[run];
    for (std::int32_t i = 0; i < run; ++i) {
        pattern[i] = pair[i % 2];
    }
    std::int32_t m = from;
    for (; m + run <= to; m += run) {
        std::memcpy(frames + m, pattern, sizeof pattern);
    }
    for (std::int32_t i = 0; m < to; ++m, ++i) {
        frames[m] = pattern[i];
    }
}

// Where a read's frames go: after the input history.
unsigned char* read_input() {
    return reinterpret_cast<unsigned char*>(x_ext + 2 * history);
}

// Before the pieces of a read of `frames`: silence after its end, which the
// last chunk's lanes may reach.
void pad_read(std::int32_t frames) {
    std::memset(x_ext + 2 * (history + frames), 0, sizeof(std::int16_t) * 2 * pad_frames);
}

// After the pieces of a read: its last frames become the history of the next.
void carry_input(std::int32_t frames) {
    std::memmove(x_ext, x_ext + 2 * frames, sizeof(std::int16_t) * 2 * history);
}

// The pieces of a read: at most pass_block_frames each.
std::int32_t piece_frames(std::int32_t frames, std::int32_t start) {
    return frames - start < pass_block_frames ? frames - start : pass_block_frames;
}

// The filtered values of the `frames` frames at x (a piece of a read, with
// the frames before it in front), into y_ext after the history. Returns the frame from which on the values repeat with
// period 2 (f.repeated then holds the two frames that repeat); of those only the last history frames are written.
std::int32_t filter_lanes(LaneFilter& f, std::int16_t* x, std::int32_t frames) {
    double* y = y_ext + 2 * history;
    if (f.known == 0) {
        x[-2] = x[0];
        x[-1] = x[1];
        y[-2] = static_cast<double>(x[0]);
        y[-1] = static_cast<double>(x[1]);
        f.known = 1;
    }
    const std::int32_t P = periodic_start(x, frames, 2 - f.known);
    const std::int32_t L = P > 0 ? P : 0;
    if (L >= f.lanes_from) {
        run_lanes(f, x, y, L);
    } else {
        run_plain(f.c, x, y, 0, L);
    }
    std::int32_t filled_from = frames;
    for (std::int32_t n = L; n < frames; ++n) {
        if (n >= P + 1 && n - 3 >= -f.known && same_bits(y[2 * n - 2], y[2 * n - 6]) &&
            same_bits(y[2 * n - 1], y[2 * n - 5])) {
            filled_from = n;
            std::memcpy(f.repeated, y + 2 * n - 4, sizeof f.repeated);
            break;
        }
        run_plain(f.c, x, y, n, n + 1);
    }
    const std::int32_t last = frames - history > filled_from ? frames - history : filled_from;
    for (std::int32_t m = last; m < frames; ++m) {
        const std::int32_t source = (m - filled_from) % 2 == 0 ? filled_from - 2 : filled_from - 1;
        y[2 * m] = y[2 * source];
        y[2 * m + 1] = y[2 * source + 1];
    }
    std::memmove(y_ext, y_ext + 2 * frames, sizeof(double) * 2 * history);
    f.known = f.known + frames < history ? f.known + frames : history;
    return filled_from;
}

} // namespace

MeasuredPeaks measure_lanes(std::FILE* source, std::int32_t data_bytes, const DeemphasisCoefficients& c,
                            const TiltKernels& kernels) {
    BlockReader reader{source, data_bytes, false};
    LaneFilter filter = lane_filter(c, kernels);
    Extremes extremes{{0.0, 0.0}, {0.0, 0.0}};
    const double* y = y_ext + 2 * history;
    for (std::int32_t frames = read_block(reader, read_input(), lane_read_frames); frames > 0;
         frames = read_block(reader, read_input(), lane_read_frames)) {
        pad_read(frames);
        for (std::int32_t start = 0; start < frames; start += pass_block_frames) {
            const std::int32_t n = piece_frames(frames, start);
            const std::int32_t filled_from = filter_lanes(filter, x_ext + 2 * (history + start), n);
            kernels.measure_frames(y, filled_from, extremes);
            if (filled_from < n) {
                kernels.measure_frames(filter.repeated, 2, extremes);
            }
        }
        carry_input(frames);
    }
    return MeasuredPeaks{peak_of(extremes, 0), peak_of(extremes, 1)};
}

bool write_lanes(std::FILE* source, std::int32_t data_bytes, const DeemphasisCoefficients& c, double gain,
                 const OutputFile& destination, const TiltKernels& kernels, OutputPeaks& peaks) {
    BlockReader reader{source, data_bytes, false};
    LaneFilter filter = lane_filter(c, kernels);
    // Extremes of gain * y + 0.5, starting at 0.5 so that they round to 0 as
    // the integer peaks' start does.
    Extremes scaled{{0.5, 0.5}, {0.5, 0.5}};
    peaks = OutputPeaks{0, 0};
    const double* y = y_ext + 2 * history;
    for (std::int32_t frames = read_block(reader, read_input(), lane_read_frames); frames > 0;
         frames = read_block(reader, read_input(), lane_read_frames)) {
        pad_read(frames);
        for (std::int32_t start = 0; start < frames; start += pass_block_frames) {
            const std::int32_t n = piece_frames(frames, start);
            const std::int32_t filled_from = filter_lanes(filter, x_ext + 2 * (history + start), n);
            StereoFrame* out = written_frames + start;
            kernels.scale_frames(y, filled_from, gain, out, scaled);
            if (filled_from < n) {
                StereoFrame pattern[2];
                kernels.scale_frames(filter.repeated, 2, gain, pattern, scaled);
                fill_frames(out, pattern, filled_from, n);
            }
        }
        carry_input(frames);
        peaks = OutputPeaks{output_peak(scaled, 0), output_peak(scaled, 1), peaks.frames + frames};
        if (!write_output(destination, written_frames, static_cast<std::size_t>(frames) * stereo_frame_bytes)) {
            return false;
        }
    }
    return true;
}

void lane_filtered_values(const TiltKernels& kernels, const DeemphasisCoefficients& c, const StereoFrame* frames,
                          std::int32_t count, const std::int32_t* block_frames, std::int32_t block_sizes, double* y) {
    LaneFilter filter = lane_filter(c, kernels);
    std::int32_t done = 0;
    for (std::int32_t b = 0; done < count; ++b) {
        std::int32_t size = block_frames[b < block_sizes ? b : block_sizes - 1];
        if (size > count - done) {
            size = count - done;
        }
        std::memcpy(read_input(), frames + done, static_cast<std::size_t>(size) * stereo_frame_bytes);
        pad_read(size);
        for (std::int32_t start = 0; start < size; start += pass_block_frames) {
            const std::int32_t n = piece_frames(size, start);
            const std::int32_t filled_from = filter_lanes(filter, x_ext + 2 * (history + start), n);
            if (y == nullptr) {
                continue;
            }
            double* piece = y + 2 * (done + start);
            std::memcpy(piece, y_ext + 2 * history, static_cast<std::size_t>(filled_from) * 2 * sizeof(double));
            for (std::int32_t m = filled_from; m < n; ++m) {
                const double* frame = filter.repeated + ((m - filled_from) % 2 == 0 ? 0 : 2);
                piece[2 * m] = frame[0];
                piece[2 * m + 1] = frame[1];
            }
        }
        carry_input(size);
        done += size;
    }
}

TiltKernelList supported_tilt_kernels() {
    TiltKernelList list{{}, 0};
    list.kernels[list.count++] = &scalar_tilt_kernels;
#if defined(__x86_64__)
    list.kernels[list.count++] = &sse2_tilt_kernels;
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) {
        list.kernels[list.count++] = &avx2_tilt_kernels;
    }
    if (__builtin_cpu_supports("avx512f")) {
        list.kernels[list.count++] = &avx512_tilt_kernels;
    }
#endif
    return list;
}

const TiltKernels& best_tilt_kernels() {
    const TiltKernelList list = supported_tilt_kernels();
    return *list.kernels[list.count - 1];
}
