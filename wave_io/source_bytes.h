// The reader's byte moves (private to wave_io): reads that count what they
// consumed and, in copy-through mode, copy it to the destination or the held
// front.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chunk_carry.h"
#include "wave_reader.h"

enum class TransferResult { done, exhausted, write_failed };

/// Reads up to `count` bytes from the source, counting them as consumed.
std::size_t read_source(WaveReader& reader, unsigned char* bytes, std::size_t count);

/// Copy-through: the bytes just read go to the destination, or into the held
/// front while it is held and has room.
bool copy_out(WaveReader& reader, const unsigned char* bytes, std::size_t count);

/// Reads up to `count` bytes into `bytes`, zero-filling whatever the read did
/// not deliver, and in copy-through mode writes the bytes that were read.
RunStatus read_and_copy(WaveReader& reader, unsigned char* bytes, std::size_t count, std::size_t& got);

/// Reads (and in copy-through mode copies) up to `count` bytes in pieces of at
/// most 16384 through one scratch buffer. `exhausted` when a read returned nothing.
TransferResult transfer_bytes(WaveReader& reader, std::int64_t count);

/// Passes over a chunk body of `size` bytes and its pad byte as transfer_bytes
/// does, keeping it in the reader's carry (when it has one, the chunk is one it
/// carries and it fits) at `place`; a chunk cut short by the source's end is
/// left out and named.
TransferResult pass_chunk_body(WaveReader& reader, std::uint32_t id, std::int64_t size, ChunkPlace place);
