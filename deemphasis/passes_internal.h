// What the pass files share inside deemphasis/: the block reader and meters
// of the block passes, the frames and meters of the per-frame references, and
// the recurrence's two ways of running each pass.
#pragma once

#include <cstdint>
#include <cstdio>

#include "passes.h"
#include "sample_rounding.h"

// --- reading blocks ---------------------------------------------------------------------
//
// A read asks for whole frames only; a short read means the source ended, and
// its 1 to 3 bytes beyond the last whole frame are consumed but not used, as a
// failed 4-byte read would have consumed them.

struct BlockReader {
    std::FILE* source;
    std::int32_t remaining; // bytes of sample data not yet consumed
    bool ended;             // a read came back short
};

/// Reads the next block of up to `most` whole frames into `frames`; its frame
/// count, 0 at the end.
std::int32_t read_block(BlockReader& reader, void* frames, std::int32_t most);

// --- meters ------------------------------------------------------------------------------

/// The extremes of a channel's values. A peak is the largest of 0, every value
/// and every negated value, which is max(high, -low) with both starting at 0;
/// NaN takes part in no comparison, in either form.
struct Extremes {
    double high[2]; // largest value per channel (left, right)
    double low[2];  // smallest value per channel
};

/// max(high, -low) of one channel.
double peak_of(const Extremes& e, int channel);

/// The output peak of a channel from the extremes of gain * y + 0.5: the
/// integers they round to, through the same floor and saturation.
std::int64_t output_peak(const Extremes& scaled, int channel);

/// What a block pass does with the values it filters.
enum class AfterFilter {
    keep,    // nothing: they stay where the filter wrote them
    measure, // their extremes
    scale,   // scaled, rounded and stored as frames, with the extremes of the scaled values
};

// --- the per-frame references' frames and meters (passes_plain.cpp) ----------------------

/// Reads one 4-byte frame; false when no whole frame came (the source ended).
bool read_frame(std::FILE* source, StereoFrame& frame);

/// One frame of a reference writing pass: y scaled and rounded with the
/// library floor, `peaks` metered, the clipped frame written and counted.
/// False after a failed write (reported).
bool write_reference_frame(const OutputFile& destination, double gain, double y_left, double y_right,
                           OutputPeaks& peaks);

/// The peak as the largest of itself, y and -y (NaN moves nothing).
void keep_peak(double& peak, double y);

// --- the passes ------------------------------------------------------------------------------
//
// A measuring pass filters the whole frames of `data_bytes` from the source's
// position without writing; it ends early when the source ends, a partial
// frame read but not used. A writing pass filters, scales by `gain`, rounds and
// writes one frame per whole source frame (values beyond -32768..32767 stored
// as the nearer end), metering `peaks` from the unclipped integers; false after
// a failed write, which printed "can't write output file %s.\n".

/// The per-frame reference (passes_plain.cpp).
MeasuredPeaks measure_per_frame(std::FILE* source, std::int32_t data_bytes, const DeemphasisCoefficients& c);
bool write_per_frame(std::FILE* source, std::int32_t data_bytes, const DeemphasisCoefficients& c, double gain,
                     const OutputFile& destination, OutputPeaks& peaks);

/// The lanes on one vector path (passes_lanes.cpp).
MeasuredPeaks measure_lanes(std::FILE* source, std::int32_t data_bytes, const DeemphasisCoefficients& c,
                            const TiltKernels& kernels);
bool write_lanes(std::FILE* source, std::int32_t data_bytes, const DeemphasisCoefficients& c, double gain,
                 const OutputFile& destination, const TiltKernels& kernels, OutputPeaks& peaks);
