/*
 * Settles a run's sample formats and moves samples between the files' containers and the
 * converter's buffers. run_formats derives the destination through destination_format and picks a
 * converter format for each side; the other functions only read the RunFormats it returns. Where
 * source_read_directly or destination_written_directly is false, the bytes have to go through
 * decode_source or pack_destination.
 */
#include "run_formats.h"

#include <cstring>

#include "ratemill/ratemill.h"
#include "sample_codec.h"

namespace {

constexpr std::uint16_t bits_16 = 16;
constexpr std::uint16_t bits_24 = 24;
constexpr std::uint16_t bits_32 = 32;
constexpr std::uint16_t bits_64 = 64;
constexpr int float_tag = 3;

} // namespace

bool is_stereo16(const SampleFormat& format) {
    return format.coding == SampleCoding::integer && format.channels == 2 && format.container_bits == bits_16 &&
           format.valid_bits == bits_16;
}

// Compares the raw bytes of both structs, so a different tag alone makes two formats differ even
// when their samples lie alike.
bool same_format(const SampleFormat& a, const SampleFormat& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

SampleFormat destination_format(const SampleFormat& source, const ConverterOptions& options) {
    if (options.bits == 0 && options.tag == 0) {
        return source;
    }
    SampleFormat d = source;
    const bool floats = options.tag == float_tag;
    d.coding = floats ? SampleCoding::ieee_float : SampleCoding::integer;
    std::int32_t bits = options.bits;
    // With no width asked for, only the tag was given: float output, or integer output from a
    // float source, gets 32 bits, while an integer source keeps its container.
    if (bits == 0) {
        bits = floats || source.coding == SampleCoding::ieee_float ? bits_32 : source.container_bits;
    }
    d.container_bits = static_cast<std::uint16_t>(bits);
    d.valid_bits = d.container_bits;
    // Has to follow the new width, as frame sizes come from it: stereo at 24 bits gives 2 * 24 / 8
    // = 6 bytes.
    d.block_align = static_cast<std::uint16_t>(d.channels * bits / 8);
    if (d.channels > 2 || (!floats && bits > bits_16)) {
        d.format_tag = extensible_tag;
    } else {
        d.format_tag = floats ? float_format_tag : pcm_format_tag;
    }
    // Valid bits count here too: 20 valid bits in a 24-bit container, asked for as 24 bits, is a
    // new format with all 24 valid.
    if (source.coding == d.coding && source.container_bits == d.container_bits && source.valid_bits == d.valid_bits) {
        return source; // the source's own format, its tag and mask as they are
    }
    return d;
}

RunFormats run_formats(const SampleFormat& source, const ConverterOptions& options) {
    // Zeroed first, so output_bits stays 0 on the float and INT16 paths, which never set it.
    RunFormats f{};
    f.source = source;
    f.destination = destination_format(source, options);
    if (source.coding == SampleCoding::ieee_float) {
        f.input_format = source.container_bits == bits_64 ? RATEMILL_DOUBLE : RATEMILL_FLOAT32;
        f.source_bits = 0;
    } else {
        // 8-bit containers also become INT16, which is wider than they are in the file and so
        // needs decode_source.
        f.input_format = source.container_bits <= bits_16   ? RATEMILL_INT16
                         : source.container_bits == bits_24 ? RATEMILL_INT24
                                                            : RATEMILL_INT32;
        f.source_bits = source.valid_bits;
    }
    const SampleFormat& d = f.destination;
    if (d.coding == SampleCoding::ieee_float) {
        f.output_format = d.container_bits == bits_64 ? RATEMILL_DOUBLE : RATEMILL_FLOAT32;
    } else if (d.container_bits == bits_16 && d.valid_bits == bits_16) {
        f.output_format = RATEMILL_INT16;
    } else {
        // Also takes 8-bit containers and 16-bit ones with fewer valid bits: 12 valid bits in 16
        // give INT32 with output_bits 12, and pack_destination then narrows the words.
        f.output_format = d.container_bits == bits_24 ? RATEMILL_INT24 : RATEMILL_INT32;
        f.output_bits = d.valid_bits;
    }
    f.dither =
        options.dither < 0 ? RATEMILL_DITHER_AUTO : (options.dither == 1 ? RATEMILL_DITHER_ON : RATEMILL_DITHER_OFF);
    f.seed = options.seed;
    return f;
}

namespace {

std::size_t converter_sample_bytes(std::int32_t format) {
    return format == RATEMILL_INT16 ? 2 : (format == RATEMILL_INT24 ? 3 : (format == RATEMILL_DOUBLE ? 8 : 4));
}

} // namespace

std::size_t converter_input_frame_bytes(const RunFormats& formats) {
    return converter_sample_bytes(formats.input_format) * formats.source.channels;
}

std::size_t converter_output_frame_bytes(const RunFormats& formats) {
    return converter_sample_bytes(formats.output_format) * formats.destination.channels;
}

// Only sizes are compared: 8-bit stereo has 2-byte frames against 4 for INT16, so it is decoded.
bool source_read_directly(const RunFormats& formats) {
    return converter_input_frame_bytes(formats) == formats.source.block_align;
}

bool destination_written_directly(const RunFormats& formats) {
    return formats.output_format != RATEMILL_INT32 ||
           (formats.destination.container_bits == bits_32 && formats.destination.valid_bits == bits_32);
}

// `into` must be a buffer of int16 samples for RATEMILL_INT16 and of int32 samples otherwise, with
// room for `frames` times the source's channels.
void decode_source(const RunFormats& formats, const unsigned char* bytes, std::int64_t frames, void* into) {
    if (formats.input_format == RATEMILL_INT16) {
        decode_samples(formats.source, bytes, frames, static_cast<std::int16_t*>(into));
    } else {
        decode_samples(formats.source, bytes, frames, static_cast<std::int32_t*>(into));
    }
}

namespace {

// pack_destination for one container width, `Size` known here so that the
// loop packs each sample straight.
template <int Size> void pack_width(const unsigned char* from, std::int64_t count, unsigned char* bytes) {
    for (std::int64_t n = 0; n < count; ++n) {
        std::uint32_t word = 0;
        // Copied bytewise because `from` is a plain byte pointer with no alignment promised.
        std::memcpy(&word, from + 4 * n, 4);
        unsigned char* at = bytes + n * Size;
        // The container's bytes are the word's top ones; 8-bit samples are unsigned.
        for (int b = 0; b < Size; ++b) {
            // Writes the lowest kept byte first: for Size 3 the shifts are 8, 16 and 24. The bytes
            // below are cut without rounding.
            at[b] = static_cast<unsigned char>(word >> (8 * (4 - Size + b)));
        }
        if constexpr (Size == 1) {
            // Flipping the top bit moves signed to unsigned: 0 becomes 128 and -128 becomes 0.
            at[0] = static_cast<unsigned char>(at[0] ^ 0x80U);
        }
    }
}

} // namespace

void pack_destination(const RunFormats& formats, const void* words, std::int64_t frames, unsigned char* bytes) {
    // pack_width counts samples, not frames: 100 frames of 6 channels are 600 words.
    const std::int64_t count = frames * formats.destination.channels;
    const auto* from = static_cast<const unsigned char*>(words);
    switch (sample_bytes(formats.destination)) {
    case 1:
        pack_width<1>(from, count, bytes);
        return;
    case 2:
        pack_width<2>(from, count, bytes);
        return;
    case 3:
        pack_width<3>(from, count, bytes);
        return;
    default:
        pack_width<4>(from, count, bytes);
        return;
    }
}
