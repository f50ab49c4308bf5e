// tiltback: applies the 50 us / 15 us de-emphasis curve to 16-bit stereo WAVE
// files, with a fixed gain or an automatic gain that puts the loudest filtered
// sample on a target peak.
//
// Conventions: a frame is one 4-byte StereoFrame (left, then right, signed
// 16-bit little-endian); sizes and positions are signed 32-bit as the file
// stores them. The destination is a copy of the source in which only the
// sample values differ: the WAVE reader (copy-through mode) copies the front,
// the writing pass writes one filtered frame per source frame, and the trailing
// copy carries over what follows the samples. Filter design and sample
// arithmetic are IEEE double in the fixed order written out below; the filter
// output is fed back unrounded. Every stage that can fail prints its one line
// and hands back a status; the entry turns it into the exit status.
#pragma once

#include <cstdint>
#include <cstdio>

#include "program.h"
#include "run_files.h"
#include "wave_io.h"
#include "wave_reader.h"
#include "wave_writer.h"

// --- command line and gain ------------------------------------------------------------

enum class GainMode {
    fixed,     // one pass: the writing pass
    automatic, // a measuring pass, then the writing pass
};

struct GainSetting {
    GainMode mode;
    double factor;      // what the writing pass multiplies by; under automatic gain set by the measuring pass
    double target_peak; // automatic: the peak the louder channel is scaled to; fixed: unused (0)
};

/// Prints the banner and the notice line with its empty line.
void print_tiltback_banner();

/// Prints the usage text.
void print_tiltback_usage();

/// Prints the --help text: the gain forms with their ranges, the accepted
/// input, examples and the exit statuses.
void print_tiltback_help();

/// What the arguments after the two file names set.
struct TiltbackOptions {
    GainSetting gain{GainMode::fixed, 1.0, 0.0};
    bool exact = false; // --exact: the analog curve (exact_design.h) instead of the recurrence
};

/// Reads the arguments after the two file names (`arguments` is the whole
/// command line, so from arguments[3] on): at most one gain, a number or
/// A[<peak>], and the known --flags, in any order. False
/// after printing "illegal parameter '%s'\n" and its reason for text that is
/// not entirely a number, a second gain, or an unknown --flag.
bool parse_tiltback_options(int argument_count, const char* const* arguments, TiltbackOptions& options);

/// Prints the gain report, leaving its line open.
void report_gain(const GainSetting& gain);

// --- filter design ----------------------------------------------------------------------

/// Lowest sample rate the design accepts; at 6366 Hz and below 10000 / rate
/// reaches pi/2 and the prewarp has no finite, stable result.
constexpr std::int32_t lowest_sample_rate = 6367;

/// tau1 - tau2 in seconds, as 5e-05 - 1.5e-05 comes out in double arithmetic.
constexpr double tau_difference = 0x1.2599ed7c6fbd3p-15;
static_assert(tau_difference == 5e-05 - 1.5e-05);

/// The first-order recurrence y[n] = (a1 x[n-1] + a0 x[n]) + b1 y[n-1].
struct DeemphasisCoefficients {
    double a0; // weight of the current input
    double a1; // weight of the previous input
    double b1; // weight of the previous output
};

/// False, after printing "sample rate %d Hz is not supported ...", for rates
/// below lowest_sample_rate.
bool check_sample_rate(std::int32_t sample_rate);

/// Prints "data size = %d( %d sample, %d second.)\n". Needs a positive block
/// align and sample rate, as the format and rate checks guarantee.
void report_data_size(std::int32_t data_bytes, std::int16_t block_align, std::int32_t sample_rate);

/// The coefficients for `sample_rate`, computed step by step in the fixed order.
DeemphasisCoefficients deemphasis_coefficients(std::int32_t sample_rate);

/// deemphasis_coefficients, then prints "DEF parameter : a0=%f, a1=%f, b1=%f\n".
DeemphasisCoefficients design_deemphasis(std::int32_t sample_rate);

/// One step of the recurrence for one channel: p = a1 x[n-1], u = a0 x[n],
/// s = p + u, y[n] = s + b1 y[n-1], in exactly this order.
inline double deemphasis_step(const DeemphasisCoefficients& c, std::int16_t x, std::int16_t x_previous,
                              double y_previous) {
    const double p = c.a1 * static_cast<double>(x_previous);
    const double u = c.a0 * static_cast<double>(x);
    const double s = p + u;
    return s + (c.b1 * y_previous);
}

// --- passes and metering --------------------------------------------------------------------

/// Largest filtered magnitude per channel, from the measuring pass.
struct MeasuredPeaks {
    double left;
    double right;
};

/// Largest integer sample magnitude per channel before the 16-bit storage, from
/// the writing pass. 64-bit, so the magnitude of -2^31 fits.
struct OutputPeaks {
    std::int64_t left;
    std::int64_t right;
    std::int32_t frames = 0; // frames the writing pass wrote
};

/// floor(v) as a 32-bit integer. NaN gives 0; values beyond the 32-bit range
/// saturate to it.
inline std::int32_t rounded_sample(double v) {
    if (v >= 2147483648.0) {
        return INT32_MAX;
    }
    if (v >= -2147483648.0) {
        // floor by truncation and a step down for negative non-integers: the
        // same integer as std::floor, without a library call per sample.
        std::int64_t t = static_cast<std::int64_t>(v);
        if (static_cast<double>(t) > v) {
            --t;
        }
        return static_cast<std::int32_t>(t);
    }
    return v < 0.0 ? INT32_MIN : 0; // below the range, or NaN
}

/// floor(gain * y + 0.5) as a 32-bit integer: the product, then the sum, then the floor.
inline std::int32_t scaled_sample(double gain, double y) {
    return rounded_sample((gain * y) + 0.5);
}

/// How a pass moves frames: one 4-byte read (and write) per frame, the plain
/// reference; blocks of frames through fixed buffers with one recurrence chain
/// per channel, the earlier block loop; or blocks with the recurrence run in
/// lanes and repeating input filled in (the kernels of one vector path), which
/// the program uses. All three give the same bytes and reports.
enum class FrameIo { per_frame, block, lanes };

/// One vector path's kernels (tilt_kernels.h).
struct TiltKernels;

/// The exact curve's filter (exact_design.h).
struct ExactFilter;

/// How the passes run: the frame handling and, for FrameIo::lanes, the kernels.
struct PassMethod {
    FrameIo io;
    const TiltKernels* kernels; // FrameIo::lanes only
    // Set: the exact curve's passes (exact_passes.h) instead of the recurrence's,
    // per frame for FrameIo::per_frame, else in blocks on the path of `kernels`.
    const ExactFilter* exact = nullptr;
};

/// FrameIo::lanes on the fastest vector path this CPU runs; picked once per run.
PassMethod fastest_pass_method();

/// Frames per block read and written by the block passes (128 KiB each way),
/// and per piece filtered by the lane passes.
constexpr std::int32_t pass_block_frames = 32768;

/// Target peak / the larger measured peak (the right one on a tie); 1.0 when that peak is 0.
double computed_gain(double target_peak, const MeasuredPeaks& peaks);

/// The two ends of the passes and the names their reports use.
struct PassFiles {
    std::FILE* source;
    const char* source_name;
    OutputFile destination;
};

/// False after printing "can't seek input file %s.\n" and its reason when the
/// source cannot be repositioned, as automatic gain needs; reads nothing.
bool check_source_seekable(std::FILE* source, const char* source_name);

/// Under automatic gain the measuring pass, its report line, the computed
/// factor in `gain` and the seek back to data_start; then the writing pass, its
/// report and the overflow notice. False after printing a seek or write failure
/// (status 1).
/// When the source's end decided the length (a stream of unknown length, or a
/// stream that ended early), the data size line follows with the real length;
/// a file that ends early gets a warning on standard error. `written_frames`,
/// when given, receives the frames written.
bool run_passes(const PassFiles& files, const WaveInput& input, const DeemphasisCoefficients& c, GainSetting& gain,
                const PassMethod& method, std::int32_t* written_frames = nullptr);

// --- the program -----------------------------------------------------------------------------

/// The whole program; returns the exit status. Closes every stream it opened.
int run_tiltback(int argc, const char* const* argv);
