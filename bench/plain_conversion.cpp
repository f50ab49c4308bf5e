#include <cstdio>
#include <cstdlib>
#include <vector>

#include "plain_conversion.h"

#include "pair_plan.h"
#include "sample_output.h"

// Polyphase evaluation. Output frame i sits at virtual-rate instant i*M and
// source frame k at k*L; the filter reaches N virtual samples to each side, so
// frame i sums the source frames low..high with |k*L - i*M| <= N, each weighted
// by h[|k*L - i*M|]. Instead of forming i*M, both span ends are kept as a
// quotient and remainder of L and step by M/L and M%L per output frame:
//   low*L + low_rem   = i*M - N,  -L < low_rem <= 0
//   high*L + high_rem = i*M + N,   0 <= high_rem < L
// The tap distance d starts at low*L - i*M = -N - low_rem and grows by L.
//
// The source streams through two halves of 65536 frames each. A block is loaded
// when the span first reaches past what is loaded; a span holds at most 65536
// frames, so it always lies in the newest block and the one before it. Frames
// before 0 and from S on read as zero. When the source's end decides the
// length, the frame count shrinks as soon as a load finds that end: a frame
// at or past ceil(S*L/M) reaches frame S, so the end is always known before
// such a frame would be computed.

namespace {

constexpr std::int32_t slot_mask = 2 * source_block_frames - 1;

// Which half of the buffer the newest block is in, and the frames loaded so far.
struct Halves {
    std::int32_t current = 1;
    std::int32_t loaded_frames = 0;
};

// Loads the next block into the other half (silence past the source's end).
void load_next_half(SourceFrames& source, Halves& halves, InputBuffer& buffer) {
    halves.current = 1 - halves.current;
    load_block(source, buffer.slots + halves.current * source_block_frames);
    halves.loaded_frames += source_block_frames;
}

} // namespace

ProgramPlan program_plan_of(const RunPlan& plan) {
    return ProgramPlan{plan.code,           plan.input_rate,    plan.output_rate,       plan.up_factor,
                       plan.down_factor,    plan.virtual_rate,  plan.precision,         plan.cutoff_hz,
                       plan.half_order,     plan.source_frames, plan.output_frames,     plan.source_seconds,
                       plan.output_seconds, plan.length_known,  plan.destination_bounds};
}

RunPlan engine_plan_of(const ProgramPlan& plan) {
    RunPlan engine{};
    plan_for_pair(plan.input_rate, plan.output_rate, plan.precision, plan.cutoff_hz, plan.half_order, 0, engine);
    engine.source_frames = plan.source_frames;
    engine.output_frames = plan.output_frames;
    engine.source_seconds = plan.source_seconds;
    engine.output_seconds = plan.output_seconds;
    engine.length_known = plan.length_known;
    engine.destination_bounds = plan.destination_bounds;
    return engine;
}

bool emit_frame(OutputStage& stage, double left_sum, double right_sum) {
    const double sums[2] = {left_sum, right_sum};
    unsigned char bytes[stereo_frame_bytes];
    render_frames(sums, 1, stage.gain, stage.left_peak, stage.right_peak, bytes);
    return write_output(stage.destination, bytes, sizeof bytes);
}

void load_block(SourceFrames& source, StereoFrame* block) {
    const std::int32_t got = read_source_frames(source, block, source_block_frames);
    for (std::int32_t slot = got; slot < source_block_frames; ++slot) {
        block[slot] = StereoFrame{0, 0};
    }
}

RunStatus run_conversion(SourceFrames& source, const OutputFile& destination, double gain, bool quiet,
                         const ProgramPlan& plan, const double* h, InputBuffer& buffer) {
    const std::int32_t L = plan.up_factor;
    const std::int32_t M = plan.down_factor;
    const std::int32_t N = plan.half_order;
    const std::int32_t step_quot = M / L;
    const std::int32_t step_rem = M % L;

    OutputStage stage{destination, gain, quiet, plan.output_frames, 0.0, 0.0, plan.output_rate, plan.length_known};
    std::int64_t output_frames = plan.output_frames;
    Halves halves;
    for (StereoFrame& slot : buffer.slots) {
        slot = StereoFrame{0, 0};
    }
    std::int32_t low = -(N / L);
    std::int32_t low_rem = -(N % L);
    std::int32_t high = N / L;
    std::int32_t high_rem = N % L;

    for (std::int64_t frame_index = 0; frame_index < output_frames; ++frame_index) {
        if (high >= halves.loaded_frames) {
            load_next_half(source, halves, buffer);
            report_progress(stage, frame_index);
            output_frames = produced_frames(source, plan);
            if (frame_index >= output_frames) {
                break;
            }
        }

        double left_sum = 0.0;
        double right_sum = 0.0;
        std::int32_t d = -N - low_rem;
        for (std::int32_t k = low; k <= high; ++k) {
            const double w = h[std::abs(d)];
            const StereoFrame& x = buffer.slots[k & slot_mask];
            left_sum = left_sum + static_cast<double>(x.left) * w;
            right_sum = right_sum + static_cast<double>(x.right) * w;
            d += L;
        }
        if (!emit_frame(stage, left_sum, right_sum)) {
            return RunStatus::failed;
        }

        low += step_quot;
        low_rem += step_rem;
        if (low_rem > 0) {
            low_rem -= L;
            low += 1;
        }
        high += step_quot;
        high_rem += step_rem;
        if (high_rem >= L) {
            high_rem -= L;
            high += 1;
        }
    }
    const RunStatus status = settle_source_end(source, plan);
    if (status == RunStatus::ok) {
        print_closing_lines(stage, source, plan);
    }
    return status;
}

RunStatus run_plain_conversion(SourceFrames& frames, const OutputFile& destination, const ConverterOptions& options,
                               const ProgramPlan& plan) {
    const RunPlan designed = engine_plan_of(plan);
    static std::vector<double> weights;
    static InputBuffer buffer;
    weights.assign(static_cast<std::size_t>(plan.half_order) + 1, 0.0);
    design_any_filter(designed, weights.data());
    return run_conversion(frames, destination, options.gain, options.quiet, plan, weights.data(), buffer);
}
