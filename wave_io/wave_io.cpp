#include "wave_io.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Name that starts each reason line on standard error.
const char* program_name = "wave_io";
// The run's source as the user named it, for the reasons about its contents.
const char* run_source_name = "source";

// SIGPIPE was left at its default action when the program started: the
// program ignores it so that a closed console does not end the run, and a
// destination pipe that closes ends the run by SIGPIPE all the same.
bool broken_pipe_ends_run = false;

// Standard output taken as the destination before the console printed anything.
std::FILE* claimed_standard_output = nullptr;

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

// --- chunks and fields --------------------------------------------------------------

/// Four-character chunk tag as the little-endian value of its four bytes.
constexpr std::uint32_t make_tag(const char (&text)[5]) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[3])) << 24;
}

constexpr std::uint32_t riff_tag = make_tag("RIFF");
constexpr std::uint32_t wave_tag = make_tag("WAVE");
constexpr std::uint32_t fmt_tag = make_tag("fmt ");
constexpr std::uint32_t data_tag = make_tag("data");

/// Size of the one scratch buffer through which chunk bodies and trailing bytes pass.
constexpr std::int32_t scratch_bytes = 16384;

struct ChunkHeader {
    std::uint32_t id;  // tag; compared as all four bytes at once
    std::int32_t size; // body length in bytes, header not counted
};
constexpr std::size_t chunk_header_bytes = 8;

// The extensible form of the format: the 24 bytes after the 16 of WaveFormat.
constexpr std::int16_t extensible_format_tag = -2; // 0xFFFE read as signed
constexpr std::size_t extensible_fmt_bytes = 40;
constexpr std::size_t extension_bytes = extensible_fmt_bytes - wave_format_bytes;
constexpr unsigned char pcm_subformat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                             0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

struct FormatExtension {
    bool present;                 // the tag is 0xFFFE and the chunk holds 40 bytes or more
    std::uint16_t extension_size; // fmt bytes 16-17
    std::uint16_t valid_bits;     // fmt bytes 18-19
    unsigned char subformat[16];  // fmt bytes 24-39 (20-23, the channel mask, are not looked at)
};

enum class TransferResult { done, exhausted, write_failed };

// The one scratch buffer of the run: every skipped or copied byte range passes
// through it in pieces of at most scratch_bytes.
unsigned char scratch[scratch_bytes];

std::uint32_t read_le32(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

void write_le32(unsigned char* bytes, std::uint32_t value) {
    bytes[0] = static_cast<unsigned char>(value);
    bytes[1] = static_cast<unsigned char>(value >> 8);
    bytes[2] = static_cast<unsigned char>(value >> 16);
    bytes[3] = static_cast<unsigned char>(value >> 24);
}

// The held front of a copy-through read into a destination that cannot be
// repositioned; longer fronts go out as they are read.
constexpr std::size_t held_front_bytes = 65536;
unsigned char held_front[held_front_bytes];

// Copy-through: the bytes just read go to the destination, or into the held
// front while it is held and has room.
bool copy_out(WaveReader& reader, const unsigned char* bytes, std::size_t count) {
    if (reader.hold_front && !reader.held_overflowed) {
        if (reader.held + count <= held_front_bytes) {
            std::memcpy(held_front + reader.held, bytes, count);
            reader.held += count;
            return true;
        }
        reader.held_overflowed = true;
        if (!write_output(reader.copy_to, held_front, reader.held)) {
            return false;
        }
        reader.held = 0;
    }
    return write_output(reader.copy_to, bytes, count);
}

// Reads up to `count` bytes from the source, counting them as consumed.
std::size_t read_source(WaveReader& reader, unsigned char* bytes, std::size_t count) {
    const std::size_t got = std::fread(bytes, 1, count, reader.source);
    reader.consumed += static_cast<std::int64_t>(got);
    return got;
}

// Reads up to `count` bytes into `bytes`, zero-filling whatever the read did not
// deliver, and in copy-through mode writes the bytes that were read.
RunStatus read_and_copy(WaveReader& reader, unsigned char* bytes, std::size_t count, std::size_t& got) {
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = 0;
    }
    got = read_source(reader, bytes, count);
    if (reader.mode == WaveReadMode::copy_through && !copy_out(reader, bytes, got)) {
        return RunStatus::failed;
    }
    return RunStatus::ok;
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

RunStatus from_transfer(TransferResult result) {
    return result == TransferResult::write_failed ? RunStatus::failed : RunStatus::ok;
}

// --- the reading steps ----------------------------------------------------------------

/// Reads (and in copy-through mode copies) up to `count` bytes in pieces of at
/// most 16384 through the scratch buffer. `exhausted` when a read returned nothing.
TransferResult transfer_bytes(WaveReader& reader, std::int64_t count) {
    while (count > 0) {
        const std::size_t piece = static_cast<std::size_t>(count < scratch_bytes ? count : scratch_bytes);
        const std::size_t got = read_source(reader, scratch, piece);
        if (reader.mode == WaveReadMode::copy_through && !copy_out(reader, scratch, got)) {
            return TransferResult::write_failed;
        }
        count -= static_cast<std::int64_t>(got);
        if (got == 0) {
            return TransferResult::exhausted;
        }
    }
    return TransferResult::done;
}

/// The reason for a wrong tag: `label` and the tag's bytes as text, bytes other
/// than printable ASCII (and quotes, backslashes) as \xNN.
void report_not_riff(const char* label, const unsigned char* bytes, std::size_t got) {
    char text[4 * 4 + 1] = {};
    std::size_t length = 0;
    for (std::size_t i = 0; i < got; ++i) {
        const unsigned char c = bytes[i];
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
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
    format.format_tag = static_cast<std::int16_t>(read_le16(bytes));
    format.channels = static_cast<std::int16_t>(read_le16(bytes + 2));
    format.sample_rate = static_cast<std::int32_t>(read_le32(bytes + 4));
    format.byte_rate = static_cast<std::int32_t>(read_le32(bytes + 8));
    format.block_align = static_cast<std::int16_t>(read_le16(bytes + 12));
    format.bits_per_sample = static_cast<std::int16_t>(read_le16(bytes + 14));
    extension = FormatExtension{};
    if (status != RunStatus::ok || format.format_tag != extensible_format_tag ||
        fmt_size < static_cast<std::int32_t>(extensible_fmt_bytes)) {
        return status;
    }
    status = read_and_copy(reader, bytes + wave_format_bytes, extension_bytes, got);
    extension.present = true;
    extension.extension_size = read_le16(bytes + 16);
    extension.valid_bits = read_le16(bytes + 18);
    std::memcpy(extension.subformat, bytes + 24, sizeof extension.subformat);
    return status;
}

/// Prints the format line, starting with `first_label`.
void report_wave_format(const WaveFormat& format, const char* first_label) {
    std::printf(first_label, format.format_tag);
    std::printf("%d ch, ", format.channels);
    std::printf("%d S/sec, ", format.sample_rate);
    std::printf("%d byte/sec, ", format.byte_rate);
    std::printf("%d byte/sample, ", format.block_align);
    std::printf("%d bps\n", format.bits_per_sample);
}

// PCM coding: tag 1, or the extensible tag with a complete extension that
// describes 16 valid bits of the PCM subformat.
bool is_pcm(const WaveFormat& format, const FormatExtension& extension) {
    if (format.format_tag == 1) {
        return true;
    }
    return format.format_tag == extensible_format_tag && extension.present && extension.extension_size >= 22 &&
           extension.valid_bits == 16 && std::memcmp(extension.subformat, pcm_subformat, sizeof pcm_subformat) == 0;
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

/// Runs the five format checks in order; prints the first failing one's message.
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
        bytes = static_cast<std::int64_t>(riff_size) + 8 - data_start;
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

bool names_standard_output(const char* name);
std::FILE* take_standard_output();
[[noreturn]] void end_by_broken_pipe();

} // namespace

int exit_status(RunStatus status) {
    switch (status) {
    case RunStatus::ok:
        return 0;
    case RunStatus::failed:
        return 1;
    case RunStatus::refused:
        return -1;
    }
    return 1;
}

HelpRequest help_request(int argc, const char* const* argv) {
    if (argc != 2) {
        return HelpRequest::none;
    }
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        return HelpRequest::usage;
    }
    return std::strcmp(argv[1], "--version") == 0 ? HelpRequest::version : HelpRequest::none;
}

void set_program_name(const char* name) {
    program_name = name;
}

void prepare_standard_streams() {
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    struct sigaction previous {};
    if (sigaction(SIGPIPE, nullptr, &previous) == 0 && (previous.sa_flags & SA_SIGINFO) == 0 &&
        previous.sa_handler == SIG_DFL) {
        std::signal(SIGPIPE, SIG_IGN);
        broken_pipe_ends_run = true;
    }
}

void claim_standard_output(const char* destination_name) {
    if (claimed_standard_output == nullptr && names_standard_output(destination_name)) {
        claimed_standard_output = take_standard_output();
    }
}

namespace {

void report_reason_list(const char* subject, const char* format, std::va_list arguments) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s: ", program_name, subject);
    std::vfprintf(stderr, format, arguments);
    std::fputc('\n', stderr);
}

} // namespace

void report_missing_arguments(int argc, const char* const* argv) {
    if (argc < 2) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: no source and destination file names (see %s --help)\n", program_name, program_name);
    } else if (argv[1][0] == '-' && argv[1][1] != '\0') {
        report_reason(argv[1], "unknown option (see %s --help)", program_name);
    } else {
        report_reason(argv[1], "no destination file name after the source (see %s --help)", program_name);
    }
}

void report_reason(const char* subject, const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    report_reason_list(subject, format, arguments);
    va_end(arguments);
}

void report_source_reason(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    report_reason_list(run_source_name, format, arguments);
    va_end(arguments);
}

void report_system_failure(const char* message, const char* file_name, int error_number) {
    std::printf(message, file_name);
    // The reason follows its line when both streams go to one place.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s: %s\n", program_name, file_name, std::strerror(error_number));
}

std::uint16_t read_le16(const unsigned char* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

void write_le16(unsigned char* bytes, std::uint16_t value) {
    bytes[0] = static_cast<unsigned char>(value);
    bytes[1] = static_cast<unsigned char>(value >> 8);
}

bool write_output(const OutputFile& file, const void* bytes, std::size_t count) {
    if (count == 0) {
        return true;
    }
    errno = 0;
    if (std::fwrite(bytes, 1, count, file.stream) != count) {
        if (errno == EPIPE && broken_pipe_ends_run) {
            end_by_broken_pipe();
        }
        report_system_failure(msg_cant_write, file.name, errno != 0 ? errno : EIO);
        return false;
    }
    return true;
}

bool close_output(const OutputFile& file) {
    errno = 0;
    if (std::fclose(file.stream) != 0) {
        report_system_failure(msg_cant_write, file.name, errno != 0 ? errno : EIO);
        return false;
    }
    return true;
}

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
    if (!check_wave_format(input.format, extension)) {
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
        input.data_bytes = unknown_length_data_bytes(input.data_start);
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

std::int32_t unknown_length_data_bytes(std::int32_t data_start) {
    const std::int32_t room = std::numeric_limits<std::int32_t>::max() - data_start;
    return room - room % static_cast<std::int32_t>(stereo_frame_bytes);
}

bool write_wave_header(const OutputFile& destination, const WaveFormat& format, std::int32_t output_rate,
                       std::int32_t output_frames, bool length_known) {
    // The caller keeps 44 + data below 2^31, so these products stay in range.
    const std::int32_t data = format.block_align * output_frames;
    const std::int32_t riff = data + 36;
    if (length_known) {
        std::printf("Writing file %s size = %d\n", destination.name, riff + 8);
    } else {
        std::printf("Writing file %s size = not known until the source ends\n", destination.name);
    }

    // Always plain PCM: an extensible source's samples are PCM, and this
    // 16-byte format chunk has no room for the extension.
    constexpr std::uint16_t pcm_format_tag = 1;
    unsigned char header[44];
    write_le32(header + 0, riff_tag);
    write_le32(header + 4, length_known ? static_cast<std::uint32_t>(riff) : unknown_size_field);
    write_le32(header + 8, wave_tag);
    write_le32(header + 12, fmt_tag);
    write_le32(header + 16, static_cast<std::uint32_t>(wave_format_bytes));
    write_le16(header + 20, pcm_format_tag);
    write_le16(header + 22, static_cast<std::uint16_t>(format.channels));
    write_le32(header + 24, static_cast<std::uint32_t>(output_rate));
    write_le32(header + 28, static_cast<std::uint32_t>(format.block_align * output_rate));
    write_le16(header + 32, static_cast<std::uint16_t>(format.block_align));
    write_le16(header + 34, static_cast<std::uint16_t>(format.bits_per_sample));
    write_le32(header + 36, data_tag);
    write_le32(header + 40, length_known ? static_cast<std::uint32_t>(data) : unknown_size_field);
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
        report_system_failure(msg_cant_write, destination.name, errno != 0 ? errno : EIO);
    }
    return done;
}

void mark_held_front_unknown(WaveReader& reader, std::int32_t data_start) {
    const auto size_at = static_cast<std::size_t>(data_start) - 4;
    if (!reader.hold_front || reader.held_overflowed || data_start < 12 || size_at + 4 > reader.held) {
        return;
    }
    write_le32(held_front + 4, unknown_size_field);
    write_le32(held_front + size_at, unknown_size_field);
}

bool flush_held_front(WaveReader& reader) {
    const bool written = !reader.hold_front || write_output(reader.copy_to, held_front, reader.held);
    reader.hold_front = false;
    reader.held = 0;
    return written;
}

bool copy_trailing_bytes(std::FILE* source, const OutputFile& destination, std::int32_t riff_size,
                         std::int64_t position) {
    const std::int64_t count = static_cast<std::int64_t>(riff_size) + 8 - position;
    WaveReader copier{source, WaveReadMode::copy_through, destination};
    return transfer_bytes(copier, count) != TransferResult::write_failed;
}

namespace {

/// Opens the source for binary reading ("-": standard input); a folder counts
/// as a file that cannot be opened (errno EISDIR). Null on failure (nothing printed).
std::FILE* open_source_file(const char* name) {
    std::FILE* source = is_standard_stream_name(name) ? stdin : std::fopen(name, "rb");
    struct stat info {};
    if (source != nullptr && fstat(fileno(source), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(source);
        errno = EISDIR;
        return nullptr;
    }
    return source;
}

/// True when `name` is "-" or names the file that standard output has open.
bool names_standard_output(const char* name) {
    if (is_standard_stream_name(name)) {
        return true;
    }
    struct stat output_info {};
    struct stat name_info {};
    if (fstat(STDOUT_FILENO, &output_info) != 0 || stat(name, &name_info) != 0) {
        return false;
    }
    return output_info.st_dev == name_info.st_dev && output_info.st_ino == name_info.st_ino;
}

/// True when the stream is a regular file open for writing at its start (not
/// appending), whose size fields can be rewritten once the run knows them.
bool is_repositionable(std::FILE* stream) {
    struct stat info {};
    const int flags = fcntl(fileno(stream), F_GETFL);
    return fstat(fileno(stream), &info) == 0 && S_ISREG(info.st_mode) && flags >= 0 && (flags & O_APPEND) == 0;
}

/// The destination stream on standard output. The console lines move to
/// standard error (descriptor 1 becomes a copy of 2), so the stream carries
/// nothing but the WAVE bytes. Null on failure, errno set.
std::FILE* take_standard_output() {
    std::fflush(stdout);
    const int descriptor = dup(STDOUT_FILENO);
    if (descriptor < 0) {
        return nullptr;
    }
    std::FILE* stream = fdopen(descriptor, "wb");
    if (stream == nullptr || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        const int error_number = errno;
        if (stream != nullptr) {
            std::fclose(stream);
        } else {
            close(descriptor);
        }
        errno = error_number;
        return nullptr;
    }
    return stream;
}

// --- the destination's new file ------------------------------------------------------
//
// While a run writes its destination's new file, its name sits in a fixed
// buffer that a signal handler may read: the handler removes the file and ends
// the process by the same signal. The name is written only while the four
// signals are blocked, and `armed` tells the handler that it is complete.

constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr std::size_t cleanup_signal_count = sizeof cleanup_signals / sizeof cleanup_signals[0];

char pending_path[sizeof RunFiles{}.temporary_path];
volatile std::sig_atomic_t pending_armed = 0;
struct sigaction previous_actions[cleanup_signal_count];
bool handlers_installed = false;

extern "C" void remove_pending_and_die(int signal_number) {
    if (pending_armed != 0) {
        unlink(pending_path);
    }
    // SA_RESETHAND restored the default action and SA_NODEFER left the signal
    // unblocked, so this ends the process by the same signal.
    raise(signal_number);
}

void block_cleanup_signals(sigset_t& previous) {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal_number : cleanup_signals) {
        sigaddset(&set, signal_number);
    }
    sigprocmask(SIG_BLOCK, &set, &previous);
}

void restore_signal_mask(const sigset_t& previous) {
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

// Installs the handler for each signal that is not ignored (a background job
// keeps its ignored signals ignored); the previous actions come back on release.
void install_cleanup_handlers() {
    for (std::size_t i = 0; i < cleanup_signal_count; ++i) {
        sigaction(cleanup_signals[i], nullptr, &previous_actions[i]);
        if (previous_actions[i].sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action {};
        action.sa_handler = remove_pending_and_die;
        sigemptyset(&action.sa_mask);
        action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
        sigaction(cleanup_signals[i], &action, nullptr);
    }
    handlers_installed = true;
}

void release_cleanup_handlers() {
    if (!handlers_installed) {
        return;
    }
    for (std::size_t i = 0; i < cleanup_signal_count; ++i) {
        sigaction(cleanup_signals[i], &previous_actions[i], nullptr);
    }
    handlers_installed = false;
}

// Removes the new file, then ends the process by SIGPIPE, as the signal would
// have before the program chose to ignore it.
void end_by_broken_pipe() {
    if (pending_armed != 0) {
        unlink(pending_path);
    }
    std::signal(SIGPIPE, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGPIPE);
    _exit(128 + SIGPIPE);
}

// Copies `text` into `out` (of `size` bytes); false when it does not fit.
bool copy_path(char* out, std::size_t size, const char* text) {
    const std::size_t length = std::strlen(text);
    if (length + 1 > size) {
        return false;
    }
    std::memcpy(out, text, length + 1);
    return true;
}

// "<folder of target>/.<base name of target>.XXXXXX" into `out`; false when too long.
bool temporary_template(char* out, std::size_t size, const char* target) {
    const char* slash = std::strrchr(target, '/');
    const std::size_t folder_length = slash != nullptr ? static_cast<std::size_t>(slash - target) + 1 : 0;
    const char* base = target + folder_length;
    const int written = std::snprintf(out, size, "%.*s.%s.XXXXXX", static_cast<int>(folder_length), target, base);
    return written > 0 && static_cast<std::size_t>(written) < size;
}

// The final name that a chain of symbolic links ending at an absent name
// points to, into `out`; false for a loop, an unreadable link or a name too long.
bool dangling_link_target(const char* name, char* out, std::size_t size) {
    char current[PATH_MAX];
    if (!copy_path(current, sizeof current, name)) {
        return false;
    }
    constexpr int most_links = 40;
    for (int depth = 0; depth < most_links; ++depth) {
        struct stat info {};
        if (lstat(current, &info) != 0) {
            return errno == ENOENT && copy_path(out, size, current);
        }
        if (!S_ISLNK(info.st_mode)) {
            return false; // the chain ends at something that exists
        }
        char link[PATH_MAX];
        const ssize_t length = readlink(current, link, sizeof link - 1);
        if (length < 0) {
            return false;
        }
        link[length] = '\0';
        char next[PATH_MAX];
        const char* slash = std::strrchr(current, '/');
        if (link[0] == '/' || slash == nullptr) {
            if (!copy_path(next, sizeof next, link)) {
                return false;
            }
        } else {
            // A relative link is read from the folder that holds it.
            const int written =
                std::snprintf(next, sizeof next, "%.*s/%s", static_cast<int>(slash - current), current, link);
            if (written < 0 || static_cast<std::size_t>(written) >= sizeof next) {
                return false;
            }
        }
        std::memcpy(current, next, sizeof current);
    }
    return false;
}

// Settles where the destination's bytes go. True with `files.replaces_target`
// set when a new file is to be made beside the target; false (and the name is
// to be opened directly) for anything that is not absent or a regular file,
// or whose target cannot be resolved. A symbolic link to an absent name is an
// absent destination at that name.
bool settle_replacement(const char* destination_name, RunFiles& files) {
    files.replaces_target = false;
    const std::size_t length = std::strlen(destination_name);
    if (length == 0 || destination_name[length - 1] == '/') {
        return false;
    }
    struct stat link_info {};
    if (lstat(destination_name, &link_info) != 0) {
        if (errno != ENOENT) {
            return false;
        }
        // Absent: the new file goes beside the name as given.
        if (!copy_path(files.target_path, sizeof files.target_path, destination_name)) {
            return false;
        }
    } else {
        struct stat info {};
        if (stat(destination_name, &info) != 0) {
            if (errno != ENOENT || !S_ISLNK(link_info.st_mode) ||
                !dangling_link_target(destination_name, files.target_path, sizeof files.target_path)) {
                return false; // a loop, or a name that cannot be looked at
            }
        } else if (!S_ISREG(info.st_mode)) {
            return false; // a device, a FIFO, a folder
        } else {
            char resolved[PATH_MAX];
            if (realpath(destination_name, resolved) == nullptr ||
                !copy_path(files.target_path, sizeof files.target_path, resolved)) {
                return false;
            }
        }
    }
    if (!temporary_template(files.temporary_path, sizeof files.temporary_path, files.target_path)) {
        return false;
    }
    files.replaces_target = true;
    return true;
}

// Permission bits of the new file: those of an existing target, else 0666 less the umask.
mode_t replacement_mode(const char* target) {
    struct stat info {};
    if (stat(target, &info) == 0) {
        return info.st_mode & 0777;
    }
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// The errno (EACCES, EPERM) that writing an existing regular file `name` would
// fail with for the effective user, or 0. Root passes, as with open().
int write_protection(const char* name) {
    struct stat info {};
    if (stat(name, &info) != 0 || !S_ISREG(info.st_mode)) {
        return 0;
    }
    if (faccessat(AT_FDCWD, name, W_OK, AT_EACCESS) == 0) {
        return 0;
    }
    return errno == EACCES || errno == EPERM ? errno : 0;
}

// Gives the new file the owner and group of an existing target where the
// process may: root always; another user keeps the group if they belong to it.
void keep_owner(int descriptor, const char* target) {
    struct stat info {};
    if (stat(target, &info) != 0) {
        return;
    }
    if (fchown(descriptor, info.st_uid, info.st_gid) != 0) {
        // Not root: the group at least, when the user belongs to it; else the file stays the user's.
        const int ignored = fchown(descriptor, static_cast<uid_t>(-1), info.st_gid);
        static_cast<void>(ignored);
    }
}

// Forgets the new file (renamed or removed) and puts the signal actions back.
// Called with the cleanup signals blocked.
void disarm_replacement(RunFiles& files) {
    pending_armed = 0;
    release_cleanup_handlers();
    files.replaces_target = false;
}

// Removes the new file and disarms the cleanup.
void remove_replacement(RunFiles& files) {
    if (!files.replaces_target) {
        return;
    }
    sigset_t previous;
    block_cleanup_signals(previous);
    unlink(files.temporary_path);
    disarm_replacement(files);
    restore_signal_mask(previous);
}

// Makes the new file and its stream, with the signal cleanup armed. Errno is
// that of the failing call on failure.
std::FILE* create_replacement(RunFiles& files) {
    const mode_t mode = replacement_mode(files.target_path);
    sigset_t previous;
    block_cleanup_signals(previous);
    std::memcpy(pending_path, files.temporary_path, sizeof pending_path);
    const int descriptor = mkstemp(pending_path);
    if (descriptor < 0) {
        const int error_number = errno;
        restore_signal_mask(previous);
        errno = error_number;
        return nullptr;
    }
    std::memcpy(files.temporary_path, pending_path, sizeof pending_path);
    pending_armed = 1;
    install_cleanup_handlers();
    restore_signal_mask(previous);

    std::FILE* stream = nullptr;
    int error_number = 0;
    keep_owner(descriptor, files.target_path);
    if (fchmod(descriptor, mode) != 0) {
        error_number = errno;
    } else {
        stream = fdopen(descriptor, "wb");
        error_number = errno;
    }
    if (stream == nullptr) {
        close(descriptor);
        remove_replacement(files);
        errno = error_number;
    }
    return stream;
}

} // namespace

RunStatus open_run_files(const char* source_name, const char* destination_name, RunFiles& files) {
    files.source = nullptr;
    files.destination = OutputFile{nullptr, destination_name};
    files.replaces_target = false;
    files.to_standard_output = false;
    files.target_path[0] = '\0';
    files.temporary_path[0] = '\0';

    files.source = open_source_file(source_name);
    run_source_name = source_name;
    if (files.source == nullptr) {
        report_system_failure(msg_cant_open_source, source_name, errno);
        return RunStatus::failed;
    }
    // Writing the destination must never touch the source before it is read.
    if (is_same_file(files.source, destination_name)) {
        std::printf(msg_same_file, destination_name);
        report_reason(destination_name, "the destination is the source file; give the destination another name");
        std::fclose(files.source);
        files.source = nullptr;
        return RunStatus::failed;
    }
    if (names_standard_output(destination_name)) {
        // Taken before the first console line, or now.
        files.destination.stream =
            claimed_standard_output != nullptr ? claimed_standard_output : take_standard_output();
        claimed_standard_output = nullptr;
        files.to_standard_output = files.destination.stream != nullptr;
    } else if (const int protection = write_protection(destination_name); protection != 0) {
        // Replacing by rename needs only the folder's permission: an existing file
        // that the user may not write is refused as open() would refuse it.
        std::fclose(files.source);
        files.source = nullptr;
        report_system_failure(msg_cant_open_destination, destination_name, protection);
        return RunStatus::failed;
    } else if (settle_replacement(destination_name, files)) {
        files.destination.stream = create_replacement(files);
    } else {
        files.destination.stream = std::fopen(destination_name, "wb");
    }
    if (files.destination.stream == nullptr) {
        const int error_number = errno;
        std::fclose(files.source);
        files.source = nullptr;
        report_system_failure(msg_cant_open_destination, destination_name, error_number);
        return RunStatus::failed;
    }
    files.destination.repositionable = is_repositionable(files.destination.stream);
    return RunStatus::ok;
}

RunStatus commit_run_files(RunFiles& files) {
    const bool closed = close_output(files.destination);
    files.destination.stream = nullptr;
    RunStatus status = closed ? RunStatus::ok : RunStatus::failed;
    if (closed && files.replaces_target) {
        sigset_t previous;
        block_cleanup_signals(previous);
        const bool renamed = std::rename(files.temporary_path, files.target_path) == 0;
        const int error_number = errno;
        if (renamed) {
            disarm_replacement(files);
        }
        restore_signal_mask(previous);
        if (!renamed) {
            report_system_failure(msg_cant_write, files.destination.name, error_number);
            status = RunStatus::failed;
        }
    }
    // What is left: the new file after a failed close or rename, and the source.
    discard_run_files(files);
    return status;
}

void discard_run_files(RunFiles& files) {
    if (files.destination.stream != nullptr) {
        std::fclose(files.destination.stream);
        files.destination.stream = nullptr;
    }
    remove_replacement(files);
    if (files.source != nullptr) {
        std::fclose(files.source);
        files.source = nullptr;
    }
}

bool is_standard_stream_name(const char* name) {
    return std::strcmp(name, "-") == 0;
}

bool is_same_file(std::FILE* source, const char* destination_name) {
    struct stat source_info {};
    struct stat destination_info {};
    const int looked_up = is_standard_stream_name(destination_name) ? fstat(STDOUT_FILENO, &destination_info)
                                                                    : stat(destination_name, &destination_info);
    if (fstat(fileno(source), &source_info) != 0 || looked_up != 0) {
        return false;
    }
    return source_info.st_dev == destination_info.st_dev && source_info.st_ino == destination_info.st_ino;
}
