// The recurrence's per-frame reference: one 4-byte read (and write) per frame.
// The first frame of a pass seeds x[n-1] and y[n-1], as if the filter had
// been fed it forever. The loop takes whole frames only: 1 to 3 bytes left at
// the end of the sample data stay in the source for the trailing copy.
#include <cstdio>

#include "reference_passes.h"
#include "sample_rounding.h"

namespace {

// The integer form of keep_peak, for the written samples.
void keep_peak(std::int64_t& peak, std::int32_t sample) {
    if (sample > peak) {
        peak = sample;
    }
    if (-static_cast<std::int64_t>(sample) > peak) {
        peak = -static_cast<std::int64_t>(sample);
    }
}

} // namespace

bool read_frame(std::FILE* source, StereoFrame& frame) {
    unsigned char bytes[stereo_frame_bytes];
    if (std::fread(bytes, stereo_frame_bytes, 1, source) != 1) {
        return false;
    }
    frame.left = static_cast<std::int16_t>(read_le16(bytes));
    frame.right = static_cast<std::int16_t>(read_le16(bytes + 2));
    return true;
}

void keep_peak(double& peak, double y) {
    if (y > peak) {
        peak = y;
    }
    if (-y > peak) {
        peak = -y;
    }
}

bool write_reference_frame(const OutputFile& destination, double gain, double y_left, double y_right,
                           OutputPeaks& peaks) {
    const std::int32_t left = reference_scaled_sample(gain, y_left);
    const std::int32_t right = reference_scaled_sample(gain, y_right);
    keep_peak(peaks.left, left);
    keep_peak(peaks.right, right);
    unsigned char bytes[stereo_frame_bytes];
    write_le16(bytes, static_cast<std::uint16_t>(clipped_sample(left)));
    write_le16(bytes + 2, static_cast<std::uint16_t>(clipped_sample(right)));
    if (!write_output(destination, bytes, sizeof bytes)) {
        return false;
    }
    ++peaks.frames;
    return true;
}

namespace {

// The recurrence one frame at a time. Two frame slots alternate between
// current and previous, so the previous input is always at hand without
// copying.
struct FrameFilter {
    std::FILE* source;
    std::int32_t remaining; // bytes of sample data not yet read
    const DeemphasisCoefficients& c;
    StereoFrame slot[2];
    int current;
    bool first_frame;
    double y_left; // y[n] after each step
    double y_right;
};

FrameFilter frame_filter(std::FILE* source, std::int32_t data_bytes, const DeemphasisCoefficients& c) {
    return FrameFilter{source, data_bytes, c, {}, 1, true, 0.0, 0.0};
}

// Reads and filters the next whole frame; false when none is left or the source ended.
bool next_frame(FrameFilter& f) {
    if (f.remaining < signed_frame_bytes) {
        return false;
    }
    f.current ^= 1;
    if (!read_frame(f.source, f.slot[f.current])) {
        return false;
    }
    const StereoFrame& x = f.slot[f.current];
    StereoFrame& x_previous = f.slot[f.current ^ 1];
    if (f.first_frame) {
        x_previous = x;
        f.y_left = static_cast<double>(x.left);
        f.y_right = static_cast<double>(x.right);
        f.first_frame = false;
    }
    f.y_left = deemphasis_step(f.c, x.left, x_previous.left, f.y_left);
    f.y_right = deemphasis_step(f.c, x.right, x_previous.right, f.y_right);
    f.remaining -= signed_frame_bytes;
    return true;
}

} // namespace

MeasuredPeaks measure_per_frame(std::FILE* source, std::int32_t data_bytes, const DeemphasisCoefficients& c) {
    FrameFilter f = frame_filter(source, data_bytes, c);
    MeasuredPeaks peaks{0.0, 0.0};
    while (next_frame(f)) {
        keep_peak(peaks.left, f.y_left);
        keep_peak(peaks.right, f.y_right);
    }
    return peaks;
}

bool write_per_frame(std::FILE* source, std::int32_t data_bytes, const DeemphasisCoefficients& c, double gain,
                     const OutputFile& destination, OutputPeaks& peaks) {
    FrameFilter f = frame_filter(source, data_bytes, c);
    peaks = OutputPeaks{0, 0};
    while (next_frame(f)) {
        if (!write_reference_frame(destination, gain, f.y_left, f.y_right, peaks)) {
            return false;
        }
    }
    return true;
}

bool run_reference_passes(const PassFiles& files, const WaveInput& input, const TiltFilter& filter, GainSetting& gain,
                          std::int64_t* written_frames) {
    if (gain.mode == GainMode::automatic) {
        const MeasuredPeaks measured = filter.exact != nullptr
                                           ? measure_exact_per_frame(files.source, input.data_bytes, *filter.exact)
                                           : measure_per_frame(files.source, input.data_bytes, filter.recurrence);
        gain.factor = computed_gain(gain.target_peak, measured);
        const double peaks[2] = {measured.left, measured.right};
        report_measured(files, peaks, gain.factor);
        if (!seek_to_samples(files, input)) {
            return false;
        }
    }
    OutputPeaks peaks{0, 0};
    const bool written = filter.exact != nullptr ? write_exact_per_frame(files.source, input.data_bytes, *filter.exact,
                                                                         gain.factor, files.destination, peaks)
                                                 : write_per_frame(files.source, input.data_bytes, filter.recurrence,
                                                                   gain.factor, files.destination, peaks);
    if (!written) {
        return false;
    }
    if (written_frames != nullptr) {
        *written_frames = peaks.frames;
    }
    report_written(files, input, peaks.frames, peaks.left, peaks.right);
    return true;
}
