// The non-sample chunks of a source carried to a destination of another rate:
// kept with their bytes and their place while the reader walks the source,
// the fields that count sample frames rescaled, written back around the samples.
//
// Every chunk but "fmt ", "fact", "data", "ds64" and "JUNK" (the container's
// own, or padding) is kept: "bext", "iXML", "LIST", "cue ", "smpl" and
// unknown ones alike. Bodies are held in one buffer of at most
// carried_chunk_bytes (bodies and their 8-byte headers counted); a chunk that
// does not fit, or that the source cuts short, is left out and named.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "wave_io.h"
#include "wave_writer.h"

/// The most bytes the kept chunks take in all, their headers counted: 16 MiB.
constexpr std::size_t carried_chunk_bytes = std::size_t{16} << 20;

/// Distinct tags the left-out list names; further ones are counted only.
constexpr std::size_t left_out_tags_kept = 16;

/// Where a kept chunk stood in the source.
enum class ChunkPlace : std::uint8_t { before_data, after_data };

struct KeptChunk {
    std::uint32_t id;
    std::size_t body_at; // offset of the body in ChunkCarry::bodies
    std::uint32_t size;  // body bytes, pad byte not counted
    ChunkPlace place;
};

/// The kept chunks in their source order, and the tags of those left out.
struct ChunkCarry {
    std::vector<unsigned char> bodies;
    std::vector<KeptChunk> chunks;
    std::size_t counted = 0;                      // bytes against carried_chunk_bytes
    std::uint32_t left_out[left_out_tags_kept]{}; // distinct tags of chunks that did not fit
    std::size_t left_out_count = 0;
    bool more_left_out = false; // tags beyond left_out_tags_kept were left out too
};

/// True for the chunks the carry keeps: none of the container's own.
bool is_carried_chunk(std::uint32_t id);

/// Names `id` among the chunks left out (once per tag).
void note_left_out(ChunkCarry& carry, std::uint32_t id);

/// Where the chunks after the data lie in a regular source, and where its samples start.
struct TrailingSpan {
    std::int64_t from;      // the first byte after the data chunk and its pad byte
    std::int64_t riff_end;  // the RIFF's end: its size + 8
    std::int64_t resume_at; // the first sample, where the source is put back
};

/// Walks the chunks of a regular source in `span` (to the RIFF's end or the
/// file's, whichever comes first), keeping them as after_data chunks, and
/// puts the source back at the first sample. False when it cannot be put back.
bool gather_trailing_chunks(std::FILE* source, const TrailingSpan& span, ChunkCarry& carry);

/// A rate change as the ratio of frames out to frames in, L/M: each 1..2^31-1.
struct FrameRatio {
    std::uint64_t up;   // L
    std::uint64_t down; // M
};

/// `value` frames at the old rate as frames at the new one: value * L / M
/// rounded to the nearest whole frame, a tie going to the later frame, in
/// integer arithmetic; `most` when the result passes it.
std::uint64_t rescale_frames(std::uint64_t value, FrameRatio ratio, std::uint64_t most);

/// An iXML chunk that rescale_carried_chunks left as it was: the element it
/// could not read and why. `element` is null when every iXML was rewritten.
struct IxmlLeft {
    const char* element = nullptr;
    const char* why = nullptr;
};

/// Rewrites the kept chunks' frame counts for a rate change of `ratio` to
/// `new_rate`: bext's time reference, the cue points' positions and sample
/// offsets, smpl's loop start and end and its sample period, the sample
/// lengths of LIST/adtl's ltxt entries, and iXML's timestamp (its SPEED
/// block's TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI/LO and TIMESTAMP_SAMPLE_RATE)
/// and its copy of bext's time reference (BWF_TIME_REFERENCE_HIGH/LOW);
/// iXML's FILE_SAMPLE_RATE becomes `new_rate` and, where `new_bits` is not 0
/// (the destination's word length differs from the source's), its
/// AUDIO_BIT_DEPTH `new_bits`. Chunks too short for a field keep it as it is.
/// An iXML chunk's values are rewritten as text, its size following the
/// digits; one whose elements cannot be read is left whole as it is and named
/// in the result.
IxmlLeft rescale_carried_chunks(ChunkCarry& carry, FrameRatio ratio, std::int32_t new_rate, std::int32_t new_bits = 0);

/// An iXML body of `size` bytes with its AUDIO_BIT_DEPTH's digits made
/// `bits`'s, everything else as it is; empty when the body has no such
/// element or it cannot be read (the body is then carried as it is).
std::vector<unsigned char> ixml_with_bit_depth(const unsigned char* body, std::size_t size, std::int32_t bits);

/// Bytes the chunks at `place` take in a file, headers and pad bytes included.
std::int64_t carried_bytes(const ChunkCarry& carry, ChunkPlace place);

/// Writes the chunks at `place` in their order, each followed by its pad
/// byte when its size is odd.
bool write_carried_chunks(const OutputFile& destination, const ChunkCarry& carry, ChunkPlace place);

/// The tags as a list for a console line ("bext, LIST, cue "): those of every
/// kept chunk as well when `with_kept`, each once, in order. Empty when none.
std::size_t carried_tag_list(const ChunkCarry& carry, bool with_kept, char* text, std::size_t room);

/// Prints "Writing file %s size = %d\n" and writes `header` with the chunks
/// kept before the data between its "fmt " chunk (or its "ds64" room) and its
/// "data" chunk header; the RIFF size of a plain header counts every kept
/// chunk, those after the data included (an RF64 header's sizes are the
/// caller's, set_header_sizes with the chunks' bytes). With `length_known`
/// false the size fields stay as the header has them.
bool write_header_with_chunks(const OutputFile& destination, const WaveHeader& header, std::int64_t frames,
                              bool length_known, const ChunkCarry& carry);

/// Offset of the "data" chunk's size field in a file that write_header_with_chunks began.
std::int32_t data_size_at_with_chunks(const WaveHeader& header, const ChunkCarry& carry);
