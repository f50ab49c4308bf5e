// The exact filter's block passes. Blocks of up to pass_block_frames frames
// are read and widened to doubles after the frames kept from before (at the
// start: `behind` zeros). Every output whose last input is in the buffer is
// filtered, the rest wait for the next block; after the source ends, `ahead`
// zeros complete the last outputs. Each output depends on the input frames
// alone, so the spans of a block could be filtered apart; outputs of digital
// silence are filled rather than computed.
#include <algorithm>
#include <cstring>

#include "exact_passes.h"
#include "tilt_kernels.h"

namespace {

StereoFrame read_frames[pass_block_frames];
StereoFrame written_frames[pass_block_frames + exact_max_taps];
// Frame m of the buffer at [2m], its channels side by side.
double x_ext[2 * (2 * exact_max_taps + pass_block_frames)];
double filtered[2 * (pass_block_frames + exact_max_taps)];
alignas(64) double block_column_input[exact_column_input_doubles];
alignas(64) double block_column_output[exact_column_output_doubles];
constexpr ExactColumnBuffers block_columns{block_column_input, block_column_output};

struct ExactStream {
    BlockReader reader;
    const ExactFilter* filter;
    const ExactKernels* kernels;
    std::int32_t held; // frames in x_ext
    bool ended;
};

ExactStream exact_stream(std::FILE* source, std::int32_t data_bytes, const ExactFilter& filter,
                         const ExactKernels& kernels) {
    ExactStream s{BlockReader{source, data_bytes, false}, &filter, &kernels, filter.behind, false};
    std::memset(x_ext, 0, sizeof(double) * 2 * static_cast<std::size_t>(filter.behind));
    return s;
}

void append_frames(ExactStream& s, const StereoFrame* frames, std::int32_t count) {
    double* x = x_ext + 2 * s.held;
    for (std::int32_t m = 0; m < count; ++m) {
        x[2 * m] = static_cast<double>(frames[m].left);
        x[2 * m + 1] = static_cast<double>(frames[m].right);
    }
    s.held += count;
}

} // namespace

namespace {

// Takes the next `count` frames (0: the source ended) and filters every
// output they complete into `filtered`; their number.
std::int32_t filter_next(ExactStream& s, const StereoFrame* frames, std::int32_t count) {
    const ExactFilter& f = *s.filter;
    if (count > 0) {
        append_frames(s, frames, count);
    } else {
        std::memset(x_ext + 2 * s.held, 0, sizeof(double) * 2 * static_cast<std::size_t>(f.ahead));
        s.held += f.ahead;
        s.ended = true;
    }
    const std::int32_t ready = s.held - f.behind - f.ahead;
    if (ready <= 0) {
        return 0;
    }
    filter_exact_outputs(*s.kernels, f, ExactStretch{x_ext, filtered, ready, block_columns});
    const std::int32_t kept = s.held - ready;
    std::memmove(x_ext, x_ext + 2 * ready, sizeof(double) * 2 * static_cast<std::size_t>(kept));
    s.held = kept;
    return ready;
}

// The next block's outputs; false once the last outputs were given.
bool next_outputs(ExactStream& s, std::int32_t most, std::int32_t& ready) {
    if (s.ended) {
        return false;
    }
    const std::int32_t count = read_block(s.reader, read_frames, most);
    ready = filter_next(s, read_frames, count);
    return true;
}

} // namespace

MeasuredPeaks measure_exact_blocks(std::FILE* source, std::int32_t data_bytes, const ExactFilter& filter,
                                   const TiltKernels& tilt) {
    ExactStream s = exact_stream(source, data_bytes, filter, *tilt.exact_kernels);
    Extremes extremes{{0.0, 0.0}, {0.0, 0.0}};
    std::int32_t ready = 0;
    while (next_outputs(s, pass_block_frames, ready)) {
        tilt.measure_frames(filtered, ready, extremes);
    }
    return MeasuredPeaks{peak_of(extremes, 0), peak_of(extremes, 1)};
}

bool write_exact_blocks(std::FILE* source, std::int32_t data_bytes, const ExactFilter& filter, double gain,
                        const OutputFile& destination, const TiltKernels& tilt, OutputPeaks& peaks) {
    ExactStream s = exact_stream(source, data_bytes, filter, *tilt.exact_kernels);
    // Extremes of gain * y + 0.5, starting at 0.5 so that they round to 0 as
    // the integer peaks' start does.
    Extremes scaled{{0.5, 0.5}, {0.5, 0.5}};
    peaks = OutputPeaks{0, 0};
    std::int32_t ready = 0;
    while (next_outputs(s, pass_block_frames, ready)) {
        if (ready == 0) {
            continue;
        }
        tilt.scale_frames(filtered, ready, gain, written_frames, scaled);
        peaks = OutputPeaks{output_peak(scaled, 0), output_peak(scaled, 1), peaks.frames + ready};
        if (!write_output(destination, written_frames, static_cast<std::size_t>(ready) * stereo_frame_bytes)) {
            return false;
        }
    }
    return true;
}
