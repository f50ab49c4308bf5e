/*
 * Turns the state of a run into console text: progress that overwrites itself while frames are
 * processed, then the closing lines. Both read the same OutputStage, and the closing lines also
 * take the delivered count from the source and the rates from the plan. Whether a format is set
 * decides between one peak per channel and the left and right pair.
 */
#include <cmath>
#include <cstdio>

#include "output_stage.h"

#include "messages.h"
#include "source_frames.h"

void report_progress(const OutputStage& stage, std::int64_t frame_index) {
    if (stage.quiet) {
        return;
    }
    if (stage.length_known) {
        // Multiplying as doubles keeps the fraction: frame 441 of 1000 gives 44.1, shown as 44.
        std::printf(msg_progress_percent,
                    static_cast<double>(frame_index) * 100.0 / static_cast<double>(stage.output_frames));
    } else {
        std::printf(msg_progress_seconds, static_cast<double>(frame_index) / static_cast<double>(stage.output_rate));
    }
    // The text has no line end: let a terminal or a log show it now.
    std::fflush(stdout);
}

namespace {

void print_format_peaks(const OutputStage& stage) {
    const SampleFormat& format = *stage.format;
    const bool floats = format.coding == SampleCoding::ieee_float;
    // 16-bit units into LSBs of the word (a power of two), or into full scale.
    const double scale = floats ? 1.0 / 32768 : std::ldexp(1.0, format.valid_bits - 16);
    // The word's largest positive value: 8388607 for 24 valid bits, where the scale is 256.
    const double most = std::ldexp(1.0, format.valid_bits - 1) - 1;
    bool overflow = false;
    std::printf(msg_peaks_open, stage.destination.name);
    for (int ch = 0; ch < format.channels; ++ch) {
        const double peak = stage.peaks[ch] * scale;
        std::printf(floats ? "%s%.6f" : "%s%.0f", ch == 0 ? "" : ",", peak);
        // Peaks are measured before clipping, so one above the top value means clipped samples;
        // floats never set the flag.
        overflow = overflow || (!floats && peak > most);
    }
    std::printf(")%s\n", overflow ? msg_overflow : "");
}

} // namespace

void print_closing_lines(const OutputStage& stage, const SourceFrames& source, const ProgramPlan& plan) {
    if (stage.quiet) {
        std::printf("%s", stage.length_known ? msg_quiet_done : msg_quiet_done_unknown);
    }
    // These lengths were not final when the plan was printed, so they are given here, even in a
    // quiet run.
    if (lengths_decided_at_end(source, plan)) {
        const std::int64_t produced = produced_frames(source, plan);
        std::printf(msg_input, source.delivered,
                    static_cast<double>(source.delivered) / static_cast<double>(plan.input_rate));
        std::printf(msg_output, produced, static_cast<double>(produced) / static_cast<double>(plan.output_rate));
    }
    if (stage.format != nullptr) {
        print_format_peaks(stage);
        // Leaves before the stereo line, so only one peak line is printed.
        return;
    }
    std::printf(msg_peaks, stage.destination.name, stage.left_peak, stage.right_peak);
    if (stage.left_peak > sample_max || stage.right_peak > sample_max) {
        std::printf("%s", msg_overflow);
    }
    std::printf("\n");
}
