/*
 * Fits a sine and a cosine of one given frequency to a stretch of samples in one pass, then takes
 * a second pass to measure what the fit leaves over.
 */
#include "tone_fit.h"

#include <cmath>

ToneFit fit_tone(const double* samples, std::size_t stride, double hz, std::int32_t rate, std::int64_t first,
                 std::int64_t last) {
    const double pi = std::acos(-1.0);
    double ss = 0.0, sc = 0.0, cc = 0.0, ys = 0.0, yc = 0.0, yy = 0.0;
    for (std::int64_t i = first; i < last; ++i) {
        const double w = 2.0 * pi * hz * static_cast<double>(i) / rate;
        const double s = std::sin(w);
        const double c = std::cos(w);
        const double y = samples[stride * static_cast<std::size_t>(i)];
        ss += s * s;
        sc += s * c;
        cc += c * c;
        ys += y * s;
        yc += y * c;
        yy += y * y;
    }
    // The 2x2 normal equations, solved by Cramer's rule; det is 0 for an empty range, so last must
    // lie above first.
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det;
    const double b = (yc * ss - ys * sc) / det;
    double left = 0.0;
    for (std::int64_t i = first; i < last; ++i) {
        const double w = 2.0 * pi * hz * static_cast<double>(i) / rate;
        const double r = samples[stride * static_cast<std::size_t>(i)] - a * std::sin(w) - b * std::cos(w);
        left += r * r;
    }
    const auto count = static_cast<double>(last - first);
    // hypot drops the phase, so the amplitude doesn't depend on where in its cycle the tone
    // starts.
    return ToneFit{std::hypot(a, b), std::sqrt(left / count), std::sqrt(yy / count)};
}
