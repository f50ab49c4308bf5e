// One lane read step: a block's pieces filtered by the lane filter, then
// measured or scaled, a piece's repeating tail handled once and filled in.
// It reads and writes memory only.
#include <cstring>
#include <memory>

#include "lane_filter.h"
#include "tilt_kernels.h"

namespace {

// Frames [range.from, range.to) become `pair` (frames from and from + 1), repeated.
void fill_frames(StereoFrame* frames, const StereoFrame* pair, FrameRange range) {
    const std::int32_t from = range.from;
    const std::int32_t to = range.to;
    // The run is even, so each copied block starts on pair[0] again; an odd run would swap the two
    // frames in every other block.
    constexpr std::int32_t run = 16;
    StereoFrame pattern[run];
    for (std::int32_t i = 0; i < run; ++i) {
        pattern[i] = pair[i % 2];
    }
    std::int32_t m = from;
    for (; m + run <= to; m += run) {
        std::memcpy(frames + m, pattern, sizeof pattern);
    }
    // The index restarts at 0 because whole runs keep the phase: for frames 5 to 40, blocks go to
    // 5 and 21, then frames 37, 38 and 39 take pattern[0], [1] and [0].
    for (std::int32_t i = 0; m < to; ++m, ++i) {
        frames[m] = pattern[i];
    }
}

} // namespace

// The caller has put the read's frames at read_input(cursor) beforehand. Extremes accumulate over
// the pieces on top of what the caller passes in; gain and out are used only when scaling.
void filter_lane_read(LaneCursor& cursor, std::int32_t frames, AfterFilter after, double gain, StereoFrame* out,
                      Extremes& extremes) {
    const TiltKernels& kernels = *cursor.filter.kernels;
    start_read(cursor, frames);
    while (next_piece(cursor)) {
        const double* values = piece_values(cursor);
        // piece_values holds only the frames before filled_from, and filter.repeated describes
        // this piece only when it ends repeating, so both are read under this test.
        const bool repeats = cursor.filled_from < cursor.frames;
        if (after == AfterFilter::measure) {
            kernels.measure_frames(values, cursor.filled_from, extremes);
            if (repeats) {
                // Two frames stand for the whole tail, since repeating a value cannot move an
                // extreme.
                kernels.measure_frames(cursor.filter.repeated, 2, extremes);
            }
        } else if (after == AfterFilter::scale) {
            StereoFrame* piece = out + cursor.start;
            kernels.scale_frames(values, cursor.filled_from, gain, piece, extremes);
            if (repeats) {
                StereoFrame pattern[2];
                kernels.scale_frames(cursor.filter.repeated, 2, gain, pattern, extremes);
                // The tail's first frame takes pattern[0], so the alternation continues in step
                // with the filtered values before it.
                fill_frames(piece, pattern, FrameRange{cursor.filled_from, cursor.frames});
            }
        }
    }
}

void lane_filtered_values(const TiltKernels& kernels, const DeemphasisCoefficients& c, const StereoFrame* frames,
                          std::int32_t count, const std::int32_t* read_sizes, std::int32_t size_count, double* y) {
    // LaneBuffers is an incomplete type here, so the pointer needs the release function as its
    // deleter.
    const std::unique_ptr<LaneBuffers, void (*)(LaneBuffers*)> buffers(new_lane_buffers(), delete_lane_buffers);
    // Without buffers the function returns with y unwritten and reports nothing.
    if (buffers == nullptr) {
        return;
    }
    LaneCursor cursor = lane_cursor(c, kernels, *buffers);
    std::int32_t done = 0;
    for (std::int32_t r = 0; done < count; ++r) {
        // With sizes 3 and 5 and a count of 14, the reads are 3, 5, 5 and 1 frames. At least one
        // size is needed, and each must be positive for done to advance.
        std::int32_t size = read_sizes[r < size_count ? r : size_count - 1];
        if (size > count - done) {
            size = count - done;
        }
        std::memcpy(read_input(cursor), frames + done, static_cast<std::size_t>(size) * stereo_frame_bytes);
        start_read(cursor, size);
        while (next_piece(cursor)) {
            // Pieces are still drawn to the end when no values are wanted, because the final
            // next_piece call keeps the history for the next read.
            if (y == nullptr) {
                continue;
            }
            double* piece = y + 2 * (done + cursor.start);
            std::memcpy(piece, piece_values(cursor), static_cast<std::size_t>(cursor.filled_from) * 2 * sizeof(double));
            for (std::int32_t m = cursor.filled_from; m < cursor.frames; ++m) {
                // With filled_from 6, frame 6 copies repeated[0] and [1], frame 7 copies
                // repeated[2] and [3], and so on in turn.
                const double* frame = cursor.filter.repeated + ((m - cursor.filled_from) % 2 == 0 ? 0 : 2);
                piece[2 * m] = frame[0];
                piece[2 * m + 1] = frame[1];
            }
        }
        done += size;
    }
}
