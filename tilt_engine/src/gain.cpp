// Automatic gain: the factor that takes the louder measured peak to the target.
#include "filter_steps.h"

double computed_gain(double target_peak, const MeasuredPeaks& peaks) {
    const double larger = peaks.right >= peaks.left ? peaks.right : peaks.left;
    if (larger == 0.0) {
        return 1.0; // silence: any gain leaves it silent
    }
    return target_peak / larger;
}
