#include "wave_reader.h"

#include <cinttypes>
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
    std::uint32_t id;    // tag; compared as all four bytes at once
    std::uint32_t field; // the size field as stored
    std::int64_t size;   // body length in bytes, header not counted; 0 or less: no body
};

// ds64's table of chunks whose size field is 0xFFFFFFFF: the most entries kept.
constexpr std::uint32_t ds64_table_kept = 16;

struct LargeChunk {
    std::uint32_t id;
    std::int64_t size;
    bool used; // a chunk of the file has taken this entry
};

// What decides the sizes of a source: the reader's rule, and in RF64 or BW64
// form the "ds64" chunk's sizes and table.
struct SizeRule {
    bool any = false; // SourceSizes::any
    WaveForm form = WaveForm::riff;
    std::uint64_t riff = 0; // ds64's fields
    std::uint64_t data = 0;
    std::uint64_t samples = 0;
    LargeChunk table[ds64_table_kept] = {};
    std::uint32_t table_count = 0;
    bool missing_entry = false; // a chunk's size is 0xFFFFFFFF and ds64 gives none for it
    std::uint32_t missing_id = 0;
};

// The most a 64-bit size may be here: a position in the file stays in int64.
constexpr auto max_size_64 = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
constexpr std::uint64_t unknown_size_64 = 0xFFFFFFFFFFFFFFFF;

// The size of a chunk whose field is 0xFFFFFFFF in RF64 form: ds64's data size
// for "data", else the table's first entry for the tag that no chunk took.
std::int64_t large_chunk_size(SizeRule& rule, std::uint32_t id) {
    if (id == data_tag) {
        return rule.data > max_size_64 ? std::numeric_limits<std::int64_t>::max()
                                       : static_cast<std::int64_t>(rule.data);
    }
    for (std::uint32_t i = 0; i < rule.table_count; ++i) {
        LargeChunk& entry = rule.table[i];
        if (entry.id == id && !entry.used) {
            entry.used = true;
            return entry.size;
        }
    }
    rule.missing_entry = true;
    rule.missing_id = id;
    return 0;
}

ChunkHeader decode_chunk_header(const unsigned char* bytes, SizeRule& rule) {
    ChunkHeader header{read_le32(bytes), read_le32(bytes + 4), 0};
    if (!rule.any) {
        header.size = static_cast<std::int32_t>(header.field);
    } else if (rule.form != WaveForm::riff && header.field == unknown_size_field) {
        header.size = large_chunk_size(rule, header.id);
    } else {
        header.size = header.field;
    }
    return header;
}

// Bytes that a chunk body of `size` occupies, its RIFF pad byte included
// (none behind a body of 2^63 - 1 bytes, which no source reaches).
std::int64_t padded_body_bytes(std::int64_t size) {
    if (size <= 0) {
        return 0;
    }
    return size == std::numeric_limits<std::int64_t>::max() ? size : size + (size & 1);
}

/// A tag as its four characters, for a reason line; other bytes as '?'.
struct TagText {
    char text[tag_bytes + 1];
};
TagText tag_text(std::uint32_t id) {
    TagText t{};
    for (std::size_t i = 0; i < tag_bytes; ++i) {
        const auto c = static_cast<unsigned char>(id >> (8 * i));
        t.text[i] = c >= ' ' && c <= '~' ? static_cast<char>(c) : '?';
    }
    return t;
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
RunStatus read_riff_header(WaveReader& reader, std::int32_t& riff_size, SizeRule& rule) {
    // Both pieces are copied only after their checks pass, and then only the
    // bytes the read delivered: a short source must not gain zero bytes.
    unsigned char header[chunk_header_bytes] = {};
    const std::size_t header_got = read_source(reader, header, sizeof header);
    const ChunkHeader riff = decode_chunk_header(header, rule);
    if (rule.any && (riff.id == rf64_tag || riff.id == bw64_tag)) {
        rule.form = riff.id == rf64_tag ? WaveForm::rf64 : WaveForm::bw64;
    } else if (riff.id != riff_tag) {
        std::printf(msg_not_riff, static_cast<unsigned>(riff.id));
        if (header_got == 0) {
            report_source_reason("not a RIFF/WAVE file (it is empty)");
        } else {
            report_not_riff("it starts with", header, header_got < 4 ? header_got : 4);
        }
        return RunStatus::failed;
    }
    riff_size = static_cast<std::int32_t>(riff.field);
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
RunStatus find_chunk(WaveReader& reader, SizeRule& rule, std::uint32_t wanted_id, ChunkHeader& header, bool& found) {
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
        header = decode_chunk_header(bytes, rule);
        if (rule.missing_entry) {
            std::printf("%s", msg_ds64_invalid);
            report_source_reason("the \"%s\" chunk's size field is 0xFFFFFFFF and the ds64 chunk gives no size for it",
                                 tag_text(rule.missing_id).text);
            return RunStatus::failed;
        }
        if (header.id == wanted_id) {
            found = true;
            return RunStatus::ok;
        }
        const TransferResult result = reader.carry != nullptr && reader.mode == WaveReadMode::skip
                                          ? pass_chunk_body(reader, header.id, header.size, ChunkPlace::before_data)
                                          : transfer_bytes(reader, padded_body_bytes(header.size));
        if (result != TransferResult::done) {
            return from_transfer(result);
        }
    }
}

/// Reads exactly 16 bytes as a WaveFormat, and for an extensible tag in a chunk
/// of 40 bytes or more the 24 bytes after them; bytes a short read did not
/// deliver count as zero.
RunStatus read_wave_format(WaveReader& reader, std::int64_t fmt_size, WaveFormat& format, FormatExtension& extension) {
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
        fmt_size < static_cast<std::int64_t>(extensible_fmt_bytes)) {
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
                             static_cast<unsigned>(data_header.field));
    } else {
        report_source_reason("the data chunk declares 0 bytes and the RIFF size (%d) ends before the samples",
                             riff_size);
    }
}

/// Sample bytes of the "data" chunk: its size field, or, when that is 0, the
/// bytes to the end of the RIFF. False (nothing printed) when the result is negative.
bool resolve_data_bytes(const ChunkHeader& data_header, std::int32_t riff_size, std::int32_t data_start,
                        std::int32_t& data_bytes) {
    std::int64_t bytes = static_cast<std::int32_t>(data_header.field);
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
    const std::uint32_t data_field = data_header.field;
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

/// The length of a regular file; 0 when it cannot be told.
std::int64_t regular_file_bytes(std::FILE* stream) {
    struct stat info {};
    return fstat(fileno(stream), &info) == 0 ? static_cast<std::int64_t>(info.st_size) : 0;
}

const char* form_name(WaveForm form) {
    return form == WaveForm::bw64 ? "BW64" : "RF64";
}

RunStatus ds64_failure(const char* reason, WaveForm form) {
    std::printf("%s", msg_ds64_invalid);
    report_source_reason(reason, form_name(form));
    return RunStatus::failed;
}

/// Reads the "ds64" chunk that must open an RF64 or BW64 source: its three
/// sizes, its table of other large chunks (kept in `rule`), and whatever its
/// body holds beyond them. Prints the ds64 line and a reason on a missing,
/// short or overfull chunk.
RunStatus read_ds64(WaveReader& reader, SizeRule& rule, std::int32_t& ds64_at) {
    unsigned char bytes[chunk_header_bytes];
    std::size_t got = 0;
    if (read_and_copy(reader, bytes, sizeof bytes, got) != RunStatus::ok) {
        return RunStatus::failed;
    }
    const std::uint32_t id = read_le32(bytes);
    const std::uint32_t field = read_le32(bytes + 4);
    if (got < sizeof bytes || id != ds64_tag) {
        return ds64_failure("an %s file whose first chunk is not \"ds64\", which holds its sizes", rule.form);
    }
    if (field < static_cast<std::uint32_t>(ds64_body_bytes)) {
        std::printf("%s", msg_ds64_invalid);
        report_source_reason("the ds64 chunk holds %u bytes, fewer than the %d of its sizes",
                             static_cast<unsigned>(field), ds64_body_bytes);
        return RunStatus::failed;
    }
    ds64_at = static_cast<std::int32_t>(reader.consumed);
    unsigned char body[ds64_body_bytes];
    if (read_and_copy(reader, body, sizeof body, got) != RunStatus::ok) {
        return RunStatus::failed;
    }
    if (got < sizeof body) {
        return ds64_failure("the %s file ends inside its ds64 chunk", rule.form);
    }
    const unsigned char* at = body;
    const auto take_le64 = [&at] {
        const std::uint64_t low = take_le32(at);
        return low | static_cast<std::uint64_t>(take_le32(at)) << 32;
    };
    rule.riff = take_le64();
    rule.data = take_le64();
    rule.samples = take_le64();
    const std::uint32_t entries = take_le32(at);
    const std::uint64_t table_bytes = static_cast<std::uint64_t>(entries) * ds64_entry_bytes;
    if (table_bytes > field - static_cast<std::uint32_t>(ds64_body_bytes)) {
        std::printf("%s", msg_ds64_invalid);
        report_source_reason("the ds64 chunk lists %u large chunks, more than its %u bytes hold",
                             static_cast<unsigned>(entries), static_cast<unsigned>(field));
        return RunStatus::failed;
    }
    if (entries > ds64_table_kept) {
        std::printf("%s", msg_ds64_invalid);
        report_source_reason("the ds64 chunk lists %u large chunks; at most %u are supported",
                             static_cast<unsigned>(entries), static_cast<unsigned>(ds64_table_kept));
        return RunStatus::failed;
    }
    for (std::uint32_t i = 0; i < entries; ++i) {
        unsigned char entry[ds64_entry_bytes];
        if (read_and_copy(reader, entry, sizeof entry, got) != RunStatus::ok) {
            return RunStatus::failed;
        }
        if (got < sizeof entry) {
            return ds64_failure("the %s file ends inside its ds64 chunk", rule.form);
        }
        const std::uint64_t low = read_le32(entry + 4);
        const std::uint64_t size = low | static_cast<std::uint64_t>(read_le32(entry + 8)) << 32;
        if (size > max_size_64) {
            std::printf("%s", msg_ds64_invalid);
            report_source_reason("the ds64 chunk gives the \"%s\" chunk a size of 2^63 bytes or more",
                                 tag_text(read_le32(entry)).text);
            return RunStatus::failed;
        }
        rule.table[i] = LargeChunk{read_le32(entry), static_cast<std::int64_t>(size), false};
    }
    rule.table_count = entries;
    const std::int64_t rest = padded_body_bytes(field) - ds64_body_bytes - static_cast<std::int64_t>(table_bytes);
    const TransferResult result = transfer_bytes(reader, rest);
    if (result == TransferResult::write_failed) {
        return RunStatus::failed;
    }
    if (result == TransferResult::exhausted) {
        return ds64_failure("the %s file ends inside its ds64 chunk", rule.form);
    }
    return RunStatus::ok;
}

/// Sets the 32-bit fields from the 64-bit ones: the value where it fits, -1 where it does not.
std::int32_t narrow_or_minus_one(std::int64_t value) {
    return value <= std::numeric_limits<std::int32_t>::max() ? static_cast<std::int32_t>(value) : -1;
}

/// The 64-bit fields of a source below 2 GiB: its 32-bit ones.
void set_wide_fields(WaveInput& input) {
    input.riff_size_64 = static_cast<std::uint32_t>(input.riff_size);
    input.data_bytes_64 = input.data_bytes;
    input.data_start_64 = input.data_start;
    input.frame_count_64 = input.frame_count;
}

void set_narrow_fields(WaveInput& input) {
    input.data_bytes = narrow_or_minus_one(input.data_bytes_64);
    input.data_start = narrow_or_minus_one(input.data_start_64);
    input.frame_count = narrow_or_minus_one(input.frame_count_64);
}

/// The sizes of a source of any size, once its "data" chunk is found: the
/// RIFF size and data size that the 32-bit fields or ds64 give, and from them
/// the sample bytes, or a length that the source's end decides. Prints the
/// data size line and a reason when the sizes cannot hold.
RunStatus resolve_any_size(std::FILE* source, const SizeRule& rule, const ChunkHeader& data_header, WaveInput& input) {
    const bool plain = rule.form == WaveForm::riff;
    const auto riff_field = static_cast<std::uint32_t>(input.riff_size);
    const std::uint64_t riff = !plain && riff_field == unknown_size_field ? rule.riff : riff_field;
    const std::uint64_t data = !plain && data_header.field == unknown_size_field ? rule.data : data_header.field;
    const std::uint64_t unknown = plain ? unknown_size_field : unknown_size_64;
    input.riff_size_64 =
        riff > max_size_64 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(riff);

    bool unknown_length = data == unknown || (data == 0 && riff == unknown);
    // One writer's stand-in for "until the end" on a pipe, as for sources below 2 GiB.
    if (plain && !input.source_regular && data >= stream_placeholder_size &&
        data <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
        unknown_length = true;
    }
    if (data == 0 && riff == 0) {
        // A pipe in RF64 form with ds64's sizes 0 is how one writer streams;
        // a regular file with samples after its front is a recording cut off
        // before its sizes were written.
        if (!plain && !input.source_regular) {
            unknown_length = true;
        } else if (input.source_regular && regular_file_bytes(source) > input.data_start_64) {
            unknown_length = true;
            input.sizes_assumed = true;
        }
    }
    // An RF64 or BW64 file whose data size passes its end (a recording
    // interrupted after its sizes were set ahead, or a damaged header, up to
    // 2^63 bytes) is read to its end, as is one whose sizes are 0.
    if (!plain && !unknown_length && input.source_regular && data > 0 &&
        data <= max_size_64 - static_cast<std::uint64_t>(input.data_start_64) &&
        static_cast<std::int64_t>(data) > regular_file_bytes(source) - input.data_start_64) {
        unknown_length = true;
        input.sizes_assumed = true;
        input.data_past_end = true;
    }
    const std::int32_t block_align = input.format.block_align;
    if (unknown_length) {
        input.length_known = false;
        input.data_bytes_64 = unknown_length_data_bytes_64(input.data_start_64, block_align);
    } else if (data == 0) {
        // In this order the sum stays in range for a RIFF size of 2^63 - 1.
        input.data_bytes_64 = input.riff_size_64 - input.data_start_64 + riff_counted_from;
        if (input.data_bytes_64 < 0) {
            std::printf("%s", msg_data_out_of_range);
            report_source_reason("the data chunk declares 0 bytes and the RIFF size (%" PRId64
                                 ") ends before the samples",
                                 input.riff_size_64);
            return RunStatus::failed;
        }
    } else if (data > max_size_64 - static_cast<std::uint64_t>(input.data_start_64)) {
        std::printf("%s", msg_data_out_of_range);
        report_source_reason("the data chunk declares %" PRIu64 " bytes, past the largest file of 2^63 bytes", data);
        return RunStatus::failed;
    } else {
        input.data_bytes_64 = static_cast<std::int64_t>(data);
    }
    input.frame_count_64 = input.data_bytes_64 / block_align;
    set_narrow_fields(input);
    return RunStatus::ok;
}

} // namespace

RunStatus read_wave_input(WaveReader& reader, const char* first_label, WaveInput& input) {
    input = WaveInput{};
    SizeRule rule{};
    rule.any = reader.sizes == SourceSizes::any;
    RunStatus status = read_riff_header(reader, input.riff_size, rule);
    if (status != RunStatus::ok) {
        return status;
    }
    input.form = rule.form;
    if (rule.form != WaveForm::riff) {
        status = read_ds64(reader, rule, input.ds64_at);
        if (status != RunStatus::ok) {
            return status;
        }
        input.ds64_sample_count = rule.samples > max_size_64 ? 0 : static_cast<std::int64_t>(rule.samples);
    }

    ChunkHeader fmt_header{};
    bool found = false;
    status = find_chunk(reader, rule, fmt_tag, fmt_header, found);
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
    status = find_chunk(reader, rule, data_tag, data_header, found);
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
    input.data_start_64 = reader.consumed;
    input.source_regular = is_regular_file(reader.source);
    if (rule.any) {
        return resolve_any_size(reader.source, rule, data_header, input);
    }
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
        set_wide_fields(input);
        return RunStatus::ok;
    }
    if (!resolve_data_bytes(data_header, input.riff_size, input.data_start, input.data_bytes)) {
        std::printf("%s", msg_data_out_of_range);
        report_data_size_reason(data_header, input.riff_size);
        return RunStatus::failed;
    }
    input.frame_count = input.data_bytes / input.format.block_align;
    set_wide_fields(input);
    return RunStatus::ok;
}

const char* size_assumption(const WaveInput& input) {
    if (!input.sizes_assumed) {
        return nullptr;
    }
    if (input.data_past_end) {
        return "warning: the data size in the header passes the end of the file, as an interrupted recording leaves "
               "it; the samples are taken to run to the end of the file";
    }
    return input.form == WaveForm::riff
               ? "warning: the RIFF and data sizes are 0, as a recording cut off before its sizes were written leaves "
                 "them; the samples are taken to run to the end of the file"
               : "warning: the ds64 chunk's RIFF and data sizes are 0, as a recording cut off before its sizes were "
                 "written leaves them; the samples are taken to run to the end of the file";
}
