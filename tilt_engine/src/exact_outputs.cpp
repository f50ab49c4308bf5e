// The exact filter's outputs of a stretch of input doubles, on one path's
// kernels: the step both the block passes and the threads' batches run. It
// reads and writes memory only.
#include <algorithm>
#include <cstring>
#include <vector>

#include "exact_outputs.h"
#include "tilt_kernels.h"

namespace {

constexpr std::int32_t shortest_span = 256;  // frames; shorter spans are not worth the transposition
constexpr std::int32_t silence_piece = 1024; // frames checked for silence at once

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

void exact_filtered_values(const ExactKernels& kernels, const ExactFilter& filter, const StereoFrame* frames,
                           std::int32_t count, std::int32_t frames_per_read, double* y) {
    // The frames kept from before, a read and the `ahead` zeros at the end,
    // frame m at [2m]; the columns' buffers after them, 64-byte aligned.
    const std::size_t x_doubles = 2 * (2 * static_cast<std::size_t>(exact_max_taps) + pass_block_frames);
    std::vector<double> x(x_doubles);
    std::vector<double> columns(exact_column_input_doubles + exact_column_output_doubles + 8);
    double* const aligned =
        columns.data() + (8 - reinterpret_cast<std::uintptr_t>(columns.data()) / sizeof(double) % 8) % 8;
    const ExactColumnBuffers buffers{aligned, aligned + exact_column_input_doubles};
    std::int32_t held = filter.behind;
    std::int32_t done = 0;
    std::int32_t given = 0;
    for (bool ended = false; !ended;) {
        const std::int32_t size = count - done < frames_per_read ? count - done : frames_per_read;
        if (size > 0) {
            for (std::int32_t m = 0; m < size; ++m) {
                x[2 * static_cast<std::size_t>(held + m)] = static_cast<double>(frames[done + m].left);
                x[2 * static_cast<std::size_t>(held + m) + 1] = static_cast<double>(frames[done + m].right);
            }
            held += size;
        } else {
            std::fill(x.begin() + 2 * held, x.begin() + 2 * (held + filter.ahead), 0.0);
            held += filter.ahead;
            ended = true;
        }
        done += size;
        const std::int32_t ready = held - filter.behind - filter.ahead;
        if (ready <= 0) {
            continue;
        }
        filter_exact_outputs(kernels, filter,
                             ExactStretch{x.data(), y + 2 * static_cast<std::ptrdiff_t>(given), ready, buffers});
        const std::int32_t kept = held - ready;
        std::memmove(x.data(), x.data() + 2 * ready, sizeof(double) * 2 * static_cast<std::size_t>(kept));
        held = kept;
        given += ready;
    }
}
