// Helpers shared by the unit and end-to-end tests: WAVE files built byte by
// byte, temporary folders, and running a built program with its output caught.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

// --- building files ----------------------------------------------------------------

void append_tag(Bytes& bytes, const char* tag);
void append_le16(Bytes& bytes, std::uint16_t value);
void append_le32(Bytes& bytes, std::uint32_t value);
void append_bytes(Bytes& bytes, const Bytes& more);

/// A chunk: header with `declared_size` (default: the body's length), then the body.
Bytes chunk(const char* tag, const Bytes& body);
Bytes chunk(const char* tag, const Bytes& body, std::uint32_t declared_size);

/// The 16-byte format body.
Bytes format_body(std::int16_t format_tag, std::int16_t channels, std::int32_t sample_rate, std::int32_t byte_rate,
                  std::int16_t block_align, std::int16_t bits_per_sample);

/// 16-bit stereo PCM format body at `rate`.
Bytes pcm_format(std::int32_t rate);

/// Interleaved 16-bit stereo samples: pairs of (left, right).
Bytes frames(const std::vector<std::pair<int, int>>& samples);

/// `count` frames of a two-tone mix, as sample bytes: music-like material
/// that spans several blocks of both programs.
Bytes music_like(std::int32_t count);

/// `count` frames of a constant value.
Bytes constant_frames(std::int32_t count, int left, int right);

/// "RIFF" <size> "WAVE" then `chunks`; the size defaults to the length - 8.
Bytes riff(const Bytes& chunks);
Bytes riff(const Bytes& chunks, std::uint32_t declared_size);

/// Canonical 44-byte-header file of 16-bit stereo samples at `rate`.
Bytes canonical_wave(std::int32_t rate, const Bytes& sample_bytes);

/// The parts one after the other.
Bytes joined(std::initializer_list<Bytes> parts);

/// A destination without the 36-byte "JUNK" chunk that a stream's destination
/// reserves after its RIFF header for ds64's room, its RIFF size set to
/// match; other files as they are.
Bytes without_size_reserve(const Bytes& file);

/// A 602-byte bext body (its description "Scene 12 take 3") whose
/// TimeReference (the 64-bit frame count at offset 338) is `time_reference`.
Bytes bext_body(std::uint64_t time_reference);

/// An unnamed temporary stream holding `bytes`, positioned at its start.
std::FILE* stream_of(const Bytes& bytes);

/// Everything `stream` holds, from its start (flushed first).
Bytes contents_of(std::FILE* stream);

// --- files and folders ---------------------------------------------------------------

void write_file(const std::filesystem::path& path, const Bytes& bytes);
Bytes read_file(const std::filesystem::path& path);

/// A fresh folder under the system's temporary folder, removed with its contents.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::filesystem::path path;
    std::filesystem::path operator/(const std::string& name) const { return path / name; }
};

// --- running the programs ----------------------------------------------------------

struct RunResult {
    int status;         // exit status as the shell shows it (-1 shows as 255); 1000 + signal when killed
    std::string output; // everything written to standard output
    std::string errors; // everything written to standard error
};

struct RunOptions {
    std::optional<Bytes> standard_input; // fed through a pipe; none: /dev/null
    long file_size_limit = -1;           // RLIMIT_FSIZE of the program in bytes, SIGXFSZ ignored; -1: none
    bool through_emulator = true;        // false: a program of this machine (a shell, a peer tool)
    std::optional<std::pair<unsigned, unsigned>> user; // run as this user and group id, no other groups (needs root)
};

/// The user and group ids of "nobody" when the tests run as root, so that a
/// program can be run as an ordinary user; none otherwise.
std::optional<std::pair<unsigned, unsigned>> ordinary_user_for_root();

/// Built programs as an ordinary user runs them. Not as root: the programs
/// themselves. As root: copies, in a fresh folder of mode 0755 under the
/// temporary folder, run as "nobody", since the build may lie where only root
/// may enter (a checkout in /root). `skip` says why they cannot run so: no
/// user "nobody", a temporary folder or emulator that user may not reach, or
/// a temporary folder that forbids running programs. A copy that still does
/// not start throws.
struct OrdinaryUserPrograms {
    explicit OrdinaryUserPrograms(const std::vector<std::string>& programs);
    std::optional<std::pair<unsigned, unsigned>> user; // none: the tests run as an ordinary user already
    std::string skip;                                  // empty: the programs run
    /// The file to run for `program`, one of those given.
    std::string path(const std::string& program) const;
    /// Run options with `user` set.
    RunOptions options() const;

  private:
    std::optional<TempDir> folder_;
    std::vector<std::pair<std::string, std::string>> copies_; // (program, its copy)
};

/// In a child process: replaces it with `program` and `arguments` (through the
/// cross-compiling emulator when there is one); never returns.
[[noreturn]] void exec_program(const std::string& program, const std::vector<std::string>& arguments);

/// Runs `program` with `arguments` in folder `cwd`, standard input empty.
RunResult run_program(const std::string& program, const std::vector<std::string>& arguments,
                      const std::filesystem::path& cwd);
RunResult run_program(const std::string& program, const std::vector<std::string>& arguments,
                      const std::filesystem::path& cwd, const RunOptions& options);

/// Runs `command` with /bin/sh -c in `cwd`; the programs it names start through
/// program_command.
RunResult run_shell(const std::string& command, const std::filesystem::path& cwd);

/// The words that start a built program in a shell command (through the
/// cross-compiling emulator when there is one), quoted for the shell.
std::string program_command(const std::string& program);

/// True when `tool` (sox, ffmpeg, flac, ...) is on the PATH.
bool have_tool(const std::string& tool);

/// Little-endian fields of a byte string, for checking headers.
std::uint32_t le32_at(const Bytes& bytes, std::size_t offset);
std::uint16_t le16_at(const Bytes& bytes, std::size_t offset);

/// Interleaved 16-bit samples of the destination from byte `offset` on.
std::vector<std::int16_t> samples_from(const Bytes& bytes, std::size_t offset);
