#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include "exact_passes.h"
#include "passes_internal.h"
#include "tilt_kernels.h"

namespace {

constexpr const char* msg_measured = "file[%s] max:(%5.1f,%5.1f)";
constexpr const char* msg_gain = "gain:%3.1f\n";
constexpr const char* msg_written = "file[%s] max:(%lld,%lld)";
constexpr const char* msg_overflow = " Overflow!";
constexpr const char* msg_cant_seek = "can't seek input file %s.\n";

constexpr std::int64_t largest_sample = 32767;

constexpr const char* warn_file_short = "the source ends after %d of %d frames; the destination ends there too";
constexpr const char* warn_stream_short = "the source ended after %d of %d frames";

// The real length, when the source's end decided it; the warning for a source
// that ended before its declared length.
void report_source_end(const WaveInput& input, std::int32_t frames, const char* source_name) {
    const bool ended_early = input.length_known && frames < input.frame_count;
    if (!input.length_known || (ended_early && !input.source_regular)) {
        report_data_size(frames * frame_bytes, input.format.block_align, input.format.sample_rate);
    }
    if (ended_early) {
        report_reason(source_name, input.source_regular ? warn_file_short : warn_stream_short, frames,
                      input.frame_count);
    }
}

} // namespace

PassMethod fastest_pass_method() {
    return PassMethod{FrameIo::lanes, &best_tilt_kernels()};
}

MeasuredPeaks measuring_pass(std::FILE* source, std::int32_t data_bytes, const DeemphasisCoefficients& c,
                             const PassMethod& method) {
    if (method.exact != nullptr) {
        return exact_measuring_pass(source, data_bytes, *method.exact, method);
    }
    switch (method.io) {
    case FrameIo::per_frame:
        return measure_per_frame(source, data_bytes, c);
    case FrameIo::block:
        return measure_blocks(source, data_bytes, c);
    case FrameIo::lanes:
        break;
    }
    return measure_lanes(source, data_bytes, c, *method.kernels);
}

bool writing_pass(std::FILE* source, std::int32_t data_bytes, const DeemphasisCoefficients& c, double gain,
                  const OutputFile& destination, const PassMethod& method, OutputPeaks& peaks) {
    if (method.exact != nullptr) {
        return exact_writing_pass(source, data_bytes, *method.exact, gain, destination, method, peaks);
    }
    switch (method.io) {
    case FrameIo::per_frame:
        return write_per_frame(source, data_bytes, c, gain, destination, peaks);
    case FrameIo::block:
        return write_blocks(source, data_bytes, c, gain, destination, peaks);
    case FrameIo::lanes:
        break;
    }
    return write_lanes(source, data_bytes, c, gain, destination, *method.kernels, peaks);
}

double computed_gain(double target_peak, const MeasuredPeaks& peaks) {
    const double larger = peaks.right >= peaks.left ? peaks.right : peaks.left;
    if (larger == 0.0) {
        return 1.0; // silence: any gain leaves it silent
    }
    return target_peak / larger;
}

bool run_passes(const PassFiles& files, const WaveInput& input, const DeemphasisCoefficients& c, GainSetting& gain,
                const PassMethod& method, std::int32_t* written_frames) {
    if (gain.mode == GainMode::automatic) {
        const MeasuredPeaks measured = measuring_pass(files.source, input.data_bytes, c, method);
        std::printf(msg_measured, files.source_name, measured.left, measured.right);
        gain.factor = computed_gain(gain.target_peak, measured);
        std::printf(msg_gain, gain.factor);
        if (std::fseek(files.source, input.data_start, SEEK_SET) != 0) {
            report_system_failure(msg_cant_seek, files.source_name, errno);
            return false;
        }
    }
    OutputPeaks peaks{0, 0};
    if (!writing_pass(files.source, input.data_bytes, c, gain.factor, files.destination, method, peaks)) {
        return false;
    }
    if (written_frames != nullptr) {
        *written_frames = peaks.frames;
    }
    report_source_end(input, peaks.frames, files.source_name);
    std::printf(msg_written, files.destination.name, static_cast<long long>(peaks.left),
                static_cast<long long>(peaks.right));
    if (peaks.left > largest_sample || peaks.right > largest_sample) {
        std::printf("%s", msg_overflow);
    }
    std::printf("\n");
    return true;
}

bool check_source_seekable(std::FILE* source, const char* source_name) {
    // Asks the descriptor, so the stream's buffer and position stay as they are.
    if (lseek(fileno(source), 0, SEEK_CUR) < 0) {
        report_system_failure(msg_cant_seek, source_name, errno);
        return false;
    }
    return true;
}
