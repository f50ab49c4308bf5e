/* The rate converter as a library: a streaming C interface.
 *
 * Conventions. A frame is one sample per channel (1 to 8 channels, each
 * filtered on its own); samples are interleaved (left, right, left, ...).
 * Every count and position is a frame count in a signed 64-bit integer, never
 * a byte or sample count. int16 samples use the full 16-bit range; int32
 * samples have full scale 2^31 (a 24-bit sample in the top 24 bits); int24
 * samples are 3 bytes little-endian with full scale 2^23, packed as in a
 * WAVE file (a frame of C channels is 3 * C bytes, no alignment); float32
 * and double samples have full scale at 1.0 (a value v stands for v * 32768
 * in 16-bit units). Every input becomes the same doubles in 16-bit units
 * before the filter, so an input that holds 16-bit values in any format
 * (int32 or int24 with the low bits zero, floats that are exact multiples of
 * 1/32768) gives, at an int16 output without dither, exactly the output of
 * the same values as int16.
 *
 * Dither. An integer output may be dithered: TPDF of +-1 LSB of its word
 * length added before clipping and rounding, each value a function of (seed,
 * output frame index in the stream, channel) alone, so the bytes are the same
 * for every chunking, thread count, vector path and machine.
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
    RATEMILL_ERROR_FORMAT = 8,        /* a sample format unknown, or output_bits not one of its format's */
    RATEMILL_ERROR_CHANNELS = 9,      /* a channel count outside 1..8 */
    RATEMILL_ERROR_RESERVED = 10,     /* a reserved option field is not zero */
    RATEMILL_ERROR_LENGTH = 11,       /* a negative frame count */
    RATEMILL_ERROR_ENDED = 12,        /* input after the end of input, before a reset */
    RATEMILL_ERROR_OUTPUT_SPACE = 13, /* the one-shot output buffer is shorter than the output */
    RATEMILL_ERROR_MEMORY = 14,       /* memory could not be had */
    RATEMILL_ERROR_THREAD_START = 15, /* worker threads could not be started */
    RATEMILL_ERROR_DITHER = 16        /* dither not 0..2, source_bits outside 0..64 */
};

/* Sample formats of the input and output buffers. */
enum {
    RATEMILL_INT16 = 0,   /* int16_t */
    RATEMILL_DOUBLE = 1,  /* double, full scale 1.0; output never clipped */
    RATEMILL_INT32 = 2,   /* int32_t, full scale 2^31; output of output_bits bits at the top, the rest zero */
    RATEMILL_FLOAT32 = 3, /* float, full scale 1.0; output never clipped */
    RATEMILL_INT24 = 4    /* 3 bytes little-endian, full scale 2^23; output of output_bits bits at the top, the rest
                             zero */
};

/* Whether an integer output is dithered (ratemill_options.dither). */
enum {
    RATEMILL_DITHER_OFF = 0, /* plain rounding */
    RATEMILL_DITHER_ON = 1,  /* always, at an integer output */
    RATEMILL_DITHER_AUTO = 2 /* where the output's word length is shorter than source_bits */
};

/* The seed ratemill_default_options gives. */
#define RATEMILL_DEFAULT_SEED 0x5EEDD17B5EEDD17BULL

/* How a converter is made. Take ratemill_default_options() and change fields. */
typedef struct ratemill_options {
    int32_t precision;     /* 0 low, 1 mid, 2 high, 3 ultra-high, 4 studio (24-bit, float); default 1 */
    double cutoff_hz;      /* filter cutoff in Hz, 0..192000; 0 takes it from the precision; default 0 */
    int32_t half_order;    /* filter half-order N (2N + 1 taps), 0..65535; 0 from the precision; default 0 */
    double gain;           /* amplitude factor, any finite number; default 0.99609375 (255/256) */
    int32_t threads;       /* worker threads 1..256, 0 one per usable core; default 1 (no threads) */
    int32_t input_format;  /* a sample format above; default RATEMILL_INT16 */
    int32_t output_format; /* a sample format above; default RATEMILL_INT16 */
    int32_t channels;      /* interleaved channels, 1..8; default 2 */
    int32_t dither;        /* RATEMILL_DITHER_OFF, _ON or _AUTO; default RATEMILL_DITHER_OFF */
    int32_t source_bits;   /* bits the input's samples hold, for RATEMILL_DITHER_AUTO, 0..64; 0: the input
                              format's (16, 32, 24 for int24, 32 for float32, 64 for double); default 0 */
    int32_t output_bits;   /* RATEMILL_INT32 output: its word length, 8..32 (0: 32), e.g. 24; RATEMILL_INT24
                              output: 8..24 (0: 24), e.g. 20; 0 for the other formats; default 0 */
    int32_t reserved32;    /* zero */
    uint64_t dither_seed;  /* the dither's seed; default RATEMILL_DEFAULT_SEED */
    int64_t reserved[3];   /* zero: room for later fields without changing the record's size */
} ratemill_options;

/* The ranges of the rates and options. */
enum {
    RATEMILL_LOWEST_RATE = 8000,         /* Hz, either side of a pair */
    RATEMILL_HIGHEST_RATE = 384000,      /* Hz */
    RATEMILL_LARGEST_RATIO_TERM = 8192,  /* the most L or M may be */
    RATEMILL_HIGHEST_PRECISION = 4,      /* precision 0..4 */
    RATEMILL_HIGHEST_CUTOFF_HZ = 192000, /* cutoff_hz 0..192000 */
    RATEMILL_HIGHEST_HALF_ORDER = 65535, /* half_order 0..65535 */
    RATEMILL_MOST_THREADS = 256          /* threads 0..256 */
};

/* The filter a converter settles for a pair of rates and a set of options
 * (ratemill_settle before making one, ratemill_settings_of a made one). */
typedef struct ratemill_settings {
    int32_t input_rate;     /* Hz */
    int32_t output_rate;    /* Hz */
    int32_t up_factor;      /* L: output rate / input rate = L / M in lowest terms */
    int32_t down_factor;    /* M */
    int32_t precision;      /* 0..4, as asked */
    int32_t rate_pair_code; /* the pair's row 0..5 in the rate table, -1 for a pair outside it; precisions 0..3
                               of a row take the table's cutoff and half-order, all else the rule's */
    int32_t half_order;     /* N: the filter spans 2N + 1 taps at the virtual rate; 0 for the same rate in and out
                               unless asked, up to 1572863 for the rule's longest filters */
    int32_t padding;        /* zero */
    double cutoff_hz;       /* fc, Hz: asked, or the table's or the rule's */
    double virtual_rate_hz; /* Fv = M * output rate, the rate at which the filter is designed */
    double kaiser_beta;     /* the Kaiser window's beta: 10 for precisions 0..3, 20 for 4 */
    int64_t lookahead;      /* ceil(N / L): what ratemill_lookahead says of a converter */
    int64_t reserved[8];    /* zero: room for later fields without changing the record's size */
} ratemill_settings;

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

/// What ratemill_create would settle for these rates and options (NULL: the
/// defaults), without designing the filter: the same checks and status codes,
/// into *settings. With S input frames the output has
/// ratemill_output_frames(input_rate, output_rate, S) frames.
RATEMILL_API int ratemill_settle(int32_t input_rate, int32_t output_rate, const ratemill_options* options,
                                 ratemill_settings* settings);

/// What `converter` settled: the record ratemill_settle gave for its rates and options.
RATEMILL_API int ratemill_settings_of(const ratemill_converter* converter, ratemill_settings* settings);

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

/// Samples clipped to the output's range in the output made so far (integer
/// outputs, dither included; 0 for float32 and double). The program prints
/// " Overflow!" when a peak exceeds the output's largest value.
RATEMILL_API int64_t ratemill_clipped_samples(const ratemill_converter* converter);

/// The word length, in bits, that the converter's output is dithered at (16
/// for int16, output_bits for int32 and int24), or 0 when it is not dithered; -1 for NULL.
RATEMILL_API int32_t ratemill_dither_bits(const ratemill_converter* converter);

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
