#include "sample_codec.h"

#include <bit>
#include <cmath>
#include <limits>

#include "tpdf_dither.h"

namespace {

// --- reading one sample -----------------------------------------------------------

/// The integer sample at `at` in a container of `bytes` bytes, as a signed
/// value of the container's width (8-bit samples less their offset of 128).
std::int32_t integer_at(const unsigned char* at, int bytes) {
    switch (bytes) {
    case 1:
        return static_cast<std::int32_t>(at[0]) - 128;
    case 2:
        return static_cast<std::int16_t>(read_le16(at));
    case 3: {
        // The three bytes at the top of a 32-bit word, then an arithmetic
        // shift down: the sign extends.
        const std::uint32_t word = static_cast<std::uint32_t>(at[0]) << 8 | static_cast<std::uint32_t>(at[1]) << 16 |
                                   static_cast<std::uint32_t>(at[2]) << 24;
        return static_cast<std::int32_t>(word) >> 8;
    }
    default:
        return static_cast<std::int32_t>(read_le32(at));
    }
}

double float_at(const unsigned char* at, int bytes) {
    if (bytes == 4) {
        return static_cast<double>(std::bit_cast<float>(read_le32(at)));
    }
    const std::uint64_t word = static_cast<std::uint64_t>(read_le32(at)) | static_cast<std::uint64_t>(read_le32(at + 4))
                                                                               << 32;
    return std::bit_cast<double>(word);
}

// --- the targets ------------------------------------------------------------------

/// floor(x + 0.5) clipped to [low, high], NaN as 0; `clipped` counts values
/// clipping changed and non-finite ones.
std::int64_t rounded_into(double x, double low, double high, std::int64_t& clipped) {
    if (std::isnan(x)) {
        ++clipped;
        return 0;
    }
    if (x >= high + 0.5) {
        ++clipped;
        return static_cast<std::int64_t>(high);
    }
    if (x < low - 0.5) {
        ++clipped;
        return static_cast<std::int64_t>(low);
    }
    const double r = std::floor(x + 0.5);
    return static_cast<std::int64_t>(r < low ? low : (r > high ? high : r));
}

/// A float source's value with NaN as 0 and infinities as full scale.
double finite_or_full_scale(double x, std::int64_t& clipped) {
    if (std::isnan(x)) {
        ++clipped;
        return 0.0;
    }
    if (std::isinf(x)) {
        ++clipped;
        return x > 0 ? 1.0 : -1.0;
    }
    return x;
}

/// One sample of a source into a target type: from an integer sample of
/// `bits` container bits, or from a float sample.
template <typename T> struct Into;

template <> struct Into<std::int16_t> {
    static std::int16_t from_integer(std::int32_t s, int bits, std::int64_t& clipped) {
        if (bits <= 16) {
            return static_cast<std::int16_t>(s * (1 << (16 - bits)));
        }
        // Round to nearest, ties upward: add half the dropped step, shift
        // down (an arithmetic shift floors), clip the top.
        const int drop = bits - 16;
        const std::int64_t r = (static_cast<std::int64_t>(s) + (std::int64_t{1} << (drop - 1))) >> drop;
        if (r > INT16_MAX) {
            ++clipped;
            return INT16_MAX;
        }
        return static_cast<std::int16_t>(r);
    }
    static std::int16_t from_float(double x, std::int64_t& clipped) {
        constexpr double full_scale = 32768.0;
        return static_cast<std::int16_t>(rounded_into(x * full_scale, INT16_MIN, INT16_MAX, clipped));
    }
};

template <> struct Into<std::int32_t> {
    static std::int32_t from_integer(std::int32_t s, int bits, std::int64_t& /*clipped*/) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(s) << (32 - bits));
    }
    static std::int32_t from_float(double x, std::int64_t& clipped) {
        constexpr double full_scale = 2147483648.0;
        return static_cast<std::int32_t>(rounded_into(x * full_scale, INT32_MIN, INT32_MAX, clipped));
    }
};

template <> struct Into<float> {
    static float from_integer(std::int32_t s, int bits, std::int64_t& /*clipped*/) {
        return static_cast<float>(std::ldexp(static_cast<double>(s), 1 - bits));
    }
    static float from_float(double x, std::int64_t& clipped) {
        constexpr double largest = std::numeric_limits<float>::max();
        const double v = finite_or_full_scale(x, clipped);
        if (v > largest || v < -largest) {
            ++clipped;
            return static_cast<float>(v > 0 ? largest : -largest);
        }
        return static_cast<float>(v);
    }
};

template <> struct Into<double> {
    static double from_integer(std::int32_t s, int bits, std::int64_t& /*clipped*/) {
        return std::ldexp(static_cast<double>(s), 1 - bits);
    }
    static double from_float(double x, std::int64_t& clipped) { return finite_or_full_scale(x, clipped); }
};

// The samples of one container width, `Size` known here so that the loop
// reads each sample straight, without the width's switch.
template <typename T, int Size>
std::int64_t decode_width(const SampleFormat& format, const unsigned char* bytes, std::int64_t count, T* values) {
    const int bits = format.container_bits;
    std::int64_t clipped = 0;
    if (format.coding == SampleCoding::ieee_float) {
        for (std::int64_t i = 0; i < count; ++i) {
            values[i] = Into<T>::from_float(float_at(bytes + i * Size, Size), clipped);
        }
    } else {
        for (std::int64_t i = 0; i < count; ++i) {
            values[i] = Into<T>::from_integer(integer_at(bytes + i * Size, Size), bits, clipped);
        }
    }
    return clipped;
}

template <typename T>
std::int64_t decode_into(const SampleFormat& format, const unsigned char* bytes, std::int64_t frames, T* values) {
    const std::int64_t count = frames * format.channels;
    switch (sample_bytes(format)) {
    case 1:
        return decode_width<T, 1>(format, bytes, count, values);
    case 2:
        return decode_width<T, 2>(format, bytes, count, values);
    case 3:
        return decode_width<T, 3>(format, bytes, count, values);
    case 4:
        return decode_width<T, 4>(format, bytes, count, values);
    default:
        return decode_width<T, 8>(format, bytes, count, values);
    }
}

// --- encoding ---------------------------------------------------------------------

void put_integer(unsigned char* at, int bytes, std::uint32_t word) {
    switch (bytes) {
    case 1:
        at[0] = static_cast<unsigned char>(word + 128); // the offset of unsigned 8-bit samples
        return;
    case 2:
        write_le16(at, static_cast<std::uint16_t>(word));
        return;
    case 3:
        at[0] = static_cast<unsigned char>(word);
        at[1] = static_cast<unsigned char>(word >> 8);
        at[2] = static_cast<unsigned char>(word >> 16);
        return;
    default:
        write_le32(at, word);
    }
}

std::int64_t encode_integers(const SampleFormat& format, const double* values, std::int64_t frames,
                             unsigned char* bytes, const SampleDither* dither) {
    const int size = sample_bytes(format);
    const int channels = format.channels;
    const int valid = format.valid_bits;
    const int shift = format.container_bits - valid;
    // One LSB of the valid bits is 2^(16 - valid) in 16-bit units.
    const double scale = std::ldexp(1.0, valid - 16);
    const double high = std::ldexp(1.0, valid - 1) - 1.0;
    const double low = -std::ldexp(1.0, valid - 1);
    std::int64_t clipped = 0;
    for (std::int64_t f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            const std::int64_t i = f * channels + c;
            double v = values[i] * scale;
            if (dither != nullptr) {
                v += tpdf_dither(dither->seed, dither->first_frame + f, c);
            }
            if (v >= high + 0.5 || v < low - 0.5) {
                ++clipped;
            }
            // The programs' order: clip, NaN to 0, then round.
            if (v > high) {
                v = high;
            }
            if (v < low) {
                v = low;
            }
            const std::int64_t q = std::isnan(v) ? 0 : static_cast<std::int64_t>(std::floor(v + 0.5));
            put_integer(bytes + i * size, size, static_cast<std::uint32_t>(q) << shift);
        }
    }
    return clipped;
}

void encode_floats(const SampleFormat& format, const double* values, std::int64_t frames, unsigned char* bytes) {
    constexpr double unit = 1.0 / 32768.0; // 16-bit units to full scale 1.0, exact
    const std::int64_t count = frames * format.channels;
    for (std::int64_t i = 0; i < count; ++i) {
        const double x = std::isnan(values[i]) ? 0.0 : values[i] * unit;
        if (format.container_bits == 32) {
            write_le32(bytes + i * 4, std::bit_cast<std::uint32_t>(static_cast<float>(x)));
        } else {
            const auto word = std::bit_cast<std::uint64_t>(x);
            write_le32(bytes + i * 8, static_cast<std::uint32_t>(word));
            write_le32(bytes + i * 8 + 4, static_cast<std::uint32_t>(word >> 32));
        }
    }
}

} // namespace

std::int64_t decode_samples(const SampleFormat& format, const unsigned char* bytes, std::int64_t frames,
                            std::int16_t* values) {
    return decode_into(format, bytes, frames, values);
}

std::int64_t decode_samples(const SampleFormat& format, const unsigned char* bytes, std::int64_t frames,
                            std::int32_t* values) {
    return decode_into(format, bytes, frames, values);
}

std::int64_t decode_samples(const SampleFormat& format, const unsigned char* bytes, std::int64_t frames,
                            float* values) {
    return decode_into(format, bytes, frames, values);
}

std::int64_t decode_samples(const SampleFormat& format, const unsigned char* bytes, std::int64_t frames,
                            double* values) {
    return decode_into(format, bytes, frames, values);
}

std::int64_t encode_samples(const SampleFormat& format, const double* values, std::int64_t frames, unsigned char* bytes,
                            const SampleDither* dither) {
    if (format.coding == SampleCoding::ieee_float) {
        encode_floats(format, values, frames, bytes);
        return 0;
    }
    return encode_integers(format, values, frames, bytes, dither);
}
