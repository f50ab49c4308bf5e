#include "wave_writer.h"

#include <cerrno>
#include <cstring>

#include "format_check.h"
#include "reasons.h"
#include "shared_messages.h"

void report_write_failure(const char* name, int error_number) {
    report_system_failure(msg_cant_write_destination, name, error_number != 0 ? error_number : EIO);
}

bool write_output(const OutputFile& file, const void* bytes, std::size_t count) {
    if (count == 0) {
        return true;
    }
    errno = 0;
    if (std::fwrite(bytes, 1, count, file.stream) != count) {
        const int error_number = errno;
        if (error_number == EPIPE && file.on_broken_pipe != nullptr) {
            file.on_broken_pipe();
        }
        report_write_failure(file.name, error_number);
        return false;
    }
    return true;
}

bool close_output(const OutputFile& file) {
    errno = 0;
    if (std::fclose(file.stream) != 0) {
        report_write_failure(file.name, errno);
        return false;
    }
    return true;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): rate and frame count, as the header stores them
bool write_wave_header(const OutputFile& destination, const WaveFormat& format, std::int32_t output_rate,
                       std::int32_t output_frames, bool length_known) {
    // The caller keeps 44 + data below 2^31, so these products stay in range.
    const std::int32_t data = format.block_align * output_frames;
    const std::int32_t riff = data + canonical_header_bytes - riff_counted_from;
    if (length_known) {
        std::printf(msg_writing, destination.name, riff + riff_counted_from);
    } else {
        std::printf(msg_writing_unknown, destination.name);
    }

    // Always plain PCM: an extensible source's samples are PCM, and this
    // 16-byte format chunk has no room for the extension.
    unsigned char header[canonical_header_bytes];
    unsigned char* at = header;
    put_le32(at, riff_tag);
    put_le32(at, length_known ? static_cast<std::uint32_t>(riff) : unknown_size_field);
    put_le32(at, wave_tag);
    put_le32(at, fmt_tag);
    put_le32(at, static_cast<std::uint32_t>(wave_format_bytes));
    put_le16(at, pcm_format_tag);
    put_le16(at, static_cast<std::uint16_t>(format.channels));
    put_le32(at, static_cast<std::uint32_t>(output_rate));
    put_le32(at, static_cast<std::uint32_t>(format.block_align * output_rate));
    put_le16(at, static_cast<std::uint16_t>(format.block_align));
    put_le16(at, static_cast<std::uint16_t>(format.bits_per_sample));
    put_le32(at, data_tag);
    put_le32(at, length_known ? static_cast<std::uint32_t>(data) : unknown_size_field);
    static_assert(sizeof header == canonical_header_bytes);
    return write_output(destination, header, sizeof header);
}

bool patch_wave_sizes(const OutputFile& destination, std::uint32_t riff_size, std::int64_t data_size_at,
                      std::uint32_t data_size) {
    unsigned char field[4];
    errno = 0;
    bool done = std::fflush(destination.stream) == 0;
    write_le32(field, riff_size);
    done =
        done && std::fseek(destination.stream, 4, SEEK_SET) == 0 && std::fwrite(field, 1, 4, destination.stream) == 4;
    write_le32(field, data_size);
    done = done && std::fseek(destination.stream, static_cast<long>(data_size_at), SEEK_SET) == 0 &&
           std::fwrite(field, 1, 4, destination.stream) == 4;
    done = done && std::fseek(destination.stream, 0, SEEK_END) == 0;
    if (!done) {
        report_write_failure(destination.name, errno);
    }
    return done;
}

namespace {

constexpr std::uint32_t fact_tag = make_tag("fact");
/// "fmt " bodies of the three forms, and the "fact" chunk's body.
constexpr std::uint32_t float_fmt_bytes = 18;
constexpr std::uint32_t fact_body_bytes = 4;

enum class HeaderForm { canonical, float_tag, extensible };

HeaderForm header_form(const SampleFormat& format) {
    const bool narrow = format.channels <= 2;
    if (format.coding == SampleCoding::ieee_float) {
        return narrow ? HeaderForm::float_tag : HeaderForm::extensible;
    }
    const bool whole = format.valid_bits == format.container_bits;
    return narrow && whole && format.container_bits <= 16 ? HeaderForm::canonical : HeaderForm::extensible;
}

/// RIFF size field: the file from byte 8 on, the pad byte of odd sample data included.
std::int64_t riff_size_of(std::int32_t header_size, std::int64_t data_bytes) {
    return header_size - riff_counted_from + data_bytes + (data_bytes & 1);
}

} // namespace

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): rate and frame count, as the header stores them
WaveHeader make_wave_header(const SampleFormat& format, std::int32_t rate, std::int32_t frames, bool length_known) {
    WaveHeader header{};
    header.block_align = format.block_align;
    const HeaderForm form = header_form(format);
    const std::uint32_t fmt_bytes = form == HeaderForm::canonical   ? static_cast<std::uint32_t>(wave_format_bytes)
                                    : form == HeaderForm::float_tag ? float_fmt_bytes
                                                                    : static_cast<std::uint32_t>(extensible_fmt_bytes);
    const bool fact = format.coding == SampleCoding::ieee_float;
    header.size = static_cast<std::int32_t>(riff_header_bytes + chunk_header_bytes + fmt_bytes +
                                            (fact ? chunk_header_bytes + fact_body_bytes : 0) + chunk_header_bytes);
    const std::int64_t data = static_cast<std::int64_t>(format.block_align) * frames;
    const auto known = [&](std::int64_t value) {
        return length_known ? static_cast<std::uint32_t>(value) : unknown_size_field;
    };

    unsigned char* at = header.bytes;
    put_le32(at, riff_tag);
    put_le32(at, known(riff_size_of(header.size, data)));
    put_le32(at, wave_tag);
    put_le32(at, fmt_tag);
    put_le32(at, fmt_bytes);
    const std::uint16_t tag = form == HeaderForm::canonical   ? pcm_format_tag
                              : form == HeaderForm::float_tag ? float_format_tag
                                                              : extensible_tag;
    put_le16(at, tag);
    put_le16(at, format.channels);
    put_le32(at, static_cast<std::uint32_t>(rate));
    put_le32(at, static_cast<std::uint32_t>(format.block_align) * static_cast<std::uint32_t>(rate));
    put_le16(at, format.block_align);
    put_le16(at, format.container_bits);
    if (form == HeaderForm::float_tag) {
        put_le16(at, 0); // no extension
    } else if (form == HeaderForm::extensible) {
        put_le16(at, complete_extension_size);
        put_le16(at, format.valid_bits);
        put_le32(at, format.channel_mask != 0 ? format.channel_mask : standard_channel_mask(format.channels));
        const unsigned char* guid = fact ? float_subformat_guid : pcm_subformat_guid;
        std::memcpy(at, guid, sizeof pcm_subformat_guid);
        at += sizeof pcm_subformat_guid;
    }
    if (fact) {
        put_le32(at, fact_tag);
        put_le32(at, fact_body_bytes);
        header.fact_frames_at = static_cast<std::int32_t>(at - header.bytes);
        put_le32(at, known(frames));
    }
    put_le32(at, data_tag);
    header.data_size_at = static_cast<std::int32_t>(at - header.bytes);
    put_le32(at, known(data));
    return header;
}

bool write_format_header(const OutputFile& destination, const WaveHeader& header, std::int32_t frames,
                         bool length_known) {
    if (length_known) {
        const std::int64_t data = static_cast<std::int64_t>(header.block_align) * frames;
        std::printf(msg_writing, destination.name,
                    static_cast<int>(riff_size_of(header.size, data) + riff_counted_from));
    } else {
        std::printf(msg_writing_unknown, destination.name);
    }
    return write_output(destination, header.bytes, static_cast<std::size_t>(header.size));
}

bool write_data_pad(const OutputFile& destination, std::int64_t data_bytes) {
    const unsigned char pad = 0;
    return (data_bytes & 1) == 0 || write_output(destination, &pad, 1);
}

bool patch_header_sizes(const OutputFile& destination, const WaveHeader& header, std::int32_t frames) {
    const std::int64_t data = static_cast<std::int64_t>(header.block_align) * frames;
    if (!patch_wave_sizes(destination, static_cast<std::uint32_t>(riff_size_of(header.size, data)), header.data_size_at,
                          static_cast<std::uint32_t>(data))) {
        return false;
    }
    if (header.fact_frames_at == 0) {
        return true;
    }
    unsigned char field[4];
    write_le32(field, static_cast<std::uint32_t>(frames));
    errno = 0;
    const bool done = std::fflush(destination.stream) == 0 &&
                      std::fseek(destination.stream, header.fact_frames_at, SEEK_SET) == 0 &&
                      std::fwrite(field, 1, sizeof field, destination.stream) == sizeof field &&
                      std::fseek(destination.stream, 0, SEEK_END) == 0;
    if (!done) {
        report_write_failure(destination.name, errno);
    }
    return done;
}
