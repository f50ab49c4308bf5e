// ratemill: converts 16-bit stereo WAVE files between 32000, 44100 and 48000 Hz.
//
// The run is a fixed sequence: options, the WAVE reader (skip mode), the run
// plan, the canonical header, the filter design, the conversion loop feeding
// the output stage. Sizes and counts are signed 32-bit as in the file; filter
// design and sample arithmetic are IEEE double in a fixed order of operations.
// Every stage that can fail prints its one line and hands back a status; the
// entry turns it into the exit status.
#pragma once

#include <cstdint>
#include <cstdio>

#include "wave_io.h"

// --- command line ---------------------------------------------------------------

struct ConverterOptions {
    std::int32_t precision = 1;       // 0..3, selects the table defaults of the plan
    double cutoff_hz = 0.0;           // 0 = take the cutoff from the table
    std::int32_t half_order = 0;      // N; 0 = take it from the table
    double gain = 0.99609375;         // 255/256, amplitude factor of the output stage
    bool quiet = false;               // suppress the progress text
    std::int32_t output_rate = 44100; // Hz: 44100, 32000 or 48000
    std::int32_t threads = 1;         // j: worker threads, 0 = one per usable core; 1 runs without threads
};

/// Prints the banner and the notice line with its empty line.
void print_converter_banner();

/// Prints the usage text.
void print_converter_usage();

/// Prints the --help text: every option with its range and default, the
/// accepted input, examples and the exit statuses.
void print_converter_help();

/// Parses option arguments in order into `options`; the first bad one prints
/// its error line and gives false.
bool parse_converter_options(int count, const char* const* arguments, ConverterOptions& options);

// --- rate pairs and run plan ------------------------------------------------------

struct RunPlan {
    std::int32_t code;          // rate-pair code 0..5
    std::int32_t input_rate;    // Hz, as the source states it
    std::int32_t output_rate;   // Hz
    std::int32_t up_factor;     // L
    std::int32_t down_factor;   // M
    double virtual_rate;        // Fv = M * output rate, Hz
    std::int32_t precision;     // 0..3
    double cutoff_hz;           // fc, a whole number of Hz
    std::int32_t half_order;    // N, 1..65535; the filter spans 2N+1 taps at Fv
    std::int32_t source_frames; // S
    std::int32_t output_frames; // ceil(S * L / M)
    double source_seconds;      // S / input rate
    double output_seconds;      // output frames / output rate
    bool length_known = true;   // false: S is the most the run may read; the source's end decides
};

/// The supported conversions, indexed by rate-pair code: the output rate is
/// the source rate times L / M.
struct RatePair {
    std::int32_t input_rate;  // Hz
    std::int32_t output_rate; // Hz
    std::int32_t up_factor;   // L
    std::int32_t down_factor; // M
};

constexpr std::int32_t rate_pair_count = 6;
constexpr RatePair rate_pairs[rate_pair_count] = {
    {32000, 44100, 441, 320}, {48000, 44100, 147, 160}, {44100, 32000, 320, 441},
    {48000, 32000, 2, 3},     {32000, 48000, 3, 2},     {44100, 48000, 160, 147},
};

/// The largest L of any pair: the most phases a filter has.
constexpr std::int32_t largest_up_factor = 441;

constexpr bool largest_up_factor_matches_the_table() {
    std::int32_t largest = 0;
    for (const RatePair& pair : rate_pairs) {
        largest = pair.up_factor > largest ? pair.up_factor : largest;
    }
    return largest == largest_up_factor;
}
static_assert(largest_up_factor_matches_the_table());

/// Rate-pair code for a source rate and an output rate, or -1 when unsupported.
std::int32_t rate_pair_code(std::int32_t input_rate, std::int32_t output_rate);

/// ceil(S * L / M) without forming S * L.
std::int32_t count_output_frames(std::int32_t source_frames, std::int32_t up_factor, std::int32_t down_factor);

enum class PlanStatus { ok, unsupported, too_large };

/// Settles the plan without printing: the rate pair, the table defaults unless
/// the options override them, the output frame count and the durations.
/// With `length_known` false, S is only the most the source may deliver: the
/// plan then reads at most as many frames as keep the destination below 2 GiB.
PlanStatus settle_plan(const ConverterOptions& options, std::int32_t input_rate, std::int32_t source_frames,
                       RunPlan& plan, bool length_known = true);

/// Settles the plan and prints its lines. `refused` for an unsupported pair of
/// rates or a destination that would reach 2 GiB.
RunStatus plan_run(const ConverterOptions& options, std::int32_t input_rate, std::int32_t source_frames, RunPlan& plan,
                   bool length_known = true);

// --- filter design -------------------------------------------------------------

/// Largest half-order the coefficient table holds.
constexpr std::int32_t max_half_order = 65535;

/// Right half h[0..N] of the symmetric low-pass filter; entries above N stay unused.
struct CoefficientTable {
    double h[max_half_order + 1];
};

/// Modified Bessel function I0 by its power series, terms down to 1e-10.
double bessel_i0(double x);

/// Fills h[0..N] with the Kaiser-windowed (beta 10) sinc of cutoff fc at the
/// virtual rate, scaled by L. Prints nothing.
void design_coefficients(const RunPlan& plan, CoefficientTable& table);

// --- output stage -----------------------------------------------------------------

/// The converter's sink for computed frames.
struct OutputStage {
    OutputFile destination;       // standing just after the 44-byte header
    double gain;                  // amplitude factor
    bool quiet;                   // no progress text; a completion line instead
    std::int32_t output_frames;   // frames the run produces, for the progress share
    double left_peak;             // largest |left| after gain, before clipping
    double right_peak;            // the same for the right channel
    std::int32_t output_rate = 0; // Hz; progress in seconds when the length is not known
    bool length_known = true;     // false: progress in seconds processed instead of a share
};

struct SourceFrames;

/// Renders one frame (render_frames), then writes it. False after a failed
/// write (its line printed).
bool emit_frame(OutputStage& stage, double left_sum, double right_sum);

/// Prints "processing %3.0f %%.\r" unless quiet (seconds processed when the
/// length is not known).
void report_progress(const OutputStage& stage, std::int32_t frame_index);

/// Prints the closing lines: the real input and output lengths when the
/// source's end decided them, then the peak line. The entry then closes and
/// commits the destination.
void finish_run(const OutputStage& stage, const SourceFrames& source, const RunPlan& plan);

/// The value of one output sample after gain: metered into `peak`, clipped to
/// the 16-bit range and rounded. NaN gives 0.
std::int16_t output_sample(double sum, double gain, double& peak);

/// The output stage on `frames` pairs of sums in frame order (left, right),
/// output_sample on each, as 4-byte frames into `bytes`.
void render_frames(const double* sums, std::int32_t frames, double gain, double& left_peak, double& right_peak,
                   unsigned char* bytes);

// --- conversion loop --------------------------------------------------------------

constexpr std::int32_t block_frames = 65536;

/// Two halves of one block each; source frame k lives in slot k & 0x1FFFF.
struct InputBuffer {
    StereoFrame slots[2 * block_frames];
};

/// Converts the whole source, frame by frame, into the output stage and ends
/// the run with finish_run. `failed` after a failed write (its line printed).
/// The files stay open: the entry closes them.
RunStatus run_conversion(SourceFrames& source, const OutputFile& destination, double gain, bool quiet,
                         const RunPlan& plan, const CoefficientTable& table, InputBuffer& buffer);

// --- fast conversion loop -----------------------------------------------------------

/// Vector unit a fast conversion runs on. Every path gives the plain loop's bytes.
enum class ConversionPath { scalar, sse2, avx2, avx512 };

/// One path's shape and kernels (fast_kernels.h).
struct FastKernels;

/// The paths this CPU can run, narrowest first: scalar always, sse2 and up on
/// x86-64 as the CPU has them.
struct ConversionPathList {
    const FastKernels* paths[4];
    std::int32_t count;
};

ConversionPathList supported_conversion_paths();

/// The widest path this CPU can run.
const FastKernels& best_conversion_path();

/// Source frames the fast loop keeps: four blocks, so a super-period's whole
/// span (up to 2 blocks) plus the block being loaded always fit.
constexpr std::int32_t fast_ring_frames = 4 * block_frames;
/// Rows of the lane-interleaved sample tile; a super-period's rows are built in tiles of this many.
constexpr std::int32_t fast_tile_rows = 2048;
/// Most output frames one super-period holds (columns x lanes).
constexpr std::int32_t fast_max_columns = 2048;
constexpr std::int32_t fast_max_lanes = 16;
constexpr std::int32_t fast_max_period_frames = fast_max_columns * fast_max_lanes;
/// Zero weights before and after each phase's run, so every column of a chunk
/// can be read over the chunk's whole row range.
constexpr std::int32_t fast_max_pad = 16;
/// The phase runs hold 2N + 1 weights in all, plus the padding of each of at most L phases.
constexpr std::int32_t fast_max_weights = 2 * max_half_order + 1 + 2 * fast_max_pad * largest_up_factor;
/// A path may store each weight as a whole vector of copies, so that reading
/// it is a plain load rather than a broadcast.
constexpr std::int32_t fast_max_weight_copies = 8;

/// Everything the fast loop works in, fixed in size for the run (about 12 MiB,
/// of which a run touches only what its plan needs: at most about 10 MiB).
struct FastConversionBuffers {
    StereoFrame ring[fast_ring_frames];                                    // source frame k in slot k & (ring - 1)
    alignas(64) double weights[fast_max_weights * fast_max_weight_copies]; // per phase: pad, weights, pad
    alignas(64) double tile[fast_tile_rows * 2 * fast_max_lanes];          // [row][channel][lane]
    alignas(64) double accumulators[fast_max_period_frames * 2];           // [column][channel][lane]
    alignas(64) double sums[fast_max_period_frames * 2];                   // [frame][channel], frame order
    unsigned char frame_bytes[fast_max_period_frames * stereo_frame_bytes];
    std::int32_t column_weights[fast_max_columns]; // `weights` index of chunk-relative row 0
    std::int32_t chunk_rows[fast_max_columns][2];  // row range [begin, end) of each chunk
};

/// The same conversion as run_conversion, with identical output bytes and
/// console text, computed many frames at a time on `kernels`, one of
/// supported_conversion_paths. The files stay open: the entry closes them.
RunStatus run_fast_conversion(const FastKernels& kernels, SourceFrames& source, const OutputFile& destination,
                              double gain, bool quiet, const RunPlan& plan, const CoefficientTable& table,
                              FastConversionBuffers& buffers);

/// Which loop converts: the plain reference, or the fast loop on the widest
/// vector unit of this CPU (what the program uses).
enum class ConversionLoop { plain, fast };

/// The whole program; returns the exit status. Every failure leaves an
/// existing destination as it was.
int run_ratemill(int argc, const char* const* argv, ConversionLoop loop = ConversionLoop::fast);
