#include "format_check.h"

#include <cstdio>
#include <cstring>

#include "program.h"

namespace {

constexpr const char* msg_not_pcm = "not PCM format coding.\n";
constexpr const char* msg_not_stereo = "not STEREO file.\n";
constexpr const char* msg_not_16bit = "not 16bit STEREO file.\n";
constexpr const char* msg_unknown_format = "unknown sample data format.\n";

constexpr unsigned char pcm_subformat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                             0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// PCM coding: tag 1, or the extensible tag with a complete extension that
// describes 16 valid bits of the PCM subformat.
bool is_pcm(const WaveFormat& format, const FormatExtension& extension) {
    if (format.format_tag == 1) {
        return true;
    }
    return format.format_tag == extensible_format_tag && extension.present &&
           extension.extension_size >= complete_extension_size && extension.valid_bits == 16 &&
           std::memcmp(extension.subformat, pcm_subformat, sizeof pcm_subformat) == 0;
}

/// The reason for the first format check that fails, in the order of check_wave_format.
void report_format_reason(const WaveFormat& format, const FormatExtension& extension, std::int32_t byte_rate_product) {
    constexpr const char* only = "only 16-bit stereo PCM is supported";
    if (!is_pcm(format, extension)) {
        if (format.format_tag == extensible_format_tag && extension.present &&
            std::memcmp(extension.subformat, pcm_subformat, sizeof pcm_subformat) == 0) {
            report_source_reason("%d-bit samples (%d valid); %s", format.bits_per_sample, extension.valid_bits, only);
        } else if (format.format_tag == extensible_format_tag) {
            report_source_reason("an extensible format that is not 16-bit PCM; %s", only);
        } else {
            report_source_reason("format tag %u is not PCM; %s",
                                 static_cast<unsigned>(static_cast<std::uint16_t>(format.format_tag)), only);
        }
    } else if (format.channels != 2) {
        report_source_reason("%d channel%s; %s", format.channels, format.channels == 1 ? "" : "s", only);
    } else if (format.bits_per_sample != 16) {
        report_source_reason("%d-bit samples; %s", format.bits_per_sample, only);
    } else if (format.channels * format.bits_per_sample / 8 != format.block_align) {
        report_source_reason("a block align of %d bytes, where 16-bit stereo has 4", format.block_align);
    } else if (byte_rate_product != format.byte_rate) {
        report_source_reason("a byte rate of %d, where %d Hz times 4 bytes is %d", format.byte_rate, format.sample_rate,
                             byte_rate_product);
    }
}

} // namespace

void report_wave_format(const WaveFormat& format, const char* first_label) {
    std::printf(first_label, format.format_tag);
    std::printf("%d ch, ", format.channels);
    std::printf("%d S/sec, ", format.sample_rate);
    std::printf("%d byte/sec, ", format.byte_rate);
    std::printf("%d byte/sample, ", format.block_align);
    std::printf("%d bps\n", format.bits_per_sample);
}

bool check_wave_format(const WaveFormat& format, const FormatExtension& extension) {
    const char* failure = nullptr;
    // The byte-rate product wraps as a 32-bit two's complement value.
    const auto byte_rate_product = static_cast<std::int32_t>(static_cast<std::uint32_t>(format.block_align) *
                                                             static_cast<std::uint32_t>(format.sample_rate));
    if (!is_pcm(format, extension)) {
        failure = msg_not_pcm;
    } else if (format.channels != 2) {
        failure = msg_not_stereo;
    } else if (format.bits_per_sample != 16) {
        failure = msg_not_16bit;
    } else if (format.channels * format.bits_per_sample / 8 != format.block_align) {
        failure = msg_unknown_format;
    } else if (byte_rate_product != format.byte_rate) {
        failure = msg_unknown_format;
    }
    if (failure != nullptr) {
        std::printf("%s", failure);
        report_format_reason(format, extension, byte_rate_product);
        return false;
    }
    return true;
}
