// An independent evaluation of the converter's output, frame by frame, from
// the closed form y_i = sum over source frames k of x_k * h[|k*L - i*M|],
// in ascending k, with 64-bit products and no input buffer. Frames before 0
// and from S on add nothing, so the sums match the streaming loop's bit for bit.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "filter_design.h"

inline std::pair<double, double> reference_sums(const std::vector<StereoFrame>& source, const RunPlan& plan,
                                                const CoefficientTable& table, std::int64_t i) {
    const std::int64_t L = plan.up_factor;
    const std::int64_t M = plan.down_factor;
    const std::int64_t N = plan.half_order;
    const std::int64_t centre = i * M;
    // Smallest k with k*L >= centre - N, largest with k*L <= centre + N.
    std::int64_t first = (centre - N + L - 1) / L;
    if (centre - N < 0) {
        first = -((N - centre) / L);
    }
    const std::int64_t last = (centre + N) / L;
    double left = 0.0;
    double right = 0.0;
    // Frames the file holds beyond those the plan declares are never read.
    const std::int64_t held = static_cast<std::int64_t>(source.size());
    const std::int64_t end = held < plan.source_frames ? held : plan.source_frames;
    for (std::int64_t k = first < 0 ? 0 : first; k <= last && k < end; ++k) {
        const double w = table.h[std::llabs(k * L - centre)];
        left = left + static_cast<double>(source[static_cast<std::size_t>(k)].left) * w;
        right = right + static_cast<double>(source[static_cast<std::size_t>(k)].right) * w;
    }
    return {left, right};
}

/// The 16-bit frame the output stage makes of reference sums.
inline StereoFrame reference_frame(const std::vector<StereoFrame>& source, const RunPlan& plan,
                                   const CoefficientTable& table, double gain, std::int64_t i) {
    const auto [left, right] = reference_sums(source, plan, table, i);
    double left_peak = 0.0;
    double right_peak = 0.0;
    return StereoFrame{output_sample(left, gain, left_peak), output_sample(right, gain, right_peak)};
}
