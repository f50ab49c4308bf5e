// The lane passes: the source read in blocks of lane_read_frames frames, each
// block through the lane read step (lane_read.cpp), the scaled frames written.
#include <cstring>

#include "lane_filter.h"
#include "tilt_kernels.h"

namespace {

StereoFrame written_frames[lane_read_frames];

} // namespace

MeasuredPeaks measure_lanes(std::FILE* source, std::int32_t data_bytes, const DeemphasisCoefficients& c,
                            const TiltKernels& kernels) {
    BlockReader reader{source, data_bytes, false};
    LaneCursor cursor = lane_cursor(c, kernels, program_lane_buffers());
    Extremes extremes{{0.0, 0.0}, {0.0, 0.0}};
    for (std::int32_t frames = read_block(reader, read_input(cursor), lane_read_frames); frames > 0;
         frames = read_block(reader, read_input(cursor), lane_read_frames)) {
        filter_lane_read(cursor, frames, AfterFilter::measure, 0.0, nullptr, extremes);
    }
    return MeasuredPeaks{peak_of(extremes, 0), peak_of(extremes, 1)};
}

bool write_lanes(std::FILE* source, std::int32_t data_bytes, const DeemphasisCoefficients& c, double gain,
                 const OutputFile& destination, const TiltKernels& kernels, OutputPeaks& peaks) {
    BlockReader reader{source, data_bytes, false};
    LaneCursor cursor = lane_cursor(c, kernels, program_lane_buffers());
    // Extremes of gain * y + 0.5, starting at 0.5 so that they round to 0 as
    // the integer peaks' start does.
    Extremes scaled{{0.5, 0.5}, {0.5, 0.5}};
    peaks = OutputPeaks{0, 0};
    for (std::int32_t frames = read_block(reader, read_input(cursor), lane_read_frames); frames > 0;
         frames = read_block(reader, read_input(cursor), lane_read_frames)) {
        filter_lane_read(cursor, frames, AfterFilter::scale, gain, written_frames, scaled);
        peaks = OutputPeaks{output_peak(scaled, 0), output_peak(scaled, 1), peaks.frames + frames};
        if (!write_output(destination, written_frames, static_cast<std::size_t>(frames) * stereo_frame_bytes)) {
            return false;
        }
    }
    return true;
}
