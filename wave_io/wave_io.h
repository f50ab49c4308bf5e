// WAVE container I/O shared by ratemill and tiltback.
//
// Conventions: a frame is one 4-byte StereoFrame (left, then right, signed
// 16-bit); sizes, counts and positions are signed 32-bit values as the file
// stores them, so files stay below 2 GiB. Everything on disk is little-endian:
// header fields are decoded byte by byte, sample frames are moved as they lie
// in memory, which needs a little-endian host (asserted below). The source is
// read strictly in sequence, never seeked and never asked for its position:
// the reader counts the bytes it consumed, so a pipe reads as a file does.
// Chunk bodies are passed over by reading them. After a successful
// read_wave_input the source stands at the first sample.
//
// In copy-through mode every byte the reader takes from the source is written
// at once to the destination, so the destination holds an exact copy of the
// source's front, up to the end of the "data" chunk header.
//
// Failures print exactly one line to standard output and are handed back as a
// RunStatus; the program's entry turns it into the exit status. A failed
// system call is followed by its reason on standard error.
//
// The destination of a run is written to a new file beside it and renamed onto
// it only when the run completes, so a failed or interrupted run leaves an
// existing destination as it was (see open_run_files).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>

/// Body of the "fmt " chunk, in its on-disk field order. Every field is signed.
struct WaveFormat {
    std::int16_t format_tag;      // 1 = PCM; -2 (0xFFFE) = extensible, accepted with the PCM subformat
    std::int16_t channels;        // channels per frame
    std::int32_t sample_rate;     // frames per second
    std::int32_t byte_rate;       // bytes per second
    std::int16_t block_align;     // bytes per frame
    std::int16_t bits_per_sample; // bits per sample
};
constexpr std::size_t wave_format_bytes = 16;
static_assert(sizeof(WaveFormat) == wave_format_bytes);

// Sample frames are read and written as they lie in memory, which matches the
// file only on a little-endian host.
static_assert(std::endian::native == std::endian::little, "sample frames are little-endian on disk");

struct StereoFrame {
    std::int16_t left;
    std::int16_t right;
};
constexpr std::size_t stereo_frame_bytes = 4;
static_assert(sizeof(StereoFrame) == stereo_frame_bytes);

/// What the reader hands its caller.
struct WaveInput {
    std::int32_t riff_size;     // RIFF header's size field, as read
    WaveFormat format;          // format as read
    std::int32_t data_bytes;    // sample bytes (0..2^31-1)
    std::int32_t data_start;    // bytes of the source in front of the first sample
    std::int32_t frame_count;   // data_bytes / block_align
    bool length_known = true;   // false: a stream of unknown length, read until it ends;
                                // data_bytes and frame_count then hold the most a run may take
    bool source_regular = true; // the source is a regular file, not a pipe, FIFO or terminal
};

/// Most sample bytes a source of unknown length may deliver after `data_start`
/// bytes of front: a whole number of frames, the file staying below 2 GiB.
std::int32_t unknown_length_data_bytes(std::int32_t data_start);

/// The size fields written for a length that a stream's end decides (what
/// other tools write to a pipe).
constexpr std::uint32_t unknown_size_field = 0xFFFFFFFF;

/// How a step of a run ended. Every value but `ok` means the step printed its
/// one line and the run ends now.
enum class RunStatus {
    ok,      // the step completed; as the run's status: a completed run
    failed,  // a file could not be opened, read, written, or is not one the program takes
    refused, // the usage text, or a request the program does not do (a pair of rates, a 2 GiB destination)
};

/// The exit status of a run that ends with `status`: 0, 1 or 255 (-1).
int exit_status(RunStatus status);

/// What a lone argument asks for: "--help" or "-h" the usage text, "--version"
/// the banner alone (both exactly, case-sensitive); anything else: a run.
enum class HelpRequest { none, usage, version };
HelpRequest help_request(int argc, const char* const* argv);

/// The fixed program name that starts each reason line on standard error.
void set_program_name(const char* name);

/// At the start of a program, before any output: standard output is
/// line-buffered (a log keeps every finished line when the run is stopped),
/// and a console that goes away (`| head`) no longer ends the run, while a
/// destination pipe that closes still ends it by SIGPIPE.
void prepare_standard_streams();

/// Before the first console line: when `destination_name` is "-" or the file
/// that standard output has open, standard output becomes the destination and
/// the console lines go to standard error from here on.
void claim_standard_output(const char* destination_name);

/// After the usage text of a run with fewer than two file names, its reason on
/// standard error: no names, an unknown option, or no destination name.
void report_missing_arguments(int argc, const char* const* argv);

/// Prints `message` (a format with one %s) with `file_name` on standard output,
/// then "<program>: <file_name>: <strerror(error_number)>" on standard error.
void report_system_failure(const char* message, const char* file_name, int error_number);

/// Prints "<program>: <subject>: <reason>" on standard error, the reason from
/// the printf `format`; standard output is flushed first, so in one stream the
/// reason follows the failure's line.
[[gnu::format(printf, 2, 3)]] void report_reason(const char* subject, const char* format, ...);

/// report_reason about the run's source, named as open_run_files was given it
/// ("source" before that).
[[gnu::format(printf, 1, 2)]] void report_source_reason(const char* format, ...);

/// A destination as the writers see it: its stream and its name for the failure line.
struct OutputFile {
    std::FILE* stream;
    const char* name;
    bool repositionable = false; // a regular file written from its start: sizes can be patched at the end
};

enum class WaveReadMode { skip, copy_through };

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
};

// --- little-endian fields ---------------------------------------------------

std::uint16_t read_le16(const unsigned char* bytes);
void write_le16(unsigned char* bytes, std::uint16_t value);

// --- writing ------------------------------------------------------------------

/// Writes `count` bytes; on failure prints "can't write output file %s.\n" and its reason.
bool write_output(const OutputFile& file, const void* bytes, std::size_t count);

/// Closes the destination; a failing close (a late flush) is a failed write and
/// prints the same line.
bool close_output(const OutputFile& file);

// --- reading ------------------------------------------------------------------

/// Runs the whole front-of-file sequence: RIFF header, "fmt " chunk, format
/// report and checks, "data" chunk, data size. On success `input` is filled and
/// the source stands at the first sample. `first_label` is a printf format with
/// one %d for the format tag. Prints the one line of the first failure: a wrong
/// tag, a format check, a missing "fmt " or "data" chunk, a data size out of range.
RunStatus read_wave_input(WaveReader& reader, const char* first_label, WaveInput& input);

// --- output around the samples -------------------------------------------------

/// Prints "Writing file %s size = %d\n" and writes the canonical 44-byte header
/// (PCM, tag 1) for `output_frames` frames at `output_rate`, the other format
/// fields from `format`. With `length_known` false the line says the size is
/// not known yet and both size fields hold unknown_size_field.
bool write_wave_header(const OutputFile& destination, const WaveFormat& format, std::int32_t output_rate,
                       std::int32_t output_frames, bool length_known = true);

/// Rewrites the RIFF size (offset 4) and the data size (offset `data_size_at`)
/// of a repositionable destination once its length is known, and leaves the
/// stream at its end. False after printing "can't write output file %s.\n".
bool patch_wave_sizes(const OutputFile& destination, std::uint32_t riff_size, std::int64_t data_size_at,
                      std::uint32_t data_size);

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

// --- opening, committing and discarding the files of a run ------------------------

/// Both files of a run. A destination that is absent or a regular file is
/// written to `temporary_path`, a new file beside its target (the final target
/// of a symbolic link), and renamed onto `target_path` by commit_run_files.
/// Any other destination (a device, a FIFO) is written directly.
struct RunFiles {
    std::FILE* source;
    OutputFile destination;  // the stream written; its name as the user gave it
    bool replaces_target;    // written to temporary_path, renamed on commit
    bool to_standard_output; // the destination is standard output; the console went to standard error
    char target_path[4096];
    char temporary_path[4096];
};

/// Opens the source ("rb"), refuses a destination that names the source file,
/// then creates the destination's new file (or opens a non-regular destination
/// "wb"). While a new file exists, SIGINT, SIGTERM, SIGHUP and SIGPIPE remove it
/// before the process ends by that signal. On failure prints its one line and
/// its reason, closes what it opened and gives `failed`.
RunStatus open_run_files(const char* source_name, const char* destination_name, RunFiles& files);

/// Ends a completed run: closes the destination (checked), renames its new
/// file onto the target, closes the source. `failed` after printing
/// "can't write output file %s.\n"; the new file is then removed.
RunStatus commit_run_files(RunFiles& files);

/// Ends a failed run: closes both files and removes the destination's new
/// file, so an existing destination keeps its bytes and an absent one stays absent.
void discard_run_files(RunFiles& files);

/// True when `destination_name` names the file that `source` has open (same
/// device and inode, through any path or link).
bool is_same_file(std::FILE* source, const char* destination_name);

/// "-" as a file name: standard input as the source, standard output as the destination.
bool is_standard_stream_name(const char* name);
