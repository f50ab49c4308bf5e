#include "format_check.h"

#include <cstdio>
#include <cstring>

#include "reasons.h"
#include "shared_messages.h"

namespace {

constexpr unsigned char pcm_subformat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                             0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

constexpr const char* only = "only 16-bit stereo PCM is supported";

bool has_pcm_subformat(const FormatExtension& extension) {
    return extension.present && std::memcmp(extension.subformat, pcm_subformat, sizeof pcm_subformat) == 0;
}

// PCM coding: tag 1, or the extensible tag with a complete extension that
// describes 16 valid bits of the PCM subformat.
bool is_pcm(const WaveFormat& format, const FormatExtension& extension) {
    if (format.format_tag == 1) {
        return true;
    }
    return format.format_tag == extensible_format_tag && extension.extension_size >= complete_extension_size &&
           extension.valid_bits == 16 && has_pcm_subformat(extension);
}

// What a check looks at: the format, its extension, and the byte-rate product
// block align x sample rate, wrapped as a 32-bit two's complement value.
struct FormatFacts {
    const WaveFormat& format;
    const FormatExtension& extension;
    std::int32_t byte_rate_product;
};

void pcm_reason(const FormatFacts& facts) {
    const WaveFormat& format = facts.format;
    if (format.format_tag == extensible_format_tag && has_pcm_subformat(facts.extension)) {
        report_source_reason("%d-bit samples (%d valid); %s", format.bits_per_sample, facts.extension.valid_bits, only);
    } else if (format.format_tag == extensible_format_tag) {
        report_source_reason("an extensible format that is not 16-bit PCM; %s", only);
    } else {
        report_source_reason("format tag %u is not PCM; %s",
                             static_cast<unsigned>(static_cast<std::uint16_t>(format.format_tag)), only);
    }
}

// A format check: whether the format passes, the line it prints when it does
// not, and the reason that follows the line on standard error.
struct FormatCheck {
    bool (*passes)(const FormatFacts& facts);
    const char* line;
    void (*reason)(const FormatFacts& facts);
};

// The checks in the order they run; the first that fails decides the line.
constexpr FormatCheck format_checks[] = {
    {[](const FormatFacts& f) { return is_pcm(f.format, f.extension); }, msg_not_pcm, pcm_reason},
    {[](const FormatFacts& f) { return f.format.channels == 2; }, msg_not_stereo,
     [](const FormatFacts& f) {
         report_source_reason("%d channel%s; %s", f.format.channels, f.format.channels == 1 ? "" : "s", only);
     }},
    {[](const FormatFacts& f) { return f.format.bits_per_sample == 16; }, msg_not_16bit,
     [](const FormatFacts& f) { report_source_reason("%d-bit samples; %s", f.format.bits_per_sample, only); }},
    {[](const FormatFacts& f) { return f.format.channels * f.format.bits_per_sample / 8 == f.format.block_align; },
     msg_unknown_format,
     [](const FormatFacts& f) {
         report_source_reason("a block align of %d bytes, where 16-bit stereo has 4", f.format.block_align);
     }},
    {[](const FormatFacts& f) { return f.byte_rate_product == f.format.byte_rate; }, msg_unknown_format,
     [](const FormatFacts& f) {
         report_source_reason("a byte rate of %d, where %d Hz times 4 bytes is %d", f.format.byte_rate,
                              f.format.sample_rate, f.byte_rate_product);
     }},
};

} // namespace

void report_wave_format(const WaveFormat& format, const char* first_label) {
    std::printf(first_label, format.format_tag);
    std::printf(msg_format_channels, format.channels);
    std::printf(msg_format_rate, format.sample_rate);
    std::printf(msg_format_byte_rate, format.byte_rate);
    std::printf(msg_format_block_align, format.block_align);
    std::printf(msg_format_bits, format.bits_per_sample);
}

bool check_wave_format(const WaveFormat& format, const FormatExtension& extension) {
    const FormatFacts facts{format, extension,
                            static_cast<std::int32_t>(static_cast<std::uint32_t>(format.block_align) *
                                                      static_cast<std::uint32_t>(format.sample_rate))};
    for (const FormatCheck& check : format_checks) {
        if (!check.passes(facts)) {
            std::printf("%s", check.line);
            check.reason(facts);
            return false;
        }
    }
    return true;
}
