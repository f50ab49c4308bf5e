/* The rate converter as a library: a streaming C interface.
 *
 * Conventions. A frame is one sample per channel; samples are interleaved
 * (left, right, left, ...). Every count and position is a frame count in a
 * signed 64-bit integer, never a byte or sample count. int16 samples use the
 * full 16-bit range; double samples have full scale at 1.0 (a value v stands
 * for v * 32768 in 16-bit units, so 16-bit values pass through exactly).
 *
 * A converter turns S input frames at the input rate into ceil(S * L / M)
 * output frames at the output rate (output rate / input rate = L / M in
 * lowest terms): the frames the ratemill program writes for a source of S
 * frames, bit for bit, whatever the chunking of the calls and the number of
 * threads. Both rates lie from 8000 to 384000 Hz and L and M are at most
 * 8192; the same rate in and out applies the gain alone. Each ratemill_process call takes input and hands back output
 * as far as the caller's buffers allow, and leaves the stream where it stopped: input not taken is offered again,
 * output not handed back waits for the next call. Before the end of input, output comes in blocks of up to 32768
 * frames, each once the input it reads has come (with threads, a few blocks per thread later); ratemill_delay
 * says how many frames are held back. A call with in == NULL ends the input; it and later such calls hand back the
 * remaining frames until one hands back none. ratemill_reset starts a new stream.
 *
 * Calls on one converter must not overlap; converters are independent of
 * each other. The library never prints, exits, opens files or touches
 * signals; its worker threads start in ratemill_create with the caller's
 * signal mask.
 */
#ifndef RATEMILL_RATEMILL_H
#define RATEMILL_RATEMILL_H

#include <stdint.h>

#if defined(__GNUC__)
#define RATEMILL_API __attribute__((visibility("default")))
#else
#define RATEMILL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes: 0 is success, every failure a positive code. */
enum {
    RATEMILL_OK = 0,
    RATEMILL_ERROR_NULL = 1,          /* a pointer the call needs is NULL */
    RATEMILL_ERROR_RATES = 2,         /* a rate outside 8000..384000 Hz, or L or M above 8192 */
    RATEMILL_ERROR_PRECISION = 3,     /* precision outside 0..4 */
    RATEMILL_ERROR_CUTOFF = 4,        /* cutoff outside 0..192000 Hz or not finite */
    RATEMILL_ERROR_HALF_ORDER = 5,    /* half-order outside 0..65535 */
    RATEMILL_ERROR_GAIN = 6,          /* gain not finite */
    RATEMILL_ERROR_THREADS = 7,       /* threads outside 0..256 */
    RATEMILL_ERROR_FORMAT = 8,        /* a sample format unknown or not yet supported */
    RATEMILL_ERROR_CHANNELS = 9,      /* a channel count not supported (2 today) */
    RATEMILL_ERROR_RESERVED = 10,     /* a reserved option field is not zero */
    RATEMILL_ERROR_LENGTH = 11,       /* a negative frame count */
    RATEMILL_ERROR_ENDED = 12,        /* input after the end of input, before a reset */
    RATEMILL_ERROR_OUTPUT_SPACE = 13, /* the one-shot output buffer is shorter than the output */
    RATEMILL_ERROR_MEMORY = 14,       /* memory could not be had */
    RATEMILL_ERROR_THREAD_START = 15  /* worker threads could not be started */
};

/* Sample formats of the input and output buffers. */
enum {
    RATEMILL_INT16 = 0,  /* int16_t */
    RATEMILL_DOUBLE = 1, /* double, full scale 1.0; output never clipped */
    RATEMILL_INT32 = 2,  /* reserved: int32_t, not yet supported (RATEMILL_ERROR_FORMAT) */
    RATEMILL_FLOAT32 = 3 /* reserved: float, not yet supported (RATEMILL_ERROR_FORMAT) */
};

/* How a converter is made. Take ratemill_default_options() and change fields. */
typedef struct ratemill_options {
    int32_t precision;     /* 0 low, 1 mid, 2 high, 3 ultra-high, 4 studio (24-bit, float); default 1 */
    double cutoff_hz;      /* filter cutoff in Hz, 0..192000; 0 takes it from the precision; default 0 */
    int32_t half_order;    /* filter half-order N (2N + 1 taps), 0..65535; 0 from the precision; default 0 */
    double gain;           /* amplitude factor, any finite number; default 0.99609375 (255/256) */
    int32_t threads;       /* worker threads 1..256, 0 one per usable core; default 1 (no threads) */
    int32_t input_format;  /* RATEMILL_INT16 or RATEMILL_DOUBLE; default RATEMILL_INT16 */
    int32_t output_format; /* RATEMILL_INT16 or RATEMILL_DOUBLE; default RATEMILL_INT16 */
    int32_t channels;      /* interleaved channels; only 2 today; default 2 */
    int64_t reserved[6];   /* zero: room for later fields without changing the record's size */
} ratemill_options;

/* Progress: called from ratemill_process on the caller's thread. */
typedef void (*ratemill_progress_fn)(void* user, int64_t done, int64_t total);

/* A converter: one stream at a time, its buffers and threads its own. */
typedef struct ratemill_converter ratemill_converter;

/// A short English text for a status code; never NULL.
RATEMILL_API const char* ratemill_strerror(int status);

/// The library's version, e.g. "0.4.0".
RATEMILL_API const char* ratemill_version(void);

/// The options the ratemill program uses when given none.
RATEMILL_API ratemill_options ratemill_default_options(void);

/// Output frames for `input_frames` frames of input, ceil(S * L / M); -1 for
/// an unsupported pair of rates, a negative count or a result beyond 64 bits.
RATEMILL_API int64_t ratemill_output_frames(int32_t input_rate, int32_t output_rate, int64_t input_frames);

/// Makes a converter (options NULL: the defaults) and designs its filter; on
/// failure *converter is NULL and the status says why.
RATEMILL_API int ratemill_create(int32_t input_rate, int32_t output_rate, const ratemill_options* options,
                                 ratemill_converter** converter);

/// Takes up to in_frames frames from `in` and writes up to out_frames frames
/// to `out`; *in_used and *out_produced say how many. in == NULL ends the input
/// (in_frames ignored): this and later such calls hand back what remains.
RATEMILL_API int ratemill_process(ratemill_converter* converter, const void* in, int64_t in_frames, int64_t* in_used,
                                  void* out, int64_t out_frames, int64_t* out_produced);

/// Where the converter keeps the next input frames, for a caller that reads
/// its input straight into the converter: *buffer (in the input format) and the
/// *frames that fit there now. Frames put there and handed to
/// ratemill_process with in == *buffer and in_frames at most *frames are taken
/// whole, without a copy. *frames is 0 only while output waits to be handed
/// back: a ratemill_process call with room for it makes room. The place holds
/// until the next call on the converter. After the end of input,
/// RATEMILL_ERROR_ENDED (and NULL, 0).
RATEMILL_API int ratemill_input_buffer(ratemill_converter* converter, void** buffer, int64_t* frames);

/// Output frames the input taken so far determines but the converter has not
/// handed back yet: what ending the input now would still produce.
RATEMILL_API int64_t ratemill_delay(const ratemill_converter* converter);

/// The most input frames past frame floor(i * M / L), the one at output frame
/// i's instant, that the frame's sum reads: ceil(N / L) for the filter's N.
RATEMILL_API int64_t ratemill_lookahead(const ratemill_converter* converter);

/// Calls `progress` (NULL: none) each time the output reaches a further 65536
/// input frames, with done = the first output frame that reaches them and
/// total = the output frames of `input_frames` of input (-1: not known, until
/// the input ends). Kept across resets.
RATEMILL_API int ratemill_set_progress(ratemill_converter* converter, ratemill_progress_fn progress, void* user,
                                       int64_t input_frames);

/// Largest |sample| of `channel` after gain and before clipping, in 16-bit
/// units (the program's peak line), over the output made so far, including
/// frames held for the next calls; -1 for no such channel.
RATEMILL_API double ratemill_peak(const ratemill_converter* converter, int32_t channel);

/// Samples clipped to the 16-bit range in the output made so far (int16
/// output; 0 for double). The program prints " Overflow!" when a peak exceeds 32767.
RATEMILL_API int64_t ratemill_clipped_samples(const ratemill_converter* converter);

/// Starts a new stream: no input taken, no output made, peaks and counts zero.
/// The filter and threads stay.
RATEMILL_API int ratemill_reset(ratemill_converter* converter);

/// Ends the worker threads and frees everything; NULL is ignored.
RATEMILL_API void ratemill_delete(ratemill_converter* converter);

/// Converts a whole buffer of in_frames frames into `out`, which must hold
/// ratemill_output_frames(...) frames (else RATEMILL_ERROR_OUTPUT_SPACE, with
/// nothing written); *out_produced says how many were written.
RATEMILL_API int ratemill_oneshot(int32_t input_rate, int32_t output_rate, const ratemill_options* options,
                                  const void* in, int64_t in_frames, void* out, int64_t out_frames,
                                  int64_t* out_produced);

#ifdef __cplusplus
}
#endif

#endif
