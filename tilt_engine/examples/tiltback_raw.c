/* De-emphasises raw interleaved 16-bit stereo (host byte order) from standard
 * input to standard output at a fixed gain: tiltback_raw <rate> [<gain>]. */
#include <stdio.h>
#include <stdlib.h>

#include <tiltback/tiltback.h>

enum { frames = 4096 };

int main(int argc, char** argv) {
    static int16_t in[2 * frames], out[2 * frames];
    tiltback_options options = tiltback_default_options();
    tiltback_filter* filter = NULL;
    tiltback_status status;
    int64_t have = 0, at = 0;
    int ended = 0;

    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: tiltback_raw <rate> [<gain>] < in.raw > out.raw\n");
        return 2;
    }
    if (argc == 3) {
        options.gain = atof(argv[2]);
    }
    status = tiltback_create((int32_t)atol(argv[1]), &options, &filter);
    while (status == TILTBACK_OK) {
        int64_t used = 0, produced = 0;
        int flushing;
        if (at == have && !ended) { /* everything read was taken: read on */
            have = (int64_t)fread(in, 4, frames, stdin);
            at = 0;
            ended = have < frames;
        }
        /* After the input's end, a null input hands out the frames still held. */
        flushing = at == have;
        status = tiltback_process(filter, flushing ? NULL : in + 2 * at, have - at, &used, out, frames, &produced);
        at += used;
        if (fwrite(out, 4, (size_t)produced, stdout) != (size_t)produced) {
            perror("tiltback_raw: standard output");
            tiltback_delete(filter);
            return 1;
        }
        if (flushing && produced < frames) {
            break; /* everything is handed out */
        }
    }
    tiltback_delete(filter);
    if (status != TILTBACK_OK) {
        fprintf(stderr, "tiltback_raw: %s\n", tiltback_strerror(status));
        return 1;
    }
    return 0;
}
