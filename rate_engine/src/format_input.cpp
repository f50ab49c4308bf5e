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

// Each format's samples: their bytes in the caller's buffer, and one sample
// from them in 16-bit units.
struct Int16Samples {
    static constexpr std::size_t bytes = 2;
    static double units(const unsigned char* at) {
        std::int16_t s = 0;
        std::memcpy(&s, at, bytes);
        return static_cast<double>(s);
    }
};

struct Int32Samples {
    static constexpr std::size_t bytes = 4;
    static double units(const unsigned char* at) {
        std::int32_t s = 0;
        std::memcpy(&s, at, bytes);
        return static_cast<double>(s) * int32_step;
    }
};

// Three bytes low first, the sign in the top bit of the last: the int32
// sample of the same bytes at its top, in 16-bit units, exactly.
struct Int24Samples {
    static constexpr std::size_t bytes = 3;
    static double units(const unsigned char* at) {
        const std::uint32_t top = static_cast<std::uint32_t>(at[0]) << 8 | static_cast<std::uint32_t>(at[1]) << 16 |
                                  static_cast<std::uint32_t>(at[2]) << 24;
        return static_cast<double>(static_cast<std::int32_t>(top)) * int32_step;
    }
};

struct Float32Samples {
    static constexpr std::size_t bytes = 4;
    static double units(const unsigned char* at) {
        float x = 0;
        std::memcpy(&x, at, bytes);
        return float_units(static_cast<double>(x));
    }
};

struct DoubleSamples {
    static constexpr std::size_t bytes = 8;
    static double units(const unsigned char* at) {
        double x = 0;
        std::memcpy(&x, at, bytes);
        return float_units(x);
    }
};

// The samples of one format, each run of slots that lies in one piece as one loop.
template <class Format>
void into_ring(const void* in, std::int64_t count, const FormatRingPlace& ring, std::int64_t first) {
    const auto C = static_cast<std::size_t>(ring.channels);
    const auto* bytes = static_cast<const unsigned char*>(in);
    const auto mask = static_cast<std::uint64_t>(ring.frames - 1);
    for (std::int64_t n = 0; n < count;) {
        const auto slot = static_cast<std::int64_t>(static_cast<std::uint64_t>(first + n) & mask);
        const std::int64_t run = count - n < ring.frames - slot ? count - n : ring.frames - slot;
        double* to = ring.samples + static_cast<std::size_t>(slot) * C;
        const unsigned char* from = bytes + static_cast<std::size_t>(n) * C * Format::bytes;
        const std::size_t samples = static_cast<std::size_t>(run) * C;
        for (std::size_t k = 0; k < samples; ++k) {
            to[k] = Format::units(from + k * Format::bytes);
        }
        n += run;
    }
}

} // namespace

void samples_into_ring(std::int32_t format, const void* in, std::int64_t count, const FormatRingPlace& ring,
                       std::int64_t first) {
    switch (format) {
    case RATEMILL_INT16:
        into_ring<Int16Samples>(in, count, ring, first);
        break;
    case RATEMILL_INT32:
        into_ring<Int32Samples>(in, count, ring, first);
        break;
    case RATEMILL_INT24:
        into_ring<Int24Samples>(in, count, ring, first);
        break;
    case RATEMILL_FLOAT32:
        into_ring<Float32Samples>(in, count, ring, first);
        break;
    default:
        into_ring<DoubleSamples>(in, count, ring, first);
        break;
    }
}
