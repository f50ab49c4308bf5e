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
constexpr std::int32_t shortest_span = 256;  // frames; shorter spans are not worth the transposition
constexpr std::int32_t silence_piece = 1024; // frames checked for silence at once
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

// Outputs [0, count) of the frames at x into y: in columns of width / 2 spans
// where the path is wider than one frame and the spans are long enough, the
// frames after the last whole span directly.
void filter_span(const ExactKernels& kernels, const ExactFilter& f, const ExactStretch& stretch) {
    const double* const x = stretch.x;
    double* const y = stretch.y;
    const std::int32_t count = stretch.count;
    double* const column_input = stretch.columns.input;
    double* const column_output = stretch.columns.output;
    const std::int32_t spans = kernels.width / 2;
    const std::int32_t span = spans > 1 ? count / spans : 0;
    std::int32_t done = 0;
    if (span >= shortest_span) {
        const std::int32_t W = kernels.width;
        const std::int32_t steps_in = span + f.taps - 1;
        for (std::int32_t k = 0; k < spans; ++k) {
            const double* from = x + 2 * static_cast<std::ptrdiff_t>(k) * span;
            double* to = column_input + 2 * k;
            for (std::int32_t t = 0; t < steps_in; ++t) {
                to[static_cast<std::ptrdiff_t>(t) * W] = from[2 * t];
                to[static_cast<std::ptrdiff_t>(t) * W + 1] = from[2 * t + 1];
            }
        }
        kernels.columns(ColumnJob{column_input, column_output, span, f.weights, f.taps});
        for (std::int32_t k = 0; k < spans; ++k) {
            const double* from = column_output + 2 * k;
            double* to = y + 2 * static_cast<std::ptrdiff_t>(k) * span;
            for (std::int32_t t = 0; t < span; ++t) {
                to[2 * t] = from[static_cast<std::ptrdiff_t>(t) * W];
                to[2 * t + 1] = from[static_cast<std::ptrdiff_t>(t) * W + 1];
            }
        }
        done = spans * span;
    }
    kernels.filter(ExactJob{x + 2 * done, y + 2 * done, 2 * (count - done), f.weights, f.taps});
}

// Whether the `count` input doubles at x are all zero.
bool all_zero(const double* x, std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i) {
        if (x[i] != 0.0) {
            return false;
        }
    }
    return true;
}

} // namespace

// An output whose every input is 0 is +0.0 exactly (each product is +0.0 or
// -0.0, and +0.0 plus either is +0.0; the input never holds -0.0), so pieces
// of digital silence are filled with it and the stretches between them filtered.
void filter_exact_outputs(const ExactKernels& kernels, const ExactFilter& f, const ExactStretch& stretch) {
    const double* const x = stretch.x;
    double* const y = stretch.y;
    const std::int32_t ready = stretch.count;
    const auto part = [&](std::int32_t first, std::int32_t count) {
        return ExactStretch{x + 2 * static_cast<std::ptrdiff_t>(first), y + 2 * static_cast<std::ptrdiff_t>(first),
                            count, stretch.columns};
    };
    std::int32_t from = 0;
    while (from < ready) {
        std::int32_t n = from;
        std::int32_t end = from;
        bool silence = false;
        while (n < ready) {
            end = n + silence_piece < ready ? n + silence_piece : ready;
            silence = all_zero(x + 2 * static_cast<std::ptrdiff_t>(n), 2 * (end - n + f.taps - 1));
            if (silence) {
                break;
            }
            n = end;
        }
        if (n > from) {
            filter_span(kernels, f, part(from, n - from));
        }
        if (silence) {
            std::fill(y + 2 * static_cast<std::ptrdiff_t>(n), y + 2 * static_cast<std::ptrdiff_t>(end), 0.0);
            n = end;
        }
        from = n;
    }
}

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

void exact_filtered_values(const ExactKernels& kernels, const ExactFilter& filter, const StereoFrame* frames,
                           std::int32_t count, std::int32_t frames_per_read, double* y) {
    ExactStream s = exact_stream(nullptr, 0, filter, kernels);
    std::int32_t done = 0;
    std::int32_t given = 0;
    while (!s.ended) {
        const std::int32_t size = count - done < frames_per_read ? count - done : frames_per_read;
        const std::int32_t ready = filter_next(s, frames + done, size);
        done += size;
        std::memcpy(y + 2 * given, filtered, sizeof(double) * 2 * static_cast<std::size_t>(ready));
        given += ready;
    }
}
