// Any sample format and channel count through stereo filters: one filter per
// pair of channels (the last channel of an odd count paired with silence),
// each on the 16-bit input or on doubles, giving 16-bit frames or doubles
// that this stream converts, dithers and meters into the caller's format.
// Every pair sees the same calls with the same counts, so all pairs stand at
// the same frame; each channel's output depends on that channel alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "tilt_kernels.h"
#include "tiltback/tiltback.h"

struct PairFilterDelete {
    void operator()(tiltback_filter* filter) const { tiltback_delete(filter); }
};
using PairFilter = std::unique_ptr<tiltback_filter, PairFilterDelete>;

struct ChannelPairs {
    const TiltKernels* kernels;
    std::int32_t channels;
    std::int32_t pairs;
    std::int32_t input_format;
    std::int32_t output_format;
    std::int32_t output_bits; // integer outputs: the word length (16, 24 or 32)
    bool dithered;
    std::uint64_t seed;
    bool pair_double_in;  // the pairs take doubles (else 16-bit frames)
    bool pair_double_out; // the pairs give doubles (else 16-bit frames)
    std::int64_t chunk;   // frames per call into the pairs: a pair's block
    std::int64_t room;    // frames a pair gives at most per call: a block and the look-ahead
    std::unique_ptr<PairFilter[]> filters;
    std::unique_ptr<unsigned char[]> raw_in;   // the caller's frames put in place (tiltback_input_buffer)
    unsigned char* places[4];                  // per pair: where its filter collects the next frames
    std::unique_ptr<unsigned char[]> pair_out; // per pair, room frames
    std::unique_ptr<unsigned char[]> words;    // not two channels: a pair's undithered words or floats
    double peak[8];                            // float outputs: in full-scale units
    std::int64_t integer_peak[8];              // integer outputs: in LSBs of the word
    bool clipped;
    std::int64_t frames_out;
};

/// The pairs for `options` (checked) at `sample_rate`; null, and *status, when they cannot be made.
std::unique_ptr<ChannelPairs> make_channel_pairs(std::int32_t sample_rate, const tiltback_options& options,
                                                 const TiltKernels& kernels, tiltback_status* status);

/// Bytes of one frame of `channels` samples of `format`.
std::size_t format_frame_bytes(std::int32_t format, std::int32_t channels);

/// True when `options` need the pairs: not two channels of int16 or double
/// in and out without dither.
bool needs_channel_pairs(const tiltback_options& options);

/// The word length of an integer output, for `options`.
std::int32_t output_word_bits(const tiltback_options& options);

/// Whether `options` dither the output.
bool output_dithered(const tiltback_options& options);

tiltback_status pairs_process(ChannelPairs& c, const void* in, std::int64_t in_frames, std::int64_t* in_used, void* out,
                              std::int64_t out_frames, std::int64_t* out_produced);
tiltback_status pairs_measure(ChannelPairs& c, const void* in, std::int64_t in_frames);
/// The largest measured peak over every channel.
double pairs_largest_measured(const ChannelPairs& c);
tiltback_status pairs_set_gain(ChannelPairs& c, double gain);
void pairs_report(const ChannelPairs& c, tiltback_report& report);
void pairs_output_peaks(const ChannelPairs& c, tiltback_output_peaks& peaks);
void pairs_reset(ChannelPairs& c);
