/* The 50/15 us de-emphasis filter as a library: a streaming C interface.
 *
 * Conventions. A frame is one sample per channel (1 to 8 channels, each
 * filtered on its own); samples are interleaved, frame by frame, in the
 * host's byte order. Counts of frames are 64-bit and never of samples or
 * bytes. int16 samples are the 16-bit values themselves; int32 samples have
 * full scale 2^31 (a 24-bit sample in the top 24 bits); float32 and double
 * samples are in full-scale units, where 1.0 is 32768 in 16-bit units. The
 * filter's arithmetic is that of the 16-bit values for every format: an input
 * that holds 16-bit values (int32 with the low 16 bits zero, floats that are
 * exact multiples of 1/32768) gives, at an int16 output without dither,
 * exactly what the same int16 input gives. Gains and peaks are in 16-bit
 * units whatever the formats, but for tiltback_get_output_peaks.
 *
 * Dither. An integer output may be dithered: TPDF of +-1 LSB of its word
 * length added before rounding, each value a function of (seed, frame index
 * in the stream, channel) alone, so that every cut, thread count and vector
 * unit gives the same bytes.
 *
 * A filter is a stream: tiltback_process takes frames and gives the filtered
 * frames, one per frame taken, in order; input with `in == NULL` ends the
 * stream and the remaining frames follow. Output lags input: the filter
 * collects a block of frames before it filters them, and the exact curve
 * also waits for the frames ahead of each output (tiltback_look_ahead).
 * Whatever the cut of the input into calls and whatever the thread count or
 * vector unit, the output is the same, bit for bit. Every call returns a
 * status; a refused call leaves the stream where it was (but for double
 * samples that are refused, see tiltback_process). A filter is used by one
 * thread at a time; filters never share anything.
 *
 * Threads. With threads > 1 (tiltback_design.threads), the filter's threads
 * start in the first tiltback_process or tiltback_measure call that filters
 * a block and end in tiltback_delete. A block is then filtered while the
 * caller goes on, and its frames come out of the call that completes the
 * next block or ends the input: output lags by one more block. The library
 * never touches signals: its threads start with the signal mask of the
 * calling thread and keep it. A program that handles signals and wants them
 * taken by its own thread blocks them around these two calls; a signal that
 * comes meanwhile is taken once the call returns and the mask is restored.
 */
#ifndef TILTBACK_TILTBACK_H
#define TILTBACK_TILTBACK_H

#include <stdint.h>

#if defined(__GNUC__)
#define TILTBACK_API __attribute__((visibility("default")))
#else
#define TILTBACK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* --- sample rates -------------------------------------------------------- */

/* The lowest sample rate either curve takes, and the highest the exact curve
 * takes (the recurrence has no upper bound), in Hz. */
#define TILTBACK_LOWEST_RATE 6367
#define TILTBACK_HIGHEST_EXACT_RATE 1536000

/* --- statuses ------------------------------------------------------------ */

typedef enum tiltback_status {
    TILTBACK_OK = 0,
    TILTBACK_ERROR_ARGUMENT = 1,    /* a null pointer, a negative count or a value out of its range */
    TILTBACK_ERROR_RATE = 2,        /* a sample rate the curve does not take */
    TILTBACK_ERROR_UNSUPPORTED = 3, /* a sample format or channel count not supported yet */
    TILTBACK_ERROR_NO_MEMORY = 4,   /* the filter's buffers could not be allocated */
    TILTBACK_ERROR_ORDER = 5        /* a call out of order (see each function) */
} tiltback_status;

/* --- records ---------------------------------------------------------- */

/// Sample formats of the input and output buffers.
typedef enum tiltback_format {
    TILTBACK_INT16 = 0,  /* signed 16-bit; output clipped to -32768..32767 */
    TILTBACK_DOUBLE = 1, /* double, full scale 1.0; output never clipped */
    TILTBACK_INT32 = 2,  /* signed 32-bit, full scale 2^31; output of the word length's bits (output_bits) at the
                            top, clipped to their range */
    TILTBACK_FLOAT32 = 3 /* float, full scale 1.0; output never clipped */
} tiltback_format;

/// Whether an integer output is dithered (tiltback_options.dither).
typedef enum tiltback_dither {
    TILTBACK_DITHER_OFF = 0, /* plain rounding */
    TILTBACK_DITHER_ON = 1,  /* always, at an integer output */
    TILTBACK_DITHER_AUTO = 2 /* where the output's word length is shorter than source_bits */
} tiltback_dither;

/// The seed tiltback_default_options gives.
#define TILTBACK_DEFAULT_SEED 0x5EEDD17B5EEDD17BULL

/// The curve the filter applies.
typedef enum tiltback_curve {
    TILTBACK_RECURRENCE = 0, /* the first-order recurrence (the program's default filter) */
    TILTBACK_EXACT = 1       /* the analog curve itself, a non-causal FIR (the program's --exact) */
} tiltback_curve;

/// Called after each block the filter completes, with the frames filtered so
/// far in this stream (measured, under tiltback_measure).
typedef void (*tiltback_progress_fn)(void* user, int64_t frames_done);

/// How a filter works; tiltback_default_options gives every field its default.
/// The enumerations are held as int32_t, so the record's layout is fixed.
typedef struct tiltback_options {
    int32_t curve;                 /* a tiltback_curve; default TILTBACK_RECURRENCE */
    double gain;                   /* fixed gain, any finite number; default 1.0 */
    int32_t threads;               /* exact curve: 1 .. 256, 0 one per usable core, fewer where a block gives
                                      a thread under 1024 frames; the recurrence runs on one; default 1 */
    int32_t input_format;          /* a tiltback_format; default TILTBACK_INT16 */
    int32_t output_format;         /* a tiltback_format; default TILTBACK_INT16 */
    int32_t channels;              /* 1 .. 8; default 2 */
    int32_t block_frames;          /* frames collected before they are filtered, 1 .. 131072; 0 the default:
                                      131072, or 32768 per thread for the exact curve */
    tiltback_progress_fn progress; /* null: none */
    void* progress_user;           /* handed to progress */
    int32_t dither;                /* a tiltback_dither; default TILTBACK_DITHER_OFF */
    int32_t source_bits;           /* bits the input's samples hold, for TILTBACK_DITHER_AUTO, 1 .. 64; 0 the
                                      input format's (16, 32, 32 for float32, 64 for double); default 0 */
    int32_t output_bits;           /* TILTBACK_INT32 output: its word length, 8 .. 32 (0: 32), e.g. 24; 0 for
                                      the other formats; default 0 */
    int32_t reserved32;            /* zero */
    uint64_t dither_seed;          /* the dither's seed; default TILTBACK_DEFAULT_SEED */
    int64_t reserved[5];           /* zero: room for later fields */
} tiltback_options;

/// The filter's design, for a program that prints it.
typedef struct tiltback_design {
    int32_t sample_rate;     /* Hz */
    int32_t curve;           /* the tiltback_curve asked for */
    double a0, a1, b1;       /* recurrence: y[n] = (a1 x[n-1] + a0 x[n]) + b1 y[n-1]; 0 for the exact curve */
    int32_t taps;            /* exact curve: its length; 0 for the recurrence */
    int32_t ahead;           /* exact curve: frames after an output frame that it reads */
    int32_t behind;          /* exact curve: frames before it that it reads */
    double band_edge_hz;     /* exact curve: where it stops following the analog curve */
    int32_t threads;         /* threads the filter runs on, the calling one included */
    const char* vector_unit; /* the vector unit the kernels run on ("avx2", "scalar", ...) */
} tiltback_design;

/// What the stream has done so far, for a program that reports it.
typedef struct tiltback_report {
    int64_t frames_in;       /* frames taken by tiltback_process */
    int64_t frames_out;      /* frames given out */
    int64_t output_peak[8];  /* per channel, the largest magnitude of floor(gain y + 0.5) before
                                clipping, in 16-bit units, whatever the output format */
    int32_t overflow;        /* 1 when a channel's output_peak exceeds 32767, else 0 (for an output of another
                                word length, see tiltback_get_output_peaks) */
    int64_t frames_measured; /* frames taken by tiltback_measure */
    double measured_peak[8]; /* per channel, the largest filtered magnitude, in 16-bit units */
} tiltback_report;

/// The output's peaks in its own units, for a program that reports them.
typedef struct tiltback_output_peaks {
    double peak[8];   /* per channel, the largest magnitude stored or, for an integer output, rounded before
                         clipping: integer outputs in LSBs of the word length (dither included), float32
                         and double in full-scale units */
    int32_t overflow; /* 1 when an integer output clipped a sample, else 0 */
    int32_t dithered; /* 1 when the output is dithered, else 0 */
    int64_t reserved[2];
} tiltback_output_peaks;

/// The filter: opaque.
typedef struct tiltback_filter tiltback_filter;

/* --- functions ------------------------------------------------------------ */

/// The library's version, "major.minor".
TILTBACK_API const char* tiltback_version(void);

/// A sentence for a status (never null; "unknown status" for a value no call returns).
TILTBACK_API const char* tiltback_strerror(int status);

/// The defaults: the recurrence, gain 1.0, one thread, int16 stereo in and
/// out, no dither, TILTBACK_DEFAULT_SEED.
TILTBACK_API tiltback_options tiltback_default_options(void);

/// A new filter for `sample_rate` Hz (6367 and up; the exact curve up to
/// 1536000), with `options` (null: the defaults), into *filter. On failure
/// *filter is null: TILTBACK_ERROR_RATE, _ARGUMENT, _UNSUPPORTED or _NO_MEMORY.
TILTBACK_API tiltback_status tiltback_create(int32_t sample_rate, const tiltback_options* options,
                                             tiltback_filter** filter);

/// Releases the filter and its threads' buffers (null: nothing).
TILTBACK_API void tiltback_delete(tiltback_filter* filter);

/// Takes up to in_frames frames from `in` (*in_used of them) and gives up to
/// out_frames filtered frames into `out` (*out_produced). `in == NULL` ends the
/// input; call on with NULL until *out_produced < out_frames to take the rest.
/// Input after the end, or during a measurement, is TILTBACK_ERROR_ORDER; a
/// double or float32 sample that is not finite or beyond +-65536 is TILTBACK_ERROR_ARGUMENT,
/// the frames before it taken and counted in *in_used.
TILTBACK_API tiltback_status tiltback_process(tiltback_filter* filter, const void* in, int64_t in_frames,
                                              int64_t* in_used, void* out, int64_t out_frames, int64_t* out_produced);

/// Automatic gain, first call: filters in_frames frames from `in` without
/// output, keeping each channel's peak; `in == NULL` ends the measurement and
/// readies the stream for tiltback_process. Only before tiltback_process.
TILTBACK_API tiltback_status tiltback_measure(tiltback_filter* filter, const void* in, int64_t in_frames);

/// Automatic gain, second call: sets the gain that scales the largest measured
/// peak of any channel to target_peak, in 16-bit units as the
/// program's A<peak> (0: 30000), into *gain too; 1.0 for silence. After a
/// measurement has ended, before tiltback_process.
TILTBACK_API tiltback_status tiltback_set_auto_gain(tiltback_filter* filter, double target_peak, double* gain);

/// Sets a fixed gain (any finite number), before tiltback_process.
TILTBACK_API tiltback_status tiltback_set_gain(tiltback_filter* filter, double gain);

/// Where the filter collects the next input frames, for a caller that reads
/// its input straight into the filter: *buffer (in the input format) and the
/// *frames that fit there before the filter runs its next block (at least 1).
/// Frames put there and handed to tiltback_process or tiltback_measure with
/// `in == *buffer` and at most *frames frames are taken without a copy. The
/// place holds until the next call on the filter. After the end of the input,
/// TILTBACK_ERROR_ORDER (and null, 0).
TILTBACK_API tiltback_status tiltback_input_buffer(tiltback_filter* filter, void** buffer, int64_t* frames);

/// Frames after an output frame that it depends on: the exact curve's ahead, 0 for the recurrence.
TILTBACK_API int64_t tiltback_look_ahead(const tiltback_filter* filter);

/// Frames taken but not yet given out.
TILTBACK_API int64_t tiltback_pending(const tiltback_filter* filter);

/// The filter's design, into *design.
TILTBACK_API tiltback_status tiltback_get_design(const tiltback_filter* filter, tiltback_design* design);

/// The stream's counts and peaks so far, into *report.
TILTBACK_API tiltback_status tiltback_get_report(const tiltback_filter* filter, tiltback_report* report);

/// The output's peaks so far in its own units, whether it clipped and whether
/// it is dithered, into *peaks.
TILTBACK_API tiltback_status tiltback_get_output_peaks(const tiltback_filter* filter, tiltback_output_peaks* peaks);

/// Back to a fresh stream: no frames held, counts and peaks cleared, the gain
/// back to the options' gain. The design, threads and buffers stay.
TILTBACK_API tiltback_status tiltback_reset(tiltback_filter* filter);

/// A whole buffer at the options' fixed gain: `frames` frames from `in` into
/// `out` (which holds as many; the two do not overlap).
TILTBACK_API tiltback_status tiltback_oneshot(int32_t sample_rate, const tiltback_options* options, const void* in,
                                              void* out, int64_t frames);

/// A whole buffer at automatic gain: measured, then filtered at the gain that
/// scales the peak to target_peak (as tiltback_set_auto_gain; *gain, if not
/// null, receives it).
TILTBACK_API tiltback_status tiltback_oneshot_auto(int32_t sample_rate, const tiltback_options* options,
                                                   double target_peak, const void* in, void* out, int64_t frames,
                                                   double* gain);

#ifdef __cplusplus
}
#endif

#endif
