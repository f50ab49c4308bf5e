// The destination's bytes: checked writes, the canonical header, the sizes
// patched once a stream's end decided them.
//
// Conventions as in wave_io.h. Every failed write prints
// "can't write output file <name>.\n" and its reason (reasons.h) and gives
// false; a write into a destination pipe that has closed first calls the
// destination's on_broken_pipe, which the run's files set to end the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "wave_io.h"

/// A destination as the writers see it: its stream and its name for the failure line.
struct OutputFile {
    std::FILE* stream;
    const char* name;
    bool repositionable = false;        // a regular file written from its start: sizes can be patched at the end
    void (*on_broken_pipe)() = nullptr; // called when a write finds the reading end closed (EPIPE), if set
};

/// Writes `count` bytes; on failure prints "can't write output file %s.\n" and its reason.
bool write_output(const OutputFile& file, const void* bytes, std::size_t count);

/// Closes the destination; a failing close (a late flush) is a failed write and
/// prints the same line.
bool close_output(const OutputFile& file);

/// Prints "can't write output file %s.\n" with `name`, and `error_number`'s reason.
void report_write_failure(const char* name, int error_number);

/// Prints "Writing file %s size = %d\n" and writes the canonical 44-byte header
/// (PCM, tag 1) for `output_frames` frames at `output_rate`, the other format
/// fields from `format`. With `length_known` false the line says the size is
/// not known yet and both size fields hold unknown_size_field.
bool write_wave_header(const OutputFile& destination, const WaveFormat& format, std::int32_t output_rate,
                       std::int32_t output_frames, bool length_known = true);

/// The most bytes a destination's header takes: the RIFF header, a 40-byte
/// "fmt " chunk, a "fact" chunk and the "data" chunk header.
constexpr std::int32_t max_header_bytes = 80;

/// A destination's header, as it lies at the start of the file. Its form
/// follows the format: the canonical 44 bytes for 8 and 16-bit integer PCM of
/// 1 or 2 channels; tag 3 with an 18-byte "fmt " chunk and a "fact" chunk for
/// float of 1 or 2 channels; else the 40-byte extensible "fmt " chunk (the
/// format's channel mask, or the standard one for its count when it has
/// none), with a "fact" chunk for float.
struct WaveHeader {
    unsigned char bytes[max_header_bytes];
    std::int32_t size;           // header bytes, the "data" chunk header included
    std::int32_t data_size_at;   // offset of the "data" chunk's size field
    std::int32_t fact_frames_at; // offset of the "fact" chunk's frame count; 0: no "fact" chunk
    std::int32_t block_align;    // bytes per frame
};

/// The header of a destination of `frames` frames of `format` at `rate`.
/// With `length_known` false the RIFF, fact and data size fields hold
/// unknown_size_field. The caller keeps the file below 2 GiB.
WaveHeader make_wave_header(const SampleFormat& format, std::int32_t rate, std::int32_t frames,
                            bool length_known = true);

/// Prints "Writing file %s size = %d\n" (the file's size, a pad byte behind
/// odd-sized samples included) and writes make_wave_header's bytes. With
/// `length_known` false the line says the size is not known yet.
bool write_format_header(const OutputFile& destination, const WaveHeader& header, std::int32_t frames,
                         bool length_known = true);

/// Writes the pad byte that follows sample data of an odd size; nothing for an even one.
bool write_data_pad(const OutputFile& destination, std::int64_t data_bytes);

/// Rewrites the RIFF, fact and data size fields of a repositionable
/// destination of `header`'s form once it holds `frames` frames, and leaves
/// the stream at its end. False after printing "can't write output file %s.\n".
bool patch_header_sizes(const OutputFile& destination, const WaveHeader& header, std::int32_t frames);

/// Rewrites the RIFF size (offset 4) and the data size (offset `data_size_at`)
/// of a repositionable destination once its length is known, and leaves the
/// stream at its end. False after printing "can't write output file %s.\n".
bool patch_wave_sizes(const OutputFile& destination, std::uint32_t riff_size, std::int64_t data_size_at,
                      std::uint32_t data_size);
