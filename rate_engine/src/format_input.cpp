#include "format_input.h"

#include <cstddef>
#include <cstring>
#include <limits>

#include "ratemill/ratemill.h"

namespace {

// Full scale of the float formats in 16-bit units.
constexpr double full_scale = 32768.0;
// One step of an int32 sample in 16-bit units (exact).
constexpr double int32_step = 1.0 / 65536.0;

constexpr double infinity = std::numeric_limits<double>::infinity();

// A float sample in 16-bit units, without branches.
double float_units(double x) {
    const double v = x == infinity ? full_scale : (x == -infinity ? -full_scale : x * full_scale);
    return x == x ? v : 0.0; // NaN
}

double units(std::int16_t s) {
    return static_cast<double>(s);
}

double units(std::int32_t s) {
    return static_cast<double>(s) * int32_step;
}

double units(float x) {
    return float_units(static_cast<double>(x));
}

double units(double x) {
    return float_units(x);
}

// The samples of type T, each run of slots that lies in one piece as one loop.
template <class T> void into_ring(const void* in, std::int64_t count, const FormatRingPlace& ring, std::int64_t first) {
    const auto C = static_cast<std::size_t>(ring.channels);
    const auto* bytes = static_cast<const unsigned char*>(in);
    const auto mask = static_cast<std::uint64_t>(ring.frames - 1);
    for (std::int64_t n = 0; n < count;) {
        const auto slot = static_cast<std::int64_t>(static_cast<std::uint64_t>(first + n) & mask);
        const std::int64_t run = count - n < ring.frames - slot ? count - n : ring.frames - slot;
        double* to = ring.samples + static_cast<std::size_t>(slot) * C;
        const unsigned char* from = bytes + static_cast<std::size_t>(n) * C * sizeof(T);
        const std::size_t samples = static_cast<std::size_t>(run) * C;
        for (std::size_t k = 0; k < samples; ++k) {
            T sample;
            std::memcpy(&sample, from + k * sizeof(T), sizeof(T));
            to[k] = units(sample);
        }
        n += run;
    }
}

} // namespace

void samples_into_ring(std::int32_t format, const void* in, std::int64_t count, const FormatRingPlace& ring,
                       std::int64_t first) {
    switch (format) {
    case RATEMILL_INT16:
        into_ring<std::int16_t>(in, count, ring, first);
        break;
    case RATEMILL_INT32:
        into_ring<std::int32_t>(in, count, ring, first);
        break;
    case RATEMILL_FLOAT32:
        into_ring<float>(in, count, ring, first);
        break;
    default:
        into_ring<double>(in, count, ring, first);
        break;
    }
}
