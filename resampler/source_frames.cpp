/*
 * Reads the source in whole frames up to the plan's limit and works out what its end means for the
 * run's lengths. Each read updates `delivered` and `ended`, from which produced_frames and
 * lengths_decided_at_end answer. settle_source_end comes after the last read, since it may take a
 * byte from the stream.
 */
#include "source_frames.h"

#include <cinttypes>
#include <cstdio>

#include "messages.h"
#include "ratemill/ratemill.h"
#include "run_plan.h"
#include "wave_writer.h"

namespace {

constexpr const char* warn_silence = "the source ends after %" PRId64 " of %" PRId64 " frames; the rest is silence";
constexpr const char* warn_stream_short = "the source ended after %" PRId64 " of %" PRId64 " frames";

} // namespace

SourceFrames source_frames(std::FILE* stream, const char* name, const WaveInput& input, const ProgramPlan& plan) {
    return SourceFrames{stream, name,  plan.source_frames,      !plan.length_known || !input.source_regular,
                        0,      false, input.sample.block_align};
}

SourceFrames planned_source_frames(std::FILE* stream, const ProgramPlan& plan) {
    return SourceFrames{stream, "", plan.source_frames, false, 0, false};
}

// The bytes go into the array as they are, so source.frame_bytes must equal the size of a
// StereoFrame.
std::int32_t read_source_frames(SourceFrames& source, StereoFrame* into, std::int32_t count) {
    return read_source_bytes(source, reinterpret_cast<unsigned char*>(into), count);
}

std::int32_t read_source_bytes(SourceFrames& source, unsigned char* into, std::int32_t count) {
    if (source.ended || source.delivered >= source.frames) {
        return 0;
    }
    const std::int64_t left = source.frames - source.delivered;
    // The smaller value is chosen in 64 bits, so the cast fits: with 100000 frames and blocks of
    // 65536, the second read wants 34464.
    const std::int32_t wanted = count < left ? count : static_cast<std::int32_t>(left);
    const std::size_t got =
        std::fread(into, static_cast<std::size_t>(source.frame_bytes), static_cast<std::size_t>(wanted), source.stream);
    // fread counts complete frames, so a partial one at the end is not delivered. Filling the rest
    // of the block is left to the caller.
    if (got < static_cast<std::size_t>(wanted)) {
        source.ended = true;
    }
    source.delivered += static_cast<std::int64_t>(got);
    return static_cast<std::int32_t>(got);
}

std::int64_t produced_frames(const SourceFrames& source, const ProgramPlan& plan) {
    // The result can drop between reads, once a short one sets `ended`. At 44100 to 48000 Hz (L
    // 160, M 147), 1000 delivered frames give 1089.
    if (!source.end_decides || !source.ended) {
        return plan.output_frames;
    }
    // At most the plan's frames, so it fits.
    return ratemill_output_frames(plan.input_rate, plan.output_rate, source.delivered);
}

bool lengths_decided_at_end(const SourceFrames& source, const ProgramPlan& plan) {
    return !plan.length_known || (source.end_decides && source.ended);
}

RunStatus settle_source_end(SourceFrames& source, const ProgramPlan& plan) {
    if (!plan.length_known && !source.ended) {
        // The run took all it may; one more byte means the source or the destination would pass 2^63 bytes.
        if (std::fgetc(source.stream) != EOF) {
            std::printf("%s", msg_destination_too_large);
            report_reason(source.name,
                          plan.destination_bounds ? reason_destination_reaches_limit : reason_source_reaches_limit,
                          plan.source_frames);
            return RunStatus::refused;
        }
        // The data stopped exactly at the limit, where no read came back short; marking the end
        // makes produced_frames count from `delivered`.
        source.ended = true;
    }
    // A source of unknown length gets no warning, as it never stated a count to fall short of.
    if (plan.length_known && source.ended && source.delivered < plan.source_frames) {
        if (source.end_decides) {
            report_reason(source.name, warn_stream_short, source.delivered, plan.source_frames);
        } else {
            report_reason(source.name, warn_silence, source.delivered, plan.source_frames);
        }
    }
    return RunStatus::ok;
}
