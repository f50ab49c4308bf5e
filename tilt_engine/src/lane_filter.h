// The lane filter (lane_filter.cpp): the recurrence over reads of up to lane_read_frames frames, in
// pieces of up to pass_block_frames, giving the plain values bit for bit.
//
// A read's frames go in after the input history, silence after them (which
// the last chunk's lanes may reach); its pieces are filtered in turn, and its
// last frames carry over as the next read's history.
#pragma once

#include <cstdint>

#include "coefficients.h"
#include "filter_steps.h"

struct TiltKernels;

/// The lane filter's buffers: a read's input after its history and silence,
/// and a piece's filtered values after those of the frames before it. About
/// 1 MiB; each user owns one, so that filters never share them.
struct LaneBuffers;

/// Frames [from, to) of a piece or a block.
struct FrameRange {
    std::int32_t from;
    std::int32_t to;
};

/// The recurrence's state from piece to piece.
struct LaneFilter {
    DeemphasisCoefficients c;
    const TiltKernels* kernels;
    std::int32_t known;      // frames of history before the piece; 0 before the first frame
    std::int32_t lanes_from; // shortest stretch that runs in lanes
    double repeated[4];      // after a piece that ends repeating: the two frames that repeat
};

/// Where a pass stands: the current read and its current piece.
struct LaneCursor {
    LaneFilter filter;
    LaneBuffers* buffers;     // the input and values this cursor works in
    std::int32_t read;        // frames of the current read
    std::int32_t start;       // first frame of the current piece in the read
    std::int32_t frames;      // frames of the current piece
    std::int32_t filled_from; // the piece's values repeat from here (filter.repeated)
};

/// A pass's cursor, before its first read, working in `buffers`.
LaneCursor lane_cursor(const DeemphasisCoefficients& c, const TiltKernels& kernels, LaneBuffers& buffers);

/// New buffers for lane_cursor (null when the memory is not there), and their release.
LaneBuffers* new_lane_buffers();
void delete_lane_buffers(LaneBuffers* buffers);

/// Where a read's frames go: after the input history.
unsigned char* read_input(const LaneCursor& cursor);

/// A read of `frames` frames, now at read_input(), begins.
void start_read(LaneCursor& cursor, std::int32_t frames);

/// Filters the read's next piece (at most pass_block_frames frames); false
/// once the read is done, its last frames then kept as the next one's history.
bool next_piece(LaneCursor& cursor);

/// The current piece's filtered values, frames [0, filled_from).
const double* piece_values(const LaneCursor& cursor);

/// Filters the read of `frames` frames now at read_input(cursor), piece by
/// piece, and measures the values into `extremes` (AfterFilter::measure) or
/// scales them by `gain` into `out`, one frame per frame of the read, with the
/// extremes of gain * y + 0.5 (AfterFilter::scale); a piece's repeating tail
/// is measured or scaled once and filled in.
void filter_lane_read(LaneCursor& cursor, std::int32_t frames, AfterFilter after, double gain, StereoFrame* out,
                      Extremes& extremes);

/// The recurrence over `frames` frames of double input `x` (16-bit units, two
/// per frame) into `y`, from the state x[n-1], y[n-1] per channel in
/// `x_previous`, `y_previous`, which it leaves at the last frame. Long
/// blocks run in lanes on `kernels` as the 16-bit lanes do (chunks side by
/// side, each from a guess, then reconciled with the true end of the one
/// before): every value is the plain step's bit for bit.
void recurrence_of_doubles(const TiltKernels& kernels, const DeemphasisCoefficients& c, const double* x, double* y,
                           std::int32_t frames, double* x_previous, double* y_previous);
