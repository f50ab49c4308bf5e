#include "sample_codec.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "tpdf_dither.h"

namespace {

/// A little-endian 32-bit word at `at`, inline: one load on little-endian machines.
inline std::uint32_t word_at(const unsigned char* at) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint32_t w = 0;
        std::memcpy(&w, at, sizeof w);
        return w;
    }
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

/// `w` as a little-endian 32-bit word at `at`, inline.
inline void put_word(unsigned char* at, std::uint32_t w) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(at, &w, sizeof w);
        return;
    }
    for (int b = 0; b < 4; ++b) {
        at[b] = static_cast<unsigned char>(w >> (8 * b));
    }
}

// --- reading one sample -----------------------------------------------------------

/// The integer sample at `at` in a container of `Bytes` bytes, as a signed
/// value of the container's width (8-bit samples less their offset of 128).
template <int Bytes> std::int32_t integer_at(const unsigned char* at) {
    if constexpr (Bytes == 1) {
        return static_cast<std::int32_t>(at[0]) - 128;
    } else if constexpr (Bytes == 2) {
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(at[0] | at[1] << 8));
    } else if constexpr (Bytes == 3) {
        // The three bytes at the top of a 32-bit word, then an arithmetic
        // shift down: the sign extends.
        const std::uint32_t word = static_cast<std::uint32_t>(at[0]) << 8 | static_cast<std::uint32_t>(at[1]) << 16 |
                                   static_cast<std::uint32_t>(at[2]) << 24;
        return static_cast<std::int32_t>(word) >> 8;
    } else {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
                                         static_cast<std::uint32_t>(at[2]) << 16 |
                                         static_cast<std::uint32_t>(at[3]) << 24);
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

// One loop per container size, so that the compiler sees a fixed layout
// (and vectorises the exact widenings).
template <int Bytes, typename T>
std::int64_t decode_integers(const unsigned char* bytes, std::int64_t count, T* values) {
    std::int64_t clipped = 0;
    std::int64_t i = 0;
    if constexpr (Bytes == 3 && std::is_same_v<T, std::int32_t>) {
        // Each sample's three bytes and the next one as a little-endian word:
        // shifted up a byte, the sample sits at the top, the byte after it
        // gone. The last sample has no byte after it and goes the plain way.
        for (; i + 1 < count; ++i) {
            values[i] = static_cast<std::int32_t>(word_at(bytes + i * 3) << 8);
        }
    }
    for (; i < count; ++i) {
        values[i] = Into<T>::from_integer(integer_at<Bytes>(bytes + i * Bytes), 8 * Bytes, clipped);
    }
    return clipped;
}

template <typename T>
std::int64_t decode_into(const SampleFormat& format, const unsigned char* bytes, std::int64_t frames, T* values) {
    const int size = sample_bytes(format);
    const std::int64_t count = frames * format.channels;
    if (format.coding == SampleCoding::ieee_float) {
        std::int64_t clipped = 0;
        for (std::int64_t i = 0; i < count; ++i) {
            values[i] = Into<T>::from_float(float_at(bytes + i * size, size), clipped);
        }
        return clipped;
    }
    switch (size) {
    case 1:
        return decode_integers<1>(bytes, count, values);
    case 2:
        return decode_integers<2>(bytes, count, values);
    case 3:
        return decode_integers<3>(bytes, count, values);
    default:
        return decode_integers<4>(bytes, count, values);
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

// int32 words (a sample at the top) into containers of `Bytes` bytes: to
// nearest with ties upward, the top clipped; exact where the bits below the
// container are zero. Gives the values clipping changed.
template <int Bytes> std::int64_t encode_words(const std::int32_t* values, std::int64_t count, unsigned char* bytes) {
    constexpr int drop = 32 - 8 * Bytes;
    std::int64_t clipped = 0;
    std::int64_t i = 0;
    if constexpr (Bytes == 3) {
        // Each sample as a whole little-endian word whose top byte the next
        // sample overwrites; the last one goes the plain way.
        constexpr std::int64_t top = (std::int64_t{1} << 23) - 1;
        for (; i + 1 < count; ++i) {
            const std::int64_t r = (static_cast<std::int64_t>(values[i]) + (std::int64_t{1} << (drop - 1))) >> drop;
            clipped += r > top ? 1 : 0;
            put_word(bytes + i * 3, static_cast<std::uint32_t>(r > top ? top : r));
        }
    }
    for (; i < count; ++i) {
        std::uint32_t word = static_cast<std::uint32_t>(values[i]);
        if constexpr (drop > 0) {
            constexpr std::int64_t top = (std::int64_t{1} << (8 * Bytes - 1)) - 1;
            const std::int64_t r = (static_cast<std::int64_t>(values[i]) + (std::int64_t{1} << (drop - 1))) >> drop;
            clipped += r > top ? 1 : 0;
            word = static_cast<std::uint32_t>(r > top ? top : r);
        }
        unsigned char* at = bytes + i * Bytes;
        if constexpr (Bytes == 1) {
            at[0] = static_cast<unsigned char>(word ^ 0x80U); // unsigned, 128 for zero
        } else {
            for (int b = 0; b < Bytes; ++b) {
                at[b] = static_cast<unsigned char>(word >> (8 * b));
            }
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

std::int64_t encode_samples(const SampleFormat& format, const std::int32_t* values, std::int64_t frames,
                            unsigned char* bytes) {
    const std::int64_t count = frames * format.channels;
    switch (sample_bytes(format)) {
    case 1:
        return encode_words<1>(values, count, bytes);
    case 2:
        return encode_words<2>(values, count, bytes);
    case 3:
        return encode_words<3>(values, count, bytes);
    default:
        return encode_words<4>(values, count, bytes);
    }
}
