// The WAVE container's records, shared by the reader and the writer.
//
// Conventions: a frame of 16-bit stereo is one 4-byte StereoFrame (left,
// then right, signed 16-bit); a frame of any other format is block_align bytes
// of its SampleFormat, one sample per channel. Sizes, counts and positions
// are signed 32-bit values as the file stores them, so files stay below
// 2 GiB, unless the reader is asked for sources of any size: then the 64-bit
// fields of WaveInput hold them (plain RIFF to 4 GiB - 1, RF64 and BW64 with
// their ds64 chunk beyond). Everything on disk is little-endian: header fields are decoded byte
// by byte (read_le16, read_le32), 16-bit stereo frames are moved as they lie
// in memory, which needs a little-endian host (asserted below).
//
// The jobs around the container have their own headers: wave_reader.h (the
// front of a source), sample_codec.h (sample bytes to values and back),
// wave_writer.h (the destination's bytes, checked); failures are reported
// through reasons.h.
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

/// How a format's samples are coded.
enum class SampleCoding : std::uint16_t {
    integer,    // signed two's complement; 8-bit containers unsigned, offset by 128
    ieee_float, // IEEE 754 binary32 or binary64, full scale 1.0
};

/// The sample format a "fmt " chunk describes, checked and settled: every field
/// is set for any format the reader accepts. No padding, so records compare
/// as bytes.
struct SampleFormat {
    std::uint32_t channel_mask;   // speaker positions of an extensible format; 0: none given
    std::uint16_t format_tag;     // as stored: 1 (integer PCM), 3 (IEEE float) or 0xFFFE (extensible)
    std::uint16_t channels;       // 1..8, interleaved in each frame
    std::uint16_t container_bits; // bits each sample occupies: 8, 16, 24, 32 (integer); 32, 64 (float)
    std::uint16_t valid_bits;     // significant bits, from the top of the container (at most container_bits)
    SampleCoding coding;          // integer or float
    std::uint16_t block_align;    // bytes per frame: channels x container_bits / 8
};
static_assert(sizeof(SampleFormat) == 16);

/// The format tags a SampleFormat may hold.
constexpr std::uint16_t pcm_format_tag = 1;
constexpr std::uint16_t float_format_tag = 3;
constexpr std::uint16_t extensible_tag = 0xFFFE;

/// The most channels a format may have.
constexpr int max_channels = 8;

/// Bytes per sample of `format`.
constexpr int sample_bytes(const SampleFormat& format) {
    return format.container_bits / 8;
}

/// The 16-bit stereo PCM format that the canonical header describes.
constexpr SampleFormat stereo16_format{0, pcm_format_tag, 2, 16, 16, SampleCoding::integer, 4};

/// The RIFF form of a source: plain RIFF, or RF64 and BW64 with a "ds64"
/// chunk that holds the 64-bit sizes.
enum class WaveForm : std::uint16_t { riff, rf64, bw64 };

/// What the reader hands its caller. The 32-bit fields are those of a source
/// below 2 GiB; a reader of sources of any size (SourceSizes::any) fills the
/// 64-bit fields, and the 32-bit ones hold the same values where they fit and
/// -1 where they do not (riff_size stays the field as read).
struct WaveInput {
    std::int32_t riff_size;             // RIFF header's size field, as read
    WaveFormat format;                  // format as read
    std::int32_t data_bytes;            // sample bytes (0..2^31-1)
    std::int32_t data_start;            // bytes of the source in front of the first sample
    std::int32_t frame_count;           // data_bytes / block_align
    bool length_known = true;           // false: a stream of unknown length, read until it ends;
                                        // data_bytes and frame_count then hold the most a run may take
    bool source_regular = true;         // the source is a regular file, not a pipe, FIFO or terminal
    SampleFormat sample{};              // the format settled by the checks; set when the reader succeeds
    std::int32_t ds64_at = 0;           // offset of the "ds64" chunk's body; 0: none
    std::int64_t riff_size_64 = 0;      // the RIFF's size: the file from byte 8 on (ds64's in RF64 form)
    std::int64_t data_bytes_64 = 0;     // sample bytes; the most a run may take when the length is not known
    std::int64_t data_start_64 = 0;     // bytes of the source in front of the first sample
    std::int64_t frame_count_64 = 0;    // data_bytes_64 / block_align
    std::int64_t ds64_sample_count = 0; // ds64's sample count field; 0: none
    WaveForm form = WaveForm::riff;
    bool sizes_assumed = false; // the RIFF and data sizes were 0 on a regular file: read to its end
    bool data_past_end = false; // sizes_assumed for an RF64 or BW64 data size that passes the regular file's end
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
constexpr std::uint32_t rf64_tag = make_tag("RF64");
constexpr std::uint32_t bw64_tag = make_tag("BW64");
constexpr std::uint32_t ds64_tag = make_tag("ds64");
constexpr std::uint32_t junk_tag = make_tag("JUNK");

/// The "ds64" body without its table: RIFF size, data size and sample count,
/// 64 bits each, and the table's entry count; each table entry is a chunk tag
/// and that chunk's 64-bit size.
constexpr std::int32_t ds64_body_bytes = 28;
constexpr std::int32_t ds64_entry_bytes = 12;
/// The "ds64" chunk (or the "JUNK" chunk that reserves its room), header included.
constexpr std::int32_t ds64_chunk_bytes = 36;

/// The largest file that plain RIFF describes here: 4 GiB - 1 bytes.
constexpr std::int64_t plain_riff_max_file_bytes = 0xFFFFFFFF;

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

/// The same for frames of `block_align` bytes (1 or more).
std::int32_t unknown_length_data_bytes(std::int32_t data_start, std::int32_t block_align);

/// Most sample bytes a source of unknown length of any size may deliver after
/// `data_start` bytes of front: a whole number of frames of `block_align` (1 or
/// more) bytes, the file's length staying below 2^63.
std::int64_t unknown_length_data_bytes_64(std::int64_t data_start, std::int32_t block_align);

/// The standard speaker positions for `channels` (1..8): mono, stereo, 3.0,
/// quad, 5.0, 5.1, 6.1, 7.1; 0 for any other count.
std::uint32_t standard_channel_mask(int channels);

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
