// The lane filter: the recurrence over the source's reads, each filtered in
// pieces of pass_block_frames, with the recurrence of each piece run in two
// ways that both give the plain values bit for bit.
//
// Repeating input. y[n] depends only on x[n], x[n-1] and y[n-1]. From the
// first frame of a piece's tail in which every frame equals the one two
// before (silence, a constant, a square at half the rate), the recurrence runs
// one step at a time until y[n-1] equals y[n-3] bitwise; from there every
// output repeats with period 2 for as long as the input does, so the rest of
// the piece is copied. A pre-scan of the 16-bit input from the piece's end
// finds that frame; three frames of input and output carry over from piece to
// piece.
//
// Lanes. The frames before it (the stretch) are cut into tilt_chunks chunks
// of C frames (C odd, so the lanes never sit a power of two apart) and the
// kernels run all chunks at once: chunk 0 from the true state, chunk k from a
// guess (its first input). The recurrence contracts (|b1| < 1), so two runs
// from different states meet bit for bit after about 53 ln 2 / ln(1/|b1|)
// steps and agree from then on. Each chunk in turn is then continued from the true end of the
// chunk before and compared with its lane values until they are equal; if
// they never meet, the true values replace the whole chunk. A piece whose
// chunks would be shorter than three meeting lengths runs one step at a time.
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>
#include <new>

#include "lane_filter.h"
#include "tilt_kernels.h"

namespace {

constexpr std::int32_t history = 3;                  // frames kept before each piece
constexpr std::int32_t pad_frames = 2 * tilt_chunks; // chunks may reach this far past the stretch
constexpr std::int32_t shortest_chunk = 64;          // frames; below this the lanes don't pay
constexpr std::int32_t scan_step = 64;               // frames compared at once by the pre-scan
// Bits of a double's mantissa, about: two runs from different states meet once
// the contraction has shrunk their difference that far.
constexpr double meeting_bits = 53.0;
constexpr double meetings_per_chunk = 3.0; // a chunk's least length, in meeting lengths

} // namespace

struct LaneBuffers {
    // Frame n of a read is at [2 * (history + n)], its channels side by side.
    std::int16_t x_ext[2 * (history + lane_read_frames + pad_frames)];
    // The filtered values of the current piece, after those of the frames before it.
    double y_ext[2 * (history + pass_block_frames + pad_frames)];
};

namespace {

// The shortest stretch worth running in lanes: tilt_chunks chunks each at
// least three predicted meeting lengths long; never, when b1 does not contract.
std::int32_t shortest_lane_stretch(double b1) {
    const double magnitude = std::fabs(b1);
    if (!(magnitude < 1.0)) {
        return INT32_MAX;
    }
    double chunk = shortest_chunk;
    if (magnitude > 0.0) {
        const double meeting = meeting_bits * std::log(2.0) / std::log(1.0 / magnitude);
        if (meetings_per_chunk * meeting > chunk) {
            chunk = meetings_per_chunk * meeting;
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

// The smallest start >= range.from such that frame k equals frame k - 2 for
// every k in [start, range.to).
std::int32_t periodic_start(const std::int16_t* x, FrameRange range) {
    const std::int32_t lowest = range.from;
    std::int32_t start = range.to;
    while (start - scan_step >= lowest &&
           std::memcmp(x + 2 * (start - scan_step), x + 2 * (start - scan_step - 2), 4 * scan_step) == 0) {
        start -= scan_step;
    }
    while (start - 1 >= lowest && std::memcmp(x + 2 * (start - 1), x + 2 * (start - 3), 4) == 0) {
        --start;
    }
    return start;
}

bool same_frame(const std::int16_t* x, std::int32_t a, std::int32_t b) {
    return std::memcmp(x + 2 * a, x + 2 * b, 4) == 0;
}

// The first frame m in [range.from, range.to) that differs from frame m - 2, or range.to.
std::int32_t repeating_until(const std::int16_t* x, FrameRange range) {
    const std::int32_t to = range.to;
    std::int32_t m = range.from;
    while (m + scan_step <= to && std::memcmp(x + 2 * m, x + 2 * (m - 2), 4 * scan_step) == 0) {
        m += scan_step;
    }
    while (m < to && same_frame(x, m, m - 2)) {
        ++m;
    }
    return m;
}

// Whether filtered frames a and b hold the same values bit for bit.
bool same_values(const double* y, std::int32_t a, std::int32_t b) {
    return same_bits(y[2 * a], y[2 * b]) && same_bits(y[2 * a + 1], y[2 * b + 1]);
}

void run_plain(const DeemphasisCoefficients& c, const std::int16_t* x, double* y, FrameRange range) {
    for (std::int32_t n = range.from; n < range.to; ++n) {
        y[2 * n] = deemphasis_step(c, x[2 * n], x[2 * n - 2], y[2 * n - 2]);
        y[2 * n + 1] = deemphasis_step(c, x[2 * n + 1], x[2 * n - 1], y[2 * n - 1]);
    }
}

// Frames [0, stretch) of a piece in lanes, then each chunk reconciled with
// the true end of the one before. The last chunk's lanes may run past the
// stretch, over the frames that follow (or the silence after the read); what
// they compute there is replaced.
void run_lanes(const LaneFilter& f, const std::int16_t* x, double* y, std::int32_t stretch) {
    const DeemphasisCoefficients& c = f.c;
    std::int32_t C = (stretch + tilt_chunks - 1) / tilt_chunks;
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
        const std::int32_t end = (k + 1) * C < stretch ? (k + 1) * C : stretch;
        for (std::int32_t n = k * C; n < end; ++n) {
            // Everything before n is true by now. A true state that repeats
            // over repeating input (a chunk of silence whose guess started
            // at a different state) is copied up to where the input changes.
            if (same_frame(x, n - 1, n - 3) && same_frame(x, n, n - 2) && same_values(y, n - 1, n - 3)) {
                const std::int32_t changed = repeating_until(x, FrameRange{n, end});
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

// The first frame of a pass seeds x[n-1] and y[n-1], as if the filter had
// been fed it forever.
void seed_history(LaneFilter& f, std::int16_t* x, double* y) {
    if (f.known == 0) {
        x[-2] = x[0];
        x[-1] = x[1];
        y[-2] = static_cast<double>(x[0]);
        y[-1] = static_cast<double>(x[1]);
        f.known = 1;
    }
}

// Frames [0, stretch) of a piece: in lanes when the stretch is long enough to pay.
void filter_stretch(const LaneFilter& f, const std::int16_t* x, double* y, std::int32_t stretch) {
    if (stretch >= f.lanes_from) {
        run_lanes(f, x, y, stretch);
    } else {
        run_plain(f.c, x, y, FrameRange{0, stretch});
    }
}

// Over the piece's `tail` (from the stretch's end to its last frame), where the
// input repeats from `repeating_from`, one step at a time until y[n-1] and
// y[n-2] equal y[n-3] and y[n-4] bitwise: from that frame on the output
// repeats with period 2 (the frame, tail.to if never; f.repeated then holds
// the two frames that repeat).
std::int32_t repeating_output(LaneFilter& f, const std::int16_t* x, double* y, FrameRange tail,
                              std::int32_t repeating_from) {
    const std::int32_t frames = tail.to;
    for (std::int32_t n = tail.from; n < frames; ++n) {
        if (n >= repeating_from + 1 && n - 3 >= -f.known && same_values(y, n - 1, n - 3)) {
            std::memcpy(f.repeated, y + 2 * n - 4, sizeof f.repeated);
            return n;
        }
        run_plain(f.c, x, y, FrameRange{n, n + 1});
    }
    return frames;
}

// The filled frames among the piece's last `history` get their values, which
// then move in front of the next piece with the input's history count.
void carry_output(LaneFilter& f, double* y_ext, std::int32_t frames, std::int32_t filled_from) {
    double* const y = y_ext + 2 * history;
    const std::int32_t last = frames - history > filled_from ? frames - history : filled_from;
    for (std::int32_t m = last; m < frames; ++m) {
        const std::int32_t source = (m - filled_from) % 2 == 0 ? filled_from - 2 : filled_from - 1;
        y[2 * m] = y[2 * source];
        y[2 * m + 1] = y[2 * source + 1];
    }
    std::memmove(y_ext, y_ext + 2 * frames, sizeof(double) * 2 * history);
    f.known = f.known + frames < history ? f.known + frames : history;
}

// The filtered values of the `frames` frames at x (a piece of a read, with the
// frames before it in front), into y_ext after the history. Returns the frame
// from which on the values repeat with period 2 (f.repeated then holds the two
// frames that repeat); of those only the last history frames are written.
std::int32_t filter_lanes(LaneFilter& f, double* y_ext, std::int16_t* x, std::int32_t frames) {
    double* y = y_ext + 2 * history;
    seed_history(f, x, y);
    const std::int32_t repeating_from = periodic_start(x, FrameRange{2 - f.known, frames});
    const std::int32_t stretch = repeating_from > 0 ? repeating_from : 0;
    filter_stretch(f, x, y, stretch);
    const std::int32_t filled_from = repeating_output(f, x, y, FrameRange{stretch, frames}, repeating_from);
    // A fill repeats frames filled_from - 2 and - 1, over input that repeats
    // from there on, and took frame filled_from - 3 for a true value.
    assert(filled_from == frames ||
           (filled_from >= stretch && filled_from > repeating_from && filled_from - 3 >= -f.known));
    carry_output(f, y_ext, frames, filled_from);
    return filled_from;
}

} // namespace

LaneCursor lane_cursor(const DeemphasisCoefficients& c, const TiltKernels& kernels, LaneBuffers& buffers) {
    return LaneCursor{lane_filter(c, kernels), &buffers, 0, 0, 0, 0};
}

LaneBuffers* new_lane_buffers() {
    return new (std::nothrow) LaneBuffers{};
}

void delete_lane_buffers(LaneBuffers* buffers) {
    delete buffers;
}

// Where a read's frames go.
unsigned char* read_input(const LaneCursor& cursor) {
    return reinterpret_cast<unsigned char*>(cursor.buffers->x_ext + 2 * history);
}

// A read of `frames` frames, now at read_input(), begins.
void start_read(LaneCursor& cursor, std::int32_t frames) {
    std::int16_t* const x_ext = cursor.buffers->x_ext;
    std::memset(x_ext + 2 * (history + frames), 0, sizeof(std::int16_t) * 2 * pad_frames);
    cursor.read = frames;
    cursor.start = 0;
    cursor.frames = 0;
}

// Filters the read's next piece (at most pass_block_frames) into y_ext; false
// once the read is done, its last frames then kept as the next one's history.
bool next_piece(LaneCursor& cursor) {
    std::int16_t* const x_ext = cursor.buffers->x_ext;
    cursor.start += cursor.frames;
    if (cursor.start >= cursor.read) {
        std::memmove(x_ext, x_ext + 2 * cursor.read, sizeof(std::int16_t) * 2 * history);
        return false;
    }
    const std::int32_t left = cursor.read - cursor.start;
    cursor.frames = left < pass_block_frames ? left : pass_block_frames;
    cursor.filled_from =
        filter_lanes(cursor.filter, cursor.buffers->y_ext, x_ext + 2 * (history + cursor.start), cursor.frames);
    return true;
}

// The filtered values of the current piece that were computed.
const double* piece_values(const LaneCursor& cursor) {
    return cursor.buffers->y_ext + 2 * history;
}

namespace {

// One step of the recurrence on doubles, in deemphasis_step's order.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the input, then the one before, as deemphasis_step
double double_step(const DeemphasisCoefficients& c, double x, double x_previous, double y_previous) {
    const double p = c.a1 * x_previous;
    const double u = c.a0 * x;
    const double s = p + u;
    return s + (c.b1 * y_previous);
}

constexpr std::int32_t double_lanes = 2 * tilt_chunks; // chunk k's channel ch in lane 2k + ch

} // namespace

void recurrence_of_doubles(const TiltKernels& kernels, const DeemphasisCoefficients& c, const double* x, double* y,
                           std::int32_t frames, double* x_previous, double* y_previous) {
    if (frames <= 0) {
        return;
    }
    const std::int32_t shortest = shortest_lane_stretch(c.b1);
    const std::int32_t C = frames >= shortest ? frames / tilt_chunks : 0;
    std::int32_t n = 0;
    if (C > 0) {
        // Chunk 0 from the true state, chunk k from a guess: the frame before it.
        double x_lane[double_lanes];
        double y_lane[double_lanes];
        for (std::int32_t ch = 0; ch < 2; ++ch) {
            x_lane[ch] = x_previous[ch];
            y_lane[ch] = y_previous[ch];
            for (std::int32_t k = 1; k < tilt_chunks; ++k) {
                x_lane[2 * k + ch] = x[2 * (k * C - 1) + ch];
                y_lane[2 * k + ch] = x_lane[2 * k + ch];
            }
        }
        kernels.run_double_chunks(DoubleLaneJob{x, y, y_lane, x_lane, C, c});
        // Each chunk continued from the true end of the one before until it
        // meets its lane values bit for bit (from there on they agree).
        for (std::int32_t k = 1; k < tilt_chunks; ++k) {
            for (std::int32_t m = k * C; m < (k + 1) * C; ++m) {
                const double left = double_step(c, x[2 * m], x[2 * m - 2], y[2 * m - 2]);
                const double right = double_step(c, x[2 * m + 1], x[2 * m - 1], y[2 * m - 1]);
                if (same_bits(left, y[2 * m]) && same_bits(right, y[2 * m + 1])) {
                    break;
                }
                y[2 * m] = left;
                y[2 * m + 1] = right;
            }
        }
        n = tilt_chunks * C;
    } else {
        for (std::int32_t ch = 0; ch < 2; ++ch) {
            y[ch] = double_step(c, x[ch], x_previous[ch], y_previous[ch]);
        }
        n = 1;
    }
    for (; n < frames; ++n) {
        y[2 * n] = double_step(c, x[2 * n], x[2 * n - 2], y[2 * n - 2]);
        y[2 * n + 1] = double_step(c, x[2 * n + 1], x[2 * n - 1], y[2 * n - 1]);
    }
    for (std::int32_t ch = 0; ch < 2; ++ch) {
        x_previous[ch] = x[2 * (frames - 1) + ch];
        y_previous[ch] = y[2 * (frames - 1) + ch];
    }
}
