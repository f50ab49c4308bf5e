// Runs the conversions in-process on a source given as sample frames: plans,
// noise sources, and a run of the plain loop or of the program's conversion on
// the converter library (one vector path, a number of threads) with its
// destination bytes and console text.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "converter.h"
#include "engine_conversion.h"
#include "fast_kernels.h"
#include "filter_design.h"
#include "plain_conversion.h"
#include "plan_report.h"
#include "source_frames.h"
#include "test_support.h"

inline RunPlan make_plan(std::int32_t input_rate, std::int32_t output_rate, std::int32_t precision,
                         std::int32_t half_order, std::int32_t source_frames) {
    ConverterOptions options;
    options.output_rate = output_rate;
    options.precision = precision;
    options.half_order = half_order;
    ProgramPlan plan{};
    ::testing::internal::CaptureStdout();
    const bool planned = plan_run(options, input_rate, source_frames, plan) == RunStatus::ok;
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(planned);
    return engine_plan_of(plan);
}

/// A deterministic full-range test signal.
inline std::vector<StereoFrame> noise_frames(std::int32_t count, std::uint32_t seed) {
    std::vector<StereoFrame> frames_out(static_cast<std::size_t>(count));
    std::uint32_t state = seed;
    for (StereoFrame& f : frames_out) {
        state = state * 1664525u + 1013904223u;
        f.left = static_cast<std::int16_t>(static_cast<int>(state >> 16) - 32768);
        state = state * 1664525u + 1013904223u;
        f.right = static_cast<std::int16_t>((static_cast<int>(state >> 16) - 32768) / 2);
    }
    return frames_out;
}

/// Frame `i` of `frames`, for signed frame indices.
inline const StereoFrame& frame_at(const std::vector<StereoFrame>& frames, std::int64_t i) {
    return frames[static_cast<std::size_t>(i)];
}

struct ConversionRun {
    std::vector<StereoFrame> output;
    std::string console;
    std::string errors; // standard error: warnings and reasons
    bool ok;
};

/// The loop a run uses: the plain loop (nullptr), or a fast path.
using Loop = const FastKernels*;

inline const char* loop_name(Loop loop) {
    return loop != nullptr ? loop->name : "plain";
}

/// The fast paths this CPU can run, the widest last.
inline std::vector<Loop> fast_paths() {
    const ConversionPathList list = supported_conversion_paths();
    return std::vector<Loop>(list.paths, list.paths + list.count);
}

// Fixed buffers shared by every run of a test program.
inline CoefficientTable harness_table;
inline std::vector<double> harness_weights;
// The plan whose filter harness_weights holds: the runs of one test that share a filter design it once.
inline RunPlan harness_design_plan{};
inline InputBuffer harness_input_buffer;
inline FastConversionBuffers harness_fast_buffers;

/// The program's converter for `plan` on `path` with `threads` threads; the test fails without one.
inline ratemill_converter* make_test_converter(const RunPlan& plan, double gain, const FastKernels& path,
                                               std::int32_t threads) {
    ratemill_options options = ratemill_default_options();
    options.precision = plan.precision;
    options.cutoff_hz = plan.cutoff_hz;
    options.half_order = plan.half_order > max_half_order ? 0 : plan.half_order; // beyond o's range: the rule's
    options.gain = gain;
    options.threads = threads;
    ratemill_converter* converter = nullptr;
    EXPECT_EQ(create_converter(plan.input_rate, plan.output_rate, &options, path, &converter), RATEMILL_OK);
    return converter;
}

/// Runs `loop` on `source` as the file's sample data (the plan may declare
/// more frames than the file holds), writing to `destination` when given.
/// With `end_decides` the source is read as a stream whose end decides the length.
/// A vector path runs the program's conversion on the converter library with
/// `workers` threads (0 and 1: none).
inline ConversionRun convert(const std::vector<StereoFrame>& source, const RunPlan& plan, double gain, bool quiet,
                             Loop loop = nullptr, const char* destination = nullptr, bool end_decides = false,
                             std::int32_t workers = 0) {
    TempDir dir;
    Bytes bytes(source.size() * 4);
    if (!bytes.empty()) {
        std::memcpy(bytes.data(), source.data(), bytes.size());
    }
    write_file(dir / "in.raw", bytes);
    const std::string out_path = destination != nullptr ? std::string(destination) : (dir / "out.raw").string();
    std::FILE* in = std::fopen((dir / "in.raw").c_str(), "rb");
    std::FILE* out = std::fopen(out_path.c_str(), "wb");
    const RunPlan& last = harness_design_plan;
    if (harness_weights.empty() || last.up_factor != plan.up_factor || last.cutoff_hz != plan.cutoff_hz ||
        last.virtual_rate != plan.virtual_rate || last.half_order != plan.half_order ||
        last.kaiser_beta != plan.kaiser_beta) {
        harness_weights.assign(static_cast<std::size_t>(plan.half_order) + 1, 0.0);
        design_any_filter(plan, harness_weights.data());
        harness_design_plan = plan;
    }
    // Tests read the run's filter in harness_table and may design others into it between runs.
    if (plan.half_order <= max_half_order) {
        std::memcpy(harness_table.h, harness_weights.data(), harness_weights.size() * sizeof(double));
    }
    const OutputFile file{out, destination != nullptr ? destination : "out.wav"};
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    ConversionRun run{};
    const ProgramPlan program = program_plan_of(plan);
    SourceFrames frames = planned_source_frames(in, program);
    frames.end_decides = end_decides;
    frames.name = "in.wav";
    RunStatus status = RunStatus::failed;
    if (loop == nullptr) {
        status = run_conversion(frames, file, gain, quiet, program, harness_weights.data(), harness_input_buffer);
    } else if (ratemill_converter* converter = make_test_converter(plan, gain, *loop, workers > 1 ? workers : 1)) {
        status = run_engine_conversion(converter, frames, file, quiet, program,
                                       run_formats(stereo16_format, ConverterOptions{}), workers > 1);
        ratemill_delete(converter);
    }
    // The files are closed as the program's entry closes them: checked after a completed run.
    if (status == RunStatus::ok) {
        run.ok = close_output(file);
    } else {
        run.ok = false;
        std::fclose(out);
    }
    std::fclose(in);
    run.errors = ::testing::internal::GetCapturedStderr();
    run.console = ::testing::internal::GetCapturedStdout();
    if (destination == nullptr) {
        const Bytes written = read_file(dir / "out.raw");
        run.output.resize(written.size() / 4);
        if (!run.output.empty()) {
            std::memcpy(run.output.data(), written.data(), run.output.size() * 4);
        }
    }
    return run;
}

/// Index of the first frame where two outputs differ (or where the shorter
/// ends), or -1 when they are identical.
inline std::int64_t first_difference(const std::vector<StereoFrame>& a, const std::vector<StereoFrame>& b) {
    const std::size_t common = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < common; ++i) {
        if (a[i].left != b[i].left || a[i].right != b[i].right) {
            return static_cast<std::int64_t>(i);
        }
    }
    return a.size() == b.size() ? -1 : static_cast<std::int64_t>(common);
}
