#include "format_check.h"

#include <cstdio>
#include <cstring>

#include "reasons.h"
#include "shared_messages.h"

namespace {

constexpr const char* only = "only 16-bit stereo PCM is supported";

bool has_pcm_subformat(const FormatExtension& extension) {
    return extension.present && std::memcmp(extension.subformat, pcm_subformat_guid, sizeof pcm_subformat_guid) == 0;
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

// --- every supported format ---------------------------------------------------

constexpr const char* supported = "supported are integer PCM of 8, 16, 24 and 32 bits and IEEE float of 32 and 64 bits";

/// Names of the codings a format tag (or the first two bytes of a sub-format
/// GUID) stands for, as a reason names them.
struct CodingName {
    std::uint16_t tag;
    const char* name;
};
constexpr CodingName coding_names[] = {
    {2, "ADPCM"},  {6, "A-law"},  {7, "mu-law"},    {0x11, "IMA ADPCM"}, {0x31, "GSM 6.10"}, {0x50, "MPEG audio"},
    {0x55, "MP3"}, {0xFF, "AAC"}, {0x2000, "AC-3"}, {0x2001, "DTS"},     {0xF1AC, "FLAC"},
};

const char* coding_name(std::uint16_t tag) {
    for (const CodingName& entry : coding_names) {
        if (entry.tag == tag) {
            return entry.name;
        }
    }
    return "in a coding not supported";
}

/// True when the sub-format GUID is a format tag in the standard base GUID
/// (bytes 2-15 those of the PCM GUID); `tag` is then its first two bytes.
bool subformat_tag(const unsigned char* guid, std::uint16_t& tag) {
    if (std::memcmp(guid + 2, pcm_subformat_guid + 2, sizeof pcm_subformat_guid - 2) != 0) {
        return false;
    }
    tag = read_le16(guid);
    return true;
}

bool is_extensible(const WaveFormat& format) {
    return format.format_tag == extensible_format_tag;
}

bool complete_extension(const FormatExtension& extension) {
    return extension.present && extension.extension_size >= complete_extension_size;
}

bool has_subformat(const FormatExtension& extension, const unsigned char* guid) {
    return std::memcmp(extension.subformat, guid, sizeof pcm_subformat_guid) == 0;
}

/// What a supported check looks at: the fields as read, unsigned, and the
/// coding once the first check has passed.
struct SampleFacts {
    const WaveFormat& format;
    const FormatExtension& extension;
    std::int32_t byte_rate_product; // block align x sample rate, wrapped as in format_checks
    std::uint16_t tag;
    std::uint16_t channels;
    std::uint16_t bits; // the container's bits as the chunk states them
    SampleCoding coding;
    bool coding_known;
};

/// The coding of a tag 1, tag 3 or complete extensible format with the PCM or
/// float sub-format; false for any other.
bool known_coding(const WaveFormat& format, const FormatExtension& extension, SampleCoding& coding) {
    const auto tag = static_cast<std::uint16_t>(format.format_tag);
    if (tag == pcm_format_tag || tag == float_format_tag) {
        coding = tag == pcm_format_tag ? SampleCoding::integer : SampleCoding::ieee_float;
        return true;
    }
    if (tag != extensible_tag || !complete_extension(extension)) {
        return false;
    }
    if (has_subformat(extension, pcm_subformat_guid)) {
        coding = SampleCoding::integer;
        return true;
    }
    if (has_subformat(extension, float_subformat_guid)) {
        coding = SampleCoding::ieee_float;
        return true;
    }
    return false;
}

void coding_reason(const SampleFacts& f) {
    std::uint16_t tag = 0;
    if (f.tag != extensible_tag) {
        report_source_reason("the source is %s (format tag %u); %s", coding_name(f.tag), static_cast<unsigned>(f.tag),
                             supported);
    } else if (!f.extension.present) {
        report_source_reason("the source has the extensible format tag in a format chunk shorter than %u bytes",
                             static_cast<unsigned>(extensible_fmt_bytes));
    } else if (!complete_extension(f.extension)) {
        report_source_reason("the source has the extensible format tag with an extension of %u bytes, where %u "
                             "describe its samples",
                             static_cast<unsigned>(f.extension.extension_size),
                             static_cast<unsigned>(complete_extension_size));
    } else if (subformat_tag(f.extension.subformat, tag)) {
        report_source_reason("the source is %s (extensible, sub-format %u); %s", coding_name(tag),
                             static_cast<unsigned>(tag), supported);
    } else {
        report_source_reason("the source has an extensible sub-format that is neither PCM nor IEEE float; %s",
                             supported);
    }
}

bool container_supported(const SampleFacts& f) {
    if (f.coding == SampleCoding::ieee_float) {
        return f.bits == 32 || f.bits == 64;
    }
    return f.bits == 8 || f.bits == 16 || f.bits == 24 || f.bits == 32;
}

void container_reason(const SampleFacts& f) {
    if (f.coding == SampleCoding::ieee_float) {
        report_source_reason("the source has %u-bit float samples; %s", static_cast<unsigned>(f.bits), supported);
        return;
    }
    // A plain header states the container in its block align: 12 bits in 2
    // bytes per channel are 12-bit samples in 16-bit containers.
    const int container_bits = f.channels > 0 ? f.format.block_align / f.channels * 8 : 0;
    if (!is_extensible(f.format) && container_bits > f.bits && f.format.block_align % f.channels == 0) {
        report_source_reason("the source has %u-bit samples in %d-bit containers under format tag 1; %s (fewer "
                             "valid bits than the container only in the extensible format)",
                             static_cast<unsigned>(f.bits), container_bits, supported);
    } else {
        report_source_reason("the source has %u-bit integer samples; %s", static_cast<unsigned>(f.bits), supported);
    }
}

/// Valid bits as the settled format holds them: an extensible format's field
/// (0 there means the whole container), else the container's.
std::uint16_t valid_bits_of(const WaveFormat& format, const FormatExtension& extension) {
    const auto bits = static_cast<std::uint16_t>(format.bits_per_sample);
    if (!is_extensible(format) || extension.valid_bits == 0) {
        return bits;
    }
    return extension.valid_bits;
}

bool valid_bits_fit(const SampleFacts& f) {
    const std::uint16_t valid = valid_bits_of(f.format, f.extension);
    return f.coding == SampleCoding::ieee_float ? valid == f.bits : valid <= f.bits;
}

void valid_bits_reason(const SampleFacts& f) {
    const std::uint16_t valid = valid_bits_of(f.format, f.extension);
    if (f.coding == SampleCoding::ieee_float) {
        report_source_reason("the source declares %u valid bits in %u-bit float samples; float samples use the whole "
                             "container",
                             static_cast<unsigned>(valid), static_cast<unsigned>(f.bits));
    } else {
        report_source_reason("the source declares %u valid bits in %u-bit containers; valid bits cannot exceed the "
                             "container",
                             static_cast<unsigned>(valid), static_cast<unsigned>(f.bits));
    }
}

int frame_bytes_of(const SampleFacts& f) {
    return f.channels * (f.bits / 8);
}

// A supported format check: as FormatCheck, on the facts of every format.
struct SampleCheck {
    bool (*passes)(const SampleFacts& facts);
    const char* line;
    void (*reason)(const SampleFacts& facts);
};

// The checks in the order they run; the first that fails decides the line.
// Each after the first may rely on those before it.
constexpr SampleCheck sample_checks[] = {
    {[](const SampleFacts& f) { return f.coding_known; }, msg_not_pcm, coding_reason},
    {[](const SampleFacts& f) { return f.channels >= 1 && f.channels <= max_channels; }, msg_unknown_format,
     [](const SampleFacts& f) {
         report_source_reason("the source has %u channel%s; 1 to %d are supported", static_cast<unsigned>(f.channels),
                              f.channels == 1 ? "" : "s", max_channels);
     }},
    {container_supported, msg_unknown_format, container_reason},
    {valid_bits_fit, msg_unknown_format, valid_bits_reason},
    {[](const SampleFacts& f) { return frame_bytes_of(f) == f.format.block_align; }, msg_unknown_format,
     [](const SampleFacts& f) {
         report_source_reason("a block align of %d bytes, where %u channels of %u-bit samples take %d",
                              f.format.block_align, static_cast<unsigned>(f.channels), static_cast<unsigned>(f.bits),
                              frame_bytes_of(f));
     }},
    {[](const SampleFacts& f) { return f.byte_rate_product == f.format.byte_rate; }, msg_unknown_format,
     [](const SampleFacts& f) {
         report_source_reason("a byte rate of %d, where %d Hz times %d bytes is %d", f.format.byte_rate,
                              f.format.sample_rate, f.format.block_align, f.byte_rate_product);
     }},
};

std::int32_t wrapped_byte_rate(const WaveFormat& format) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(format.block_align) *
                                     static_cast<std::uint32_t>(format.sample_rate));
}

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
    const FormatFacts facts{format, extension, wrapped_byte_rate(format)};
    for (const FormatCheck& check : format_checks) {
        if (!check.passes(facts)) {
            std::printf("%s", check.line);
            check.reason(facts);
            return false;
        }
    }
    return true;
}

bool check_sample_format(const WaveFormat& format, const FormatExtension& extension, SampleFormat& settled) {
    SampleCoding coding = SampleCoding::integer;
    const bool coding_known = known_coding(format, extension, coding);
    const SampleFacts facts{format,
                            extension,
                            wrapped_byte_rate(format),
                            static_cast<std::uint16_t>(format.format_tag),
                            static_cast<std::uint16_t>(format.channels),
                            static_cast<std::uint16_t>(format.bits_per_sample),
                            coding,
                            coding_known};
    for (const SampleCheck& check : sample_checks) {
        if (!check.passes(facts)) {
            std::printf("%s", check.line);
            check.reason(facts);
            return false;
        }
    }
    settled = settle_sample_format(format, extension);
    return true;
}

SampleFormat settle_sample_format(const WaveFormat& format, const FormatExtension& extension) {
    SampleCoding coding = SampleCoding::integer;
    known_coding(format, extension, coding);
    SampleFormat settled{};
    settled.channel_mask = is_extensible(format) ? extension.channel_mask : 0;
    settled.format_tag = static_cast<std::uint16_t>(format.format_tag);
    settled.channels = static_cast<std::uint16_t>(format.channels);
    settled.container_bits = static_cast<std::uint16_t>(format.bits_per_sample);
    settled.valid_bits = valid_bits_of(format, extension);
    settled.coding = coding;
    settled.block_align = static_cast<std::uint16_t>(format.block_align);
    return settled;
}
