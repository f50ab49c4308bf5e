// One lane read step: a block's pieces filtered by the lane filter, then
// measured or scaled, a piece's repeating tail handled once and filled in.
// Both lane passes and the filter library run it; it reads and writes memory only.
#include <cstring>

#include "lane_filter.h"
#include "tilt_kernels.h"

namespace {

// Frames [range.from, range.to) become `pair` (frames from and from + 1), repeated.
void fill_frames(StereoFrame* frames, const StereoFrame* pair, FrameRange range) {
    const std::int32_t from = range.from;
    const std::int32_t to = range.to;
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

} // namespace

void filter_lane_read(LaneCursor& cursor, std::int32_t frames, AfterFilter after, double gain, StereoFrame* out,
                      Extremes& extremes) {
    const TiltKernels& kernels = *cursor.filter.kernels;
    start_read(cursor, frames);
    while (next_piece(cursor)) {
        const double* values = piece_values(cursor);
        const bool repeats = cursor.filled_from < cursor.frames;
        if (after == AfterFilter::measure) {
            kernels.measure_frames(values, cursor.filled_from, extremes);
            if (repeats) {
                kernels.measure_frames(cursor.filter.repeated, 2, extremes);
            }
        } else if (after == AfterFilter::scale) {
            StereoFrame* piece = out + cursor.start;
            kernels.scale_frames(values, cursor.filled_from, gain, piece, extremes);
            if (repeats) {
                StereoFrame pattern[2];
                kernels.scale_frames(cursor.filter.repeated, 2, gain, pattern, extremes);
                fill_frames(piece, pattern, FrameRange{cursor.filled_from, cursor.frames});
            }
        }
    }
}
