// The exact filter's two passes, which measuring_pass and writing_pass run in
// place of the recurrence's when PassMethod::exact is set. They take the
// frames as the recurrence's passes do (the whole frames of `data_bytes` from
// the source's position, ending early where the source ends) and give one
// output frame per source frame, frames before the first and after the last
// reading as 0. FrameIo::per_frame runs the plain reference, one 4-byte read
// and write per frame; the other methods run the block passes on the vector
// path of PassMethod::kernels. All give the same bytes and reports.
#pragma once

#include <cstdint>
#include <cstdio>

#include "exact_design.h"
#include "exact_kernels.h"
#include "tiltback.h"

MeasuredPeaks exact_measuring_pass(std::FILE* source, std::int32_t data_bytes, const ExactFilter& filter,
                                   const PassMethod& method);

/// False after a failed write, which printed "can't write output file %s.\n".
bool exact_writing_pass(std::FILE* source, std::int32_t data_bytes, const ExactFilter& filter, double gain,
                        const OutputFile& destination, const PassMethod& method, OutputPeaks& peaks);

/// The plain reference passes, which the two above run for FrameIo::per_frame.
MeasuredPeaks measure_exact_per_frame(std::FILE* source, std::int32_t data_bytes, const ExactFilter& filter);
bool write_exact_per_frame(std::FILE* source, std::int32_t data_bytes, const ExactFilter& filter, double gain,
                           const OutputFile& destination, OutputPeaks& peaks);

/// The block passes' filtered values of `count` frames in memory (2 per frame
/// into y), read in blocks of `block_frames` (at most pass_block_frames). For
/// the tests and the micro-benchmark.
void exact_filtered_values(const ExactKernels& kernels, const ExactFilter& filter, const StereoFrame* frames,
                           std::int32_t count, std::int32_t block_frames, double* y);

/// The plain reference's filtered value of one sample, y[2n + channel], from
/// `count` frames in memory.
double exact_reference_value(const ExactFilter& filter, const StereoFrame* frames, std::int32_t count, std::int32_t n,
                             int channel);
