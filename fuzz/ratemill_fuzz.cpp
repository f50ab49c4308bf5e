// ratemill's whole run on an arbitrary source and option words. Input layout:
// "opt1 opt2 ...\0" then the source file's bytes.
//
// One input in ratemill_threaded_share (by a hash of its bytes) that reaches the
// conversion runs twice, on worker threads and without: words asking for j2
// to j7 run again with j1, any other run (j1 or no j) again with j2 to j7
// picked by the hash. Both runs must agree in status, console text and
// destination bytes, or the target aborts. With the word +tile such an input's
// source is filled to the length its data chunk states with its own samples
// repeated, so that a few super-periods of real samples go to the threads. Starting threads and their buffers
// costs far more than a short conversion, hence the share; the other inputs
// that ask for threads stop after planning.
//
// Inputs whose planned work is large are skipped so that every run stays
// short. The fast loop computes whole super-periods of up to
// fast_max_period_frames output frames, however short the source, and each
// output frame sums its taps plus up to 2 * fast_max_pad zero weights: that
// is the work counted.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fast_buffers.h"
#include "fuzz_support.h"
#include "options.h"
#include "plan_report.h"
#include "ratemill.h"
#include "ratemill/ratemill.h"
#include "run_formats.h"
#include "wave_reader.h"

namespace {

constexpr std::size_t max_options = 6;
// Most multiply-adds one run of an input may plan; a tiled source may fill a
// few super-periods, so that every worker gets one.
constexpr double max_multiply_adds = 2.5e6;
constexpr double max_tiled_multiply_adds = 1e7;
constexpr std::uint32_t threaded_share = ratemill_threaded_share;
// Thread counts the comparison runs use: enough to give every worker some
// super-periods and to leave some idle, few enough to start quickly.
constexpr std::int32_t fewest_compared_threads = 2;
constexpr std::int32_t most_compared_threads = 7;

// What to do with one input.
struct InputRuns {
    bool skip;             // too much work, threads outside its share, or j0 (which depends on the machine)
    std::int32_t compared; // the thread count of the comparison run; 0 for none
};

// Plans the run the way the program would (its lines go nowhere) and decides
// how the input runs: once, or twice with a thread count of the other run.
InputRuns plan_input(const std::string& source_path, std::size_t file_bytes, const std::string words[],
                     std::size_t count, bool tile, std::uint32_t hash) {
    ConsoleCapture quiet;
    const char* options[max_options];
    for (std::size_t i = 0; i < count; ++i) {
        options[i] = words[i].c_str();
    }
    ConverterOptions settings;
    if (!parse_converter_options(static_cast<int>(count), options, settings)) {
        return InputRuns{false, 0}; // ends before any sample work
    }
    std::FILE* source = std::fopen(source_path.c_str(), "rb");
    WaveReader reader{source, WaveReadMode::skip, {}};
    reader.sizes = SourceSizes::any; // as the program reads
    reader.formats = AcceptedFormats::supported;
    WaveInput input{};
    const RunStatus status = read_wave_input(reader, "", input);
    std::fclose(source);
    if (status != RunStatus::ok) {
        return InputRuns{false, 0};
    }
    const RunFormats formats = run_formats(input.sample, settings);
    settings.frame_bytes = formats.destination.block_align;
    ProgramPlan plan{};
    if (plan_run(settings, input.format.sample_rate, input.frame_count_64, plan, input.length_known) != RunStatus::ok) {
        return InputRuns{false, 0};
    }
    const bool threaded = hash % threaded_share == 0;
    const bool tiled = tile && threaded && input.length_known;
    // A source of unknown length is read to the end of the file.
    auto output_frames = static_cast<double>(plan.output_frames);
    if (!plan.length_known) {
        const double in_file = (static_cast<double>(file_bytes) - static_cast<double>(input.data_start_64)) /
                               static_cast<double>(input.sample.block_align);
        output_frames = std::min(output_frames, in_file * plan.up_factor / plan.down_factor + 1.0);
    }
    const double taps = 2.0 * plan.half_order / plan.up_factor + 1.0;
    const double most = tiled ? max_tiled_multiply_adds : max_multiply_adds;
    // Every source but 16-bit stereo runs on the plain sums: their frames alone,
    // each channel's taps, at several times the kernels' cost.
    constexpr double plain_cost = 4.0;
    const bool plain = input.sample.channels != 2 || formats.input_format != RATEMILL_INT16;
    const double work = plain ? output_frames * taps * input.sample.channels * plain_cost
                              : (output_frames + fast_max_period_frames) * (taps + 2 * fast_max_pad);
    if (work > most) {
        return InputRuns{true, 0};
    }
    std::int32_t compared = 0;
    if (settings.threads == 1) {
        if (threaded) {
            constexpr std::uint32_t choices = most_compared_threads - fewest_compared_threads + 1;
            compared = fewest_compared_threads + static_cast<std::int32_t>(hash / threaded_share % choices);
        }
    } else if (threaded && settings.threads >= fewest_compared_threads && settings.threads <= most_compared_threads) {
        compared = 1;
    } else {
        return InputRuns{true, 0};
    }
    if (tiled) {
        tile_samples(source_path, input.data_start_64, input.data_bytes_64);
    }
    return InputRuns{false, compared};
}

int run_fast(int argc, const char* const* argv) {
    return run_ratemill(argc, argv);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silence_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string words[max_options];
    std::size_t file_offset = 0;
    std::size_t count = split_options(data, size, words, max_options, file_offset);
    const bool tile = take_tile_word(words, count);
    // The names outlive the run, as a program's arguments do: the reason lines
    // of the next input's planning may still name this source.
    static const std::string source = scratch_path("ratemill-in.wav");
    static const std::string output_file = scratch_path("ratemill-out.wav");
    static const std::string full_disk = "/dev/full";
    // Some inputs write to a full disk instead of a file.
    const bool to_full_disk = size % 7 == 3;
    const std::string& destination = to_full_disk ? full_disk : output_file;
    const std::string scratch_destination = to_full_disk ? std::string() : output_file;
    write_bytes(source, data + file_offset, size - file_offset);
    const InputRuns runs = plan_input(source, size - file_offset, words, count, tile, input_hash(data, size));
    if (runs.skip) {
        return 0;
    }
    const char* argv[3 + max_options + 1] = {"ratemill", source.c_str(), destination.c_str()};
    for (std::size_t i = 0; i < count; ++i) {
        argv[3 + i] = words[i].c_str();
    }
    const int argc = static_cast<int>(3 + count);
    auto run = [](int arguments, const char* const* values) { return run_fast(arguments, values); };
    const RunRecord first = record_run(run, argc, argv, scratch_destination);
    require_exit_status(first.status);
    if (runs.compared != 0) {
        // The thread count of the other run, last so that it decides.
        const std::string threads = "j" + std::to_string(runs.compared);
        argv[argc] = threads.c_str();
        const RunRecord other = record_run(run, argc + 1, argv, scratch_destination);
        require_same_run(first, other, runs.compared == 1 ? "ratemill with threads and j1" : "ratemill j1 and j2..j7");
    }
    return 0;
}
