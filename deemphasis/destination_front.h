// The destination's front: the source's front as the reader copied it (RIFF
// header to the "data" chunk's header), in the destination's sample format
// and form, and its size fields at every size.
//
// A destination that stays below 4 GiB is plain RIFF. One that may pass
// 4 GiB - 1 (by its planned size, or a stream of unknown length written to a
// file) has a chunk that holds ds64's room right after the RIFF header: the
// source's own "ds64" (RF64 and BW64 sources), a "JUNK" chunk of at least
// ds64's size that opens the source, or a 36-byte "JUNK" chunk put in front of
// the source's chunks. That chunk becomes "ds64", and the form RF64 (BW64 for
// a BW64 source), once the file passes 4 GiB - 1, or when RF64 is asked for;
// otherwise it is "JUNK" with a zero body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "wave_io.h"

/// The destination's front as written, and where its size fields lie.
struct DestinationFront {
    std::unique_ptr<unsigned char[]> bytes;
    std::int32_t size = 0;              // bytes of the front, the "data" chunk's header included
    std::int32_t block_align = 0;       // the destination's bytes per frame
    std::int32_t room_at = 0;           // offset of the chunk that holds ds64's room; 0: none
    std::int32_t fact_at = 0;           // offset of the "fact" chunk's frame count; 0: none
    std::uint32_t large_tag = rf64_tag; // the form's tag once the file passes 4 GiB - 1
};

/// How the destination's front is made from the source's.
struct FrontRequest {
    SampleFormat destination; // the destination's format
    bool rewrite;             // the format differs from the source's: a new "fmt " chunk and sizes
    bool room;                // the destination may pass 4 GiB - 1, or RF64 is asked for
};

/// The destination's front from the source's `old` front of `old_size` bytes
/// that `input` describes. False when there is no memory for it.
bool make_destination_front(const unsigned char* old, std::int32_t old_size, const WaveInput& input,
                            const FrontRequest& request, DestinationFront& front);

/// The sizes a front states.
struct FrontSizes {
    std::int64_t riff;   // the file from byte 8 on
    std::int64_t data;   // bytes of sample data
    std::int64_t frames; // the "fact" chunk's and ds64's frame count
    bool known;          // false: a stream's end decides them, and the 32-bit fields hold 0xFFFFFFFF
};

/// Sets the front's form and size fields: RF64 (or BW64) with ds64's sizes
/// when `rf64` or the file passes 4 GiB - 1, else plain RIFF with its room
/// (if any) a "JUNK" chunk. False, the front unchanged, when the file passes
/// 4 GiB - 1 and the front has no room for ds64.
bool set_front_sizes(DestinationFront& front, const FrontSizes& sizes, bool rf64);

/// The bytes after the source's samples (and their pad byte) to the end of
/// its RIFF: the chunks that a destination of known length carries after its
/// samples; 0 when the RIFF ends before.
std::int64_t trailing_bytes(const WaveInput& input);
