#include <cstdio>
#include <cstdlib>

#include "fast_conversion.h"
#include "fast_kernels.h"
#include "frame_span.h"
#include "source_frames.h"

// The fast loop computes the plain loop's sums, each still formed tap by tap in
// ascending source order, but V*Q frames at a time (fast_kernels.h has the
// layout). It differs from the plain loop only in what happens around the sums:
//
// - Frame i's span is low(i) = ceil((i*M - N)/L) .. high(i) = floor((i*M + N)/L)
//   and its weights are h[|k*L - i*M|]. With i*M = q*L + p, low(i) = q + c(p),
//   so the run of weights depends only on i mod L (its phase): one contiguous
//   run per phase replaces the |d| lookups. Frames i and i + L share a phase
//   and their spans start M source frames apart; a super-period starts at a
//   multiple of V*Q frames, so every super-period has the same column layout.
// - The source streams through a ring of four blocks. Blocks are loaded in the
//   plain loop's order, each just before the first super-period that reaches
//   it, and each load prints the progress text with the frame index at which
//   the plain loop loads it: the first i with high(i) >= 65536*b.
// - The output stage runs on a whole super-period at once, and its frames are
//   written in frame order with one call. A progress text comes before the
//   super-period that needs the block, after every earlier one is written.

RunStatus run_fast_conversion(const FastKernels& kernels, SourceFrames& source, const OutputFile& destination,
                              double gain, bool quiet, const RunPlan& plan, const CoefficientTable& table,
                              FastConversionBuffers& buffers) {
    const Span span{plan.up_factor, plan.down_factor, plan.half_order};
    OutputStage stage{destination, gain, quiet, plan.output_frames, 0.0, 0.0, plan.output_rate, plan.length_known};
    const FastLayout layout = plan_fast_layout(kernels, plan, table, buffers);
    for (StereoFrame& slot : buffers.ring) {
        slot = StereoFrame{0, 0};
    }

    // F shrinks when a load finds the source's end and that end decides the length.
    std::int64_t F = plan.output_frames;
    std::int64_t loaded_frames = 0;
    std::int64_t base = span.low(0);
    for (std::int64_t first = 0; first < F; first += layout.period_frames) {
        std::int64_t frames = F - first < layout.period_frames ? F - first : layout.period_frames;
        while (loaded_frames <= span.high(first + frames - 1)) {
            const std::int32_t at = block_load_frame(plan, loaded_frames);
            // Block loaded_frames / 65536 into its quarter of the ring, as the plain loop loads it.
            load_block(source, buffers.ring + loaded_frames % fast_ring_frames);
            loaded_frames += source_block_frames;
            report_progress(stage, at);
            F = produced_frames(source, plan);
            if (first >= F) {
                break;
            }
            frames = F - first < layout.period_frames ? F - first : layout.period_frames;
        }
        if (first >= F) {
            break;
        }
        kernels.accumulate_period(layout, buffers, base);
        SampleStage sample{gain, stage.left_peak, stage.right_peak};
        kernels.render_period(layout, buffers, static_cast<std::int32_t>(frames), sample);
        stage.left_peak = sample.left_peak;
        stage.right_peak = sample.right_peak;
        if (!write_output(destination, buffers.output_bytes, static_cast<std::size_t>(frames) * stereo_frame_bytes)) {
            return RunStatus::failed;
        }
        base += static_cast<std::int64_t>(layout.lanes) * layout.lane_stride;
    }
    const RunStatus status = settle_source_end(source, plan);
    if (status == RunStatus::ok) {
        print_closing_lines(stage, source, plan);
    }
    return status;
}
