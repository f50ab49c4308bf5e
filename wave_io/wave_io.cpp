#include "wave_io.h"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <sys/stat.h>

namespace {

// The one scratch buffer of the run: every skipped or copied byte range passes
// through it in pieces of at most scratch_bytes.
unsigned char scratch[scratch_bytes];

// Messages of the container module, kept together.
constexpr const char* msg_not_riff = "tag %08X is not RIFF.\n";
constexpr const char* msg_fmt_not_found = "fmt chunk not found.\n";
constexpr const char* msg_data_not_found = "data chunk not found.\n";
constexpr const char* msg_data_out_of_range = "data chunk size out of range.\n";
constexpr const char* msg_not_pcm = "not PCM format coding.\n";
constexpr const char* msg_not_stereo = "not STEREO file.\n";
constexpr const char* msg_not_16bit = "not 16bit STEREO file.\n";
constexpr const char* msg_unknown_format = "unknown sample data format.\n";
constexpr const char* msg_cant_write = "can't write output file %s.\n";
constexpr const char* msg_cant_open_source = "can't create input file %s.\n";
constexpr const char* msg_cant_open_destination = "can't create output file %s.\n";
constexpr const char* msg_same_file = "destination file %s is the source file.\n";

// Reads up to `count` bytes into `bytes`, zero-filling whatever the read did not
// deliver, and in copy-through mode writes the bytes that were read.
WaveStatus read_and_copy(WaveReader& reader, unsigned char* bytes, std::size_t count, std::size_t& got) {
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = 0;
    }
    got = std::fread(bytes, 1, count, reader.source);
    if (reader.mode == WaveReadMode::copy_through && !write_output(reader.copy_to, bytes, got)) {
        return WaveStatus::write_failed;
    }
    return WaveStatus::ok;
}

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

WaveStatus from_transfer(TransferResult result) {
    return result == TransferResult::write_failed ? WaveStatus::write_failed : WaveStatus::ok;
}

} // namespace

int exit_status(WaveStatus status) {
    return status == WaveStatus::write_failed ? 1 : 0;
}

std::uint16_t read_le16(const unsigned char* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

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

bool write_output(const OutputFile& file, const void* bytes, std::size_t count) {
    if (count == 0) {
        return true;
    }
    if (std::fwrite(bytes, 1, count, file.stream) != count) {
        std::printf(msg_cant_write, file.name);
        return false;
    }
    return true;
}

bool close_output(const OutputFile& file) {
    if (std::fclose(file.stream) != 0) {
        std::printf(msg_cant_write, file.name);
        return false;
    }
    return true;
}

WaveStatus read_wave_input(WaveReader& reader, const char* first_label, WaveInput& input) {
    input = WaveInput{};
    WaveStatus status = read_riff_header(reader, input.riff_size);
    if (status != WaveStatus::ok) {
        return status;
    }

    ChunkHeader fmt_header{};
    bool found = false;
    status = find_chunk(reader, fmt_tag, fmt_header, found);
    if (status != WaveStatus::ok) {
        return status;
    }
    if (!found) {
        std::printf("%s", msg_fmt_not_found);
        return WaveStatus::rejected;
    }

    status = read_wave_format(reader, input.format);
    if (status != WaveStatus::ok) {
        return status;
    }
    report_wave_format(input.format, first_label);
    if (!check_wave_format(input.format)) {
        return WaveStatus::rejected;
    }

    // A "fmt " chunk longer than the 16 bytes read (an 18-byte one is common):
    // pass over the rest so the search for "data" starts at the next chunk.
    if (fmt_header.size > static_cast<std::int32_t>(wave_format_bytes)) {
        const std::int64_t rest = padded_body_bytes(fmt_header.size) - static_cast<std::int64_t>(wave_format_bytes);
        const TransferResult result = transfer_bytes(reader, rest);
        if (result == TransferResult::write_failed) {
            return WaveStatus::write_failed;
        }
        if (result == TransferResult::exhausted) {
            std::printf("%s", msg_data_not_found);
            return WaveStatus::rejected;
        }
    }

    ChunkHeader data_header{};
    status = find_chunk(reader, data_tag, data_header, found);
    if (status != WaveStatus::ok) {
        return status;
    }
    if (!found) {
        std::printf("%s", msg_data_not_found);
        return WaveStatus::rejected;
    }

    const long position = std::ftell(reader.source);
    if (position < 0 || position > std::numeric_limits<std::int32_t>::max()) {
        std::printf("%s", msg_data_out_of_range);
        return WaveStatus::rejected;
    }
    input.data_start = static_cast<std::int32_t>(position);
    if (!resolve_data_bytes(data_header, input.riff_size, input.data_start, input.data_bytes)) {
        std::printf("%s", msg_data_out_of_range);
        return WaveStatus::rejected;
    }
    input.frame_count = input.data_bytes / input.format.block_align;
    return WaveStatus::ok;
}

WaveStatus read_riff_header(WaveReader& reader, std::int32_t& riff_size) {
    // Both pieces are copied only after their checks pass, and then only the
    // bytes the read delivered: a short source must not gain zero bytes.
    unsigned char header[chunk_header_bytes] = {};
    const std::size_t header_got = std::fread(header, 1, sizeof header, reader.source);
    const ChunkHeader riff = decode_chunk_header(header);
    if (riff.id != riff_tag) {
        std::printf(msg_not_riff, static_cast<unsigned>(riff.id));
        return WaveStatus::rejected;
    }
    riff_size = riff.size;
    if (reader.mode == WaveReadMode::copy_through && !write_output(reader.copy_to, header, header_got)) {
        return WaveStatus::write_failed;
    }

    unsigned char form[4] = {};
    const std::size_t form_got = std::fread(form, 1, sizeof form, reader.source);
    const std::uint32_t form_type = read_le32(form);
    if (form_type != wave_tag) {
        std::printf(msg_not_riff, static_cast<unsigned>(form_type));
        return WaveStatus::rejected;
    }
    if (reader.mode == WaveReadMode::copy_through && !write_output(reader.copy_to, form, form_got)) {
        return WaveStatus::write_failed;
    }
    return WaveStatus::ok;
}

WaveStatus find_chunk(WaveReader& reader, std::uint32_t wanted_id, ChunkHeader& header, bool& found) {
    found = false;
    for (;;) {
        unsigned char bytes[chunk_header_bytes];
        std::size_t got = 0;
        const WaveStatus status = read_and_copy(reader, bytes, sizeof bytes, got);
        if (status != WaveStatus::ok) {
            return status;
        }
        if (got < sizeof bytes) {
            return WaveStatus::ok; // the source ended: not found
        }
        header = decode_chunk_header(bytes);
        if (header.id == wanted_id) {
            found = true;
            return WaveStatus::ok;
        }
        const TransferResult result = transfer_bytes(reader, padded_body_bytes(header.size));
        if (result != TransferResult::done) {
            return from_transfer(result);
        }
    }
}

TransferResult transfer_bytes(WaveReader& reader, std::int64_t count) {
    while (count > 0) {
        const std::size_t piece = static_cast<std::size_t>(count < scratch_bytes ? count : scratch_bytes);
        const std::size_t got = std::fread(scratch, 1, piece, reader.source);
        if (reader.mode == WaveReadMode::copy_through && !write_output(reader.copy_to, scratch, got)) {
            return TransferResult::write_failed;
        }
        count -= static_cast<std::int64_t>(got);
        if (got == 0) {
            return TransferResult::exhausted;
        }
    }
    return TransferResult::done;
}

WaveStatus read_wave_format(WaveReader& reader, WaveFormat& format) {
    unsigned char bytes[wave_format_bytes];
    std::size_t got = 0;
    const WaveStatus status = read_and_copy(reader, bytes, sizeof bytes, got);
    format.format_tag = static_cast<std::int16_t>(read_le16(bytes));
    format.channels = static_cast<std::int16_t>(read_le16(bytes + 2));
    format.sample_rate = static_cast<std::int32_t>(read_le32(bytes + 4));
    format.byte_rate = static_cast<std::int32_t>(read_le32(bytes + 8));
    format.block_align = static_cast<std::int16_t>(read_le16(bytes + 12));
    format.bits_per_sample = static_cast<std::int16_t>(read_le16(bytes + 14));
    return status;
}

void report_wave_format(const WaveFormat& format, const char* first_label) {
    std::printf(first_label, format.format_tag);
    std::printf("%d ch, ", format.channels);
    std::printf("%d S/sec, ", format.sample_rate);
    std::printf("%d byte/sec, ", format.byte_rate);
    std::printf("%d byte/sample, ", format.block_align);
    std::printf("%d bps\n", format.bits_per_sample);
}

bool check_wave_format(const WaveFormat& format) {
    const char* failure = nullptr;
    // The byte-rate product wraps as a 32-bit two's complement value.
    const auto byte_rate_product = static_cast<std::int32_t>(static_cast<std::uint32_t>(format.block_align) *
                                                             static_cast<std::uint32_t>(format.sample_rate));
    if (format.format_tag != 1) {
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
        return false;
    }
    return true;
}

bool resolve_data_bytes(const ChunkHeader& data_header, std::int32_t riff_size, std::int32_t data_start,
                        std::int32_t& data_bytes) {
    std::int64_t bytes = data_header.size;
    if (data_header.size == 0) {
        bytes = static_cast<std::int64_t>(riff_size) + 8 - data_start;
    }
    if (bytes < 0 || bytes > std::numeric_limits<std::int32_t>::max()) {
        return false;
    }
    data_bytes = static_cast<std::int32_t>(bytes);
    return true;
}

bool write_wave_header(const OutputFile& destination, const WaveFormat& format, std::int32_t output_rate,
                       std::int32_t output_frames) {
    // The caller keeps 44 + data below 2^31, so these products stay in range.
    const std::int32_t data = format.block_align * output_frames;
    const std::int32_t riff = data + 36;
    std::printf("Writing file %s size = %d\n", destination.name, riff + 8);

    unsigned char header[44];
    write_le32(header + 0, riff_tag);
    write_le32(header + 4, static_cast<std::uint32_t>(riff));
    write_le32(header + 8, wave_tag);
    write_le32(header + 12, fmt_tag);
    write_le32(header + 16, static_cast<std::uint32_t>(wave_format_bytes));
    write_le16(header + 20, static_cast<std::uint16_t>(format.format_tag));
    write_le16(header + 22, static_cast<std::uint16_t>(format.channels));
    write_le32(header + 24, static_cast<std::uint32_t>(output_rate));
    write_le32(header + 28, static_cast<std::uint32_t>(format.block_align * output_rate));
    write_le16(header + 32, static_cast<std::uint16_t>(format.block_align));
    write_le16(header + 34, static_cast<std::uint16_t>(format.bits_per_sample));
    write_le32(header + 36, data_tag);
    write_le32(header + 40, static_cast<std::uint32_t>(data));
    return write_output(destination, header, sizeof header);
}

bool copy_trailing_bytes(std::FILE* source, const OutputFile& destination, std::int32_t riff_size) {
    const long position = std::ftell(source);
    if (position < 0) {
        return true; // no position to count from: nothing is copied
    }
    const std::int64_t count = static_cast<std::int64_t>(riff_size) + 8 - position;
    WaveReader copier{source, WaveReadMode::copy_through, destination};
    return transfer_bytes(copier, count) != TransferResult::write_failed;
}

std::FILE* open_source_file(const char* name) {
    std::FILE* source = std::fopen(name, "rb");
    struct stat info {};
    if (source != nullptr && fstat(fileno(source), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(source);
        return nullptr;
    }
    return source;
}

bool open_run_files(const char* source_name, const char* destination_name, RunFiles& files, int& failure_status) {
    files = RunFiles{nullptr, {nullptr, destination_name}};
    files.source = open_source_file(source_name);
    if (files.source == nullptr) {
        std::printf(msg_cant_open_source, source_name);
        failure_status = 0;
        return false;
    }
    // Opening the destination with "wb" would empty the source before it is read.
    if (is_same_file(files.source, destination_name)) {
        std::printf(msg_same_file, destination_name);
        std::fclose(files.source);
        failure_status = 1;
        return false;
    }
    files.destination.stream = std::fopen(destination_name, "wb");
    if (files.destination.stream == nullptr) {
        std::printf(msg_cant_open_destination, destination_name);
        std::fclose(files.source);
        failure_status = 1;
        return false;
    }
    return true;
}

bool is_same_file(std::FILE* source, const char* destination_name) {
    struct stat source_info {};
    struct stat destination_info {};
    if (fstat(fileno(source), &source_info) != 0 || stat(destination_name, &destination_info) != 0) {
        return false;
    }
    return source_info.st_dev == destination_info.st_dev && source_info.st_ino == destination_info.st_ino;
}
