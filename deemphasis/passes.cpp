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

// The rounding rule written with the library floor; scaled_sample is the fast form.
std::int32_t plain_scaled_sample(double gain, double y) {
    const double f = std::floor((gain * y) + 0.5);
    if (std::isnan(f)) {
        return 0;
    }
    if (f >= 2147483648.0) {
        return INT32_MAX;
    }
    if (f < -2147483648.0) {
        return INT32_MIN;
    }
    return static_cast<std::int32_t>(f);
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
        const std::int32_t l = plain_scaled_sample(gain, y_left);
        const std::int32_t r = plain_scaled_sample(gain, y_right);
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

// --- blocks of frames: what the program uses ------------------------------------------------
//
// The same arithmetic and the same bytes taken from the source, in reads and
// writes of up to pass_block_frames frames through two fixed buffers. A read asks for
// whole frames only; a short read means the source ended, and its 1 to 3 bytes
// beyond the last whole frame are consumed but not used, as a failed 4-byte
// read would have consumed them.

unsigned char input_block[pass_block_frames * stereo_frame_bytes];
unsigned char output_block[pass_block_frames * stereo_frame_bytes];

struct BlockReader {
    std::FILE* source;
    std::int32_t remaining; // bytes of sample data not yet consumed
    bool ended;             // a read came back short
};

// Reads the next block of whole frames into input_block; its frame count, 0 at the end.
std::int32_t read_block(BlockReader& reader) {
    if (reader.ended || reader.remaining < frame_bytes) {
        return 0;
    }
    std::int32_t frames = reader.remaining / frame_bytes;
    if (frames > pass_block_frames) {
        frames = pass_block_frames;
    }
    const std::size_t wanted = static_cast<std::size_t>(frames) * stereo_frame_bytes;
    const std::size_t got = std::fread(input_block, 1, wanted, reader.source);
    if (got < wanted) {
        reader.ended = true;
        frames = static_cast<std::int32_t>(got / stereo_frame_bytes);
    }
    reader.remaining -= frames * frame_bytes;
    return frames;
}

// Little-endian sample fields of a block, decoded byte by byte like read_le16
// and write_le16, but visible here so that the sample loop inlines them.
std::int16_t sample_at(const unsigned char* block, std::int32_t frame, int channel) {
    const unsigned char* bytes = block + frame * frame_bytes + channel * 2;
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8));
}

void store_sample(unsigned char* block, std::int32_t frame, int channel, std::int32_t sample) {
    unsigned char* bytes = block + frame * frame_bytes + channel * 2;
    const auto low_bits = static_cast<std::uint32_t>(sample);
    bytes[0] = static_cast<unsigned char>(low_bits);
    bytes[1] = static_cast<unsigned char>(low_bits >> 8);
}

MeasuredPeaks measure_blocks(std::FILE* source, std::int32_t data_bytes, const DeemphasisCoefficients& coefficients) {
    // A local copy: the byte stores of the loop could alias the caller's record,
    // which would make the compiler reload it for every frame.
    const DeemphasisCoefficients c = coefficients;
    BlockReader reader{source, data_bytes, false};
    bool first_frame = true;
    std::int16_t x_left = 0; // x[n-1]
    std::int16_t x_right = 0;
    double y_left = 0.0; // y[n-1]
    double y_right = 0.0;
    double peak_left = 0.0;
    double peak_right = 0.0;
    for (std::int32_t frames = read_block(reader); frames > 0; frames = read_block(reader)) {
        if (first_frame) {
            x_left = sample_at(input_block, 0, 0);
            x_right = sample_at(input_block, 0, 1);
            y_left = static_cast<double>(x_left);
            y_right = static_cast<double>(x_right);
            first_frame = false;
        }
        for (std::int32_t i = 0; i < frames; ++i) {
            const std::int16_t left = sample_at(input_block, i, 0);
            const std::int16_t right = sample_at(input_block, i, 1);
            y_left = deemphasis_step(c, left, x_left, y_left);
            y_right = deemphasis_step(c, right, x_right, y_right);
            x_left = left;
            x_right = right;
            if (y_left > peak_left) {
                peak_left = y_left;
            }
            if (y_right > peak_right) {
                peak_right = y_right;
            }
            if (-y_left > peak_left) {
                peak_left = -y_left;
            }
            if (-y_right > peak_right) {
                peak_right = -y_right;
            }
        }
    }
    return MeasuredPeaks{peak_left, peak_right};
}

bool write_blocks(std::FILE* source, std::int32_t data_bytes, const DeemphasisCoefficients& coefficients, double gain,
                  const OutputFile& destination, OutputPeaks& peaks) {
    // A local copy: the byte stores of the loop could alias the caller's record,
    // which would make the compiler reload it for every frame.
    const DeemphasisCoefficients c = coefficients;
    BlockReader reader{source, data_bytes, false};
    bool first_frame = true;
    std::int16_t x_left = 0; // x[n-1]
    std::int16_t x_right = 0;
    double y_left = 0.0; // y[n-1]
    double y_right = 0.0;
    std::int64_t peak_left = 0;
    std::int64_t peak_right = 0;
    peaks = OutputPeaks{0, 0};
    for (std::int32_t frames = read_block(reader); frames > 0; frames = read_block(reader)) {
        if (first_frame) {
            x_left = sample_at(input_block, 0, 0);
            x_right = sample_at(input_block, 0, 1);
            y_left = static_cast<double>(x_left);
            y_right = static_cast<double>(x_right);
            first_frame = false;
        }
        for (std::int32_t i = 0; i < frames; ++i) {
            const std::int16_t left = sample_at(input_block, i, 0);
            const std::int16_t right = sample_at(input_block, i, 1);
            y_left = deemphasis_step(c, left, x_left, y_left);
            y_right = deemphasis_step(c, right, x_right, y_right);
            x_left = left;
            x_right = right;
            const std::int64_t l = scaled_sample(gain, y_left);
            const std::int64_t r = scaled_sample(gain, y_right);
            store_sample(output_block, i, 0, static_cast<std::int32_t>(l));
            store_sample(output_block, i, 1, static_cast<std::int32_t>(r));
            if (l > peak_left) {
                peak_left = l;
            }
            if (r > peak_right) {
                peak_right = r;
            }
            if (-l > peak_left) {
                peak_left = -l;
            }
            if (-r > peak_right) {
                peak_right = -r;
            }
        }
        peaks = OutputPeaks{peak_left, peak_right};
        if (!write_output(destination, output_block, static_cast<std::size_t>(frames) * stereo_frame_bytes)) {
            return false;
        }
    }
    return true;
}

} // namespace

MeasuredPeaks measuring_pass(std::FILE* source, std::int32_t data_bytes, const DeemphasisCoefficients& c,
                             FrameIo io) {
    return io == FrameIo::block ? measure_blocks(source, data_bytes, c) : measure_per_frame(source, data_bytes, c);
}

bool writing_pass(std::FILE* source, std::int32_t data_bytes, const DeemphasisCoefficients& c, double gain,
                  const OutputFile& destination, FrameIo io, OutputPeaks& peaks) {
    return io == FrameIo::block ? write_blocks(source, data_bytes, c, gain, destination, peaks)
                                : write_per_frame(source, data_bytes, c, gain, destination, peaks);
}

double computed_gain(double target_peak, const MeasuredPeaks& peaks) {
    const double larger = peaks.right >= peaks.left ? peaks.right : peaks.left;
    if (larger == 0.0) {
        return 1.0; // silence: any gain leaves it silent
    }
    return target_peak / larger;
}

bool run_passes(const PassFiles& files, const WaveInput& input, const DeemphasisCoefficients& c,
                GainSetting& gain, FrameIo io) {
    if (gain.mode == GainMode::automatic) {
        const MeasuredPeaks measured = measuring_pass(files.source, input.data_bytes, c, io);
        std::printf(msg_measured, files.source_name, measured.left, measured.right);
        gain.value = computed_gain(gain.value, measured);
        std::printf(msg_gain, gain.value);
        if (std::fseek(files.source, input.data_start, SEEK_SET) != 0) {
            std::printf(msg_cant_seek, files.source_name);
            return false;
        }
    }
    OutputPeaks peaks{0, 0};
    if (!writing_pass(files.source, input.data_bytes, c, gain.value, files.destination, io, peaks)) {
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
