// The converter's calls that need no converter: texts, defaults, lengths and the one-shot call.
#include "ratemill/ratemill.h"

#include "converter_options.h"
#include "pair_plan.h"
#include "plan.h"

namespace {

// Answers the questions that depend only on the arguments (status texts, version, default options,
// output length) and converts a whole buffer in one call. The one-shot call is built on the
// streaming interface: it creates a converter, checks the output's room, loops over
// ratemill_process and deletes the converter on each path after creation. It keeps no state
// between calls.
constexpr const char* version = RATEMILL_ENGINE_VERSION;

struct StatusText {
    int status;
    const char* text;
};

// Looked up by status, not by position, so the order of rows is free; a code without a row reads
// as "unknown status".
constexpr StatusText status_texts[] = {
    {RATEMILL_OK, "success"},
    {RATEMILL_ERROR_NULL, "a required pointer is NULL"},
    {RATEMILL_ERROR_RATES, "unsupported pair of rates (both from 8000 to 384000 Hz, their ratio in lowest terms L/M "
                           "with L and M at most 8192)"},
    {RATEMILL_ERROR_PRECISION, "the precision must be 0..4"},
    {RATEMILL_ERROR_CUTOFF, "the cutoff must be 0..192000 Hz (0: from the precision)"},
    {RATEMILL_ERROR_HALF_ORDER, "the half-order must be 0..65535 (0: from the precision)"},
    {RATEMILL_ERROR_GAIN, "the gain must be a finite number"},
    {RATEMILL_ERROR_THREADS, "the threads must be 0..256 (0: one per usable core)"},
    {RATEMILL_ERROR_FORMAT, "unknown sample format (int16, int32, int24, float32 and double are supported), or an "
                            "output word length other than int32's 8 to 32 bits or int24's 8 to 24"},
    {RATEMILL_ERROR_CHANNELS, "unsupported channel count (1 to 8 are supported)"},
    {RATEMILL_ERROR_RESERVED, "a reserved option field is not zero"},
    {RATEMILL_ERROR_LENGTH, "a frame count is negative"},
    {RATEMILL_ERROR_ENDED, "input after the end of input (reset the converter first)"},
    {RATEMILL_ERROR_OUTPUT_SPACE, "the output buffer is shorter than the output"},
    {RATEMILL_ERROR_MEMORY, "not enough memory"},
    {RATEMILL_ERROR_THREAD_START, "the worker threads could not be started"},
    {RATEMILL_ERROR_DITHER, "the dither must be 0..2 (off, on, automatic) and the source's bits 0..64"},
};

// Bytes of a frame of `format` (a format the converter took) on the options' channels.
std::size_t frame_bytes(std::int32_t format, const ratemill_options& options) {
    // The final 4 covers both int32 and float32. Packed int24 stereo gives 3 * 2 = 6 bytes.
    const std::size_t sample =
        format == RATEMILL_INT16 ? 2 : (format == RATEMILL_INT24 ? 3 : (format == RATEMILL_DOUBLE ? 8 : 4));
    return sample * static_cast<std::size_t>(options.channels);
}

} // namespace

const char* ratemill_strerror(int status) {
    for (const StatusText& entry : status_texts) {
        if (entry.status == status) {
            return entry.text;
        }
    }
    return "unknown status";
}

const char* ratemill_version(void) {
    return version;
}

ratemill_options ratemill_default_options(void) {
    // The braces zero the fields not set below, among them the reserved ones, which must be zero
    // for ratemill_create to accept the options.
    ratemill_options options{};
    options.precision = 1;
    options.cutoff_hz = 0.0;
    options.half_order = 0;
    options.gain = default_gain;
    options.threads = 1;
    options.input_format = RATEMILL_INT16;
    options.output_format = RATEMILL_INT16;
    options.channels = 2;
    options.dither = RATEMILL_DITHER_OFF;
    options.dither_seed = RATEMILL_DEFAULT_SEED;
    return options;
}

std::int64_t ratemill_output_frames(std::int32_t input_rate, std::int32_t output_rate, std::int64_t input_frames) {
    if (check_pair(input_rate, output_rate) != PairStatus::ok || input_frames < 0) {
        return -1;
    }
    const PairRatio ratio = pair_ratio(input_rate, output_rate);
    const std::int64_t L = ratio.up_factor;
    const std::int64_t M = ratio.down_factor;
    const std::int64_t whole = input_frames / M;
    // The remainder's part below is at most L, so this bound keeps whole * L plus that part within
    // 64 bits.
    if (whole > (INT64_MAX - L) / L) {
        return -1;
    }
    // Equals ceil(S * L / M) without forming S * L. For 48000 to 44100 Hz, L/M = 147/160: 1000
    // frames give 6 * 147 + (40 * 147 + 159) / 160 = 882 + 37 = 919.
    return whole * L + (input_frames % M * L + M - 1) / M;
}

int ratemill_oneshot(std::int32_t input_rate, std::int32_t output_rate, const ratemill_options* options, const void* in,
                     std::int64_t in_frames, void* out, std::int64_t out_frames, std::int64_t* out_produced) {
    // A null buffer is accepted with a count of zero; a null one with a negative count goes on to
    // the length check.
    if (out_produced == nullptr || (in == nullptr && in_frames > 0) || (out == nullptr && out_frames > 0)) {
        return RATEMILL_ERROR_NULL;
    }
    *out_produced = 0;
    if (in_frames < 0 || out_frames < 0) {
        return RATEMILL_ERROR_LENGTH;
    }
    ratemill_converter* converter = nullptr;
    // Creating comes before the room check, so unsupported rates or options return their own
    // status.
    const int created = ratemill_create(input_rate, output_rate, options, &converter);
    if (created != RATEMILL_OK) {
        return created;
    }
    if (out_frames < ratemill_output_frames(input_rate, output_rate, in_frames)) {
        ratemill_delete(converter);
        return RATEMILL_ERROR_OUTPUT_SPACE;
    }
    // The input as the converter takes it, the output straight into `out`; then the end hands back the rest.
    const ratemill_options o = options != nullptr ? *options : ratemill_default_options();
    const std::size_t in_bytes = frame_bytes(o.input_format, o);
    const std::size_t out_bytes = frame_bytes(o.output_format, o);
    std::int64_t used = 0;
    std::int64_t made = 0;
    int status = RATEMILL_OK;
    while (status == RATEMILL_OK) {
        std::int64_t took = 0;
        std::int64_t gave = 0;
        const bool more = used < in_frames;
        // Once all input is taken, the null pointer tells ratemill_process that the input has
        // ended. Empty input therefore ends on the first call.
        const void* at =
            more ? static_cast<const unsigned char*>(in) + static_cast<std::size_t>(used) * in_bytes : nullptr;
        status = ratemill_process(converter, at, in_frames - used, &took,
                                  static_cast<unsigned char*>(out) + static_cast<std::size_t>(made) * out_bytes,
                                  out_frames - made, &gave);
        used += took;
        made += gave;
        // While input remains, a call may hand back nothing because frames are still held in the
        // converter. Only an empty result after the end means completion.
        if (!more && gave == 0) {
            break;
        }
    }
    ratemill_delete(converter);
    *out_produced = made;
    return status;
}
