#include "wave_writer.h"

#include <cerrno>
#include <cstring>
#include <initializer_list>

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

/// The header's layout: its form, whether it has ds64 or the JUNK chunk that
/// reserves its room, and whether its length is known.
struct HeaderShape {
    bool rf64;         // RF64 form: the 32-bit sizes 0xFFFFFFFF, ds64 the real ones
    bool ds64_room;    // a "ds64" chunk (RF64 form) or a "JUNK" chunk of its size after the RIFF header
    bool length_known; // false: the sizes a stream's end decides
};

/// Writes the sizes of `frames` frames into a header of `shape`: the RIFF,
/// fact and data fields, and in RF64 form ds64's sizes. The RIFF counts
/// `other_bytes` of chunks outside the header too.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): frames, then the bytes of other chunks
void put_sizes(WaveHeader& header, const HeaderShape& shape, std::int64_t frames, std::int64_t other_bytes = 0) {
    const std::int64_t data = static_cast<std::int64_t>(header.block_align) * frames;
    const std::int64_t riff = riff_size_of(header.size, data) + other_bytes;
    const auto field = [&](std::int64_t value) {
        return shape.length_known && !shape.rf64 ? static_cast<std::uint32_t>(value) : unknown_size_field;
    };
    write_le32(header.bytes + 4, field(riff));
    write_le32(header.bytes + header.data_size_at, field(data));
    if (header.fact_frames_at != 0) {
        write_le32(header.bytes + header.fact_frames_at, field(frames));
    }
    if (!shape.rf64) {
        return;
    }
    // ds64's sizes; 0 for a length not known, as a streaming writer leaves them.
    unsigned char* at = header.bytes + header.ds64_at + chunk_header_bytes;
    for (const std::int64_t value : {riff, data, frames}) {
        const auto known = static_cast<std::uint64_t>(shape.length_known ? value : 0);
        put_le32(at, static_cast<std::uint32_t>(known));
        put_le32(at, static_cast<std::uint32_t>(known >> 32));
    }
    put_le32(at, 0); // no table: no other chunk passes 4 GiB
}

/// Writes the chunk at `ds64_at`: "ds64" in RF64 form, else the "JUNK" chunk
/// that keeps its room, its body zero.
void put_ds64_chunk(WaveHeader& header, bool rf64) {
    unsigned char* at = header.bytes + header.ds64_at;
    put_le32(at, rf64 ? ds64_tag : junk_tag);
    put_le32(at, static_cast<std::uint32_t>(ds64_body_bytes));
    std::memset(at, 0, ds64_body_bytes);
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): rate and frame count, as the header stores them
WaveHeader build_header(const SampleFormat& format, std::int32_t rate, std::int64_t frames, const HeaderShape& shape) {
    WaveHeader header{};
    header.block_align = format.block_align;
    const HeaderForm form = header_form(format);
    const std::uint32_t fmt_bytes = form == HeaderForm::canonical   ? static_cast<std::uint32_t>(wave_format_bytes)
                                    : form == HeaderForm::float_tag ? float_fmt_bytes
                                                                    : static_cast<std::uint32_t>(extensible_fmt_bytes);
    const bool fact = format.coding == SampleCoding::ieee_float;
    header.size =
        static_cast<std::int32_t>(riff_header_bytes + (shape.ds64_room ? ds64_chunk_bytes : 0) + chunk_header_bytes +
                                  fmt_bytes + (fact ? chunk_header_bytes + fact_body_bytes : 0) + chunk_header_bytes);

    unsigned char* at = header.bytes;
    put_le32(at, shape.rf64 ? rf64_tag : riff_tag);
    put_le32(at, 0); // the RIFF size, set with the others below
    put_le32(at, wave_tag);
    if (shape.ds64_room) {
        header.ds64_at = static_cast<std::int32_t>(at - header.bytes);
        put_ds64_chunk(header, shape.rf64);
        at += ds64_chunk_bytes;
    }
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
        put_le32(at, 0);
    }
    put_le32(at, data_tag);
    header.data_size_at = static_cast<std::int32_t>(at - header.bytes);
    put_le32(at, 0);
    put_sizes(header, shape, frames);
    return header;
}

bool header_is_rf64(const WaveHeader& header) {
    return read_le32(header.bytes) == rf64_tag;
}

} // namespace

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): rate and frame count, as the header stores them
WaveHeader make_wave_header(const SampleFormat& format, std::int32_t rate, std::int32_t frames, bool length_known) {
    return build_header(format, rate, frames, HeaderShape{false, false, length_known});
}

std::int64_t wave_file_bytes(const WaveHeader& header, std::int64_t frames) {
    const std::int64_t data = static_cast<std::int64_t>(header.block_align) * frames;
    return riff_size_of(header.size, data) + riff_counted_from;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): rate and frame count, as the header stores them
WaveHeader make_large_wave_header(const SampleFormat& format, std::int32_t rate, std::int64_t frames, LargeSizes sizes,
                                  bool length_known) {
    HeaderShape shape{sizes == LargeSizes::rf64, sizes != LargeSizes::plain, length_known};
    WaveHeader header = build_header(format, rate, frames, shape);
    if (!shape.rf64 && length_known && wave_file_bytes(header, frames) > plain_riff_max_file_bytes) {
        // Past 4 GiB - 1 only RF64 holds the sizes; a reserved JUNK chunk is
        // the room its ds64 takes.
        shape = HeaderShape{true, true, true};
        header = build_header(format, rate, frames, shape);
    }
    return header;
}

bool set_header_sizes(WaveHeader& header, std::int64_t frames, std::int64_t other_bytes) {
    const bool large = wave_file_bytes(header, frames) + other_bytes > plain_riff_max_file_bytes;
    if (header.ds64_at == 0) {
        if (large) {
            return false;
        }
        put_sizes(header, HeaderShape{false, false, true}, frames, other_bytes);
        return true;
    }
    const bool rf64 = large || header_is_rf64(header);
    write_le32(header.bytes, rf64 ? rf64_tag : riff_tag);
    put_ds64_chunk(header, rf64);
    put_sizes(header, HeaderShape{rf64, true, true}, frames, other_bytes);
    return true;
}

bool finish_header_sizes(const OutputFile& destination, WaveHeader header, std::int64_t frames) {
    if (!set_header_sizes(header, frames)) {
        report_write_failure(destination.name, EFBIG);
        return false;
    }
    errno = 0;
    const bool done = std::fflush(destination.stream) == 0 && std::fseek(destination.stream, 0, SEEK_SET) == 0 &&
                      std::fwrite(header.bytes, 1, static_cast<std::size_t>(header.size), destination.stream) ==
                          static_cast<std::size_t>(header.size) &&
                      std::fseek(destination.stream, 0, SEEK_END) == 0;
    if (!done) {
        report_write_failure(destination.name, errno);
    }
    return done;
}

bool write_large_format_header(const OutputFile& destination, const WaveHeader& header, std::int64_t frames,
                               bool length_known) {
    if (length_known) {
        std::printf(msg_writing_64, destination.name, wave_file_bytes(header, frames));
    } else {
        std::printf(msg_writing_unknown, destination.name);
    }
    return write_output(destination, header.bytes, static_cast<std::size_t>(header.size));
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
