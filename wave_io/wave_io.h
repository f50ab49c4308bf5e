// The WAVE container's records, shared by the reader and the writer.
//
// Conventions: a frame is one 4-byte StereoFrame (left, then right, signed
// 16-bit); sizes, counts and positions are signed 32-bit values as the file
// stores them, so files stay below 2 GiB. Everything on disk is little-endian:
// header fields are decoded byte by byte (read_le16, read_le32), sample frames
// are moved as they lie in memory, which needs a little-endian host (asserted
// below).
//
// The jobs around the container have their own headers: wave_reader.h (the
// front of a source), wave_writer.h (the destination's bytes, checked),
// run_files.h (opening, committing and discarding a run's files) and
// program.h (status, help, reasons, the program's texts).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

/// Body of the "fmt " chunk, in its on-disk field order. Every field is signed.
struct WaveFormat {
    std::int16_t format_tag;      // 1 = PCM; -2 (0xFFFE) = extensible, accepted with the PCM subformat
    std::int16_t channels;        // channels per frame
    std::int32_t sample_rate;     // frames per second
    std::int32_t byte_rate;       // bytes per second
    std::int16_t block_align;     // bytes per frame
    std::int16_t bits_per_sample; // bits per sample
};
constexpr std::size_t wave_format_bytes = 16;
static_assert(sizeof(WaveFormat) == wave_format_bytes);

// Sample frames are read and written as they lie in memory, which matches the
// file only on a little-endian host.
static_assert(std::endian::native == std::endian::little, "sample frames are little-endian on disk");

struct StereoFrame {
    std::int16_t left;
    std::int16_t right;
};
constexpr std::size_t stereo_frame_bytes = 4;
static_assert(sizeof(StereoFrame) == stereo_frame_bytes);

/// The 16-bit sample range.
constexpr double sample_max = 32767.0;
constexpr double sample_min = -32768.0;

/// What the reader hands its caller.
struct WaveInput {
    std::int32_t riff_size;     // RIFF header's size field, as read
    WaveFormat format;          // format as read
    std::int32_t data_bytes;    // sample bytes (0..2^31-1)
    std::int32_t data_start;    // bytes of the source in front of the first sample
    std::int32_t frame_count;   // data_bytes / block_align
    bool length_known = true;   // false: a stream of unknown length, read until it ends;
                                // data_bytes and frame_count then hold the most a run may take
    bool source_regular = true; // the source is a regular file, not a pipe, FIFO or terminal
};

/// Bytes of a chunk tag.
constexpr std::size_t tag_bytes = 4;

/// Four-character chunk tag as the little-endian value of its four bytes.
constexpr std::uint32_t make_tag(const char (&text)[tag_bytes + 1]) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[3])) << 24;
}

constexpr std::uint32_t riff_tag = make_tag("RIFF");
constexpr std::uint32_t wave_tag = make_tag("WAVE");
constexpr std::uint32_t fmt_tag = make_tag("fmt ");
constexpr std::uint32_t data_tag = make_tag("data");

/// A chunk header: tag and size, 8 bytes on disk.
constexpr std::size_t chunk_header_bytes = 8;

/// The RIFF header: "RIFF", its size field, the form type "WAVE".
constexpr std::int32_t riff_header_bytes = 12;

/// The canonical header: RIFF header, 16-byte "fmt " chunk, "data" chunk header.
constexpr std::int32_t canonical_header_bytes = 44;
/// The RIFF size field counts the file from byte 8 on.
constexpr std::int32_t riff_counted_from = 8;

/// The size fields written for a length that a stream's end decides (what
/// other tools write to a pipe).
constexpr std::uint32_t unknown_size_field = 0xFFFFFFFF;

/// Most sample bytes a source of unknown length may deliver after `data_start`
/// bytes of front: a whole number of frames, the file staying below 2 GiB.
std::int32_t unknown_length_data_bytes(std::int32_t data_start);

// --- little-endian fields ---------------------------------------------------

std::uint16_t read_le16(const unsigned char* bytes);
std::uint32_t read_le32(const unsigned char* bytes);
void write_le16(unsigned char* bytes, std::uint16_t value);
void write_le32(unsigned char* bytes, std::uint32_t value);

/// Reads the field at `at` and moves `at` past it (fields in their on-disk order).
std::uint16_t take_le16(const unsigned char*& at);
std::uint32_t take_le32(const unsigned char*& at);

/// Writes the field at `at` and moves `at` past it.
void put_le16(unsigned char*& at, std::uint16_t value);
void put_le32(unsigned char*& at, std::uint32_t value);
