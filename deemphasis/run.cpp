#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tiltback.h"
#include "usable_cores.h"

#include "design_report.h"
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

// After the writing pass over a source of unknown length that took all it
// may: one more byte means the source, and so its copy, would pass 2 GiB.
bool within_size_limit(std::FILE* source, const WaveInput& input, std::int32_t written_frames) {
    if (input.length_known || written_frames < input.frame_count || std::fgetc(source) == EOF) {
        return true;
    }
    std::printf("%s", msg_destination_too_large);
    report_source_reason(reason_source_reaches_limit, input.frame_count);
    return false;
}

// Where the destination's front puts its sizes: the front's bytes before the
// samples and the bytes per frame. The copy of a source's front keeps the
// source's; a rewritten front has its own.
struct DestinationFront {
    std::int32_t front_bytes;
    std::int32_t block_align;
};

// The copy's RIFF and data sizes become the real ones when the source's end
// decided the length and the destination can be repositioned.
RunStatus patch_sizes(const OutputFile& destination, const WaveInput& input, const DestinationFront& front,
                      std::int32_t written_frames) {
    if (!length_decided_at_end(input, written_frames) || !destination.repositionable) {
        return RunStatus::ok;
    }
    const std::uint32_t data =
        static_cast<std::uint32_t>(written_frames) * static_cast<std::uint32_t>(front.block_align);
    const std::uint32_t riff = static_cast<std::uint32_t>(front.front_bytes - riff_counted_from) + data;
    const std::int64_t data_size_at =
        front.front_bytes - 4; // the "data" chunk's size field ends where the samples start
    return patch_wave_sizes(destination, riff, data_size_at, data) ? RunStatus::ok : RunStatus::failed;
}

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
// RIFF, or for a stream of unknown length the most its samples may take and
// the one byte more that within_size_limit looks for.
std::int64_t bytes_after_front(const WaveInput& input) {
    const std::int64_t samples = input.data_bytes - input.data_bytes % input.format.block_align;
    if (!input.length_known) {
        return samples + 1;
    }
    const std::int64_t trailing =
        static_cast<std::int64_t>(input.riff_size) + riff_counted_from - input.data_start - samples;
    return samples + (trailing > 0 ? trailing : 0);
}

struct FreeBytes {
    void operator()(char* bytes) const { std::free(bytes); }
};

// A source's front read into memory, for a destination whose front may be
// rewritten: the reader's copy goes to `memory`.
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

// A "fact" chunk: its header and the frame count.
constexpr std::int32_t fact_chunk_bytes = 12;

std::int64_t padded(std::int64_t bytes) {
    return bytes + (bytes & 1);
}

// The destination's front for `destination`: the source's front with its
// "fmt " chunk in the destination's form, a "fact" chunk's frame count set
// (one added after "fmt " for float where the source has none), the data and
// RIFF sizes those of the destination, and every other chunk as it is, in
// its place. Into `out`, which holds the source's front and max_header_bytes more.
std::int32_t rewritten_front(const unsigned char* old, std::int32_t old_size, const WaveInput& input,
                             const SampleFormat& destination, unsigned char* out) {
    const std::int32_t frames = input.length_known ? input.frame_count : 0;
    const WaveHeader header = make_wave_header(destination, input.format.sample_rate, frames, input.length_known);
    const std::int32_t fmt_bytes = 8 + static_cast<std::int32_t>(read_le32(header.bytes + 16));
    const std::uint32_t frame_field = input.length_known ? static_cast<std::uint32_t>(frames) : unknown_size_field;
    // A chunk's bytes as far as the front holds them: a size field may claim
    // more than the front has (the reader stopped where its walk ended).
    const auto chunk_bytes = [old, old_size](std::int64_t at) {
        return std::min<std::int64_t>(8 + padded(read_le32(old + at + 4)), old_size - at);
    };
    bool has_fact = false;
    for (std::int64_t at = riff_header_bytes; at + 8 <= old_size; at += chunk_bytes(at)) {
        has_fact = has_fact || read_le32(old + at) == make_tag("fact");
    }
    std::memcpy(out, old, riff_header_bytes);
    std::int32_t size = riff_header_bytes;
    for (std::int64_t at = riff_header_bytes; at + 8 <= old_size;) {
        const std::uint32_t tag = read_le32(old + at);
        if (tag == data_tag) {
            break; // the front ends with the "data" chunk's header
        }
        const auto whole = static_cast<std::int32_t>(chunk_bytes(at));
        const std::int32_t body = whole - 8;
        if (tag == fmt_tag) {
            std::memcpy(out + size, header.bytes + riff_header_bytes, static_cast<std::size_t>(fmt_bytes));
            size += fmt_bytes;
            if (destination.coding == SampleCoding::ieee_float && !has_fact) {
                std::memcpy(out + size, header.bytes + riff_header_bytes + fmt_bytes, fact_chunk_bytes);
                size += fact_chunk_bytes;
            }
        } else {
            std::memcpy(out + size, old + at, static_cast<std::size_t>(whole));
            if (tag == make_tag("fact") && body >= 4) {
                write_le32(out + size + 8, frame_field);
            }
            size += whole;
        }
        at += whole;
    }
    std::memcpy(out + size, "data", 4);
    const std::int64_t data = static_cast<std::int64_t>(frames) * destination.block_align;
    write_le32(out + size + 4, input.length_known ? static_cast<std::uint32_t>(data) : unknown_size_field);
    size += 8;
    // The chunks after the samples stay: the RIFF counts them too.
    const std::int64_t source_end = static_cast<std::int64_t>(input.data_start) + padded(input.data_bytes);
    const std::int64_t trailing =
        std::max<std::int64_t>(0, static_cast<std::int64_t>(input.riff_size) + 8 - source_end);
    const std::int64_t riff = size - riff_counted_from + padded(data) + trailing;
    write_le32(out + 4, input.length_known ? static_cast<std::uint32_t>(riff) : unknown_size_field);
    return size;
}

// The front of a destination that --bits or --float may change, from the
// front in memory: the source's bytes when the format stays (the sizes marked
// unknown for a stream of unknown length), else the rewritten front. Its
// place of the sizes, into `placed`; false after printing a failure.
bool write_front(FrontInMemory& front, const WaveInput& input, const SampleFormat& destination, const OutputFile& file,
                 DestinationFront& placed) {
    const unsigned char* old = front_bytes(front);
    const auto old_size = static_cast<std::int32_t>(front.size);
    if (same_format(destination, input.sample)) {
        std::unique_ptr<unsigned char[]> copy(new (std::nothrow) unsigned char[front.size]);
        if (copy == nullptr) {
            std::printf(msg_no_memory, 1);
            report_reason(file.name, "not enough memory for the destination's front");
            return false;
        }
        std::memcpy(copy.get(), old, front.size);
        if (!input.length_known) {
            write_le32(copy.get() + 4, unknown_size_field);
            write_le32(copy.get() + input.data_start - 4, unknown_size_field);
        }
        placed = DestinationFront{input.data_start, input.sample.block_align};
        return write_output(file, copy.get(), front.size);
    }
    std::unique_ptr<unsigned char[]> out(new (std::nothrow) unsigned char[front.size + max_header_bytes]);
    if (out == nullptr) {
        std::printf(msg_no_memory, 1);
        report_reason(file.name, "not enough memory for the destination's front");
        return false;
    }
    const std::int32_t size = rewritten_front(old, old_size, input, destination, out.get());
    std::printf(msg_destination_format, destination.format_tag, destination.channels, destination.container_bits,
                destination.coding == SampleCoding::ieee_float ? " float" : "");
    placed = DestinationFront{size, destination.block_align};
    return write_output(file, out.get(), static_cast<std::size_t>(size));
}

// After the writing pass into a rewritten front: the source's bytes to the
// end of its data chunk (a part frame, the pad byte) passed over, the
// destination's own pad byte, and the chunks after the samples copied.
bool copy_after_rewritten(std::FILE* samples, const OutputFile& destination, const WaveInput& input,
                          const SampleFormat& format, std::int32_t written_frames) {
    const std::int64_t whole = input.data_bytes - input.data_bytes % input.format.block_align;
    std::int64_t skip = padded(input.data_bytes) - whole;
    while (skip-- > 0 && std::fgetc(samples) != EOF) {
    }
    if (!write_data_pad(destination, static_cast<std::int64_t>(written_frames) * format.block_align)) {
        return false;
    }
    return copy_trailing_bytes(samples, destination, input.riff_size,
                               static_cast<std::int64_t>(input.data_start) + padded(input.data_bytes));
}

// The source's front read and the destination's written: copied as it is
// read, or with --bits or --float read into memory and written once the
// destination's format is known. The source's input, the destination's
// format and where its sizes lie, into the last three.
RunStatus copy_front(std::FILE* source, const OutputFile& destination, const TiltbackOptions& options, WaveInput& input,
                     SampleFormat& format, DestinationFront& placed) {
    const bool may_rewrite = options.bits != 0 || options.float_output;
    FrontInMemory front{};
    OutputFile front_copy = destination;
    if (may_rewrite) {
        front.memory = open_memstream(&front.bytes, &front.size);
        if (front.memory == nullptr) {
            std::printf(msg_no_memory, 1);
            report_reason(destination.name, "not enough memory for the source's front");
            return RunStatus::failed;
        }
        front_copy = OutputFile{front.memory, destination.name};
    }
    WaveReader reader{source, WaveReadMode::copy_through, front_copy};
    reader.formats = AcceptedFormats::supported;
    // A destination that cannot be repositioned gets its front once the
    // reader knows whether the sizes in it hold.
    reader.hold_front = !may_rewrite && !destination.repositionable;
    const RunStatus status = read_wave_input(reader, msg_format_label, input);
    front_bytes(front);
    const std::unique_ptr<char, FreeBytes> front_owner(front.bytes);
    if (status != RunStatus::ok) {
        return status;
    }
    format = destination_format(input.sample, options);
    placed = DestinationFront{input.data_start, input.sample.block_align};
    if (may_rewrite) {
        return write_front(front, input, format, destination, placed) ? RunStatus::ok : RunStatus::failed;
    }
    if (!input.length_known) {
        mark_held_front_unknown(reader, input.data_start);
    }
    return flush_held_front(reader) ? RunStatus::ok : RunStatus::failed;
}

// The run after the gain report: the front, the filter, the passes and the
// trailing copy. With a spool, the source is copied into it once the front is
// read, and the passes and the trailing copy read the copy. With --bits or
// --float the front is read into memory and written once the destination's
// format is known.
RunStatus filter_source(std::FILE* source, SourceSpool* spool, const char* source_name, const OutputFile& destination,
                        const TiltbackOptions& options) {
    GainSetting gain = options.gain;
    WaveInput input{};
    SampleFormat format{};
    DestinationFront placed{};
    const RunStatus front_status = copy_front(source, destination, options, input, format, placed);
    if (front_status != RunStatus::ok) {
        return front_status;
    }
    if (!check_sample_rate(input.format.sample_rate)) {
        return RunStatus::failed;
    }

    if (input.length_known) {
        report_data_size(input.data_bytes, input.format.block_align, input.format.sample_rate);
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
        if (fill_spool(*spool, source, {.start = input.data_start, .bytes = bytes_after_front(input)}) !=
            RunStatus::ok) {
            return RunStatus::failed;
        }
        samples = spool->copy;
    }
    std::int32_t written_frames = 0;
    if (!run_passes(PassFiles{samples, source_name, destination}, input, formats, filter.get(), gain,
                    &written_frames)) {
        return RunStatus::failed;
    }
    if (!within_size_limit(samples, input, written_frames)) {
        return RunStatus::refused;
    }
    if (!input.length_known) {
        return patch_sizes(destination, input, placed, written_frames); // the stream ended: nothing follows
    }
    if (!same_format(format, input.sample)) {
        if (!copy_after_rewritten(samples, destination, input, format, written_frames)) {
            return RunStatus::failed;
        }
        return patch_sizes(destination, input, placed, written_frames);
    }
    // The passes take the whole frames of the sample data (or stop where the
    // source ends, and then nothing follows to be copied); the bytes beyond
    // the last whole frame stay for the trailing copy. Counting instead of
    // asking the stream keeps a pipe working.
    const std::int64_t samples_end =
        static_cast<std::int64_t>(input.data_start) + input.data_bytes - input.data_bytes % input.format.block_align;
    if (!copy_trailing_bytes(samples, destination, input.riff_size, samples_end)) {
        return RunStatus::failed;
    }
    return patch_sizes(destination, input, placed, written_frames);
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
