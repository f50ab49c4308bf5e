// tiltback's whole run on an arbitrary source and arguments. Input layout:
// "arguments\0" then the source file's bytes (no zero byte: two arguments).
// The work is bounded by the input's own length: the passes stop at its end.
//
// One input in tiltback_threaded_share (by a hash of its bytes) runs twice:
// arguments that ask for the exact curve on 2 to 7 threads (--exact
// --jobs=N) again with --jobs=1, any other arguments again with --jobs=2 to 7
// picked by the hash (with --exact the threaded passes, without it a --jobs
// that must change nothing). Both runs must agree in status, console text and
// destination bytes, or the target aborts. The other inputs that ask for
// threads, and --exact with --jobs=0 (the machine's cores) or more than 7,
// stop after reading the arguments. With the word +tile an input that runs
// twice has its source filled to the length its data chunk states (at most
// tiled_frames) with its own samples repeated: the threads split only a batch
// of many thousand frames, far more than an input holds.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "options.h"
#include "tiltback.h"
#include "wave_reader.h"

namespace {

constexpr std::size_t max_arguments = 4;
constexpr std::uint32_t threaded_share = tiltback_threaded_share;
constexpr std::int32_t fewest_compared_jobs = 2;
constexpr std::int32_t most_compared_jobs = 7;
// Frames a tiled source holds at most: a few threads' stretches of a batch.
constexpr std::int64_t tiled_frames = 24576;

// Fills the source as the +tile word asks (its front as the reader finds it).
void tile_source(const std::string& source) {
    ConsoleCapture quiet;
    std::FILE* stream = std::fopen(source.c_str(), "rb");
    WaveReader reader{stream, WaveReadMode::skip, {}};
    reader.sizes = SourceSizes::any; // as the program reads
    WaveInput input{};
    const RunStatus status = read_wave_input(reader, "", input);
    std::fclose(stream);
    if (status == RunStatus::ok && input.length_known) {
        const std::int64_t claimed = input.data_bytes_64;
        tile_samples(source, input.data_start_64,
                     std::min(claimed, tiled_frames * static_cast<std::int64_t>(stereo_frame_bytes)));
    }
}

// The --jobs of the comparison run (0 for none), or -1 to skip the input.
std::int32_t compared_jobs(int argc, const char* const* argv, std::uint32_t hash) {
    ConsoleCapture quiet;
    TiltbackOptions options{};
    if (!parse_tiltback_options(argc, argv, options)) {
        return 0; // ends before any sample work
    }
    const std::int32_t threads = options.exact ? options.jobs : 1;
    const bool threaded = hash % threaded_share == 0;
    if (threads == 1) {
        if (!threaded) {
            return 0;
        }
    } else if (threaded && threads >= fewest_compared_jobs && threads <= most_compared_jobs) {
        return 1;
    } else {
        return -1;
    }
    constexpr std::uint32_t choices = most_compared_jobs - fewest_compared_jobs + 1;
    return fewest_compared_jobs + static_cast<std::int32_t>(hash / threaded_share % choices);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silence_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string words[max_arguments];
    std::size_t file_offset = 0;
    std::size_t count = split_options(data, size, words, max_arguments, file_offset);
    const bool tile = take_tile_word(words, count);
    static const std::string source = scratch_path("tiltback-in.wav");
    static const std::string output_file = scratch_path("tiltback-out.wav");
    // Some inputs write to a full disk instead of a file.
    const bool to_full_disk = size % 7 == 3;
    const std::string destination = to_full_disk ? std::string("/dev/full") : output_file;
    const std::string scratch_destination = to_full_disk ? std::string() : output_file;
    write_bytes(source, data + file_offset, size - file_offset);
    const char* argv[3 + max_arguments + 1] = {"tiltback", source.c_str(), destination.c_str()};
    for (std::size_t i = 0; i < count; ++i) {
        argv[3 + i] = words[i].c_str();
    }
    const int argc = static_cast<int>(3 + count);
    const std::int32_t compared = compared_jobs(argc, argv, input_hash(data, size));
    if (compared < 0) {
        return 0;
    }
    if (tile && compared != 0) {
        tile_source(source);
    }
    const RunRecord first = record_run(run_tiltback, argc, argv, scratch_destination);
    require_exit_status(first.status);
    if (compared != 0) {
        // The --jobs of the other run, last so that it decides.
        const std::string jobs = "--jobs=" + std::to_string(compared);
        argv[argc] = jobs.c_str();
        const RunRecord other = record_run(run_tiltback, argc + 1, argv, scratch_destination);
        require_same_run(first, other,
                         compared == 1 ? "tiltback with threads and --jobs=1" : "tiltback and --jobs=2..7");
    }
    return 0;
}
