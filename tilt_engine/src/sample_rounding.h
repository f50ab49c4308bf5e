// How a filtered value becomes a stored sample, for the filter's steps, its
// kernels and the tests' references: floor(gain * y + 0.5) as a 32-bit integer (what
// the peaks meter), then the nearer end of the 16-bit range (what is stored).
//
// Everything here has internal linkage: each object, the per-ISA kernel files
// included, gets its own copy built with its own flags, so no copy compiled
// for a wider instruction set is ever a weak symbol the linker could keep for
// the plain path.
#pragma once

#include <cmath>
#include <cstdint>

namespace {

/// The 16-bit sample range.
constexpr std::int32_t largest_sample = INT16_MAX;
constexpr std::int32_t smallest_sample = INT16_MIN;

/// 2^31: the first double above the 32-bit range; -2^31 is its lowest value.
constexpr double int32_limit = 2147483648.0;

/// floor(v) as a 32-bit integer. NaN gives 0; values beyond the 32-bit range
/// saturate to it.
inline std::int32_t rounded_sample(double v) {
    if (v >= int32_limit) {
        return INT32_MAX;
    }
    if (v >= -int32_limit) {
        // floor by truncation and a step down for negative non-integers: the
        // same integer as std::floor, without a library call per sample.
        std::int64_t t = static_cast<std::int64_t>(v);
        if (static_cast<double>(t) > v) {
            --t;
        }
        return static_cast<std::int32_t>(t);
    }
    return v < 0.0 ? INT32_MIN : 0; // below the range, or NaN
}

/// floor(gain * y + 0.5) as a 32-bit integer: the product, then the sum, then the floor.
inline std::int32_t scaled_sample(double gain, double y) {
    return rounded_sample((gain * y) + 0.5);
}

/// scaled_sample written with the library floor, as the per-frame references
/// round; never used by the kernels.
inline std::int32_t reference_scaled_sample(double gain, double y) {
    const double f = std::floor((gain * y) + 0.5);
    if (std::isnan(f)) {
        return 0;
    }
    if (f >= int32_limit) {
        return INT32_MAX;
    }
    if (f < -int32_limit) {
        return INT32_MIN;
    }
    return static_cast<std::int32_t>(f);
}

/// The sample value stored for an integer sample: the nearer end of the 16-bit range.
inline std::int16_t clipped_sample(std::int32_t sample) {
    if (sample > largest_sample) {
        return INT16_MAX;
    }
    if (sample < smallest_sample) {
        return INT16_MIN;
    }
    return static_cast<std::int16_t>(sample);
}

} // namespace
