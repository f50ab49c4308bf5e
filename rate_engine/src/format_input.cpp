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
// The top three bytes of a 32-bit word.
constexpr std::uint32_t top_three_bytes = 0xFFFFFF00U;

constexpr double infinity = std::numeric_limits<double>::infinity();

// A float sample in 16-bit units: the product, with NaN as 0 and an infinity
// as full scale of its sign.
double float_units(double x) {
    if (x != x) {
        return 0.0;
    }
    if (x == infinity || x == -infinity) {
        return x > 0.0 ? full_scale : -full_scale;
    }
    return x * full_scale;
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

// The float formats: `units` the plain product, for samples that hold no
// infinity or NaN (the exponent's bits not all set, tested on the sample's
// top 32 bits); `exact` every sample as float_units takes it.
template <class Float, std::uint32_t Exponent> struct FloatSamples {
    static constexpr std::size_t bytes = sizeof(Float);
    static constexpr std::uint32_t exponent = Exponent;
    static double units(const unsigned char* at) {
        Float x = 0;
        std::memcpy(&x, at, bytes);
        return static_cast<double>(x) * full_scale;
    }
    static double exact(const unsigned char* at) {
        Float x = 0;
        std::memcpy(&x, at, bytes);
        return float_units(static_cast<double>(x));
    }
};
constexpr std::uint32_t float32_exponent = 0x7F800000U; // the exponent's bits of a float
constexpr std::uint32_t double_exponent = 0x7FF00000U;  // of a double's top 32 bits
using Float32Samples = FloatSamples<float, float32_exponent>;
using DoubleSamples = FloatSamples<double, double_exponent>;

template <class Format> constexpr bool is_float_format = false;
template <class Float, std::uint32_t Exponent> constexpr bool is_float_format<FloatSamples<Float, Exponent>> = true;

// Whether any of the float samples is an infinity or a NaN: one pass over
// their top words that vectorises (an or of comparisons, no branch).
template <class Format> bool any_not_finite(const unsigned char* from, std::size_t samples) {
    std::uint32_t found = 0;
    for (std::size_t k = 0; k < samples; ++k) {
        std::uint32_t top = 0;
        std::memcpy(&top, from + k * Format::bytes + Format::bytes - 4, 4);
        found |= static_cast<std::uint32_t>((top & Format::exponent) == Format::exponent);
    }
    return found != 0;
}

// `samples` samples of one format from `from` into `to`. Float samples are checked first: a run with an infinity or a
// NaN (rare) takes each sample as float_units does, every other run the plain products. Double samples may lie where
// they go (from == to): each is read before it is written.
template <class Format> void convert(const unsigned char* from, std::size_t samples, double* to) {
    if constexpr (is_float_format<Format>) {
        if (any_not_finite<Format>(from, samples)) {
            for (std::size_t k = 0; k < samples; ++k) {
                to[k] = Format::exact(from + k * Format::bytes);
            }
            return;
        }
    }
    for (std::size_t k = 0; k < samples; ++k) {
        to[k] = Format::units(from + k * Format::bytes);
    }
}

// Packed 24-bit samples: each one's three bytes with the byte before them
// are one 32-bit load whose low byte, masked off, leaves the sample at the
// top of its word; the first sample, with no byte before it in the buffer,
// is read alone.
template <> void convert<Int24Samples>(const unsigned char* from, std::size_t samples, double* to) {
    if (samples == 0) {
        return;
    }
    to[0] = Int24Samples::units(from);
    for (std::size_t k = 1; k < samples; ++k) {
        std::uint32_t word = 0;
        std::memcpy(&word, from + 3 * k - 1, 4);
        to[k] = static_cast<double>(static_cast<std::int32_t>(word & top_three_bytes)) * int32_step;
    }
}

// The samples of one format, each run of slots that lies in one piece as one loop.
template <class Format>
void into_ring(const void* in, std::int64_t count, const FormatRingPlace& ring, std::int64_t first) {
    const auto C = static_cast<std::size_t>(ring.channels);
    const auto* bytes = static_cast<const unsigned char*>(in);
    const auto mask = static_cast<std::uint64_t>(ring.frames - 1);
    for (std::int64_t n = 0; n < count;) {
        const auto slot = static_cast<std::int64_t>(static_cast<std::uint64_t>(first + n) & mask);
        const std::int64_t run = count - n < ring.frames - slot ? count - n : ring.frames - slot;
        convert<Format>(bytes + static_cast<std::size_t>(n) * C * Format::bytes, static_cast<std::size_t>(run) * C,
                        ring.samples + static_cast<std::size_t>(slot) * C);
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
