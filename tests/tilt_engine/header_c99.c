/* The public header alone, as a C99 translation unit: every name it declares
 * is used once, so that a declaration C rejects shows here. */
#include <tiltback/tiltback.h>

int tiltback_header_compiles(void);

int tiltback_header_compiles(void) {
    tiltback_options options = tiltback_default_options();
    tiltback_design design;
    tiltback_report report;
    tiltback_filter* filter = 0;
    tiltback_progress_fn progress = 0;
    int64_t used = 0, produced = 0;
    options.progress = progress;
    if (tiltback_create(44100, &options, &filter) != TILTBACK_OK) {
        return (int)tiltback_strerror(TILTBACK_ERROR_ARGUMENT)[0];
    }
    (void)tiltback_process(filter, 0, 0, &used, 0, 0, &produced);
    (void)tiltback_measure(filter, 0, 0);
    (void)tiltback_set_auto_gain(filter, 0.0, 0);
    (void)tiltback_set_gain(filter, 1.0);
    (void)tiltback_get_design(filter, &design);
    (void)tiltback_get_report(filter, &report);
    (void)tiltback_reset(filter);
    (void)tiltback_oneshot(44100, &options, 0, 0, 0);
    (void)tiltback_oneshot_auto(44100, &options, 0.0, 0, 0, 0, 0);
    used = tiltback_look_ahead(filter) + tiltback_pending(filter);
    tiltback_delete(filter);
    return (int)used + (int)tiltback_version()[0] + (int)TILTBACK_EXACT + (int)TILTBACK_FLOAT32;
}
