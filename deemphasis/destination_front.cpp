#include "destination_front.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "chunk_carry.h"
#include "wave_writer.h"

namespace {

// A "fact" chunk: its header and the frame count.
constexpr std::int32_t fact_chunk_bytes = 12;
constexpr std::uint32_t fact_tag = make_tag("fact");
constexpr std::uint32_t ixml_tag = make_tag("iXML");
// The most an iXML chunk grows when its AUDIO_BIT_DEPTH is rewritten: the
// one digit of an 8-bit source's, and a pad byte.
constexpr std::int32_t ixml_growth = 2;

std::int64_t padded(std::int64_t bytes) {
    return bytes + (bytes & 1);
}

// A chunk's bytes as far as the front holds them: a size field may claim more
// than the front has (the reader stopped where its walk ended).
std::int64_t chunk_bytes(const unsigned char* front, std::int64_t size, std::int64_t at) {
    return std::min<std::int64_t>(8 + padded(read_le32(front + at + 4)), size - at);
}

// An iXML chunk of `whole` bytes at `chunk` (its header included) into `out`
// with its AUDIO_BIT_DEPTH made `bits`, or as it is where it has none or it
// cannot be read; the bytes written.
std::int32_t put_ixml(const unsigned char* chunk, std::int32_t whole, unsigned char* out, std::int32_t bits) {
    const std::uint32_t body = read_le32(chunk + 4);
    std::vector<unsigned char> text;
    if (8 + padded(body) == whole) {
        text = ixml_with_bit_depth(chunk + 8, body, bits);
    }
    if (text.empty()) {
        std::memcpy(out, chunk, static_cast<std::size_t>(whole));
        return whole;
    }
    std::memcpy(out, chunk, 4);
    write_le32(out + 4, static_cast<std::uint32_t>(text.size()));
    std::memcpy(out + 8, text.data(), text.size());
    const auto size = static_cast<std::int32_t>(8 + text.size());
    if ((text.size() & 1) != 0) {
        out[size] = 0;
        return size + 1;
    }
    return size;
}

// The source's front with its "fmt " chunk in the destination's form and a
// "fact" chunk added after it for float where the source has none, and an
// iXML chunk's word length the destination's where it changes; every other
// chunk as it is, in its place. The size fields are set later. Into `out`,
// which holds the source's front, max_header_bytes and ixml_growth a chunk more.
std::int32_t rewritten_front(const unsigned char* old, std::int32_t old_size, const WaveInput& input,
                             const SampleFormat& destination, unsigned char* out) {
    const WaveHeader header = make_wave_header(destination, input.format.sample_rate, 0);
    const std::int32_t fmt_bytes = 8 + static_cast<std::int32_t>(read_le32(header.bytes + 16));
    bool has_fact = false;
    for (std::int64_t at = riff_header_bytes; at + 8 <= old_size; at += chunk_bytes(old, old_size, at)) {
        has_fact = has_fact || read_le32(old + at) == fact_tag;
    }
    std::memcpy(out, old, riff_header_bytes);
    std::int32_t size = riff_header_bytes;
    for (std::int64_t at = riff_header_bytes; at + 8 <= old_size;) {
        const std::uint32_t tag = read_le32(old + at);
        if (tag == data_tag) {
            break; // the front ends with the "data" chunk's header
        }
        const auto whole = static_cast<std::int32_t>(chunk_bytes(old, old_size, at));
        if (tag == fmt_tag) {
            std::memcpy(out + size, header.bytes + riff_header_bytes, static_cast<std::size_t>(fmt_bytes));
            size += fmt_bytes;
            if (destination.coding == SampleCoding::ieee_float && !has_fact) {
                std::memcpy(out + size, header.bytes + riff_header_bytes + fmt_bytes, fact_chunk_bytes);
                size += fact_chunk_bytes;
            }
        } else if (tag == ixml_tag && destination.valid_bits != input.sample.valid_bits) {
            size += put_ixml(old + at, whole, out + size, destination.valid_bits);
        } else {
            std::memcpy(out + size, old + at, static_cast<std::size_t>(whole));
            size += whole;
        }
        at += whole;
    }
    std::memcpy(out + size, "data", 4);
    write_le32(out + size + 4, 0);
    return size + 8;
}

// The chunk that opens the front after the RIFF header, when it can hold
// ds64's room: the source's "ds64", or with `room` asked for a "JUNK" chunk of
// at least its size.
bool opens_with_room(const unsigned char* front, std::int32_t size, bool room) {
    if (size < riff_header_bytes + ds64_chunk_bytes) {
        return false;
    }
    const std::uint32_t tag = read_le32(front + riff_header_bytes);
    const std::uint32_t body = read_le32(front + riff_header_bytes + 4);
    return tag == ds64_tag || (room && tag == junk_tag && body >= static_cast<std::uint32_t>(ds64_body_bytes) &&
                               riff_header_bytes + 8 + static_cast<std::int64_t>(body) <= size);
}

void put_le64(unsigned char* at, std::uint64_t value) {
    write_le32(at, static_cast<std::uint32_t>(value));
    write_le32(at + 4, static_cast<std::uint32_t>(value >> 32));
}

} // namespace

bool make_destination_front(const unsigned char* old, std::int32_t old_size, const WaveInput& input,
                            const FrontRequest& request, DestinationFront& front) {
    // Every chunk takes at least its 8-byte header.
    const auto chunks = static_cast<std::size_t>(old_size / 8);
    const std::size_t most = static_cast<std::size_t>(old_size) + max_header_bytes + ds64_chunk_bytes +
                             (request.rewrite ? chunks * ixml_growth : 0);
    front.bytes.reset(new (std::nothrow) unsigned char[most]);
    if (front.bytes == nullptr) {
        return false;
    }
    unsigned char* out = front.bytes.get();
    std::int32_t size = old_size;
    if (request.rewrite) {
        size = rewritten_front(old, old_size, input, request.destination, out);
    } else {
        std::memcpy(out, old, static_cast<std::size_t>(old_size));
    }
    front.block_align = request.destination.block_align;
    front.large_tag = input.form == WaveForm::bw64 ? bw64_tag : rf64_tag;
    if (opens_with_room(out, size, request.room)) {
        front.room_at = riff_header_bytes;
    } else if (request.room) {
        // A JUNK chunk of ds64's size in front of the source's chunks.
        std::memmove(out + riff_header_bytes + ds64_chunk_bytes, out + riff_header_bytes,
                     static_cast<std::size_t>(size - riff_header_bytes));
        unsigned char* at = out + riff_header_bytes;
        write_le32(at, junk_tag);
        write_le32(at + 4, static_cast<std::uint32_t>(ds64_body_bytes));
        std::memset(at + 8, 0, ds64_body_bytes);
        front.room_at = riff_header_bytes;
        size += ds64_chunk_bytes;
    }
    for (std::int64_t at = riff_header_bytes; at + 8 <= size; at += chunk_bytes(out, size, at)) {
        const std::uint32_t tag = read_le32(out + at);
        if (tag == data_tag) {
            break;
        }
        if (tag == fact_tag && front.fact_at == 0 && read_le32(out + at + 4) >= 4 && at + fact_chunk_bytes <= size) {
            front.fact_at = static_cast<std::int32_t>(at + 8);
        }
    }
    front.size = size;
    return true;
}

bool set_front_sizes(DestinationFront& front, const FrontSizes& sizes, bool rf64) {
    const bool large = sizes.known && sizes.riff + riff_counted_from > plain_riff_max_file_bytes;
    if (large && front.room_at == 0) {
        return false;
    }
    unsigned char* bytes = front.bytes.get();
    const bool ds64 = front.room_at != 0 && (large || rf64);
    const auto field = [&](std::int64_t value) {
        return sizes.known && !ds64 ? static_cast<std::uint32_t>(value) : unknown_size_field;
    };
    write_le32(bytes, ds64 ? front.large_tag : riff_tag);
    write_le32(bytes + 4, field(sizes.riff));
    write_le32(bytes + front.size - 4, field(sizes.data));
    if (front.fact_at != 0) {
        write_le32(bytes + front.fact_at, field(sizes.frames));
    }
    if (front.room_at == 0) {
        return true;
    }
    unsigned char* room = bytes + front.room_at;
    const std::uint32_t body = read_le32(room + 4);
    const bool source_ds64 = read_le32(room) == ds64_tag && body >= static_cast<std::uint32_t>(ds64_body_bytes);
    if (!ds64) {
        write_le32(room, junk_tag);
        std::memset(room + 8, 0, body);
        return true;
    }
    write_le32(room, ds64_tag);
    if (!source_ds64) {
        std::memset(room + 8, 0, body); // no table: no other chunk passes 4 GiB
    }
    // ds64's sizes; 0 for a length not known, as a streaming writer leaves them.
    put_le64(room + 8, static_cast<std::uint64_t>(sizes.known ? sizes.riff : 0));
    put_le64(room + 16, static_cast<std::uint64_t>(sizes.known ? sizes.data : 0));
    put_le64(room + 24, static_cast<std::uint64_t>(sizes.known ? sizes.frames : 0));
    return true;
}

std::int64_t trailing_bytes(const WaveInput& input) {
    const std::int64_t source_end = input.data_start_64 + padded(input.data_bytes_64);
    return std::max<std::int64_t>(0, input.riff_size_64 + riff_counted_from - source_end);
}
