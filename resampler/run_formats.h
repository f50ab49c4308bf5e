// The run's sample formats: the destination's from the source's and the b
// and t options, the converter's buffer formats for both, and the sample
// bytes of the formats the converter does not take or give as they lie in
// the files (8-bit containers, fewer valid bits than a 32-bit container).
#pragma once

#include <cstddef>
#include <cstdint>

#include "options.h"
#include "wave_io.h"

/// The formats of a run and how its samples pass the converter.
struct RunFormats {
    SampleFormat source;
    SampleFormat destination;
    std::int32_t input_format;  // the converter's input format (ratemill.h)
    std::int32_t output_format; // the converter's output format
    std::int32_t output_bits;   // its word length for an int32 or int24 output, else 0
    std::int32_t source_bits;   // the source's valid bits for the automatic dither; 0 for float
    std::int32_t dither;        // RATEMILL_DITHER_OFF, _ON or _AUTO
    std::uint64_t seed;         // the dither's seed
};

/// The destination's format: the source's, or what b and t ask for (b alone
/// integer PCM, t3 alone 32-bit float), with the source's channels and mask.
SampleFormat destination_format(const SampleFormat& source, const ConverterOptions& options);

/// The run's formats for a source of `source` and the options.
RunFormats run_formats(const SampleFormat& source, const ConverterOptions& options);

/// 16-bit stereo integer PCM.
bool is_stereo16(const SampleFormat& format);

/// Whether two settled formats are the same.
bool same_format(const SampleFormat& a, const SampleFormat& b);

/// Bytes of a frame in the converter's input and output formats.
std::size_t converter_input_frame_bytes(const RunFormats& formats);
std::size_t converter_output_frame_bytes(const RunFormats& formats);

/// Whether the source's frames are the converter's input bytes as they lie
/// (16-, 24- and 32-bit integers, 32- and 64-bit floats).
bool source_read_directly(const RunFormats& formats);

/// Whether the converter's output bytes are the destination's as they lie.
bool destination_written_directly(const RunFormats& formats);

/// `frames` frames of the source's bytes into the converter's input format.
void decode_source(const RunFormats& formats, const unsigned char* bytes, std::int64_t frames, void* into);

/// `frames` frames of the converter's int32 output (words at the top) into
/// the destination's containers.
void pack_destination(const RunFormats& formats, const void* words, std::int64_t frames, unsigned char* bytes);
