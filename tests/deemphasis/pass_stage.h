// The passes run in-process as the program runs them, from the WAVE reader to
// the close, for the pass tests of both curves: every vector path against the
// per-frame reference, whole runs compared.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coefficients.h"
#include "design_report.h"
#include "exact_design.h"
#include "filter_paths.h"
#include "messages.h"
#include "passes.h"
#include "reference_passes.h"
#include "test_support.h"
#include "tilt_kernels.h"
#include "tiltback/tiltback.h"
#include "wave_reader.h"
#include "wave_writer.h"

/// Deterministic full-scale noise, `count` frames.
inline Bytes noise_frames(std::int32_t count, std::uint32_t seed) {
    Bytes bytes;
    std::uint32_t state = seed;
    for (std::int32_t i = 0; i < 2 * count; ++i) {
        state = state * 1664525u + 1013904223u;
        append_le16(bytes, static_cast<std::uint16_t>(state >> 16));
    }
    return bytes;
}

/// A file whose "data" chunk declares `declared` bytes and holds `samples`,
/// with chunks in front and, unless the samples run short, behind.
inline Bytes wave_file(std::int32_t rate, const Bytes& samples, std::uint32_t declared) {
    Bytes chunks = chunk("LIST", Bytes(26, 'a'));
    append_bytes(chunks, chunk("fmt ", pcm_format(rate)));
    append_bytes(chunks, chunk("data", samples, declared));
    if (samples.size() == declared) {
        if (declared % 2 == 1) {
            chunks.push_back(0);
        }
        append_bytes(chunks, chunk("LIST", Bytes(50, 'b')));
    }
    return riff(chunks);
}

inline Bytes wave_file(std::int32_t rate, const Bytes& samples) {
    return wave_file(rate, samples, static_cast<std::uint32_t>(samples.size()));
}

struct StageRun {
    std::string output;          // everything from the format line on
    bool ok;                     // the passes, the trailing copy and the close all succeeded
    long source_position;        // right after the passes (successful runs)
    std::int64_t written_frames; // as the passes counted them (successful runs)
    Bytes destination;           // empty when the destination is the full disk
};

/// The program's filter for a stage run on `kernels`: the recurrence, or the
/// exact curve on `threads` in blocks of `block` frames (0: the default), at
/// the fixed gain of `gain` (any value, NaN and infinities too). Null when the
/// interface refuses.
inline tiltback_filter* stage_filter(std::int32_t rate, const GainSetting& gain, bool exact, const TiltKernels& kernels,
                                     std::int32_t threads, std::int32_t block) {
    tiltback_options o = tiltback_default_options();
    o.curve = exact ? TILTBACK_EXACT : TILTBACK_RECURRENCE;
    o.threads = threads;
    o.block_frames = block;
    tiltback_filter* filter = nullptr;
    EXPECT_EQ(create_filter_on(rate, &o, kernels, &filter), TILTBACK_OK);
    if (filter != nullptr && gain.mode == GainMode::fixed) {
        set_any_gain(filter, gain.factor);
    }
    return filter;
}

/// The run from the reader to the close: the recurrence, or the exact curve
/// when `exact` is given (on `threads`, in blocks of `block` frames); the
/// program's passes through the interface on `kernels`, or the per-frame
/// reference for null.
inline StageRun run_stage(const Bytes& file, GainSetting gain, const ExactFilter* exact, const TiltKernels* kernels,
                          bool full_disk, std::int32_t threads = 1, std::int32_t block = 0) {
    std::FILE* source = std::tmpfile();
    std::fwrite(file.data(), 1, file.size(), source);
    std::rewind(source);
    std::FILE* stream = full_disk ? std::fopen("/dev/full", "wb") : std::tmpfile();
    const OutputFile destination{stream, "out.wav"};
    StageRun run{};
    ::testing::internal::CaptureStdout();
    WaveReader reader{source, WaveReadMode::copy_through, destination};
    WaveInput input{};
    run.ok = read_wave_input(reader, "type: %d, ", input) == RunStatus::ok;
    TiltFilter filter{{}, exact};
    if (run.ok && exact == nullptr) {
        run.ok = check_sample_rate(input.format.sample_rate);
        if (run.ok) {
            report_data_size(input.data_bytes, input.format.block_align, input.format.sample_rate);
            filter.recurrence = deemphasis_coefficients(input.format.sample_rate);
            std::printf(msg_coefficients, filter.recurrence.a0, filter.recurrence.a1, filter.recurrence.b1);
        }
    }
    if (run.ok) {
        const PassFiles files{source, "in.wav", destination};
        if (kernels != nullptr) {
            tiltback_filter* const made =
                stage_filter(input.format.sample_rate, gain, exact != nullptr, *kernels, threads, block);
            run.ok = made != nullptr && run_passes(files, input, made, gain, &run.written_frames);
            tiltback_delete(made);
        } else {
            run.ok = run_reference_passes(files, input, filter, gain, &run.written_frames);
        }
        run.source_position = std::ftell(source);
        run.ok = run.ok && copy_trailing_bytes(source, destination, input.riff_size, run.source_position);
    }
    if (full_disk) {
        run.ok = close_output(destination) && run.ok;
    } else {
        std::fflush(stream);
        run.destination = Bytes(static_cast<std::size_t>(std::ftell(stream)));
        std::rewind(stream);
        EXPECT_EQ(std::fread(run.destination.data(), 1, run.destination.size(), stream), run.destination.size());
        std::fclose(stream);
    }
    run.output = ::testing::internal::GetCapturedStdout();
    std::fclose(source);
    return run;
}

/// Every path this CPU runs, plain C++ first.
inline std::vector<const TiltKernels*> every_path() {
    const TiltKernelList list = supported_tilt_kernels();
    return std::vector<const TiltKernels*>(list.paths, list.paths + list.count);
}

/// Expects `run` to be the reference's run `plain`: the same output, status,
/// source position after the passes and destination bytes.
inline void expect_the_reference_run(const StageRun& run, const StageRun& plain) {
    EXPECT_EQ(run.output, plain.output);
    EXPECT_EQ(run.ok, plain.ok);
    if (plain.ok) {
        // After a failed write the run ends at once, wherever the source stands.
        EXPECT_EQ(run.source_position, plain.source_position);
        EXPECT_EQ(run.written_frames, plain.written_frames);
    }
    EXPECT_TRUE(run.destination == plain.destination) << "destinations differ";
}

/// The per-frame reference's run of `file`, after checking that the block
/// passes on every path give the same run.
inline StageRun expect_every_path_runs_as_the_reference(const Bytes& file, GainSetting gain,
                                                        const ExactFilter* exact = nullptr, bool full_disk = false) {
    const StageRun plain = run_stage(file, gain, exact, nullptr, full_disk);
    for (const TiltKernels* kernels : every_path()) {
        SCOPED_TRACE(kernels->name);
        expect_the_reference_run(run_stage(file, gain, exact, kernels, full_disk), plain);
    }
    return plain;
}
