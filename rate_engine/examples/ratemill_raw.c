/* ratemill_raw: converts raw interleaved 16-bit stereo samples (host byte
 * order) from standard input to standard output with the ratemill library.
 *
 *     ratemill_raw <input rate> <output rate> [precision 0..3]
 *     sox take.wav -t raw - | ratemill_raw 48000 44100 2 > take44.raw
 */
#include <stdio.h>
#include <stdlib.h>

#include <ratemill/ratemill.h>

enum { chunk_frames = 4096 };

static int16_t in[2 * chunk_frames];
static int16_t out[2 * chunk_frames];

/* Writes `frames` frames of `out`; 0 when standard output fails. */
static int put(int64_t frames) {
    return fwrite(out, 2 * sizeof(int16_t), (size_t)frames, stdout) == (size_t)frames;
}

int main(int argc, char** argv) {
    ratemill_options options = ratemill_default_options();
    ratemill_converter* converter = NULL;
    int64_t used = 0, made = 0;
    size_t got = 0;
    int status = RATEMILL_OK, written = 1;
    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: ratemill_raw <input rate> <output rate> [precision 0..3]\n");
        return 2;
    }
    if (argc == 4) {
        options.precision = atoi(argv[3]);
    }
    status = ratemill_create(atoi(argv[1]), atoi(argv[2]), &options, &converter);
    if (status != RATEMILL_OK) {
        fprintf(stderr, "ratemill_raw: %s\n", ratemill_strerror(status));
        return 1;
    }
    do { /* push what was read; the converter takes it as its buffers allow */
        got = fread(in, 2 * sizeof(int16_t), chunk_frames, stdin);
        for (int64_t at = 0; status == RATEMILL_OK && written && at < (int64_t)got; at += used) {
            status = ratemill_process(converter, in + 2 * at, (int64_t)got - at, &used, out, chunk_frames, &made);
            written = put(made);
        }
    } while (status == RATEMILL_OK && written && got == chunk_frames);
    for (made = 1; status == RATEMILL_OK && written && made > 0;) { /* the end: every remaining frame */
        status = ratemill_process(converter, NULL, 0, &used, out, chunk_frames, &made);
        written = put(made);
    }
    ratemill_delete(converter);
    if (status != RATEMILL_OK || !written || ferror(stdin) || fflush(stdout) != 0) {
        fprintf(stderr, "ratemill_raw: %s\n",
                status != RATEMILL_OK ? ratemill_strerror(status) : "read or write failed");
        return 1;
    }
    return 0;
}
