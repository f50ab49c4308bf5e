// The passes' contract: what the measuring and writing passes read and write,
// what they report and how they fail. A pass takes the whole frames of the
// sample data from the source's position (1 to 3 bytes beyond the last whole
// frame stay for the trailing copy) and ends early where the source ends; the
// writing pass writes one filtered frame per source frame. A frame is
// block_align bytes of its format; sizes and counts are 64-bit, for sources
// of any size.
//
// Both passes run one pipeline over a filter of tiltback.h: read a block,
// filter it (the recurrence or the exact curve, on the filter's threads),
// measure it or scale it, write what the filter gives.
#pragma once

#include <cstdint>
#include <cstdio>

#include "options.h"
#include "tiltback/tiltback.h"
#include "wave_io.h"
#include "wave_writer.h"

/// stereo_frame_bytes as a signed 32-bit size, for sums with the file's sizes.
constexpr std::int32_t signed_frame_bytes = static_cast<std::int32_t>(stereo_frame_bytes);

/// The two ends of the passes and the names their reports use.
struct PassFiles {
    std::FILE* source;
    const char* source_name;
    OutputFile destination;
};

/// The formats of a run's samples: the source's as read, the destination's
/// as written (the same record when the format is kept).
struct PassFormats {
    SampleFormat source;
    SampleFormat destination;
};

/// The filter's sample formats for a run of `formats`: input and output
/// formats, the output's word length and the source's bits, into `o`.
void set_filter_formats(const PassFormats& formats, tiltback_options& o);

/// True when the source's end decided the length of a pass that wrote
/// `written_frames`: a stream of unknown length, or a stream (not a regular
/// file) that ended before its declared length.
bool length_decided_at_end(const WaveInput& input, std::int64_t written_frames);

/// The program's passes through `filter`, a fresh stream whose gain is the
/// fixed gain. Under automatic gain the measuring pass, its report line, the
/// computed factor in `gain` and the seek back to data_start; then the writing
/// pass, its report and the overflow notice. When the source's end decided
/// the length (a stream of unknown length, or a stream that ended early), the
/// data size line follows with the real length; a file that ends early gets a
/// warning on standard error. False after printing a seek or write failure
/// (status 1). `written_frames`, when given, receives the frames written.
bool run_passes(const PassFiles& files, const WaveInput& input, const PassFormats& formats, tiltback_filter* filter,
                GainSetting& gain, std::int64_t* written_frames = nullptr);

/// run_passes of 16-bit stereo both ways.
bool run_passes(const PassFiles& files, const WaveInput& input, tiltback_filter* filter, GainSetting& gain,
                std::int64_t* written_frames = nullptr);

// --- the passes' reports, for passes of the same contract -------------------------------

/// The measuring pass's line, of the peaks per channel (left, right), and the factor's.
void report_measured(const PassFiles& files, const double* peaks, double factor);

/// The same for `channels` peaks.
void report_measured(const PassFiles& files, const double* peaks, int channels, double factor);

/// The seek back to the samples after the measuring pass; false after printing its failure.
bool seek_to_samples(const PassFiles& files, const WaveInput& input);

/// After the writing pass: the real length where the source's end decided it,
/// the warning of a source that ended early, the peaks line and the overflow
/// notice.
void report_written(const PassFiles& files, const WaveInput& input, std::int64_t frames, std::int64_t left,
                    std::int64_t right);

// --- reading blocks ---------------------------------------------------------------------
//
// A read asks for whole frames only; a short read means the source ended, and
// its bytes beyond the last whole frame are consumed but not used, as a failed
// read of a frame would have consumed them.

struct BlockReader {
    std::FILE* source;
    std::int64_t remaining;   // bytes of sample data not yet consumed
    bool ended;               // a read came back short
    std::int32_t frame_bytes; // bytes per frame
};

/// Reads the next block of up to `most` whole frames into `frames`; its frame
/// count, 0 at the end.
std::int32_t read_block(BlockReader& reader, void* frames, std::int32_t most);
