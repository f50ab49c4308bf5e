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

/// The most bytes a destination's header takes without a "ds64" chunk or the
/// "JUNK" chunk that reserves its room: the RIFF header, a 40-byte "fmt "
/// chunk, a "fact" chunk and the "data" chunk header.
constexpr std::int32_t max_header_bytes = 80;
/// The most bytes a destination's header takes, "ds64" or "JUNK" included.
constexpr std::int32_t max_large_header_bytes = max_header_bytes + ds64_chunk_bytes;

/// A destination's header, as it lies at the start of the file. Its form
/// follows the format: the canonical 44 bytes for 8 and 16-bit integer PCM of
/// 1 or 2 channels; tag 3 with an 18-byte "fmt " chunk and a "fact" chunk for
/// float of 1 or 2 channels; else the 40-byte extensible "fmt " chunk (the
/// format's channel mask, or the standard one for its count when it has
/// none), with a "fact" chunk for float.
struct WaveHeader {
    unsigned char bytes[max_large_header_bytes];
    std::int32_t size;           // header bytes, the "data" chunk header included
    std::int32_t data_size_at;   // offset of the "data" chunk's size field
    std::int32_t fact_frames_at; // offset of the "fact" chunk's frame count; 0: no "fact" chunk
    std::int32_t block_align;    // bytes per frame
    std::int32_t ds64_at = 0;    // offset of the "ds64" chunk, or of the "JUNK" chunk that keeps its room; 0: none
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

// --- destinations of any size -------------------------------------------------
//
// Plain RIFF holds a file of up to 4 GiB - 1 bytes (plain_riff_max_file_bytes);
// a larger one is RF64: "RF64" for "RIFF", a "ds64" chunk right after the
// RIFF header with the 64-bit RIFF size, data size and sample count, and
// 0xFFFFFFFF in the RIFF, data and fact fields. A destination whose length is
// not known when its header is written can reserve ds64's room as a "JUNK"
// chunk of the same size, which finish_header_sizes turns into "ds64" once the
// file has passed 4 GiB - 1, or leaves as it is when it has not.

/// How a destination's header provides for 4 GiB and more.
enum class LargeSizes {
    plain,   // plain RIFF, byte for byte make_wave_header's; RF64 when a known length passes 4 GiB - 1
    reserve, // as plain, with a "JUNK" chunk of ds64's size after the RIFF header
    rf64,    // RF64 with "ds64" whatever the size
};

/// The length of a file of `header`'s form that holds `frames` frames, a pad
/// byte behind odd-sized samples included.
std::int64_t wave_file_bytes(const WaveHeader& header, std::int64_t frames);

/// The header of a destination of `frames` frames of `format` at `rate`, of
/// any size. With `length_known` false the 32-bit size fields hold
/// unknown_size_field, and in RF64 form ds64's sizes are 0: the sizes that a
/// stream's end decides.
WaveHeader make_large_wave_header(const SampleFormat& format, std::int32_t rate, std::int64_t frames, LargeSizes sizes,
                                  bool length_known = true);

/// Sets `header`'s sizes for `frames` frames: a header with ds64's room
/// becomes RF64 when the file passes 4 GiB - 1 (an RF64 one stays RF64), and
/// keeps plain sizes and its "JUNK" chunk when it does not. The RIFF (and the
/// file's length) counts `other_bytes` of chunks written outside the header
/// too. False, the header unchanged, when the file passes 4 GiB - 1 and the
/// header has no room for ds64.
bool set_header_sizes(WaveHeader& header, std::int64_t frames, std::int64_t other_bytes = 0);

/// Rewrites the header of a repositionable destination with set_header_sizes'
/// sizes once it holds `frames` frames, and leaves the stream at its end.
/// False after printing "can't write output file %s.\n" and its reason.
bool finish_header_sizes(const OutputFile& destination, WaveHeader header, std::int64_t frames);

/// write_format_header for a destination of any size: the line gives the
/// file's size in 64 bits.
bool write_large_format_header(const OutputFile& destination, const WaveHeader& header, std::int64_t frames,
                               bool length_known = true);
