/* The public header alone, compiled as C99 with every warning an error. */
#include <ratemill/ratemill.h>

int header_c99_status(void);

int header_c99_status(void) {
    ratemill_options options = ratemill_default_options();
    ratemill_settings settings;
    const int status = ratemill_settle(44100, 48000, &options, &settings);
    if (status != RATEMILL_OK || settings.half_order > RATEMILL_HIGHEST_HALF_ORDER * 32) {
        return status;
    }
    return options.channels == 2 ? RATEMILL_OK : RATEMILL_ERROR_CHANNELS;
}
