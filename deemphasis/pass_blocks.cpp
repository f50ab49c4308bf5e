// The passes' reads: whole frames of the sample data, block by block.
#include <cstdio>

#include "passes.h"

std::int32_t read_block(BlockReader& reader, void* frames, std::int32_t most) {
    // Once ended is set no further read is tried, and leftover bytes smaller than a frame are
    // never delivered.
    if (reader.ended || reader.remaining < reader.frame_bytes) {
        return 0;
    }
    const std::int64_t whole = reader.remaining / reader.frame_bytes;
    // Compared in 64 bits first, so the narrowing cast only sees values below most.
    std::int32_t count = whole < most ? static_cast<std::int32_t>(whole) : most;
    const auto frame = static_cast<std::size_t>(reader.frame_bytes);
    const std::size_t wanted = static_cast<std::size_t>(count) * frame;
    const std::size_t got = std::fread(frames, 1, wanted, reader.source);
    if (got < wanted) {
        reader.ended = true;
        // Drops a partial frame: 10 bytes of 4-byte frames count as 2.
        count = static_cast<std::int32_t>(got / frame);
    }
    reader.remaining -= static_cast<std::int64_t>(count) * reader.frame_bytes;
    return count;
}
