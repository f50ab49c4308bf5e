#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>

#include "tiltback.h"
#include "usable_cores.h"

#include "design_report.h"
#include "destination_front.h"
#include "messages.h"
#include "options.h"
#include "passes.h"
#include "program.h"
#include "run_files.h"
#include "spool.h"
#include "tiltback/tiltback.h"
#include "wave_io.h"
#include "wave_reader.h"
#include "wave_writer.h"

namespace {

struct FilterDelete {
    void operator()(tiltback_filter* filter) const { tiltback_delete(filter); }
};
using OwnedFilter = std::unique_ptr<tiltback_filter, FilterDelete>;

// The run's filter: the recurrence, or the exact curve (--exact) on its
// threads (--jobs=N, 0: one per usable core), at the fixed gain, for the
// run's formats and dither; its design line printed, and the dither's when
// it is applied. Null after printing why there is none.
OwnedFilter make_filter(std::int32_t sample_rate, const TiltbackOptions& options, const PassFormats& formats,
                        const char* destination_name) {
    tiltback_options o = tiltback_default_options();
    o.curve = options.exact ? TILTBACK_EXACT : TILTBACK_RECURRENCE;
    o.threads = options.jobs;
    o.gain = options.gain.mode == GainMode::fixed ? options.gain.factor : 1.0;
    set_filter_formats(formats, o);
    o.dither =
        options.dither < 0 ? TILTBACK_DITHER_AUTO : (options.dither == 1 ? TILTBACK_DITHER_ON : TILTBACK_DITHER_OFF);
    o.dither_seed = options.seed;
    tiltback_filter* made = nullptr;
    const tiltback_status status = tiltback_create(sample_rate, &o, &made);
    OwnedFilter filter(made);
    if (status == TILTBACK_ERROR_RATE) {
        report_exact_rate_unsupported(sample_rate); // the rate check passed: only the exact curve's top is left
        return nullptr;
    }
    if (status != TILTBACK_OK) {
        const std::int32_t threads = !options.exact ? 1 : (options.jobs == 0 ? usable_cores(most_jobs) : options.jobs);
        std::printf(msg_no_memory, threads);
        report_reason(destination_name, "not enough memory for %d threads (try a smaller --jobs)", threads);
        return nullptr;
    }
    tiltback_design design{};
    tiltback_get_design(filter.get(), &design);
    report_design(design);
    tiltback_output_peaks peaks{};
    tiltback_get_output_peaks(filter.get(), &peaks);
    if (peaks.dithered != 0) {
        std::printf(msg_dither, formats.destination.valid_bits, static_cast<unsigned long long>(options.seed));
    }
    return filter;
}

// The destination's format: the source's, or what --bits and --float ask
// for, with the source's channels and channel mask.
SampleFormat destination_format(const SampleFormat& source, const TiltbackOptions& options) {
    if (options.bits == 0 && !options.float_output) {
        return source;
    }
    SampleFormat d = source;
    d.coding = options.float_output ? SampleCoding::ieee_float : SampleCoding::integer;
    const std::int32_t bits = options.bits != 0 ? options.bits : (options.float_output ? 32 : source.container_bits);
    d.container_bits = static_cast<std::uint16_t>(bits);
    d.valid_bits = d.container_bits;
    d.block_align = static_cast<std::uint16_t>(d.channels * bits / 8);
    if (d.channels > 2 || (d.coding == SampleCoding::integer && bits > 16)) {
        d.format_tag = extensible_tag;
    } else {
        d.format_tag = d.coding == SampleCoding::integer ? pcm_format_tag : float_format_tag;
    }
    if (source.coding == d.coding && source.container_bits == d.container_bits && source.valid_bits == d.valid_bits) {
        return source; // the source's own format: its bytes are kept as they are
    }
    return d;
}

bool same_format(const SampleFormat& a, const SampleFormat& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The bytes after the front that the rest of a run may read from its source:
// the whole frames of the samples and what follows them to the end of the
// RIFF, or for a stream of unknown length all it has.
std::int64_t bytes_after_front(const WaveInput& input) {
    const std::int64_t samples = input.data_bytes_64 - input.data_bytes_64 % input.format.block_align;
    if (!input.length_known) {
        return samples;
    }
    const std::int64_t trailing = input.riff_size_64 + riff_counted_from - input.data_start_64 - samples;
    return samples + (trailing > 0 ? trailing : 0);
}

struct FreeBytes {
    void operator()(char* bytes) const { std::free(bytes); }
};

// A source's front read into memory: the reader's copy goes to `memory`, and
// the destination's front is made from it once the reader knows the format
// and the sizes.
struct FrontInMemory {
    std::FILE* memory = nullptr;
    char* bytes = nullptr;
    std::size_t size = 0;
};

// The front the reader copied into memory, once it is complete: its bytes.
const unsigned char* front_bytes(FrontInMemory& front) {
    if (front.memory != nullptr) {
        std::fclose(front.memory);
        front.memory = nullptr;
    }
    return reinterpret_cast<const unsigned char*>(front.bytes);
}

std::int64_t padded(std::int64_t bytes) {
    return bytes + (bytes & 1);
}

// The sample bytes a regular file holds after its front: what a source of
// unknown length in a file (a recording cut off before its sizes were
// written) delivers unless it grows.
std::int64_t file_sample_bytes(std::FILE* source, const WaveInput& input) {
    struct stat info {};
    if (fstat(fileno(source), &info) != 0 || !S_ISREG(info.st_mode)) {
        return -1;
    }
    return std::max<std::int64_t>(0, static_cast<std::int64_t>(info.st_size) - input.data_start_64);
}

// The sizes a destination of known length states: those of the source when
// the format is kept (the front grown by the room chunk put in front), or
// those of the new format's samples and the source's trailing chunks.
FrontSizes planned_sizes(const WaveInput& input, std::int32_t old_front, const DestinationFront& front, bool rewrite) {
    if (!rewrite) {
        return FrontSizes{input.riff_size_64 + front.size - old_front, input.data_bytes_64, input.frame_count_64, true};
    }
    const std::int64_t data = input.frame_count_64 * front.block_align;
    return FrontSizes{front.size - riff_counted_from + padded(data) + trailing_bytes(input), data, input.frame_count_64,
                      true};
}

// True when the destination may pass 4 GiB - 1: by its planned size, or as a
// stream of unknown length into a file that can be finished at the end (the
// length a file holds when it is one).
bool may_pass_4gib(std::FILE* source, const WaveInput& input, const SampleFormat& format, std::int32_t old_front,
                   const OutputFile& destination) {
    // The front grows by at most max_large_header_bytes.
    const std::int64_t front = old_front + max_large_header_bytes;
    std::int64_t frames = input.frame_count_64;
    if (!input.length_known) {
        if (!destination.repositionable) {
            return false; // 0xFFFFFFFF in its sizes whatever it holds
        }
        const std::int64_t in_file = file_sample_bytes(source, input);
        if (in_file < 0) {
            return true;
        }
        frames = in_file / input.format.block_align;
    }
    const std::int64_t data = padded(frames * format.block_align);
    const std::int64_t trailing = input.length_known ? trailing_bytes(input) + 1 : 0;
    return front + data + trailing > plain_riff_max_file_bytes;
}

// The destination's front from the source's front in memory: the source's
// bytes when the format stays, else the rewritten front, with ds64's room
// where the destination may pass 4 GiB - 1 or RF64 is asked for; written with
// the sizes known so far. False after printing a failure.
bool write_front(FrontInMemory& memory, std::FILE* source, const WaveInput& input, const SampleFormat& format,
                 const OutputFile& file, const TiltbackOptions& options, DestinationFront& front) {
    const unsigned char* old = front_bytes(memory);
    const auto old_size = static_cast<std::int32_t>(memory.size);
    const bool rewrite = !same_format(format, input.sample);
    const bool room = options.rf64 || may_pass_4gib(source, input, format, old_size, file);
    if (!make_destination_front(old, old_size, input, FrontRequest{format, rewrite, room}, front)) {
        std::printf(msg_no_memory, 1);
        report_reason(file.name, "not enough memory for the destination's front");
        return false;
    }
    if (rewrite) {
        std::printf(msg_destination_format, format.format_tag, format.channels, format.container_bits,
                    format.coding == SampleCoding::ieee_float ? " float" : "");
    }
    // A plain source of known length kept in its format keeps its front byte for byte.
    if (rewrite || !input.length_known || input.form != WaveForm::riff || front.room_at != 0) {
        const FrontSizes sizes =
            input.length_known ? planned_sizes(input, old_size, front, rewrite) : FrontSizes{0, 0, 0, false};
        if (!set_front_sizes(front, sizes, options.rf64)) {
            report_write_failure(file.name, EFBIG);
            return false;
        }
    }
    return write_output(file, front.bytes.get(), static_cast<std::size_t>(front.size));
}

// After the writing pass into a rewritten front: the source's bytes to the
// end of its data chunk (a part frame, the pad byte) passed over, the
// destination's own pad byte, and the chunks after the samples copied.
bool copy_after_rewritten(std::FILE* samples, const OutputFile& destination, const WaveInput& input,
                          const SampleFormat& format, std::int64_t written_frames) {
    const std::int64_t whole = input.data_bytes_64 - input.data_bytes_64 % input.format.block_align;
    std::int64_t skip = padded(input.data_bytes_64) - whole;
    while (skip-- > 0 && std::fgetc(samples) != EOF) {
    }
    if (!write_data_pad(destination, written_frames * format.block_align)) {
        return false;
    }
    return copy_to_riff_end(samples, destination, input.riff_size_64,
                            input.data_start_64 + padded(input.data_bytes_64));
}

// The destination's sizes become the real ones when the source's end decided
// the length and the destination can be repositioned: the front rewritten in
// place, RF64 where the file passed 4 GiB - 1.
RunStatus finish_sizes(const OutputFile& destination, const WaveInput& input, DestinationFront& front,
                       const TiltbackOptions& options, std::int64_t written_frames) {
    if (!length_decided_at_end(input, written_frames) || !destination.repositionable) {
        return RunStatus::ok;
    }
    errno = 0;
    const off_t end = std::fflush(destination.stream) == 0 ? ftello(destination.stream) : -1;
    const std::int64_t data = written_frames * front.block_align;
    if (end < 0 ||
        !set_front_sizes(front, FrontSizes{end - riff_counted_from, data, written_frames, true}, options.rf64)) {
        report_write_failure(destination.name, end < 0 ? errno : EFBIG);
        return RunStatus::failed;
    }
    const bool done = fseeko(destination.stream, 0, SEEK_SET) == 0 &&
                      std::fwrite(front.bytes.get(), 1, static_cast<std::size_t>(front.size), destination.stream) ==
                          static_cast<std::size_t>(front.size) &&
                      fseeko(destination.stream, 0, SEEK_END) == 0;
    if (!done) {
        report_write_failure(destination.name, errno);
        return RunStatus::failed;
    }
    return RunStatus::ok;
}

// The source's front read into memory and the destination's written once
// the reader knows the format and the sizes. The source's input, the
// destination's format and its front, into the last three.
RunStatus copy_front(std::FILE* source, const OutputFile& destination, const TiltbackOptions& options, WaveInput& input,
                     SampleFormat& format, DestinationFront& front) {
    FrontInMemory memory{};
    memory.memory = open_memstream(&memory.bytes, &memory.size);
    if (memory.memory == nullptr) {
        std::printf(msg_no_memory, 1);
        report_reason(destination.name, "not enough memory for the source's front");
        return RunStatus::failed;
    }
    WaveReader reader{source, WaveReadMode::copy_through, OutputFile{memory.memory, destination.name}};
    reader.formats = AcceptedFormats::supported;
    reader.sizes = SourceSizes::any;
    const RunStatus status = read_wave_input(reader, msg_format_label, input);
    front_bytes(memory);
    const std::unique_ptr<char, FreeBytes> front_owner(memory.bytes);
    if (status != RunStatus::ok) {
        return status;
    }
    if (const char* warning = size_assumption(input); warning != nullptr) {
        report_source_reason("%s", warning);
    }
    format = destination_format(input.sample, options);
    return write_front(memory, source, input, format, destination, options, front) ? RunStatus::ok : RunStatus::failed;
}

// The run after the gain report: the front, the filter, the passes and the
// trailing copy. With a spool, the source is copied into it once the front is
// read, and the passes and the trailing copy read the copy.
RunStatus filter_source(std::FILE* source, SourceSpool* spool, const char* source_name, const OutputFile& destination,
                        const TiltbackOptions& options) {
    GainSetting gain = options.gain;
    WaveInput input{};
    SampleFormat format{};
    DestinationFront front{};
    const RunStatus front_status = copy_front(source, destination, options, input, format, front);
    if (front_status != RunStatus::ok) {
        return front_status;
    }
    if (!check_sample_rate(input.format.sample_rate)) {
        return RunStatus::failed;
    }

    if (input.length_known) {
        report_data_size(input.data_bytes_64, input.format.block_align, input.format.sample_rate);
    } else {
        std::printf("%s", msg_data_size_unknown);
    }
    const PassFormats formats{input.sample, format};
    const OwnedFilter filter = make_filter(input.format.sample_rate, options, formats, destination.name);
    if (filter == nullptr) {
        return RunStatus::failed;
    }
    std::FILE* samples = source;
    if (spool != nullptr) {
        if (fill_spool(*spool, source, {.start = input.data_start_64, .bytes = bytes_after_front(input)}) !=
            RunStatus::ok) {
            return RunStatus::failed;
        }
        samples = spool->copy;
    }
    std::int64_t written_frames = 0;
    if (!run_passes(PassFiles{samples, source_name, destination}, input, formats, filter.get(), gain,
                    &written_frames)) {
        return RunStatus::failed;
    }
    if (!input.length_known) {
        return finish_sizes(destination, input, front, options, written_frames); // the stream ended: nothing follows
    }
    if (!same_format(format, input.sample)) {
        if (!copy_after_rewritten(samples, destination, input, format, written_frames)) {
            return RunStatus::failed;
        }
        return finish_sizes(destination, input, front, options, written_frames);
    }
    // The passes take the whole frames of the sample data (or stop where the
    // source ends, and then nothing follows to be copied); the bytes beyond
    // the last whole frame stay for the trailing copy. Counting instead of
    // asking the stream keeps a pipe working.
    const std::int64_t samples_end =
        input.data_start_64 + input.data_bytes_64 - input.data_bytes_64 % input.format.block_align;
    if (!copy_to_riff_end(samples, destination, input.riff_size_64, samples_end)) {
        return RunStatus::failed;
    }
    return finish_sizes(destination, input, front, options, written_frames);
}

// Steps 5 to 9 of the run, with both files open (the entry closes them): the
// options and the gain report, then the rest. Automatic gain reads the
// samples twice: a source that cannot be repositioned (a pipe) is read once
// into a spool, made before anything is read, and both passes read the
// spool. A fixed gain reads any source once, as it comes.
RunStatus filter_open_files(std::FILE* source, const char* source_name, const OutputFile& destination,
                            int argument_count, const char* const* arguments) {
    TiltbackOptions options{};
    if (!parse_tiltback_options(argument_count, arguments, options)) {
        return RunStatus::failed;
    }
    report_gain(options.gain);
    if (options.gain.mode != GainMode::automatic || source_repositionable(source)) {
        return filter_source(source, nullptr, source_name, destination, options);
    }
    SourceSpool spool{};
    if (open_spool(spool) != RunStatus::ok) {
        return RunStatus::failed;
    }
    const RunStatus status = filter_source(source, &spool, source_name, destination, options);
    close_spool(spool);
    return status;
}

} // namespace

int run_tiltback(int argc, const char* const* argv) {
    const ProgramStart start = start_program(tiltback_text, argc, argv);
    if (!start.go) {
        return exit_status(start.status);
    }
    RunFiles files{};
    const RunStatus opened = open_run_files(argv[1], argv[2], files);
    if (opened != RunStatus::ok) {
        return exit_status(opened);
    }
    const RunStatus status = filter_open_files(files.source, argv[1], files.destination, argc, argv);
    return exit_status(end_run_files(files, status));
}
