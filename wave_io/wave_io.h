// WAVE container I/O shared by ratemill and tiltback.
//
// Conventions: a frame is one 4-byte StereoFrame (left, then right, signed
// 16-bit); sizes, counts and positions are signed 32-bit values as the file
// stores them, so files stay below 2 GiB. Everything on disk is little-endian:
// header fields are decoded byte by byte, sample frames are moved as they lie
// in memory, which needs a little-endian host (asserted below). The source is read strictly
// in sequence, never seeked; chunk bodies are passed over by reading them.
// After a successful read_wave_input the source stands at the first sample.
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

#include <cstddef>
#include <cstdint>
#include <bit>
#include <cstdio>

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

/// Body of the "fmt " chunk, in its on-disk field order. Every field is signed.
struct WaveFormat {
    std::int16_t format_tag;      // 1 = PCM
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
    std::int32_t riff_size;   // RIFF header's size field, as read
    WaveFormat format;        // format as read
    std::int32_t data_bytes;  // sample bytes (0..2^31-1)
    std::int32_t data_start;  // source position of the first sample
    std::int32_t frame_count; // data_bytes / block_align
};

/// How a step of a run ended. Every value but `ok` means the step printed its
/// one line and the run ends now.
enum class RunStatus {
    ok,      // the step completed; as the run's status: a completed run
    failed,  // a file could not be opened, read, written, or is not one the program takes
    refused, // the usage text, or a request the program does not do (a pair of rates, a 2 GiB destination)
};

/// The exit status of a run that ends with `status`: 0, 1 or 255 (-1).
int exit_status(RunStatus status);

/// The fixed program name that starts each reason line on standard error.
void set_program_name(const char* name);

/// Prints `message` (a format with one %s) with `file_name` on standard output,
/// then "<program>: <file_name>: <strerror(error_number)>" on standard error.
void report_system_failure(const char* message, const char* file_name, int error_number);

/// A destination as the writers see it: its stream and its name for the failure line.
struct OutputFile {
    std::FILE* stream;
    const char* name;
};

enum class WaveReadMode { skip, copy_through };

/// The reader's two ends: the source, and in copy-through mode the destination.
struct WaveReader {
    std::FILE* source;
    WaveReadMode mode;
    OutputFile copy_to; // used in copy-through mode only
};

enum class TransferResult { done, exhausted, write_failed };

// --- little-endian fields ---------------------------------------------------

std::uint16_t read_le16(const unsigned char* bytes);
std::uint32_t read_le32(const unsigned char* bytes);
void write_le16(unsigned char* bytes, std::uint16_t value);
void write_le32(unsigned char* bytes, std::uint32_t value);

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
/// one %d for the format tag.
RunStatus read_wave_input(WaveReader& reader, const char* first_label, WaveInput& input);

/// Reads and checks the 12-byte RIFF/WAVE header; prints "tag %08X is not RIFF.\n"
/// on a wrong tag. Copies the header only once its checks pass.
RunStatus read_riff_header(WaveReader& reader, std::int32_t& riff_size);

/// Searches forward for the chunk `wanted_id`, passing over other chunk bodies
/// (and the pad byte behind an odd-sized body). `header` is the last header
/// read; `found` tells whether it is the wanted one, the stream then standing
/// at its body. The search ends, not found, when a header read comes back short.
RunStatus find_chunk(WaveReader& reader, std::uint32_t wanted_id, ChunkHeader& header, bool& found);

/// Reads (and in copy-through mode copies) up to `count` bytes in pieces of at
/// most 16384 through the scratch buffer. `exhausted` when a read returned nothing.
TransferResult transfer_bytes(WaveReader& reader, std::int64_t count);

/// Reads exactly 16 bytes as a WaveFormat; bytes a short read did not deliver count as zero.
RunStatus read_wave_format(WaveReader& reader, WaveFormat& format);

/// Prints the format line, starting with `first_label`.
void report_wave_format(const WaveFormat& format, const char* first_label);

/// Runs the five format checks in order; prints the first failing one's message.
bool check_wave_format(const WaveFormat& format);

/// Sample bytes of the "data" chunk: its size field, or, when that is 0, the
/// bytes to the end of the RIFF. False (nothing printed) when the result is negative.
bool resolve_data_bytes(const ChunkHeader& data_header, std::int32_t riff_size, std::int32_t data_start,
                        std::int32_t& data_bytes);

// --- output around the samples -------------------------------------------------

/// Prints "Writing file %s size = %d\n" and writes the canonical 44-byte header
/// for `output_frames` frames at `output_rate`, the other format fields from `format`.
bool write_wave_header(const OutputFile& destination, const WaveFormat& format, std::int32_t output_rate,
                       std::int32_t output_frames);

/// Copies every byte from the source's position to the end of the RIFF
/// (riff_size + 8), or to the end of the source if that comes first.
bool copy_trailing_bytes(std::FILE* source, const OutputFile& destination, std::int32_t riff_size);

// --- opening, committing and discarding the files of a run ------------------------

/// Opens the source for binary reading; a folder counts as a file that cannot
/// be opened (errno EISDIR). Null on failure (nothing printed).
std::FILE* open_source_file(const char* name);

/// Both files of a run. A destination that is absent or a regular file is
/// written to `temporary_path`, a new file beside its target (the final target
/// of a symbolic link), and renamed onto `target_path` by commit_run_files.
/// Any other destination (a device, a FIFO) is written directly.
struct RunFiles {
    std::FILE* source;
    OutputFile destination; // the stream written; its name as the user gave it
    bool replaces_target;   // written to temporary_path, renamed on commit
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
