/*
 * Computes the length limits and channel masks of the container and converts its little-endian
 * fields. The read and write functions work at a fixed address; the take and put functions build
 * on them and advance the caller's pointer, so a header is handled as a run of calls in field
 * order. None of them checks a buffer's length: the caller provides the room.
 */
#include "wave_io.h"

#include <limits>

std::int32_t unknown_length_data_bytes(std::int32_t data_start) {
    // For data_start 44 the room is 2147483603; dropping the remainder 3 gives 2147483600 bytes,
    // whole 4-byte frames.
    const std::int32_t room = std::numeric_limits<std::int32_t>::max() - data_start;
    return room - room % static_cast<std::int32_t>(stereo_frame_bytes);
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a position and a frame size, both as the file stores them
std::int32_t unknown_length_data_bytes(std::int32_t data_start, std::int32_t block_align) {
    const std::int32_t room = std::numeric_limits<std::int32_t>::max() - data_start;
    return room - room % block_align;
}

// The subtraction cannot overflow for a data_start of 0 or more; block_align must not be 0, as it
// divides.
std::int64_t unknown_length_data_bytes_64(std::int64_t data_start, std::int32_t block_align) {
    const std::int64_t room = std::numeric_limits<std::int64_t>::max() - data_start;
    return room - room % block_align;
}

std::uint32_t standard_channel_mask(int channels) {
    // Front left 0x1, front right 0x2, front centre 0x4, low frequency 0x8,
    // back left 0x10, back right 0x20, back centre 0x100, side left 0x200,
    // side right 0x400.
    constexpr std::uint32_t masks[max_channels + 1] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};
    // Checked before indexing; the table is indexed by channel count, and each entry has as many
    // bits set as channels, such as 0x33 for 4.
    if (channels < 1 || channels > max_channels) {
        return 0;
    }
    return masks[channels];
}

std::uint16_t read_le16(const unsigned char* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

// Each byte is widened to unsigned first: as an int, a top byte of 0x80 or more would be shifted
// into the sign bit.
std::uint32_t read_le32(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

void write_le16(unsigned char* bytes, std::uint16_t value) {
    bytes[0] = static_cast<unsigned char>(value);
    bytes[1] = static_cast<unsigned char>(value >> 8);
}

void write_le32(unsigned char* bytes, std::uint32_t value) {
    bytes[0] = static_cast<unsigned char>(value);
    bytes[1] = static_cast<unsigned char>(value >> 8);
    bytes[2] = static_cast<unsigned char>(value >> 16);
    bytes[3] = static_cast<unsigned char>(value >> 24);
}

// `at` is a reference to the caller's pointer, so the next call reads the following field.
std::uint16_t take_le16(const unsigned char*& at) {
    const std::uint16_t value = read_le16(at);
    at += sizeof value;
    return value;
}

std::uint32_t take_le32(const unsigned char*& at) {
    const std::uint32_t value = read_le32(at);
    at += sizeof value;
    return value;
}

void put_le16(unsigned char*& at, std::uint16_t value) {
    write_le16(at, value);
    at += sizeof value;
}

void put_le32(unsigned char*& at, std::uint32_t value) {
    write_le32(at, value);
    at += sizeof value;
}
