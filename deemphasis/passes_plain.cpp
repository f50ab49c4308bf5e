#include <cstdio>

#include "passes_internal.h"

namespace {

// --- one frame per call: the plain reference ---------------------------------------------
//
// One 4-byte read (and write) per frame. Two frame slots alternate between
// current and previous, so the previous input is always at hand without
// copying. The first frame of a pass is also copied into the other slot and
// seeds y[n-1], as if the filter had been fed it forever. The loop takes whole
// frames only: 1 to 3 bytes left at the end of the sample data stay in the
// source for the trailing copy.

// Reads one 4-byte item; false when no whole frame came (the source ended).
bool read_frame(std::FILE* source, StereoFrame& frame) {
    unsigned char bytes[stereo_frame_bytes];
    if (std::fread(bytes, stereo_frame_bytes, 1, source) != 1) {
        return false;
    }
    frame.left = static_cast<std::int16_t>(read_le16(bytes));
    frame.right = static_cast<std::int16_t>(read_le16(bytes + 2));
    return true;
}

void store_frame(unsigned char* bytes, std::int32_t left, std::int32_t right) {
    write_le16(bytes, static_cast<std::uint16_t>(clipped_sample(left)));
    write_le16(bytes + 2, static_cast<std::uint16_t>(clipped_sample(right)));
}

} // namespace

MeasuredPeaks measure_per_frame(std::FILE* source, std::int32_t data_bytes, const DeemphasisCoefficients& c) {
    StereoFrame slot[2];
    int current = 1;
    bool first_frame = true;
    std::int32_t remaining = data_bytes;
    double y_left = 0.0;
    double y_right = 0.0;
    MeasuredPeaks peaks{0.0, 0.0};
    while (remaining >= signed_frame_bytes) {
        current ^= 1;
        if (!read_frame(source, slot[current])) {
            break;
        }
        const StereoFrame& x = slot[current];
        StereoFrame& x_previous = slot[current ^ 1];
        if (first_frame) {
            x_previous = x;
            y_left = static_cast<double>(x.left);
            y_right = static_cast<double>(x.right);
            first_frame = false;
        }
        y_left = deemphasis_step(c, x.left, x_previous.left, y_left);
        y_right = deemphasis_step(c, x.right, x_previous.right, y_right);
        if (y_left > peaks.left) {
            peaks.left = y_left;
        }
        if (y_right > peaks.right) {
            peaks.right = y_right;
        }
        if (-y_left > peaks.left) {
            peaks.left = -y_left;
        }
        if (-y_right > peaks.right) {
            peaks.right = -y_right;
        }
        remaining -= signed_frame_bytes;
    }
    return peaks;
}

bool write_per_frame(std::FILE* source, std::int32_t data_bytes, const DeemphasisCoefficients& c, double gain,
                     const OutputFile& destination, OutputPeaks& peaks) {
    StereoFrame slot[2];
    int current = 1;
    bool first_frame = true;
    std::int32_t remaining = data_bytes;
    double y_left = 0.0;
    double y_right = 0.0;
    peaks = OutputPeaks{0, 0};
    while (remaining >= signed_frame_bytes) {
        current ^= 1;
        if (!read_frame(source, slot[current])) {
            break;
        }
        const StereoFrame& x = slot[current];
        StereoFrame& x_previous = slot[current ^ 1];
        if (first_frame) {
            x_previous = x;
            y_left = static_cast<double>(x.left);
            y_right = static_cast<double>(x.right);
            first_frame = false;
        }
        y_left = deemphasis_step(c, x.left, x_previous.left, y_left);
        y_right = deemphasis_step(c, x.right, x_previous.right, y_right);
        const std::int32_t l = reference_scaled_sample(gain, y_left);
        const std::int32_t r = reference_scaled_sample(gain, y_right);
        unsigned char output[stereo_frame_bytes];
        store_frame(output, l, r);
        if (l > peaks.left) {
            peaks.left = l;
        }
        if (r > peaks.right) {
            peaks.right = r;
        }
        if (-static_cast<std::int64_t>(l) > peaks.left) {
            peaks.left = -static_cast<std::int64_t>(l);
        }
        if (-static_cast<std::int64_t>(r) > peaks.right) {
            peaks.right = -static_cast<std::int64_t>(r);
        }
        if (!write_output(destination, output, sizeof output)) {
            return false;
        }
        ++peaks.frames;
        remaining -= signed_frame_bytes;
    }
    return true;
}
