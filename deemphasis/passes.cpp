#include <cmath>
#include <cstdio>

#include "tiltback.h"

namespace {

constexpr const char* msg_measured = "file[%s] max:(%5.1f,%5.1f)";
constexpr const char* msg_gain = "gain:%3.1f\n";
constexpr const char* msg_written = "file[%s] max:(%lld,%lld)";
constexpr const char* msg_overflow = " Overflow!";
constexpr const char* msg_cant_seek = "can't seek input file %s.\n";

constexpr std::int32_t frame_bytes = static_cast<std::int32_t>(stereo_frame_bytes);
constexpr std::int64_t largest_sample = 32767;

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

// Low 16 bits of each integer sample, little-endian.
void store_frame(unsigned char* bytes, std::int32_t left, std::int32_t right) {
    write_le16(bytes, static_cast<std::uint16_t>(static_cast<std::uint32_t>(left)));
    write_le16(bytes + 2, static_cast<std::uint16_t>(static_cast<std::uint32_t>(right)));
}

MeasuredPeaks measure_per_frame(std::FILE* source, std::int32_t data_bytes, const DeemphasisCoefficients& c) {
    StereoFrame slot[2];
    int current = 1;
    bool first_frame = true;
    std::int32_t remaining = data_bytes;
    double y_left = 0.0;
    double y_right = 0.0;
    MeasuredPeaks peaks{0.0, 0.0};
    while (remaining >= frame_bytes) {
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
        remaining -= frame_bytes;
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
    while (remaining >= frame_bytes) {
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
        const std::int32_t l = scaled_sample(gain, y_left);
        const std::int32_t r = scaled_sample(gain, y_right);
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
        remaining -= frame_bytes;
    }
    return true;
}

} // namespace

MeasuredPeaks measuring_pass(std::FILE* source, std::int32_t data_bytes, const DeemphasisCoefficients& c) {
    return measure_per_frame(source, data_bytes, c);
}

bool writing_pass(std::FILE* source, std::int32_t data_bytes, const DeemphasisCoefficients& c, double gain,
                  const OutputFile& destination, OutputPeaks& peaks) {
    return write_per_frame(source, data_bytes, c, gain, destination, peaks);
}

double computed_gain(double target_peak, const MeasuredPeaks& peaks) {
    const double larger = peaks.right >= peaks.left ? peaks.right : peaks.left;
    if (larger == 0.0) {
        return 1.0; // silence: any gain leaves it silent
    }
    return target_peak / larger;
}

bool run_passes(const PassFiles& files, const WaveInput& input, const DeemphasisCoefficients& c,
                GainSetting& gain) {
    if (gain.mode == GainMode::automatic) {
        const MeasuredPeaks measured = measuring_pass(files.source, input.data_bytes, c);
        std::printf(msg_measured, files.source_name, measured.left, measured.right);
        gain.value = computed_gain(gain.value, measured);
        std::printf(msg_gain, gain.value);
        if (std::fseek(files.source, input.data_start, SEEK_SET) != 0) {
            std::printf(msg_cant_seek, files.source_name);
            return false;
        }
    }
    OutputPeaks peaks{0, 0};
    if (!writing_pass(files.source, input.data_bytes, c, gain.value, files.destination, peaks)) {
        return false;
    }
    std::printf(msg_written, files.destination.name, static_cast<long long>(peaks.left),
                static_cast<long long>(peaks.right));
    if (peaks.left > largest_sample || peaks.right > largest_sample) {
        std::printf("%s", msg_overflow);
    }
    std::printf("\n");
    return true;
}
