// The format chunk's checks (private to wave_io): the extensible form, the
// format line, and the format checks with their lines and reasons.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wave_io.h"

// The extensible form of the format: the 24 bytes after the 16 of WaveFormat.
constexpr std::int16_t extensible_format_tag = -2; // 0xFFFE read as signed
constexpr std::size_t extensible_fmt_bytes = 40;
constexpr std::size_t extension_bytes = extensible_fmt_bytes - wave_format_bytes;
/// The extension size that covers valid bits, channel mask and subformat.
constexpr std::uint16_t complete_extension_size = 22;

struct FormatExtension {
    bool present;                 // the tag is 0xFFFE and the chunk holds 40 bytes or more
    std::uint16_t extension_size; // fmt bytes 16-17
    std::uint16_t valid_bits;     // fmt bytes 18-19
    unsigned char subformat[16];  // fmt bytes 24-39
    std::uint32_t channel_mask;   // fmt bytes 20-23: kept in the settled format, never checked
};

/// The sub-format GUIDs of the extensible form: integer PCM and IEEE float.
constexpr unsigned char pcm_subformat_guid[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                  0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr unsigned char float_subformat_guid[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                    0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

/// Prints the format line, starting with `first_label` (a format with one %d for the tag).
void report_wave_format(const WaveFormat& format, const char* first_label);

/// Runs the five format checks in order; prints the first failing one's
/// message and its reason, and gives false.
bool check_wave_format(const WaveFormat& format, const FormatExtension& extension);

/// Runs the checks of every supported format in order (the coding, channels,
/// sample size, valid bits, block align, byte rate); prints the first failing
/// one's line and a reason that names what the source is, and gives false.
/// Passing, it fills `settled`.
bool check_sample_format(const WaveFormat& format, const FormatExtension& extension, SampleFormat& settled);

/// The settled record of a format that passed check_wave_format or
/// check_sample_format.
SampleFormat settle_sample_format(const WaveFormat& format, const FormatExtension& extension);
