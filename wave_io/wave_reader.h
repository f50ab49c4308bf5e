// The WAVE reader: the front of a source up to its first sample.
//
// Conventions as in wave_io.h. The source is read strictly in sequence, never
// seeked and never asked for its position: the reader counts the bytes it
// consumed, so a pipe reads as a file does. Chunk bodies are passed over by
// reading them. After a successful read_wave_input the source stands at the
// first sample.
//
// In copy-through mode every byte the reader takes from the source is written
// at once to the destination, so the destination holds an exact copy of the
// source's front, up to the end of the "data" chunk header.
//
// Failures print exactly one line to standard output and its reason on
// standard error, and are handed back as a RunStatus (run_status.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "run_status.h"
#include "wave_io.h"
#include "wave_writer.h"

struct ChunkCarry;

enum class WaveReadMode { skip, copy_through };

/// The formats the reader takes: 16-bit stereo PCM alone (tag 1, or extensible
/// with 16 valid bits), with the format checks' lines and reasons of
/// check_wave_format; or every supported format (check_sample_format).
enum class AcceptedFormats { stereo16, supported };

/// The sizes the reader takes: those of a source below 2 GiB (signed 32-bit
/// fields, RIFF form alone); or any size: fields read as unsigned 32-bit,
/// RF64 and BW64 sources with their "ds64" chunk (its table of other large
/// chunks included), and a regular file whose RIFF and data sizes are both 0,
/// or an RF64 or BW64 one whose data size passes its end, read to its end
/// (WaveInput::sizes_assumed).
enum class SourceSizes { below_2gib, any };

/// The reader's two ends: the source, and in copy-through mode the destination.
struct WaveReader {
    std::FILE* source;
    WaveReadMode mode;
    OutputFile copy_to;        // used in copy-through mode only
    std::int64_t consumed = 0; // bytes taken from the source so far
    // Copy-through into a destination that cannot be repositioned: the copied
    // front is held here (while it fits) so that its size fields can still be
    // set before it is written; flush_held_front writes it.
    bool hold_front = false;
    std::size_t held = 0;         // bytes held so far
    bool held_overflowed = false; // the front did not fit and went out as read
    AcceptedFormats formats = AcceptedFormats::stereo16;
    SourceSizes sizes = SourceSizes::below_2gib;
    ChunkCarry* carry = nullptr; // skip mode: keeps the non-sample chunks passed over (chunk_carry.h)
};

/// Runs the whole front-of-file sequence: RIFF header, "fmt " chunk, format
/// report and the checks of `reader.formats`, "data" chunk, data size. On
/// success `input` is filled, its settled format included, and the source
/// stands at the first sample. `first_label` is a printf format with
/// one %d for the format tag. Prints the one line of the first failure: a wrong
/// tag, a format check, a missing "fmt " or "data" chunk, a data size out of range.
RunStatus read_wave_input(WaveReader& reader, const char* first_label, WaveInput& input);

/// The warning for a source whose sizes the reader assumed (a recording cut
/// off before its sizes were written or were final), naming what it assumed; null when it
/// assumed nothing. The programs print it on standard error.
const char* size_assumption(const WaveInput& input);

/// Sets the held front's RIFF and data size fields (the data size field ends
/// at `data_start`) to unknown_size_field, when the front is still held.
void mark_held_front_unknown(WaveReader& reader, std::int32_t data_start);

/// Writes the held front to the destination and stops holding.
bool flush_held_front(WaveReader& reader);

/// Copies every byte from the source's position, `position` bytes from its
/// start, to the end of the RIFF (riff_size + 8), or to the end of the source
/// if that comes first.
bool copy_trailing_bytes(std::FILE* source, const OutputFile& destination, std::int32_t riff_size,
                         std::int64_t position);

/// Copies every byte from the source's position, `position` bytes from its
/// start, to the end of a RIFF of `riff_size_64` bytes (WaveInput's), or to
/// the end of the source if that comes first.
bool copy_to_riff_end(std::FILE* source, const OutputFile& destination, std::int64_t riff_size_64,
                      std::int64_t position);
