// Shared pieces of the fuzz targets: quiet standard output, scratch file names
// unique to the process, writing the input to a file, the option words, and
// running a program twice to compare what the two runs did.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

/// The programs report on standard output; the fuzzer does not need to see it.
inline void silence_stdout() {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        std::abort();
    }
}

/// The scratch files of this process, removed with their folder when it
/// exits normally (after a crash they stay beside the saved input).
inline std::vector<std::string>& scratch_files() {
    static std::vector<std::string> files;
    return files;
}

/// A folder of this process's own, in memory (/dev/shm) where the machine has
/// it: a file system on disk writes back every replaced destination, and
/// processes that create and remove files in one folder wait for each other.
inline const std::string& scratch_folder() {
    static const std::string folder = [] {
        const std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string own = base + "/fuzz-" + std::to_string(getpid());
        if (mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) {
            std::abort();
        }
        return own;
    }();
    return folder;
}

/// A scratch file of this process.
inline std::string scratch_path(const char* name) {
    const std::string& folder = scratch_folder();
    // The list exists before the handler is registered, so it is destroyed after the handler runs.
    std::vector<std::string>& files = scratch_files();
    static const bool removed_at_exit = std::atexit([] {
                                            for (const std::string& file : scratch_files()) {
                                                std::remove(file.c_str());
                                            }
                                            rmdir(scratch_folder().c_str());
                                        }) == 0;
    (void)removed_at_exit;
    std::string path = folder + "/" + name;
    files.push_back(path);
    return path;
}

inline void write_bytes(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        std::abort();
    }
    if (size > 0 && std::fwrite(data, 1, size, file) != size) {
        std::abort();
    }
    std::fclose(file);
}

/// The whole file at `path`, or "(absent)" when it cannot be opened (a path
/// holds no file after a failed run).
inline std::string read_bytes(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return "(absent)";
    }
    std::string bytes;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        const long size = std::ftell(file);
        bytes.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
        std::rewind(file);
    }
    bytes.resize(bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), file));
    std::fclose(file);
    return bytes;
}

/// Splits "opt1 opt2 ...\0file bytes": up to `max_options` option words before
/// the first zero byte; the rest is the file. No zero byte: no options.
inline std::size_t split_options(const std::uint8_t* data, std::size_t size, std::string words[],
                                 std::size_t max_options, std::size_t& file_offset) {
    std::size_t zero = 0;
    while (zero < size && zero < 64 && data[zero] != 0) {
        ++zero;
    }
    if (zero == size || zero == 64) {
        file_offset = 0;
        return 0;
    }
    file_offset = zero + 1;
    std::size_t count = 0;
    std::string word;
    for (std::size_t i = 0; i <= zero && count < max_options; ++i) {
        const char c = i < zero ? static_cast<char>(data[i]) : ' ';
        if (c == ' ') {
            if (!word.empty()) {
                words[count++] = word;
                word.clear();
            }
        } else {
            word += c;
        }
    }
    return count;
}

/// The targets' own option word, never passed to a program: an input that
/// has it and runs on threads gets its samples repeated (tile_samples), so that
/// a short input fills a long source and the threads share real samples.
constexpr const char* tile_word = "+tile";

/// Removes every tile_word from the `count` words; true when there was one.
inline bool take_tile_word(std::string words[], std::size_t& count) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (words[i] != tile_word) {
            words[kept++] = words[i];
        }
    }
    const bool taken = kept != count;
    count = kept;
    return taken;
}

/// Makes the file at `path` hold `sample_bytes` bytes of samples from
/// `data_start` on: the sample bytes it holds (a fixed pattern when it holds
/// none), repeated, each repeat's bytes XORed with its number so that no two
/// stretches of the source are alike. What followed them is dropped. Built
/// without coverage: its loop runs for every byte and tells nothing.
__attribute__((no_sanitize("coverage"))) inline void tile_samples(const std::string& path, std::int64_t data_start,
                                                                  std::int64_t sample_bytes) {
    const std::string file = read_bytes(path);
    const auto start = static_cast<std::size_t>(data_start);
    if (file.size() < start || sample_bytes <= 0) {
        return;
    }
    std::string samples = file.substr(start);
    if (samples.empty()) {
        samples.resize(256);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            samples[i] = static_cast<char>(i * 37 + 11);
        }
    }
    const std::size_t total = static_cast<std::size_t>(sample_bytes);
    std::vector<std::uint8_t> tiled(start + total);
    std::memcpy(tiled.data(), file.data(), start);
    std::size_t at = start;
    for (std::size_t repeat = 0; at < tiled.size(); ++repeat) {
        const auto mask = static_cast<std::uint8_t>(repeat);
        for (std::size_t i = 0; i < samples.size() && at < tiled.size(); ++i, ++at) {
            tiled[at] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(samples[i]) ^ mask);
        }
    }
    write_bytes(path, tiled.data(), tiled.size());
}

/// One input in this many runs on worker threads too and is compared with
/// the run without them (the targets' comments say how). Starting threads and
/// their buffers costs far more than a short run, hence the share.
constexpr std::uint32_t ratemill_threaded_share = 32;
constexpr std::uint32_t tiltback_threaded_share = 16;
/// The engine targets' share of inputs whose stream runs on 2 to 4 threads.
constexpr std::uint32_t rate_engine_threaded_share = 32;
constexpr std::uint32_t tilt_engine_threaded_share = 16;
/// The engine targets' inputs with the long flag run a long stream for one
/// input in this many (by the hash): a long stream costs many short ones.
constexpr std::uint32_t engine_long_share = 32;

inline bool runs_long(bool flag, std::uint32_t hash) {
    return flag && (hash >> 11) % engine_long_share == 0;
}

/// A hash of an input: whether it runs on threads, and on how many. FNV-1a,
/// whose low bits depend only on the low bits of the bytes, then a finishing
/// mix that spreads every bit over the low ones the targets use.
inline std::uint32_t input_hash(const std::uint8_t* data, std::size_t size) {
    std::uint32_t hash = 2166136261U;
    for (std::size_t i = 0; i < size; ++i) {
        hash = (hash ^ data[i]) * 16777619U;
    }
    hash ^= hash >> 16;
    hash *= 0x85ebca6bU;
    hash ^= hash >> 13;
    hash *= 0xc2b2ae35U;
    return hash ^ (hash >> 16);
}

/// What one run of a program did: its exit status, what it printed on each
/// standard stream, and the destination's bytes afterwards.
struct RunRecord {
    int status;
    std::string out;
    std::string err;
    std::string destination;
};

/// Memory that the program's standard streams print into while a run is
/// recorded (glibc's stdout and stderr are plain variables that may be set).
/// Sanitizer reports write to the descriptors themselves, so they still reach
/// the fuzzer's log.
struct ConsoleCapture {
    char* out_text = nullptr;
    std::size_t out_size = 0;
    char* err_text = nullptr;
    std::size_t err_size = 0;
    std::FILE* saved_out = stdout;
    std::FILE* saved_err = stderr;

    ConsoleCapture() {
        std::FILE* out = open_memstream(&out_text, &out_size);
        std::FILE* err = open_memstream(&err_text, &err_size);
        if (out == nullptr || err == nullptr) {
            std::abort();
        }
        stdout = out;
        stderr = err;
    }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    /// Puts the streams back and hands over what was printed.
    void finish(std::string& out, std::string& err) {
        std::fclose(stdout);
        std::fclose(stderr);
        stdout = saved_out;
        stderr = saved_err;
        out.assign(out_text, out_size);
        err.assign(err_text, err_size);
        std::free(out_text);
        std::free(err_text);
        out_text = nullptr;
        err_text = nullptr;
    }
    ~ConsoleCapture() {
        if (out_text != nullptr || err_text != nullptr || stdout != saved_out) {
            std::string ignored_out;
            std::string ignored_err;
            finish(ignored_out, ignored_err);
        }
    }
};

/// Runs `program` on `argv` and records the run. `scratch_destination` is the
/// scratch file the run writes, removed first so that every run starts
/// without one; empty for a device (its bytes are not recorded).
template <class Program>
RunRecord record_run(Program program, int argc, const char* const* argv, const std::string& scratch_destination) {
    if (!scratch_destination.empty()) {
        std::remove(scratch_destination.c_str());
    }
    RunRecord record{};
    ConsoleCapture capture;
    record.status = program(argc, argv);
    capture.finish(record.out, record.err);
    if (!scratch_destination.empty()) {
        record.destination = read_bytes(scratch_destination);
    }
    return record;
}

/// Aborts, with both records on standard error, when two runs that must agree
/// did not: same status, same lines on each stream, same destination bytes.
inline void require_same_run(const RunRecord& one, const RunRecord& other, const char* what) {
    if (one.status == other.status && one.out == other.out && one.err == other.err &&
        one.destination == other.destination) {
        return;
    }
    std::fprintf(stderr, "%s: the runs differ\n", what);
    const RunRecord* records[2] = {&one, &other};
    for (const RunRecord* record : records) {
        std::fprintf(stderr, "-- status %d, %zu destination bytes\n-- standard output:\n%s\n-- standard error:\n%s\n",
                     record->status, record->destination.size(), record->out.c_str(), record->err.c_str());
    }
    std::abort();
}

/// The statuses a run may end with: 0, 1 and -1 (255).
inline void require_exit_status(int status) {
    if (status != 0 && status != 1 && status != -1) {
        std::abort();
    }
}
