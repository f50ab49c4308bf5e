/*
 * Moves source bytes on, counting what was consumed and, in copy-through mode, passing it to the
 * destination. Input goes through read_source and copied output through copy_out, which appends to
 * the held front or writes straight out. While the front is held its size fields can still be
 * patched, so mark_held_front_unknown has to run before flush_held_front. The held bytes are
 * static but their count sits in the reader, so one reader at a time can hold a front.
 */
#include "source_bytes.h"

#include <cstring>

namespace {

/// Size of the one scratch buffer through which chunk bodies and trailing bytes pass.
constexpr std::int32_t scratch_bytes = 16384;

// The one scratch buffer of the run: every skipped or copied byte range passes
// through it in pieces of at most scratch_bytes.
unsigned char scratch[scratch_bytes];

// The held front of a copy-through read into a destination that cannot be
// repositioned; longer fronts go out as they are read.
constexpr std::size_t held_front_bytes = 65536;
unsigned char held_front[held_front_bytes];

// Offset of the RIFF size field.
constexpr std::size_t riff_size_at = 4;

} // namespace

bool copy_out(WaveReader& reader, const unsigned char* bytes, std::size_t count) {
    if (reader.hold_front && !reader.held_overflowed) {
        if (reader.held + count <= held_front_bytes) {
            std::memcpy(held_front + reader.held, bytes, count);
            reader.held += count;
            return true;
        }
        // With 65530 bytes held, 8 more do not fit: the held bytes go out first to keep the order,
        // then the new ones. The flag stays set, so later calls write directly.
        reader.held_overflowed = true;
        if (!write_output(reader.copy_to, held_front, reader.held)) {
            return false;
        }
        reader.held = 0;
    }
    return write_output(reader.copy_to, bytes, count);
}

std::size_t read_source(WaveReader& reader, unsigned char* bytes, std::size_t count) {
    const std::size_t got = std::fread(bytes, 1, count, reader.source);
    reader.consumed += static_cast<std::int64_t>(got);
    return got;
}

RunStatus read_and_copy(WaveReader& reader, unsigned char* bytes, std::size_t count, std::size_t& got) {
    // Cleared before the read, so fields decoded after a short read see zeros; the copy still gets
    // just `got` bytes.
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = 0;
    }
    got = read_source(reader, bytes, count);
    if (reader.mode == WaveReadMode::copy_through && !copy_out(reader, bytes, got)) {
        return RunStatus::failed;
    }
    return RunStatus::ok;
}

TransferResult transfer_bytes(WaveReader& reader, std::int64_t count) {
    while (count > 0) {
        const std::size_t piece = static_cast<std::size_t>(count < scratch_bytes ? count : scratch_bytes);
        const std::size_t got = read_source(reader, scratch, piece);
        if (reader.mode == WaveReadMode::copy_through && !copy_out(reader, scratch, got)) {
            return TransferResult::write_failed;
        }
        count -= static_cast<std::int64_t>(got);
        // A short read does not end the loop, an empty one does. A count of 0 or less is `done`
        // without reading.
        if (got == 0) {
            return TransferResult::exhausted;
        }
    }
    return TransferResult::done;
}

// The data size field is the last 4 bytes before the samples: for data_start 44, bytes 40 to 43.
// Nothing is patched once the front has overflowed or if that field is not held.
void mark_held_front_unknown(WaveReader& reader, std::int32_t data_start) {
    const auto size_at = static_cast<std::size_t>(data_start) - 4;
    if (!reader.hold_front || reader.held_overflowed || data_start < riff_header_bytes || size_at + 4 > reader.held) {
        return;
    }
    write_le32(held_front + riff_size_at, unknown_size_field);
    write_le32(held_front + size_at, unknown_size_field);
}

// After an overflow `held` is 0, so no byte goes out twice. Clearing hold_front sends later copies
// straight to the destination.
bool flush_held_front(WaveReader& reader) {
    const bool written = !reader.hold_front || write_output(reader.copy_to, held_front, reader.held);
    reader.hold_front = false;
    reader.held = 0;
    return written;
}

bool copy_trailing_bytes(std::FILE* source, const OutputFile& destination, std::int32_t riff_size,
                         std::int64_t position) {
    // Widened before adding, since a riff_size near 2^31 would overflow. Size 1036 at position
    // 1040 leaves 1036 + 8 - 1040 = 4 bytes.
    const std::int64_t count = static_cast<std::int64_t>(riff_size) + riff_counted_from - position;
    WaveReader copier{source, WaveReadMode::copy_through, destination};
    return transfer_bytes(copier, count) != TransferResult::write_failed;
}

bool copy_to_riff_end(std::FILE* source, const OutputFile& destination, std::int64_t riff_size_64,
                      std::int64_t position) {
    const std::int64_t count = riff_size_64 + riff_counted_from - position;
    WaveReader copier{source, WaveReadMode::copy_through, destination};
    // A source that ends early still counts as success; a failed write does not.
    return transfer_bytes(copier, count) != TransferResult::write_failed;
}
