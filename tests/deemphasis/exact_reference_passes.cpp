// The exact filter's plain reference: one 4-byte read (and write) per frame.
// A window of the last `taps` input frames (0 before the first) moves one
// frame per read; once it reaches `ahead` frames past an output frame, that
// frame is the sum over the window in the filter's order. After the source
// ends, zeros move in until every frame read has its output.
#include <cstdio>

#include "reference_passes.h"

namespace {

struct Window {
    double left[exact_max_taps];
    double right[exact_max_taps];
};

Window window;

void clear_window(std::int32_t taps) {
    for (std::int32_t i = 0; i < taps; ++i) {
        window.left[i] = 0.0;
        window.right[i] = 0.0;
    }
}

void push_frame(std::int32_t taps, const StereoFrame& frame) {
    const double left = static_cast<double>(frame.left);
    const double right = static_cast<double>(frame.right);
    for (std::int32_t i = 0; i + 1 < taps; ++i) {
        window.left[i] = window.left[i + 1];
        window.right[i] = window.right[i + 1];
    }
    window.left[taps - 1] = left;
    window.right[taps - 1] = right;
}

double window_sum(const ExactFilter& f, const double* x) {
    double sum = 0.0;
    for (std::int32_t i = 0; i < f.taps; ++i) {
        sum = sum + (f.weights[i] * x[i]);
    }
    return sum;
}

// Reads the next frame into the window, or a zero frame once the source has
// ended; true while the window's output frame (ahead frames back) is one of
// the source's, with that frame's index in `n` (negative before the first).
struct PlainStream {
    std::FILE* source;
    std::int32_t remaining;
    bool ended;
    std::int32_t frames_read;
    std::int32_t newest; // frame index of the window's last slot
};

bool advance(PlainStream& s, const ExactFilter& f, std::int32_t& n) {
    StereoFrame x{0, 0};
    if (!s.ended && s.remaining >= signed_frame_bytes && read_frame(s.source, x)) {
        ++s.frames_read;
        s.remaining -= signed_frame_bytes;
    } else {
        s.ended = true;
        x = StereoFrame{0, 0};
    }
    push_frame(f.taps, x);
    ++s.newest;
    n = s.newest - f.ahead;
    return !(s.ended && n >= s.frames_read);
}

} // namespace

MeasuredPeaks measure_exact_per_frame(std::FILE* source, std::int32_t data_bytes, const ExactFilter& filter) {
    clear_window(filter.taps);
    PlainStream s{source, data_bytes, false, 0, -1};
    MeasuredPeaks peaks{0.0, 0.0};
    std::int32_t n = 0;
    while (advance(s, filter, n)) {
        if (n < 0) {
            continue;
        }
        keep_peak(peaks.left, window_sum(filter, window.left));
        keep_peak(peaks.right, window_sum(filter, window.right));
    }
    return peaks;
}

bool write_exact_per_frame(std::FILE* source, std::int32_t data_bytes, const ExactFilter& filter, double gain,
                           const OutputFile& destination, OutputPeaks& peaks) {
    clear_window(filter.taps);
    PlainStream s{source, data_bytes, false, 0, -1};
    peaks = OutputPeaks{0, 0};
    std::int32_t n = 0;
    while (advance(s, filter, n)) {
        if (n < 0) {
            continue;
        }
        if (!write_reference_frame(destination, gain, window_sum(filter, window.left), window_sum(filter, window.right),
                                   peaks)) {
            return false;
        }
    }
    return true;
}

FilteredFrame exact_reference_frame(const ExactFilter& filter, std::span<const StereoFrame> frames, std::int32_t n) {
    const auto count = static_cast<std::int64_t>(frames.size());
    FilteredFrame sum{0.0, 0.0};
    for (std::int32_t i = 0; i < filter.taps; ++i) {
        const std::int32_t m = n - filter.behind + i;
        StereoFrame x{0, 0};
        if (m >= 0 && m < count) {
            x = frames[static_cast<std::size_t>(m)];
        }
        sum.left = sum.left + (filter.weights[i] * static_cast<double>(x.left));
        sum.right = sum.right + (filter.weights[i] * static_cast<double>(x.right));
    }
    return sum;
}
