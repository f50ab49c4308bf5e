#include <cerrno>
#include <cstdio>

#include "exact_jobs.h"
#include "exact_passes.h"
#include "messages.h"
#include "passes_internal.h"
#include "program.h"
#include "tilt_kernels.h"

bool length_decided_at_end(const WaveInput& input, std::int32_t written_frames) {
    return !input.length_known || (!input.source_regular && written_frames < input.frame_count);
}

namespace {

constexpr const char* warn_file_short = "the source ends after %d of %d frames; the destination ends there too";
constexpr const char* warn_stream_short = "the source ended after %d of %d frames";

// The real length, when the source's end decided it; the warning for a source
// that ended before its declared length.
void report_source_end(const WaveInput& input, std::int32_t frames, const char* source_name) {
    const bool ended_early = input.length_known && frames < input.frame_count;
    if (length_decided_at_end(input, frames)) {
        report_data_size(frames * signed_frame_bytes, input.format.block_align, input.format.sample_rate);
    }
    if (ended_early) {
        report_reason(source_name, input.source_regular ? warn_file_short : warn_stream_short, frames,
                      input.frame_count);
    }
}

// The program's passes: the recurrence in lanes, the exact filter in blocks
// (on its threads, when it has them), all on the vector path of `kernels`.
struct BlockPasses {
    const TiltFilter& filter;
    const TiltKernels& kernels;

    MeasuredPeaks measure(std::FILE* source, std::int32_t data_bytes) const {
        if (filter.jobs != nullptr) {
            return measure_exact_jobs(source, data_bytes, *filter.exact, kernels, *filter.jobs);
        }
        return filter.exact != nullptr ? measure_exact_blocks(source, data_bytes, *filter.exact, kernels)
                                       : measure_lanes(source, data_bytes, filter.recurrence, kernels);
    }
    bool write(std::FILE* source, std::int32_t data_bytes, double gain, const OutputFile& destination,
               OutputPeaks& peaks) const {
        if (filter.jobs != nullptr) {
            return write_exact_jobs(source, data_bytes, *filter.exact, gain, destination, kernels, *filter.jobs, peaks);
        }
        return filter.exact != nullptr
                   ? write_exact_blocks(source, data_bytes, *filter.exact, gain, destination, kernels, peaks)
                   : write_lanes(source, data_bytes, filter.recurrence, gain, destination, kernels, peaks);
    }
};

// The per-frame reference passes of either curve.
struct ReferencePasses {
    const TiltFilter& filter;

    MeasuredPeaks measure(std::FILE* source, std::int32_t data_bytes) const {
        return filter.exact != nullptr ? measure_exact_per_frame(source, data_bytes, *filter.exact)
                                       : measure_per_frame(source, data_bytes, filter.recurrence);
    }
    bool write(std::FILE* source, std::int32_t data_bytes, double gain, const OutputFile& destination,
               OutputPeaks& peaks) const {
        return filter.exact != nullptr
                   ? write_exact_per_frame(source, data_bytes, *filter.exact, gain, destination, peaks)
                   : write_per_frame(source, data_bytes, filter.recurrence, gain, destination, peaks);
    }
};

// Under automatic gain the measuring pass, its report, the factor and the seek
// back; then the writing pass and its report.
template <class Passes>
bool run_both_passes(const Passes& passes, const PassFiles& files, const WaveInput& input, GainSetting& gain,
                     std::int32_t* written_frames) {
    if (gain.mode == GainMode::automatic) {
        const MeasuredPeaks measured = passes.measure(files.source, input.data_bytes);
        std::printf(msg_measured, files.source_name, measured.left, measured.right);
        gain.factor = computed_gain(gain.target_peak, measured);
        std::printf(msg_gain, gain.factor);
        if (std::fseek(files.source, input.data_start, SEEK_SET) != 0) {
            report_system_failure(msg_cant_seek, files.source_name, errno);
            return false;
        }
    }
    OutputPeaks peaks{0, 0};
    if (!passes.write(files.source, input.data_bytes, gain.factor, files.destination, peaks)) {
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

} // namespace

bool run_passes(const PassFiles& files, const WaveInput& input, const TiltFilter& filter, const TiltKernels& kernels,
                GainSetting& gain, std::int32_t* written_frames) {
    return run_both_passes(BlockPasses{filter, kernels}, files, input, gain, written_frames);
}

bool run_reference_passes(const PassFiles& files, const WaveInput& input, const TiltFilter& filter, GainSetting& gain,
                          std::int32_t* written_frames) {
    return run_both_passes(ReferencePasses{filter}, files, input, gain, written_frames);
}
