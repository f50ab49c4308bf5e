#include "chunk_carry.h"

#include <cstring>
#include <utility>

#include "shared_messages.h"
#include "source_bytes.h"

namespace {

// Offsets in the bodies of the chunks whose fields count sample frames.
constexpr std::size_t bext_time_reference_at = 338; // 64 bits: frames since midnight
constexpr std::size_t cue_points_at = 4;            // after the point count
constexpr std::size_t cue_point_bytes = 24;
constexpr std::size_t cue_position_at = 4;       // in a point: its position in frames
constexpr std::size_t cue_sample_offset_at = 20; // in a point: its frame in the data
constexpr std::size_t smpl_period_at = 8;        // nanoseconds per frame
constexpr std::size_t smpl_loop_count_at = 28;
constexpr std::size_t smpl_loops_at = 36;
constexpr std::size_t smpl_loop_bytes = 24;
constexpr std::size_t smpl_loop_start_at = 8; // in a loop: first and last frame
constexpr std::size_t smpl_loop_end_at = 12;

constexpr std::size_t ltxt_length_at = 4; // in an ltxt entry, after its cue point id: the frames it spans

constexpr std::uint32_t bext_tag = make_tag("bext");
constexpr std::uint32_t cue_tag = make_tag("cue ");
constexpr std::uint32_t smpl_tag = make_tag("smpl");
constexpr std::uint32_t fact_tag = make_tag("fact");
constexpr std::uint32_t list_tag = make_tag("LIST");
constexpr std::uint32_t adtl_tag = make_tag("adtl");
constexpr std::uint32_t ltxt_tag = make_tag("ltxt");
constexpr std::uint32_t ixml_tag = make_tag("iXML");

constexpr std::uint64_t most_32 = 0xFFFFFFFF;

void rescale_field_32(unsigned char* field, FrameRatio ratio) {
    write_le32(field, static_cast<std::uint32_t>(rescale_frames(read_le32(field), ratio, most_32)));
}

void rescale_bext(unsigned char* body, std::uint32_t size, FrameRatio ratio) {
    if (size < bext_time_reference_at + 8) {
        return;
    }
    unsigned char* field = body + bext_time_reference_at;
    const std::uint64_t value = read_le32(field) | static_cast<std::uint64_t>(read_le32(field + 4)) << 32;
    const std::uint64_t scaled = rescale_frames(value, ratio, ~std::uint64_t{0});
    write_le32(field, static_cast<std::uint32_t>(scaled));
    write_le32(field + 4, static_cast<std::uint32_t>(scaled >> 32));
}

void rescale_cue(unsigned char* body, std::uint32_t size, FrameRatio ratio) {
    if (size < cue_points_at) {
        return;
    }
    const std::uint64_t count = read_le32(body);
    for (std::uint64_t i = 0; i < count && cue_points_at + (i + 1) * cue_point_bytes <= size; ++i) {
        unsigned char* point = body + cue_points_at + i * cue_point_bytes;
        rescale_field_32(point + cue_position_at, ratio);
        rescale_field_32(point + cue_sample_offset_at, ratio);
    }
}

void rescale_smpl(unsigned char* body, std::uint32_t size, FrameRatio ratio, std::int32_t new_rate) {
    if (size < smpl_loops_at) {
        return;
    }
    // Nanoseconds per frame, rounded to the nearest (ties up).
    constexpr std::uint64_t nanoseconds = 1000000000;
    const auto rate = static_cast<std::uint64_t>(new_rate);
    write_le32(body + smpl_period_at, static_cast<std::uint32_t>((2 * nanoseconds + rate) / (2 * rate)));
    const std::uint64_t count = read_le32(body + smpl_loop_count_at);
    for (std::uint64_t i = 0; i < count && smpl_loops_at + (i + 1) * smpl_loop_bytes <= size; ++i) {
        unsigned char* loop = body + smpl_loops_at + i * smpl_loop_bytes;
        rescale_field_32(loop + smpl_loop_start_at, ratio);
        rescale_field_32(loop + smpl_loop_end_at, ratio);
    }
}

// A LIST of form adtl: each ltxt entry's sample length. Entries are walked
// by their sizes; one that the body cuts short keeps what it holds.
void rescale_adtl(unsigned char* body, std::uint32_t size, FrameRatio ratio) {
    if (size < tag_bytes || read_le32(body) != adtl_tag) {
        return;
    }
    std::uint64_t at = tag_bytes;
    while (at + chunk_header_bytes <= size) {
        const std::uint64_t entry = read_le32(body + at + 4);
        const std::uint64_t field = at + chunk_header_bytes + ltxt_length_at;
        if (read_le32(body + at) == ltxt_tag && entry >= ltxt_length_at + 4 && field + 4 <= size) {
            rescale_field_32(body + field, ratio);
        }
        at += chunk_header_bytes + entry + (entry & 1);
    }
}

// --- iXML ---------------------------------------------------------------------

// The iXML elements that count frames, name the rate the timestamp counts in,
// or name the file's own rate and word length.
enum IxmlField : std::uint8_t {
    stamp_high,
    stamp_low,
    stamp_rate,
    reference_high,
    reference_low,
    file_rate,
    bit_depth,
    ixml_fields
};

struct IxmlElement {
    const char* name;
    std::uint64_t least, most; // the values a readable element holds
    const char* why;           // why one that holds another is not read
};

constexpr const char* not_32_bits = "is not a whole number from 0 to 4294967295";

constexpr IxmlElement ixml_elements[ixml_fields] = {
    {"TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI", 0, most_32, not_32_bits},
    {"TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO", 0, most_32, not_32_bits},
    {"TIMESTAMP_SAMPLE_RATE", 1, 0x7FFFFFFF, "is not a whole number from 1 to 2147483647"},
    {"BWF_TIME_REFERENCE_HIGH", 0, most_32, not_32_bits},
    {"BWF_TIME_REFERENCE_LOW", 0, most_32, not_32_bits},
    {"FILE_SAMPLE_RATE", 1, 0x7FFFFFFF, "is not a whole number from 1 to 2147483647"},
    {"AUDIO_BIT_DEPTH", 0, most_32, not_32_bits},
};

// Where an element's digits lie in the body, and their value.
struct IxmlValue {
    bool found = false;
    std::size_t digits_at = 0;
    std::size_t digits = 0;
    std::uint64_t value = 0;
};

constexpr std::uint64_t decimal_base = 10;
constexpr std::size_t most_digits = 20; // of a 64-bit value

bool is_name_byte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == ':';
}

bool is_blank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Finds `element` in the body: at most once, as <NAME>digits</NAME> with
// blanks allowed around the digits. Null when it is absent or read, else why not.
const char* find_ixml_value(const unsigned char* body, std::size_t size, const IxmlElement& element, IxmlValue& out) {
    const std::size_t length = std::strlen(element.name);
    for (std::size_t at = 0; at + length + 2 <= size; ++at) {
        if (body[at] != '<' || std::memcmp(body + at + 1, element.name, length) != 0 ||
            is_name_byte(body[at + 1 + length])) {
            continue;
        }
        if (out.found) {
            return "appears more than once";
        }
        if (body[at + 1 + length] != '>') {
            return element.why;
        }
        std::size_t i = at + length + 2;
        while (i < size && is_blank(body[i])) {
            ++i;
        }
        out.found = true;
        out.digits_at = i;
        out.value = 0;
        while (i < size && body[i] >= '0' && body[i] <= '9') {
            out.value = out.value * decimal_base + static_cast<std::uint64_t>(body[i] - '0');
            if (out.value > element.most) {
                return element.why;
            }
            ++i;
        }
        out.digits = i - out.digits_at;
        while (i < size && is_blank(body[i])) {
            ++i;
        }
        const bool closed = i + length + 3 <= size && body[i] == '<' && body[i + 1] == '/' &&
                            std::memcmp(body + i + 2, element.name, length) == 0 && body[i + 2 + length] == '>';
        if (out.digits == 0 || !closed || out.value < element.least) {
            return element.why;
        }
        at = i + length + 2;
    }
    return nullptr;
}

// `body` again with the digits of each value found replaced by its value's;
// empty when none was found.
std::vector<unsigned char> rewritten_text(const unsigned char* body, std::size_t size,
                                          const IxmlValue (&values)[ixml_fields]) {
    const IxmlValue* found[ixml_fields];
    std::size_t count = 0;
    for (const IxmlValue& value : values) {
        if (value.found) {
            found[count++] = &value;
        }
    }
    for (std::size_t i = 1; i < count; ++i) {
        for (std::size_t j = i; j > 0 && found[j - 1]->digits_at > found[j]->digits_at; --j) {
            std::swap(found[j - 1], found[j]);
        }
    }
    std::vector<unsigned char> text;
    if (count == 0) {
        return text;
    }
    text.reserve(size + ixml_fields * most_digits);
    std::size_t copied = 0;
    for (std::size_t i = 0; i < count; ++i) {
        char digits[most_digits + 1];
        const int wrote =
            std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(found[i]->value));
        text.insert(text.end(), body + copied, body + found[i]->digits_at);
        text.insert(text.end(), digits, digits + (wrote > 0 ? wrote : 0));
        copied = found[i]->digits_at + found[i]->digits;
    }
    text.insert(text.end(), body + copied, body + size);
    return text;
}

// Puts `text` in the place of the chunk's body; the bodies after it move by
// the difference in length.
void replace_body(ChunkCarry& carry, KeptChunk& chunk, const std::vector<unsigned char>& text) {
    const std::size_t old_size = chunk.size;
    const auto from = carry.bodies.begin() + static_cast<std::ptrdiff_t>(chunk.body_at);
    carry.bodies.erase(from, from + static_cast<std::ptrdiff_t>(old_size));
    carry.bodies.insert(carry.bodies.begin() + static_cast<std::ptrdiff_t>(chunk.body_at), text.begin(), text.end());
    for (KeptChunk& later : carry.chunks) {
        if (later.body_at > chunk.body_at) {
            later.body_at = later.body_at - old_size + text.size();
        }
    }
    chunk.size = static_cast<std::uint32_t>(text.size());
}

// The iXML chunk `chunk` with its timestamp and its copy of bext's time
// reference rescaled, and the file's rate it states made the destination's
// (and its word length, where `new_bits` is not 0). The timestamp counts frames at
// TIMESTAMP_SAMPLE_RATE where the element is present (the file's rate otherwise); it is carried as frames of the
// destination's rate, the element then naming that rate, so the moment it marks stays the same and agrees with bext's
// for every reader, whether it reads the rate or takes the file's. Its values are rewritten in place as decimal text;
// everything else keeps its bytes.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the destination's rate, then its word length
IxmlLeft rescale_ixml(ChunkCarry& carry, KeptChunk& chunk, FrameRatio ratio, std::int32_t new_rate,
                      std::int32_t new_bits) {
    const unsigned char* body = carry.bodies.data() + chunk.body_at;
    IxmlValue values[ixml_fields];
    // The word length is looked for only where it changes.
    const std::size_t fields = new_bits != 0 ? ixml_fields : bit_depth;
    for (std::size_t i = 0; i < fields; ++i) {
        const char* why = find_ixml_value(body, chunk.size, ixml_elements[i], values[i]);
        if (why != nullptr) {
            return IxmlLeft{ixml_elements[i].name, why};
        }
    }
    for (const std::size_t high : {std::size_t{stamp_high}, std::size_t{reference_high}}) {
        if (values[high].found != values[high + 1].found) {
            const std::size_t alone = values[high].found ? high : high + 1;
            return IxmlLeft{ixml_elements[alone].name, "appears without its other half"};
        }
    }
    const auto joined = [&](std::size_t high) { return values[high].value << 32 | values[high + 1].value; };
    const auto split = [&](std::size_t high, std::uint64_t value) {
        values[high].value = value >> 32;
        values[high + 1].value = value & most_32;
    };
    const auto rate = static_cast<std::uint64_t>(new_rate);
    if (values[stamp_high].found) {
        const FrameRatio stamp_ratio = values[stamp_rate].found ? FrameRatio{rate, values[stamp_rate].value} : ratio;
        split(stamp_high, rescale_frames(joined(stamp_high), stamp_ratio, ~std::uint64_t{0}));
    }
    values[stamp_rate].value = rate;
    values[file_rate].value = rate;
    values[bit_depth].value = static_cast<std::uint64_t>(new_bits);
    if (values[reference_high].found) {
        split(reference_high, rescale_frames(joined(reference_high), ratio, ~std::uint64_t{0}));
    }

    const std::vector<unsigned char> text = rewritten_text(body, chunk.size, values);
    if (!text.empty()) {
        replace_body(carry, chunk, text);
    }
    return IxmlLeft{};
}

} // namespace

std::vector<unsigned char> ixml_with_bit_depth(const unsigned char* body, std::size_t size, std::int32_t bits) {
    IxmlValue values[ixml_fields];
    if (find_ixml_value(body, size, ixml_elements[bit_depth], values[bit_depth]) != nullptr) {
        return {};
    }
    values[bit_depth].value = static_cast<std::uint64_t>(bits);
    return rewritten_text(body, size, values);
}

namespace {

// A tag as a name for the console: its printable characters, trailing blanks
// dropped ("cue " is "cue"), other bytes as '?'.
std::size_t append_tag_name(std::uint32_t id, char* text, std::size_t length, std::size_t room) {
    char name[tag_bytes + 1] = {};
    std::size_t end = 0;
    for (std::size_t i = 0; i < tag_bytes; ++i) {
        const auto c = static_cast<unsigned char>(id >> (8 * i));
        name[i] = c >= ' ' && c <= '~' ? static_cast<char>(c) : '?';
        if (name[i] != ' ') {
            end = i + 1;
        }
    }
    name[end] = '\0';
    const char* separator = length == 0 ? "" : ", ";
    const int wrote = std::snprintf(text + length, room - length, "%s%s", separator, name);
    const std::size_t added = wrote > 0 ? static_cast<std::size_t>(wrote) : 0;
    return length + added < room ? length + added : room - 1;
}

bool listed_before(const std::uint32_t* ids, std::size_t count, std::uint32_t id) {
    for (std::size_t i = 0; i < count; ++i) {
        if (ids[i] == id) {
            return true;
        }
    }
    return false;
}

// Whether a body of `size` bytes and its header still fit in the carry's room.
bool fits(const ChunkCarry& carry, std::int64_t size) {
    return static_cast<std::uint64_t>(size) + chunk_header_bytes <= carried_chunk_bytes - carry.counted;
}

} // namespace

bool is_carried_chunk(std::uint32_t id) {
    return id != fmt_tag && id != fact_tag && id != data_tag && id != ds64_tag && id != junk_tag;
}

void note_left_out(ChunkCarry& carry, std::uint32_t id) {
    if (listed_before(carry.left_out, carry.left_out_count, id)) {
        return;
    }
    if (carry.left_out_count == left_out_tags_kept) {
        carry.more_left_out = true;
        return;
    }
    carry.left_out[carry.left_out_count++] = id;
}

TransferResult pass_chunk_body(WaveReader& reader, std::uint32_t id, std::int64_t size, ChunkPlace place) {
    ChunkCarry* carry = reader.carry;
    const std::int64_t padded = size <= 0 ? 0 : size + (size & 1);
    if (carry == nullptr || !is_carried_chunk(id) || size < 0) {
        return transfer_bytes(reader, padded);
    }
    if (!fits(*carry, size)) {
        note_left_out(*carry, id);
        return transfer_bytes(reader, padded);
    }
    // The buffer is taken once at its full size, so kept bytes never move.
    if (carry->bodies.capacity() < carried_chunk_bytes) {
        carry->bodies.reserve(carried_chunk_bytes);
    }
    const std::size_t start = carry->bodies.size();
    const auto count = static_cast<std::size_t>(size);
    carry->bodies.resize(start + count);
    std::size_t got = 0;
    while (got < count) {
        const std::size_t piece = read_source(reader, carry->bodies.data() + start + got, count - got);
        if (piece == 0) {
            break;
        }
        got += piece;
    }
    if (got < count) {
        carry->bodies.resize(start);
        note_left_out(*carry, id);
        return TransferResult::exhausted;
    }
    carry->chunks.push_back(KeptChunk{id, start, static_cast<std::uint32_t>(count), place});
    carry->counted += chunk_header_bytes + count;
    return transfer_bytes(reader, padded - size);
}

bool gather_trailing_chunks(std::FILE* source, const TrailingSpan& span, ChunkCarry& carry) {
    const std::int64_t from = span.from;
    WaveReader walker{source, WaveReadMode::skip, {}};
    walker.carry = &carry;
    if (fseeko(source, static_cast<off_t>(from), SEEK_SET) == 0) {
        while (from + walker.consumed + static_cast<std::int64_t>(chunk_header_bytes) <= span.riff_end) {
            unsigned char header[chunk_header_bytes];
            if (read_source(walker, header, sizeof header) < sizeof header) {
                break;
            }
            const std::uint32_t id = read_le32(header);
            const std::int64_t size = read_le32(header + 4);
            if (!is_carried_chunk(id) || !fits(carry, size)) {
                // Passed over by a seek: a long chunk that is not kept is not read.
                if (is_carried_chunk(id)) {
                    note_left_out(carry, id);
                }
                const std::int64_t padded = size + (size & 1);
                if (fseeko(source, static_cast<off_t>(padded), SEEK_CUR) != 0) {
                    break;
                }
                walker.consumed += padded;
                continue;
            }
            if (pass_chunk_body(walker, id, size, ChunkPlace::after_data) != TransferResult::done) {
                break;
            }
        }
    }
    std::clearerr(source);
    return fseeko(source, static_cast<off_t>(span.resume_at), SEEK_SET) == 0;
}

std::uint64_t rescale_frames(std::uint64_t value, FrameRatio ratio, std::uint64_t most) {
    const std::uint64_t up = ratio.up;
    const std::uint64_t down = ratio.down;
    // value * up / down = (value / down) * up + (value % down) * up / down; the
    // second term is below up and is rounded alone: 2 * rest * up < 2^63.
    const std::uint64_t whole = value / down;
    const std::uint64_t rest = value % down;
    const std::uint64_t part = (2 * rest * up + down) / (2 * down);
    if (part > most || whole > (most - part) / up) {
        return most;
    }
    return whole * up + part;
}

IxmlLeft rescale_carried_chunks(ChunkCarry& carry, FrameRatio ratio, std::int32_t new_rate, std::int32_t new_bits) {
    IxmlLeft left;
    for (KeptChunk& chunk : carry.chunks) {
        unsigned char* body = carry.bodies.data() + chunk.body_at;
        if (chunk.id == bext_tag) {
            rescale_bext(body, chunk.size, ratio);
        } else if (chunk.id == cue_tag) {
            rescale_cue(body, chunk.size, ratio);
        } else if (chunk.id == smpl_tag) {
            rescale_smpl(body, chunk.size, ratio, new_rate);
        } else if (chunk.id == list_tag) {
            rescale_adtl(body, chunk.size, ratio);
        } else if (chunk.id == ixml_tag) {
            const IxmlLeft this_one = rescale_ixml(carry, chunk, ratio, new_rate, new_bits);
            if (left.element == nullptr) {
                left = this_one;
            }
        }
    }
    return left;
}

std::int64_t carried_bytes(const ChunkCarry& carry, ChunkPlace place) {
    std::int64_t bytes = 0;
    for (const KeptChunk& chunk : carry.chunks) {
        if (chunk.place == place) {
            bytes += static_cast<std::int64_t>(chunk_header_bytes) + chunk.size + (chunk.size & 1);
        }
    }
    return bytes;
}

bool write_carried_chunks(const OutputFile& destination, const ChunkCarry& carry, ChunkPlace place) {
    for (const KeptChunk& chunk : carry.chunks) {
        if (chunk.place != place) {
            continue;
        }
        unsigned char header[chunk_header_bytes];
        write_le32(header, chunk.id);
        write_le32(header + 4, chunk.size);
        const unsigned char pad = 0;
        if (!write_output(destination, header, sizeof header) ||
            !write_output(destination, carry.bodies.data() + chunk.body_at, chunk.size) ||
            ((chunk.size & 1) != 0 && !write_output(destination, &pad, 1))) {
            return false;
        }
    }
    return true;
}

std::size_t carried_tag_list(const ChunkCarry& carry, bool with_kept, char* text, std::size_t room) {
    std::uint32_t listed[left_out_tags_kept * 2] = {};
    std::size_t count = 0;
    std::size_t length = 0;
    text[0] = '\0';
    const auto add = [&](std::uint32_t id) {
        if (count < sizeof listed / sizeof listed[0] && !listed_before(listed, count, id)) {
            listed[count++] = id;
            length = append_tag_name(id, text, length, room);
        }
    };
    if (with_kept) {
        for (const KeptChunk& chunk : carry.chunks) {
            add(chunk.id);
        }
    }
    for (std::size_t i = 0; i < carry.left_out_count; ++i) {
        add(carry.left_out[i]);
    }
    if (carry.more_left_out || count == sizeof listed / sizeof listed[0]) {
        const int wrote = std::snprintf(text + length, room - length, "%s", ", ...");
        length = wrote > 0 && length + static_cast<std::size_t>(wrote) < room ? length + static_cast<std::size_t>(wrote)
                                                                              : length;
    }
    return length;
}

std::int32_t data_size_at_with_chunks(const WaveHeader& header, const ChunkCarry& carry) {
    return header.data_size_at + static_cast<std::int32_t>(carried_bytes(carry, ChunkPlace::before_data));
}

bool write_header_with_chunks(const OutputFile& destination, const WaveHeader& header, std::int64_t frames,
                              bool length_known, const ChunkCarry& carry) {
    const std::int64_t before = carried_bytes(carry, ChunkPlace::before_data);
    const std::int64_t chunks = before + carried_bytes(carry, ChunkPlace::after_data);
    const std::int64_t file_bytes = wave_file_bytes(header, frames) + chunks;
    unsigned char front[max_large_header_bytes];
    std::memcpy(front, header.bytes, static_cast<std::size_t>(header.size));
    if (length_known) {
        std::printf(msg_writing_64, destination.name, file_bytes);
        if (read_le32(front) == riff_tag) {
            write_le32(front + 4, static_cast<std::uint32_t>(file_bytes - riff_counted_from));
        }
    } else {
        std::printf(msg_writing_unknown, destination.name);
    }
    const auto data_chunk_at = static_cast<std::size_t>(header.data_size_at) - 4;
    return write_output(destination, front, data_chunk_at) &&
           write_carried_chunks(destination, carry, ChunkPlace::before_data) &&
           write_output(destination, front + data_chunk_at, static_cast<std::size_t>(header.size) - data_chunk_at);
}
