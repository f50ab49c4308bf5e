#include "wave_writer.h"

#include <cerrno>

#include "program.h"
#include "run_files.h"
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
        if (error_number == EPIPE) {
            end_run_on_broken_pipe();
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
