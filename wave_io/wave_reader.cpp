#include "wave_reader.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <sys/stat.h>

#include "format_check.h"
#include "reasons.h"
#include "shared_messages.h"
#include "source_bytes.h"

namespace {

struct ChunkHeader {
    std::uint32_t id;  // tag; compared as all four bytes at once
    std::int32_t size; // body length in bytes, header not counted
};

ChunkHeader decode_chunk_header(const unsigned char* bytes) {
    return ChunkHeader{read_le32(bytes), static_cast<std::int32_t>(read_le32(bytes + 4))};
}

// Bytes that a chunk body of `size` occupies, its RIFF pad byte included.
std::int64_t padded_body_bytes(std::int32_t size) {
    if (size <= 0) {
        return 0;
    }
    return static_cast<std::int64_t>(size) + (size & 1);
}

RunStatus from_transfer(TransferResult result) {
    return result == TransferResult::write_failed ? RunStatus::failed : RunStatus::ok;
}

/// The reason for a wrong tag: `label` and the tag's bytes as text, bytes other
/// than printable ASCII (and quotes, backslashes) as \xNN.
void report_not_riff(const char* label, const unsigned char* bytes, std::size_t got) {
    char text[4 * tag_bytes + 1] = {};
    std::size_t length = 0;
    for (std::size_t i = 0; i < got; ++i) {
        const unsigned char c = bytes[i];
        if (c >= ' ' && c <= '~' && c != '"' && c != '\\') {
            text[length++] = static_cast<char>(c);
        } else {
            length += static_cast<std::size_t>(std::snprintf(text + length, sizeof text - length, "\\x%02X", c));
        }
    }
    report_source_reason("not a RIFF/WAVE file (%s \"%s\")", label, text);
}

/// Reads and checks the 12-byte RIFF/WAVE header; prints "tag %08X is not RIFF.\n"
/// on a wrong tag. Copies the header only once its checks pass.
RunStatus read_riff_header(WaveReader& reader, std::int32_t& riff_size) {
    // Both pieces are copied only after their checks pass, and then only the
    // bytes the read delivered: a short source must not gain zero bytes.
    unsigned char header[chunk_header_bytes] = {};
    const std::size_t header_got = read_source(reader, header, sizeof header);
    const ChunkHeader riff = decode_chunk_header(header);
    if (riff.id != riff_tag) {
        std::printf(msg_not_riff, static_cast<unsigned>(riff.id));
        if (header_got == 0) {
            report_source_reason("not a RIFF/WAVE file (it is empty)");
        } else {
            report_not_riff("it starts with", header, header_got < 4 ? header_got : 4);
        }
        return RunStatus::failed;
    }
    riff_size = riff.size;
    if (reader.mode == WaveReadMode::copy_through && !copy_out(reader, header, header_got)) {
        return RunStatus::failed;
    }

    unsigned char form[4] = {};
    const std::size_t form_got = read_source(reader, form, sizeof form);
    const std::uint32_t form_type = read_le32(form);
    if (form_type != wave_tag) {
        std::printf(msg_not_riff, static_cast<unsigned>(form_type));
        report_not_riff("its RIFF form type is", form, form_got);
        return RunStatus::failed;
    }
    if (reader.mode == WaveReadMode::copy_through && !copy_out(reader, form, form_got)) {
        return RunStatus::failed;
    }
    return RunStatus::ok;
}

/// Searches forward for the chunk `wanted_id`, passing over other chunk bodies
/// (and the pad byte behind an odd-sized body). `header` is the last header
/// read; `found` tells whether it is the wanted one, the stream then standing
/// at its body. The search ends, not found, when a header read comes back short.
RunStatus find_chunk(WaveReader& reader, std::uint32_t wanted_id, ChunkHeader& header, bool& found) {
    found = false;
    for (;;) {
        unsigned char bytes[chunk_header_bytes];
        std::size_t got = 0;
        const RunStatus status = read_and_copy(reader, bytes, sizeof bytes, got);
        if (status != RunStatus::ok) {
            return status;
        }
        if (got < sizeof bytes) {
            return RunStatus::ok; // the source ended: not found
        }
        header = decode_chunk_header(bytes);
        if (header.id == wanted_id) {
            found = true;
            return RunStatus::ok;
        }
        const TransferResult result = transfer_bytes(reader, padded_body_bytes(header.size));
        if (result != TransferResult::done) {
            return from_transfer(result);
        }
    }
}

/// Reads exactly 16 bytes as a WaveFormat, and for an extensible tag in a chunk
/// of 40 bytes or more the 24 bytes after them; bytes a short read did not
/// deliver count as zero.
RunStatus read_wave_format(WaveReader& reader, std::int32_t fmt_size, WaveFormat& format, FormatExtension& extension) {
    unsigned char bytes[extensible_fmt_bytes];
    std::size_t got = 0;
    RunStatus status = read_and_copy(reader, bytes, wave_format_bytes, got);
    const unsigned char* at = bytes;
    format.format_tag = static_cast<std::int16_t>(take_le16(at));
    format.channels = static_cast<std::int16_t>(take_le16(at));
    format.sample_rate = static_cast<std::int32_t>(take_le32(at));
    format.byte_rate = static_cast<std::int32_t>(take_le32(at));
    format.block_align = static_cast<std::int16_t>(take_le16(at));
    format.bits_per_sample = static_cast<std::int16_t>(take_le16(at));
    extension = FormatExtension{};
    if (status != RunStatus::ok || format.format_tag != extensible_format_tag ||
        fmt_size < static_cast<std::int32_t>(extensible_fmt_bytes)) {
        return status;
    }
    status = read_and_copy(reader, bytes + wave_format_bytes, extension_bytes, got);
    extension.present = true;
    extension.extension_size = take_le16(at);
    extension.valid_bits = take_le16(at);
    extension.channel_mask = take_le32(at);
    std::memcpy(extension.subformat, at, sizeof extension.subformat);
    return status;
}

/// The reason for a data size that resolve_data_bytes refused.
void report_data_size_reason(const ChunkHeader& data_header, std::int32_t riff_size) {
    if (data_header.size != 0) {
        report_source_reason("the data chunk declares %u bytes; files of 2 GiB or more are not supported",
                             static_cast<unsigned>(data_header.size));
    } else {
        report_source_reason("the data chunk declares 0 bytes and the RIFF size (%d) ends before the samples",
                             riff_size);
    }
}

/// Sample bytes of the "data" chunk: its size field, or, when that is 0, the
/// bytes to the end of the RIFF. False (nothing printed) when the result is negative.
bool resolve_data_bytes(const ChunkHeader& data_header, std::int32_t riff_size, std::int32_t data_start,
                        std::int32_t& data_bytes) {
    std::int64_t bytes = data_header.size;
    if (data_header.size == 0) {
        bytes = static_cast<std::int64_t>(riff_size) + riff_counted_from - data_start;
    }
    if (bytes < 0 || bytes > std::numeric_limits<std::int32_t>::max()) {
        return false;
    }
    data_bytes = static_cast<std::int32_t>(bytes);
    return true;
}

// A data size from this value up, read from a pipe, is a writer's stand-in for
// "until the end" (one writer puts 0x7FFFF000 there before it knows the length).
constexpr std::uint32_t stream_placeholder_size = 0x7FFF0000;

/// True when the front says that the samples run to the end of the stream: a
/// size field of unknown_size_field that decides the data size, or, on a
/// source that is not a regular file, a placeholder data size.
bool length_unknown(const ChunkHeader& data_header, std::int32_t riff_size, bool regular_source) {
    const auto data_field = static_cast<std::uint32_t>(data_header.size);
    if (data_field == unknown_size_field) {
        return true;
    }
    if (data_field == 0 && static_cast<std::uint32_t>(riff_size) == unknown_size_field) {
        return true;
    }
    return !regular_source && data_field >= stream_placeholder_size;
}

bool is_regular_file(std::FILE* stream) {
    struct stat info {};
    return fstat(fileno(stream), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

RunStatus read_wave_input(WaveReader& reader, const char* first_label, WaveInput& input) {
    input = WaveInput{};
    RunStatus status = read_riff_header(reader, input.riff_size);
    if (status != RunStatus::ok) {
        return status;
    }

    ChunkHeader fmt_header{};
    bool found = false;
    status = find_chunk(reader, fmt_tag, fmt_header, found);
    if (status != RunStatus::ok) {
        return status;
    }
    if (!found) {
        std::printf("%s", msg_fmt_not_found);
        report_source_reason("no \"fmt \" chunk before the end of the file");
        return RunStatus::failed;
    }

    FormatExtension extension{};
    status = read_wave_format(reader, fmt_header.size, input.format, extension);
    if (status != RunStatus::ok) {
        return status;
    }
    report_wave_format(input.format, first_label);
    if (reader.formats == AcceptedFormats::stereo16) {
        if (!check_wave_format(input.format, extension)) {
            return RunStatus::failed;
        }
        input.sample = settle_sample_format(input.format, extension);
    } else if (!check_sample_format(input.format, extension, input.sample)) {
        return RunStatus::failed;
    }

    // A "fmt " chunk longer than the bytes read (an 18-byte one is common):
    // pass over the rest so the search for "data" starts at the next chunk.
    const auto fmt_read = static_cast<std::int32_t>(extension.present ? extensible_fmt_bytes : wave_format_bytes);
    if (fmt_header.size > fmt_read) {
        const std::int64_t rest = padded_body_bytes(fmt_header.size) - fmt_read;
        const TransferResult result = transfer_bytes(reader, rest);
        if (result == TransferResult::write_failed) {
            return RunStatus::failed;
        }
        if (result == TransferResult::exhausted) {
            std::printf("%s", msg_data_not_found);
            report_source_reason("the file ends inside its \"fmt \" chunk, before any \"data\" chunk");
            return RunStatus::failed;
        }
    }

    ChunkHeader data_header{};
    status = find_chunk(reader, data_tag, data_header, found);
    if (status != RunStatus::ok) {
        return status;
    }
    if (!found) {
        std::printf("%s", msg_data_not_found);
        report_source_reason("no \"data\" chunk before the end of the file");
        return RunStatus::failed;
    }

    // The position of the first sample is the count of bytes read so far: a
    // pipe has no position to ask for.
    if (reader.consumed > std::numeric_limits<std::int32_t>::max()) {
        std::printf("%s", msg_data_out_of_range);
        report_source_reason("the samples start 2 GiB or more into the file; files of 2 GiB or more are not supported");
        return RunStatus::failed;
    }
    input.data_start = static_cast<std::int32_t>(reader.consumed);
    input.source_regular = is_regular_file(reader.source);
    if (length_unknown(data_header, input.riff_size, input.source_regular)) {
        input.length_known = false;
        input.data_bytes = unknown_length_data_bytes(input.data_start, input.format.block_align);
        input.frame_count = input.data_bytes / input.format.block_align;
        return RunStatus::ok;
    }
    if (!resolve_data_bytes(data_header, input.riff_size, input.data_start, input.data_bytes)) {
        std::printf("%s", msg_data_out_of_range);
        report_data_size_reason(data_header, input.riff_size);
        return RunStatus::failed;
    }
    input.frame_count = input.data_bytes / input.format.block_align;
    return RunStatus::ok;
}
