// The destination's front at every size: where the room for ds64 comes from,
// and the form and size fields on both sides of 2 GiB and 4 GiB.
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "destination_front.h"
#include "test_support.h"
#include "wave_io.h"

namespace {

constexpr std::int64_t gib = std::int64_t{1} << 30;

std::uint64_t le64_at(const unsigned char* bytes) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = value << 8 | bytes[i];
    }
    return value;
}

// The WaveInput of a source front as the reader would describe it.
WaveInput input_of(const Bytes& front, WaveForm form) {
    WaveInput input{};
    input.format = WaveFormat{1, 2, 48000, 192000, 4, 16};
    input.sample = stereo16_format;
    input.form = form;
    input.data_start_64 = static_cast<std::int64_t>(front.size());
    return input;
}

DestinationFront front_of(const Bytes& source, WaveForm form, bool room) {
    DestinationFront front;
    const FrontRequest request{stereo16_format, false, room};
    EXPECT_TRUE(make_destination_front(source.data(), static_cast<std::int32_t>(source.size()), input_of(source, form),
                                       request, front));
    return front;
}

Bytes bytes_of(const DestinationFront& front) {
    return Bytes(front.bytes.get(), front.bytes.get() + front.size);
}

// RIFF, fmt, fact (4 bytes), data header: a front whose chunks have a frame count.
Bytes plain_front() {
    Bytes front = riff(joined({chunk("fmt ", pcm_format(48000)), chunk("fact", {0, 0, 0, 0})}));
    append_tag(front, "data");
    append_le32(front, 0);
    return front;
}

TEST(DestinationFront, SizeFieldsOnBothSidesOfTheLimits) {
    struct Case {
        const char* name;
        std::int64_t file_bytes;
        bool rf64_asked;
        bool rf64; // the front becomes RF64 with ds64's sizes
    };
    // clang-format off
    const Case cases[] = {
        {"2 GiB - 1",  2 * gib - 1, false, false},
        {"2 GiB",      2 * gib,     false, false},
        {"4 GiB - 1",  4 * gib - 1, false, false},
        {"4 GiB",      4 * gib,     false, true},
        {"6 GiB",      6 * gib,     false, true},
        {"small, asked for", 1000,  true,  true},
    };
    // clang-format on
    const Bytes source = plain_front();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DestinationFront front = front_of(source, WaveForm::riff, true);
        ASSERT_EQ(front.room_at, 12);
        ASSERT_EQ(front.size, static_cast<std::int32_t>(source.size()) + ds64_chunk_bytes);
        const std::int64_t data = c.file_bytes - front.size;
        const std::int64_t frames = data / 4;
        ASSERT_TRUE(set_front_sizes(front, FrontSizes{c.file_bytes - 8, data, frames, true}, c.rf64_asked));
        const Bytes out = bytes_of(front);
        const std::uint32_t fact_field = le32_at(out, static_cast<std::size_t>(front.fact_at));
        const std::uint32_t data_field = le32_at(out, out.size() - 4);
        if (c.rf64) {
            EXPECT_EQ(std::memcmp(out.data(), "RF64", 4), 0);
            EXPECT_EQ(std::memcmp(out.data() + 12, "ds64", 4), 0);
            EXPECT_EQ(le32_at(out, 16), 28u);
            for (const std::uint32_t field : {le32_at(out, 4), data_field, fact_field}) {
                EXPECT_EQ(field, 0xFFFFFFFFu);
            }
            EXPECT_EQ(le64_at(out.data() + 20), static_cast<std::uint64_t>(c.file_bytes - 8));
            EXPECT_EQ(le64_at(out.data() + 28), static_cast<std::uint64_t>(data));
            EXPECT_EQ(le64_at(out.data() + 36), static_cast<std::uint64_t>(frames));
            EXPECT_EQ(le32_at(out, 44), 0u) << "no table";
        } else {
            EXPECT_EQ(std::memcmp(out.data(), "RIFF", 4), 0);
            EXPECT_EQ(std::memcmp(out.data() + 12, "JUNK", 4), 0);
            EXPECT_EQ(Bytes(out.begin() + 20, out.begin() + 48), Bytes(28, 0));
            EXPECT_EQ(le32_at(out, 4), static_cast<std::uint32_t>(c.file_bytes - 8));
            EXPECT_EQ(data_field, static_cast<std::uint32_t>(data));
            EXPECT_EQ(fact_field, static_cast<std::uint32_t>(frames));
        }
    }
}

// Past 4 GiB - 1 a front without room is refused and left as it was; a
// length not known leaves 0xFFFFFFFF in the 32-bit fields and the room JUNK.
TEST(DestinationFront, NoRoomPastTheLimitAndUnknownLengths) {
    const Bytes source = plain_front();
    DestinationFront bare = front_of(source, WaveForm::riff, false);
    EXPECT_EQ(bare.room_at, 0);
    EXPECT_EQ(bytes_of(bare), source) << "no room asked for: the source's bytes";
    EXPECT_TRUE(set_front_sizes(bare, FrontSizes{4 * gib - 9, 4 * gib - 9 - 48, 0, true}, false));
    const Bytes before = bytes_of(bare);
    EXPECT_FALSE(set_front_sizes(bare, FrontSizes{4 * gib - 8, 4 * gib - 8 - 48, 0, true}, false));
    EXPECT_EQ(bytes_of(bare), before);

    DestinationFront stream = front_of(source, WaveForm::riff, true);
    ASSERT_TRUE(set_front_sizes(stream, FrontSizes{0, 0, 0, false}, false));
    const Bytes out = bytes_of(stream);
    EXPECT_EQ(std::memcmp(out.data(), "RIFF", 4), 0);
    EXPECT_EQ(std::memcmp(out.data() + 12, "JUNK", 4), 0);
    EXPECT_EQ(le32_at(out, 4), 0xFFFFFFFFu);
    EXPECT_EQ(le32_at(out, out.size() - 4), 0xFFFFFFFFu);
    EXPECT_EQ(le32_at(out, static_cast<std::size_t>(stream.fact_at)), 0xFFFFFFFFu);
}

// The room comes from the source where it has one: its ds64 (kept with its
// table when the file stays large, JUNK when it is small), or a JUNK chunk
// of ds64's size that opens it; otherwise a JUNK chunk is put in front.
TEST(DestinationFront, RoomFromTheSourceItself) {
    Bytes ds64_body;
    for (int i = 0; i < 24; ++i) {
        ds64_body.push_back(0xAA);
    }
    append_le32(ds64_body, 1); // one table entry
    append_tag(ds64_body, "LIST");
    append_le32(ds64_body, 0x00000010);
    append_le32(ds64_body, 0x00000001);
    Bytes rf64 = riff(joined({chunk("ds64", ds64_body), chunk("fmt ", pcm_format(48000))}));
    std::memcpy(rf64.data(), "BW64", 4);
    append_tag(rf64, "data");
    append_le32(rf64, 0xFFFFFFFFu);

    DestinationFront large = front_of(rf64, WaveForm::bw64, false);
    EXPECT_EQ(large.room_at, 12);
    EXPECT_EQ(large.size, static_cast<std::int32_t>(rf64.size())) << "nothing put in front";
    ASSERT_TRUE(set_front_sizes(large, FrontSizes{5 * gib, 5 * gib - 100, 7, true}, false));
    Bytes out = bytes_of(large);
    EXPECT_EQ(std::memcmp(out.data(), "BW64", 4), 0) << "the source's form";
    EXPECT_EQ(le64_at(out.data() + 20), static_cast<std::uint64_t>(5 * gib));
    EXPECT_EQ(Bytes(out.begin() + 44, out.begin() + 60), Bytes(ds64_body.begin() + 24, ds64_body.end()))
        << "the table kept";

    DestinationFront small = front_of(rf64, WaveForm::bw64, false);
    ASSERT_TRUE(set_front_sizes(small, FrontSizes{1000, 900, 225, true}, false));
    out = bytes_of(small);
    EXPECT_EQ(std::memcmp(out.data(), "RIFF", 4), 0);
    EXPECT_EQ(std::memcmp(out.data() + 12, "JUNK", 4), 0);
    EXPECT_EQ(le32_at(out, 16), static_cast<std::uint32_t>(ds64_body.size()));
    EXPECT_EQ(Bytes(out.begin() + 20, out.begin() + 20 + static_cast<std::ptrdiff_t>(ds64_body.size())),
              Bytes(ds64_body.size(), 0));

    struct JunkCase {
        std::size_t body;
        bool reused;
    };
    for (const JunkCase c : {JunkCase{28, true}, JunkCase{64, true}, JunkCase{27, false}}) {
        SCOPED_TRACE(c.body);
        Bytes source = riff(joined({chunk("JUNK", Bytes(c.body, 7)), chunk("fmt ", pcm_format(48000))}));
        append_tag(source, "data");
        append_le32(source, 0);
        const DestinationFront front = front_of(source, WaveForm::riff, true);
        EXPECT_EQ(front.room_at, 12);
        EXPECT_EQ(front.size, static_cast<std::int32_t>(source.size() + (c.reused ? 0 : 36)));
    }
}

} // namespace
