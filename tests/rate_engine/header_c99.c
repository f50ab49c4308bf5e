/* The public header alone, compiled as C99 with every warning an error. */
#include <ratemill/ratemill.h>

int header_c99_status(void);

int header_c99_status(void) {
    ratemill_options options = ratemill_default_options();
    return options.channels == 2 ? RATEMILL_OK : RATEMILL_ERROR_CHANNELS;
}
