// The carried chunks on files built in the test: which are kept and where,
// the frame counts rescaled exactly, and the destination's layout and sizes.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chunk_carry.h"
#include "test_support.h"
#include "wave_reader.h"

namespace {

// Tests how a WAV file's extra chunks travel through a conversion: gathered around the samples,
// their frame counts rescaled, then written to the destination. The tests build files in memory
// from small chunk makers, and gather runs the reader's walk and then the walk after the data into
// one ChunkCarry. rescale_carried_chunks changes the kept bodies in place, and body_of reads them
// back for comparison. The rescaling itself is checked against a 128-bit product, which is what
// this type is for.
__extension__ typedef unsigned __int128 wide_t;

// value * up / down rounded to the nearest, ties up, saturated at `most`: the
// wide product the module avoids.
std::uint64_t reference_rescale(std::uint64_t value, std::uint64_t up, std::uint64_t down, std::uint64_t most) {
    // Adding half the divisor before an integer division rounds to the nearest; doubling both
    // sides keeps that half whole. For 5 * 3 / 2 this is (30 + 2) / 4 = 8, so the tie 7.5 goes up.
    // A 64-bit value times these small factors stays far below 2^128.
    const wide_t twice = static_cast<wide_t>(value) * up * 2 + down;
    const wide_t result = twice / (static_cast<wide_t>(down) * 2);
    // The comparison is done in the wide type; narrowing first would wrap a large result to a
    // small one that passes as valid.
    return result > most ? most : static_cast<std::uint64_t>(result);
}

constexpr std::uint64_t most_64 = ~std::uint64_t{0};
// The limit for 32-bit fields such as cue positions and loop points; bext's time reference uses
// the 64-bit one.
constexpr std::uint64_t most_32 = 0xFFFFFFFF;

// The expected value is written out by hand in nearly each row, so the reference formula is tested
// along with the function rather than taken on trust.
struct RescaleCase {
    std::uint64_t value, up, down, most, expected;
};

TEST(RescaleFrames, RoundsToTheNearestFrameTiesUpAndSaturates) {
    // clang-format off
    const RescaleCase cases[] = {
        {0, 147, 160, most_64, 0},
        {160, 147, 160, most_64, 147},                 // whole periods are exact
        {96001, 147, 160, most_64, 88201},             // 88200.92 rounds up
        {1, 147, 160, most_64, 1},                     // 0.91875
        {1, 2, 3, most_64, 1},                         // 0.667
        {1, 1, 3, most_64, 0},                         // 0.333
        {1, 1, 2, most_64, 1},                         // tie: 0.5 goes to 1
        {3, 1, 2, most_64, 2},                         // tie: 1.5 goes to 2
        {5, 3, 2, most_64, 8},                         // tie: 7.5 goes to 8
        {most_64, 147, 160, most_64, reference_rescale(most_64, 147, 160, most_64)},
        {most_64, 160, 147, most_64, most_64},         // past 2^64: saturated
        {most_64, 1, 1, most_64, most_64},
        {0x7FFFFFFF, 2, 1, most_32, 0xFFFFFFFE},       // just below the largest
        {most_32, 147, 160, most_32, 3946001202},
        {most_32, 160, 147, most_32, most_32},         // past a 32-bit field
        {3946001203, 160, 147, most_32, most_32},      // 4294967296: just past
        {3946001202, 160, 147, most_32, most_32},      // 4294967295: the largest that fits
        {most_64 - 1, 0x7FFFFFFF, 0x7FFFFFFE, most_64, most_64},
        {0x7FFFFFFD, 0x7FFFFFFF, 0x7FFFFFFE, most_64, 0x7FFFFFFE}, // largest rest and factors
    };
    // clang-format on
    for (const RescaleCase& c : cases) {
        EXPECT_EQ(rescale_frames(c.value, FrameRatio{c.up, c.down}, c.most), c.expected)
            << c.value << " * " << c.up << " / " << c.down;
        // Together with the check above this ties the function, the reference and the table to one
        // another; a failure of just one of the two tells which side moved.
        EXPECT_EQ(rescale_frames(c.value, FrameRatio{c.up, c.down}, c.most),
                  reference_rescale(c.value, c.up, c.down, c.most))
            << c.value << " * " << c.up << " / " << c.down;
    }
}

TEST(RescaleFrames, EqualsTheWideProductForEveryPairOfRates) {
    const std::uint64_t pairs[][2] = {{147, 160}, {160, 147}, {441, 320}, {320, 441}, {2, 3}, {3, 2}};
    // A fixed seed gives the same values on each run, so a failure can be repeated. The sequence
    // is not restarted between pairs, so each ratio gets values of its own.
    std::uint64_t value = 0x9E3779B97F4A7C15;
    for (const auto& pair : pairs) {
        for (int i = 0; i < 2000; ++i) {
            value = value * 6364136223846793005 + 1442695040888963407;
            // The shift runs from 0 to 63 again and again, which spreads the values from full
            // 64-bit numbers down to 0 or 1. Unshifted values would nearly always be huge and
            // would leave the rounding of small counts untested.
            const std::uint64_t shifted = value >> (i % 64);
            for (const std::uint64_t most : {most_32, most_64}) {
                ASSERT_EQ(rescale_frames(shifted, FrameRatio{pair[0], pair[1]}, most),
                          reference_rescale(shifted, pair[0], pair[1], most))
                    << shifted << " * " << pair[0] << " / " << pair[1];
            }
        }
    }
}

// --- chunks built by hand -----------------------------------------------------

std::uint64_t time_reference_of(const unsigned char* body) {
    std::uint64_t value = 0;
    // The field is little-endian in bytes 338 to 345 of the body, so reading goes from the top
    // byte down. A bext body must therefore hold at least 346 bytes before this may be called.
    for (int i = 7; i >= 0; --i) {
        value = value << 8 | body[338 + i];
    }
    return value;
}

// A cue chunk with the points' (position, sample offset) pairs.
Bytes cue_body(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& points) {
    Bytes body;
    // The count takes 4 bytes and each point 24, so three points make the 76 bytes expected
    // further down. Byte 0 is the count's low byte, which a later test overwrites to claim more
    // points than there are.
    append_le32(body, static_cast<std::uint32_t>(points.size()));
    std::uint32_t name = 1;
    for (const auto& [position, offset] : points) {
        // Names are numbered from 1 in the order given. They are identifiers, not frame counts,
        // and have to come through a rescale unchanged.
        append_le32(body, name++);
        append_le32(body, position);
        append_tag(body, "data");
        append_le32(body, 0);
        append_le32(body, 0);
        append_le32(body, offset);
    }
    return body;
}

// A smpl chunk at 48000 Hz with the loops' (start, end) pairs.
Bytes smpl_body(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& loops) {
    Bytes body;
    append_le32(body, 0);     // manufacturer
    append_le32(body, 4660);  // product: no frame count, so never rescaled
    // This field sits at byte 8 and follows the new rate rather than the frame ratio: 10^9 / 48000
    // rounds to 20833.
    append_le32(body, 20833); // sample period, ns
    append_le32(body, 60);    // unity note
    for (int i = 0; i < 3; ++i) {
        append_le32(body, 0);
    }
    // The loop count is at byte 28 and the loops start at byte 36, 24 bytes each. One loop gives a
    // body of 60 bytes.
    append_le32(body, static_cast<std::uint32_t>(loops.size()));
    append_le32(body, 0); // sampler data
    for (const auto& [start, end] : loops) {
        append_le32(body, 7); // cue point id
        append_le32(body, 0);
        append_le32(body, start);
        append_le32(body, end);
        append_le32(body, 0);
        append_le32(body, 0);
    }
    return body;
}

Bytes list_body() {
    Bytes body;
    append_tag(body, "INFO");
    append_tag(body, "INAM");
    append_le32(body, 5);
    // The length 5 is passed explicitly because a string made from the literal alone would stop at
    // the zero, and the INAM text would lose its terminator.
    for (const char c : std::string("Take\0", 5)) {
        body.push_back(static_cast<unsigned char>(c));
    }
    body.push_back(0); // pad of the odd INAM
    return body;
}

// A chunk with the pad byte behind an odd-sized body.
Bytes padded_chunk(const char* tag, const Bytes& body) {
    // RIFF chunks start at even offsets, but the size field does not count the pad byte. The
    // reader has to step over it without adding it to the body: odd1 is expected with size 3.
    Bytes bytes = chunk(tag, body);
    if (body.size() % 2 != 0) {
        bytes.push_back(0);
    }
    return bytes;
}

Bytes pcm48_format() {
    // 16-bit stereo has 4 bytes a frame, which gives 192000 bytes a second at 48000 Hz.
    return chunk("fmt ", format_body(1, 2, 48000, 192000, 4, 16));
}

// What a gather leaves behind. The status starts as failed and the position as -1, so a walk that
// stopped early cannot look like a finished one.
struct Gathered {
    ChunkCarry carry;
    WaveInput input{};
    RunStatus status = RunStatus::failed;
    long resumed_at = -1; // the source's position afterwards
};

// The reader's walk and the walk after the data, as ratemill runs them.
void gather(const Bytes& file, Gathered& out) {
    std::FILE* source = stream_of(file);
    WaveReader reader{source, WaveReadMode::skip, {}};
    // The carry has to be attached before the read, since chunks in front of the data are kept
    // during that walk. The reader holds a pointer to it, so the caller's object must outlive the
    // reader.
    reader.carry = &out.carry;
    testing::internal::CaptureStdout();
    out.status = read_wave_input(reader, "Wav format : type:%d, ", out.input);
    testing::internal::GetCapturedStdout();
    // When the header was refused there is no data position to go on from, so the second walk is
    // skipped; callers assert the status before they look at the carry.
    if (out.status == RunStatus::ok) {
        const std::int64_t data_end = out.input.data_start_64 + out.input.data_bytes_64;
        // The span runs from the end of the samples to the end of the RIFF. The RIFF size leaves
        // out its own 8-byte header, hence the + 8. The last value is the place the source is put
        // back to, which resumed_at then records.
        EXPECT_TRUE(gather_trailing_chunks(
            source, TrailingSpan{data_end, out.input.riff_size_64 + 8, out.input.data_start_64}, out.carry));
        out.resumed_at = std::ftell(source);
    }
    std::fclose(source);
}

std::string names_of(const ChunkCarry& carry, bool with_kept) {
    char text[256];
    // With with_kept the list names the kept chunks first and then those left out; without it,
    // just those left out. An empty string therefore means nothing was lost.
    carried_tag_list(carry, with_kept, text, sizeof text);
    return text;
}

Bytes body_of(const ChunkCarry& carry, std::size_t index) {
    // The bodies share one buffer, and a chunk is found by its offset and size. The result is a
    // copy, so it can be taken before a rescale and compared afterwards, even when the rescale
    // moves the buffer's contents.
    const KeptChunk& kept = carry.chunks[index];
    return Bytes(carry.bodies.begin() + static_cast<std::ptrdiff_t>(kept.body_at),
                 carry.bodies.begin() + static_cast<std::ptrdiff_t>(kept.body_at + kept.size));
}

// A field recorder's layout: bext and an odd chunk in front of fmt, padding
// and a LIST between fmt and data, cue, smpl and an unknown chunk after it.
Bytes recorder_file(const Bytes& samples) {
    const Bytes odd = {'a', 'b', 'c'};
    // The numbers are picked for the 147/160 rescale: 96001 frames become 88201 through rounding,
    // and a loop end of 4294967295 sits at the top of its 32-bit field. JUNK and fact are there to
    // be left out of the carry.
    return riff(joined({chunk("bext", bext_body(96001)), padded_chunk("odd1", odd), pcm48_format(),
                        chunk("JUNK", Bytes(28, 0)), chunk("fact", Bytes(4, 1)), chunk("LIST", list_body()),
                        chunk("data", samples), chunk("cue ", cue_body({{0, 0}, {1, 1}, {96001, 96001}})),
                        chunk("smpl", smpl_body({{160, 4294967295U}})), chunk("zzzz", Bytes(10, 9))}));
}

TEST(ChunkCarry, KeepsEveryNonSampleChunkWithItsPlaceAndLeavesTheContainersOwn) {
    const Bytes samples = constant_frames(6, 100, -100);
    Gathered gathered;
    gather(recorder_file(samples), gathered);
    ASSERT_EQ(gathered.status, RunStatus::ok);
    const ChunkCarry& carry = gathered.carry;
    struct Expected {
        const char* tag;
        std::uint32_t size;
        ChunkPlace place;
    };
    // JUNK, fact, fmt and data are absent: padding and the chunks that describe or hold the
    // samples belong to the container. The order is that of the file, and bext counts as before
    // the data although it also precedes fmt.
    const Expected expected[] = {{"bext", 602, ChunkPlace::before_data}, {"odd1", 3, ChunkPlace::before_data},
                                 {"LIST", 18, ChunkPlace::before_data},  {"cue ", 76, ChunkPlace::after_data},
                                 {"smpl", 60, ChunkPlace::after_data},   {"zzzz", 10, ChunkPlace::after_data}};
    ASSERT_EQ(carry.chunks.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        // make_tag takes an array of five characters, and the cast turns the pointer back into
        // one. That holds as long as the tags in the table are four-letter literals with their
        // terminator.
        EXPECT_EQ(carry.chunks[i].id, make_tag(*reinterpret_cast<const char(*)[5]>(expected[i].tag))) << i;
        EXPECT_EQ(carry.chunks[i].size, expected[i].size) << expected[i].tag;
        EXPECT_EQ(carry.chunks[i].place, expected[i].place) << expected[i].tag;
    }
    EXPECT_EQ(body_of(carry, 1), (Bytes{'a', 'b', 'c'}));
    EXPECT_EQ(body_of(carry, 2), list_body());
    // The cue tag is stored with a trailing blank, which the list drops.
    EXPECT_EQ(names_of(carry, true), "bext, odd1, LIST, cue, smpl, zzzz");
    EXPECT_EQ(names_of(carry, false), "");
    // The walk after the data has moved the file position, so it must go back to the first sample;
    // otherwise the conversion would start reading from the trailing chunks.
    EXPECT_EQ(gathered.resumed_at, gathered.input.data_start);
}

TEST(ChunkCarry, RewritesTheFrameCountsForTheNewRate) {
    Gathered gathered;
    gather(recorder_file(constant_frames(2, 0, 0)), gathered);
    ASSERT_EQ(gathered.status, RunStatus::ok);
    ChunkCarry& carry = gathered.carry;
    const Bytes untouched_list = body_of(carry, 2);
    rescale_carried_chunks(carry, FrameRatio{147, 160}, 44100); // 48000 -> 44100 Hz
    // 96001 * 147 / 160 is 88200.92, which rounds to 88201.
    EXPECT_EQ(time_reference_of(carry.bodies.data() + carry.chunks[0].body_at), 88201U);
    EXPECT_EQ(body_of(carry, 0).size(), 602U);
    EXPECT_EQ(std::memcmp(carry.bodies.data() + carry.chunks[0].body_at, "Scene 12 take 3", 15), 0);
    EXPECT_EQ(body_of(carry, 2), untouched_list);
    // Both numbers of a point are rescaled, while the count, the names and the data tag stay.
    // Position 1 becomes 0.92 and rounds back to 1.
    EXPECT_EQ(body_of(carry, 3), cue_body({{0, 0}, {1, 1}, {88201, 88201}}));
    Bytes smpl = smpl_body({{147, 3946001202U}});
    // The period goes in little-endian, and 22676 is 0x5894. Two bytes are enough, as the upper
    // half of the field is zero before and after.
    smpl[8] = 0x94; // 22676 ns: 10^9 / 44100 rounded
    smpl[9] = 0x58;
    EXPECT_EQ(body_of(carry, 4), smpl);
}

TEST(ChunkCarry, LeavesShortChunksFieldsAndCountsBeyondTheBodyAlone) {
    // A bext without room for its time reference, a cue that claims more
    // points than it holds, a smpl cut before its loops.
    Bytes cue = cue_body({{1000, 2000}});
    // The count claims nine points while the body holds one. The point that is there must still be
    // rescaled, and the count must stay at nine.
    cue[0] = 9;
    Bytes smpl = smpl_body({});
    // Three loops are claimed, but the body ends with its 36-byte header. The sample period is
    // then the one field to change, and nothing may be read where the loops would be.
    smpl[28] = 3;
    // One byte less than the 346 that a whole time reference needs.
    const Bytes short_bext(345, 7);
    // One byte less than the fixed 36-byte part of a smpl body, so the chunk is left as it is, its
    // sample period included.
    const Bytes short_smpl(35, 5);
    Gathered gathered;
    gather(riff(joined({padded_chunk("bext", short_bext), pcm48_format(), chunk("cue ", cue), chunk("smpl", smpl),
                        padded_chunk("smpl", short_smpl), chunk("data", {})})),
           gathered);
    ASSERT_EQ(gathered.status, RunStatus::ok);
    rescale_carried_chunks(gathered.carry, FrameRatio{1, 2}, 24000);
    EXPECT_EQ(body_of(gathered.carry, 0), short_bext);
    Bytes scaled_cue = cue_body({{500, 1000}});
    scaled_cue[0] = 9;
    EXPECT_EQ(body_of(gathered.carry, 1), scaled_cue);
    // 10^9 / 24000 rounds to 41667, which is 0xA2C3, low byte first.
    smpl[8] = 0xC3; // 41667 ns
    smpl[9] = 0xA2;
    EXPECT_EQ(body_of(gathered.carry, 2), smpl);
    EXPECT_EQ(body_of(gathered.carry, 3), short_smpl);
}

TEST(ChunkCarry, NamesWhatDoesNotFitOrIsCutShort) {
    // Over the cap: left out and named, the smaller chunk after it still kept.
    const Bytes big(carried_chunk_bytes - 8 - 10 + 1, 1);
    Gathered over;
    gather(riff(joined({chunk("abcd", Bytes(2, 2)), padded_chunk("huge", big), chunk("LIST", list_body()),
                        pcm48_format(), chunk("data", {})})),
           over);
    ASSERT_EQ(over.status, RunStatus::ok);
    ASSERT_EQ(over.carry.chunks.size(), 2U);
    EXPECT_EQ(names_of(over.carry, false), "huge");
    EXPECT_EQ(names_of(over.carry, true), "abcd, LIST, huge");

    // After the data too, where the chunk that does not fit is passed over by a seek.
    Gathered trailing;
    // Both chunks that are passed over have odd sizes, so the walk must also skip their pad bytes;
    // otherwise it would land one byte early and miss the LIST.
    gather(riff(joined({pcm48_format(), chunk("data", constant_frames(1, 1, 1)), chunk("abcd", Bytes(2, 2)),
                        padded_chunk("huge", big), padded_chunk("JUNK", Bytes(3, 0)), chunk("LIST", list_body())})),
           trailing);
    ASSERT_EQ(trailing.status, RunStatus::ok);
    ASSERT_EQ(trailing.carry.chunks.size(), 2U);
    EXPECT_EQ(trailing.carry.chunks[1].id, make_tag("LIST"));
    EXPECT_EQ(body_of(trailing.carry, 1), list_body());
    EXPECT_EQ(names_of(trailing.carry, false), "huge");
    EXPECT_EQ(trailing.resumed_at, trailing.input.data_start);

    // Exactly at the cap: kept.
    Gathered full;
    // The same sum without the extra byte: 10 for abcd, 8 for the header and the body add up to
    // the cap itself, which must still be accepted.
    gather(riff(joined({chunk("abcd", Bytes(2, 2)), chunk("huge", Bytes(carried_chunk_bytes - 8 - 10, 1)),
                        pcm48_format(), chunk("data", {})})),
           full);
    ASSERT_EQ(full.status, RunStatus::ok);
    EXPECT_EQ(full.carry.chunks.size(), 2U);
    EXPECT_EQ(names_of(full.carry, false), "");

    // A chunk after the data that the file's end cuts short.
    Bytes cut = riff(joined({pcm48_format(), chunk("data", constant_frames(1, 1, 1)), chunk("iXML", Bytes(40, 'x'))}));
    // The RIFF and chunk sizes still describe the whole file, but just 35 of the 40 body bytes are
    // left. The chunk must then be named as left out, not kept in part.
    cut.resize(cut.size() - 5);
    Gathered short_end;
    gather(cut, short_end);
    ASSERT_EQ(short_end.status, RunStatus::ok);
    EXPECT_TRUE(short_end.carry.chunks.empty());
    EXPECT_TRUE(short_end.carry.bodies.empty()) << "the part that was read is given back";
    EXPECT_EQ(names_of(short_end.carry, false), "iXML");
    EXPECT_EQ(short_end.resumed_at, short_end.input.data_start);
}

TEST(ChunkCarry, StopsAtTheRiffEnd) {
    // Bytes past the RIFF's declared size are not chunks of the file, also
    // when a chunk before them is passed over unread.
    Bytes file = riff(joined({pcm48_format(), chunk("data", constant_frames(1, 1, 1)), chunk("LIST", list_body()),
                              chunk("JUNK", Bytes(40, 0))}));
    // Appended after riff has set the size, so these bytes lie outside the RIFF although they look
    // like a well-formed chunk.
    append_bytes(file, chunk("afte", Bytes(4, 0)));
    Gathered gathered;
    gather(file, gathered);
    ASSERT_EQ(gathered.status, RunStatus::ok);
    // LIST is inside and kept, JUNK is inside and passed over, and afte must not appear. A walk
    // that checked the end just for chunks it reads would run on from JUNK into afte.
    ASSERT_EQ(gathered.carry.chunks.size(), 1U);
    EXPECT_EQ(gathered.carry.chunks[0].id, make_tag("LIST"));
}

TEST(ChunkCarry, WritesTheChunksAroundTheSamplesWithSizesThatCountThem) {
    const Bytes samples = constant_frames(3, 5, -5);
    Gathered gathered;
    gather(recorder_file(samples), gathered);
    ASSERT_EQ(gathered.status, RunStatus::ok);
    for (const bool length_known : {true, false}) {
        SCOPED_TRACE(length_known ? "known length" : "unknown length");
        std::FILE* out = std::tmpfile();
        const OutputFile destination{out, "out.wav"};
        const WaveHeader header = make_wave_header(stereo16_format, 44100, 3, length_known);
        testing::internal::CaptureStdout();
        // Writes fmt, the chunks kept from before the data, and the data chunk's header. The
        // samples must follow directly, and the trailing chunks after them, so these three steps
        // cannot change places.
        ASSERT_TRUE(write_header_with_chunks(destination, header, 3, length_known, gathered.carry));
        const std::string line = testing::internal::GetCapturedStdout();
        std::fwrite(samples.data(), 1, samples.size(), out);
        ASSERT_TRUE(write_carried_chunks(destination, gathered.carry, ChunkPlace::after_data));
        const Bytes written = contents_of(out);
        std::fclose(out);

        // fmt, then bext, odd1 (padded), LIST; data; cue, smpl, zzzz.
        const std::size_t before = 8 + 602 + 8 + 4 + 8 + 18;
        const std::size_t after = 8 + 76 + 8 + 60 + 8 + 10;
        // The 44 are the bytes of a plain header: 12 for RIFF and WAVE, 24 for fmt, 8 for the data
        // header. With 3 frames of 4 bytes the sum is 44 + 648 + 12 + 170 = 874.
        ASSERT_EQ(written.size(), 44 + before + samples.size() + after);
        EXPECT_EQ(std::memcmp(written.data() + 12, "fmt ", 4), 0);
        EXPECT_EQ(std::memcmp(written.data() + 36, "bext", 4), 0);
        EXPECT_EQ(written[36 + 8 + 602 + 8 + 3], 0) << "the pad byte behind odd1";
        EXPECT_EQ(std::memcmp(written.data() + 36 + before, "data", 4), 0);
        // The data size field moves from byte 40 to 40 + 648 = 688. Whoever fills in the size
        // later has to write there, or it would overwrite a carried chunk.
        EXPECT_EQ(data_size_at_with_chunks(header, gathered.carry), static_cast<std::int32_t>(40 + before));
        // With an unknown length both size fields hold the all-ones placeholder, so the checks on
        // real sizes and the reading back do not apply to this round.
        if (!length_known) {
            EXPECT_EQ(le32_at(written, 4), 0xFFFFFFFFU);
            EXPECT_EQ(le32_at(written, 40 + before), 0xFFFFFFFFU);
            continue;
        }
        EXPECT_EQ(line, "Writing file out.wav size = " + std::to_string(written.size()) + "\n");
        // The RIFF size counts the chunks on both sides of the samples and leaves out its own 8
        // bytes: 874 - 8 = 866.
        EXPECT_EQ(le32_at(written, 4), written.size() - 8);
        EXPECT_EQ(le32_at(written, 40 + before), samples.size());

        // Read back: the same chunks in the same places, the same samples.
        Gathered again;
        gather(written, again);
        ASSERT_EQ(again.status, RunStatus::ok);
        EXPECT_EQ(again.input.data_bytes, static_cast<std::int32_t>(samples.size()));
        // The whole buffer is compared, so the order of the bodies counts too. Moving bext behind
        // fmt in the file does not change its place in the carry.
        EXPECT_EQ(again.carry.bodies, gathered.carry.bodies);
        ASSERT_EQ(again.carry.chunks.size(), gathered.carry.chunks.size());
        for (std::size_t i = 0; i < again.carry.chunks.size(); ++i) {
            EXPECT_EQ(again.carry.chunks[i].id, gathered.carry.chunks[i].id);
            EXPECT_EQ(again.carry.chunks[i].place, gathered.carry.chunks[i].place);
        }
    }
}

// --- iXML and LIST/adtl --------------------------------------------------------

Bytes text_bytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

std::string element(const std::string& name, const std::string& value) {
    return "<" + name + ">" + value + "</" + name + ">";
}

std::string stamp(const std::string& high, const std::string& low) {
    // The two elements hold one 64-bit count as high * 2^32 + low, each written in decimal.
    return element("TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI", high) + "\n  " +
           element("TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO", low);
}

std::string stamp_rate(const std::string& rate) {
    return element("TIMESTAMP_SAMPLE_RATE", rate);
}

std::string reference(const std::string& high, const std::string& low) {
    // The low half comes first in the text, the reverse of stamp, though the arguments keep the
    // same order. A reader that relied on the order of the elements would fail on one of the two.
    return element("BWF_TIME_REFERENCE_LOW", low) + element("BWF_TIME_REFERENCE_HIGH", high);
}

// A field recorder's iXML of a file at `file_rate` with `speed` in its SPEED
// block and `bext` in its BEXT block; the digitizer's rate stays 48000.
std::string ixml_text(const std::string& speed, const std::string& bext, const std::string& file_rate = "48000") {
    // The digitizer's rate is a fixed 48000: it tells how the sound was recorded, so a rewrite
    // must not touch it. Just the file's rate is a parameter.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<BWFXML>\n <IXML_VERSION>2.10</IXML_VERSION>\n"
           " <PROJECT>Pier</PROJECT><SCENE>12</SCENE><TAKE>3</TAKE>\n <SPEED>\n  "
           "<FILE_SAMPLE_RATE>" +
           file_rate + "</FILE_SAMPLE_RATE><DIGITIZER_SAMPLE_RATE>48000</DIGITIZER_SAMPLE_RATE>\n  " + speed +
           "\n </SPEED>\n <BEXT>" + bext + "</BEXT>\n</BWFXML>\n";
}

// One source text and what it must become. The last two fields go together: both null when the
// chunk is rewritten, both set when it is left, and then the output texts repeat the source's.
struct IxmlCase {
    const char* label;
    std::uint64_t up, down;
    std::int32_t new_rate;
    std::string speed, bext;         // the source's
    std::string speed_out, bext_out; // the destination's (the source's when left)
    const char* left_element;        // null when rewritten
    const char* left_why;
};

TEST(ChunkCarry, RewritesIxmlTimestampsAsTextAndLeavesWhatItCannotRead) {
    // 10:00:00 at 48000 Hz is 1728000000 frames; 23:59:59 at 48000 Hz 4147152000.
    const char* hi = "TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI";
    const char* lo = "TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO";
    const char* rate = "TIMESTAMP_SAMPLE_RATE";
    // These texts are compared in full with the reason returned, so a change of wording in the
    // module has to be made here as well.
    const char* count_why = "is not a whole number from 0 to 4294967295";
    const char* rate_why = "is not a whole number from 1 to 2147483647";
    // Ten hours at 48000 Hz; at 44100 Hz they are 1587600000 frames. A stamp with a rate of its
    // own is scaled from that rate, not by the file's ratio: 3456000000 at 96000 Hz is also ten
    // hours and becomes the same 1587600000. One already at the new rate keeps its number.
    const std::string ten = stamp("0", "1728000000");
    // clang-format off
    const IxmlCase cases[] = {
        {"48000 -> 44100, the recorder's rate", 147, 160, 44100,
         ten + stamp_rate("48000"), reference("0", "1728000000"),
         stamp("0", "1587600000") + stamp_rate("44100"), reference("0", "1587600000"), nullptr, nullptr},
        {"without a rate the file's, rounded like bext", 147, 160, 44100,
         stamp("0", "96001"), reference("0", "96001"),
         stamp("0", "88201"), reference("0", "88201"), nullptr, nullptr},
        {"into the high half", 2, 1, 96000,
         stamp("0", "4147152000") + stamp_rate("48000"), "",
         stamp("1", "3999336704") + stamp_rate("96000"), "", nullptr, nullptr},
        {"out of the high half", 1, 2, 48000,
         stamp("1", "3999336704"), reference("1", "3999336704"),
         stamp("0", "4147152000"), reference("0", "4147152000"), nullptr, nullptr},
        {"a stamp rate other than the file's keeps its moment", 147, 160, 44100,
         stamp("0", "3456000000") + stamp_rate("96000"), reference("0", "1728000000"),
         stamp("0", "1587600000") + stamp_rate("44100"), reference("0", "1587600000"), nullptr, nullptr},
        {"already counted at the new rate", 160, 147, 48000,
         ten + stamp_rate("48000"), "", ten + stamp_rate("48000"), "", nullptr, nullptr},
        {"blanks kept, leading zeros dropped, digits grow", 160, 147, 48000,
         stamp(" 0 ", "\n 000999\t"), "", stamp(" 0 ", "\n 1087\t"), "", nullptr, nullptr},
        {"nothing to rewrite", 147, 160, 44100,
         "<NOTE>TIMESTAMP_SAMPLE_RATE 48000</NOTE>", "<BWF_DESCRIPTION>x</BWF_DESCRIPTION>",
         "<NOTE>TIMESTAMP_SAMPLE_RATE 48000</NOTE>", "<BWF_DESCRIPTION>x</BWF_DESCRIPTION>", nullptr, nullptr},
        {"a longer name is another element", 147, 160, 44100,
         element("TIMESTAMP_SAMPLE_RATES", "x") + stamp("0", "160"), "",
         element("TIMESTAMP_SAMPLE_RATES", "x") + stamp("0", "147"), "", nullptr, nullptr},
        {"a fraction", 147, 160, 44100, stamp("0", "12.5"), reference("0", "1"),
         stamp("0", "12.5"), reference("0", "1"), lo, count_why},
        {"past 32 bits", 147, 160, 44100, stamp("4294967296", "0"), "",
         stamp("4294967296", "0"), "", hi, count_why},
        {"negative", 147, 160, 44100, stamp("0", "-5"), "", stamp("0", "-5"), "", lo, count_why},
        {"empty", 147, 160, 44100, stamp("", "5"), "", stamp("", "5"), "", hi, count_why},
        {"a rate of 0", 147, 160, 44100, ten + stamp_rate("0"), "", ten + stamp_rate("0"), "", rate, rate_why},
        {"a rate with a point", 147, 160, 44100, ten + stamp_rate("48000.0"), "",
         ten + stamp_rate("48000.0"), "", rate, rate_why},
        {"an attribute", 147, 160, 44100, ten + "<TIMESTAMP_SAMPLE_RATE unit=\"Hz\">48000</TIMESTAMP_SAMPLE_RATE>",
         "", ten + "<TIMESTAMP_SAMPLE_RATE unit=\"Hz\">48000</TIMESTAMP_SAMPLE_RATE>", "", rate, rate_why},
        {"a nested element", 147, 160, 44100, stamp("0", "5<B/>"), "", stamp("0", "5<B/>"), "", lo, count_why},
        {"twice", 147, 160, 44100, ten + ten, "", ten + ten, "", hi, "appears more than once"},
        {"the low half alone", 147, 160, 44100, element(lo, "5"), "", element(lo, "5"), "",
         lo, "appears without its other half"},
        {"bext's high half alone", 147, 160, 44100, ten, element("BWF_TIME_REFERENCE_HIGH", "0"),
         ten, element("BWF_TIME_REFERENCE_HIGH", "0"), "BWF_TIME_REFERENCE_HIGH", "appears without its other half"},
        {"not closed", 147, 160, 44100, ten + "<TIMESTAMP_SAMPLE_RATE>48000", "",
         ten + "<TIMESTAMP_SAMPLE_RATE>48000", "", rate, rate_why},
        {"the file's rate twice", 147, 160, 44100, ten + element("FILE_SAMPLE_RATE", "48000"), "",
         ten + element("FILE_SAMPLE_RATE", "48000"), "", "FILE_SAMPLE_RATE", "appears more than once"},
    };
    // clang-format on
    for (const IxmlCase& c : cases) {
        SCOPED_TRACE(c.label);
        // bext before the iXML and cue after it in the carry's buffer, so a
        // rewrite that moves the bodies behind it shows.
        const Bytes source_text = text_bytes(ixml_text(c.speed, c.bext));
        Gathered gathered;
        gather(riff(joined({chunk("bext", bext_body(96001)), padded_chunk("iXML", source_text), pcm48_format(),
                            chunk("data", constant_frames(1, 1, 1)), chunk("cue ", cue_body({{160, 320}}))})),
               gathered);
        ASSERT_EQ(gathered.status, RunStatus::ok);
        // bext, iXML and cue, in this order: indexes 0, 1 and 2 below depend on it.
        ASSERT_EQ(gathered.carry.chunks.size(), 3U);
        const IxmlLeft left = rescale_carried_chunks(gathered.carry, FrameRatio{c.up, c.down}, c.new_rate);
        // A string must not be made from a null pointer, so null becomes the empty text on both
        // sides.
        EXPECT_EQ(std::string(left.element == nullptr ? "" : left.element), c.left_element ? c.left_element : "");
        EXPECT_EQ(std::string(left.why == nullptr ? "" : left.why), c.left_why ? c.left_why : "");
        const Bytes text = body_of(gathered.carry, 1);
        // The file's rate is the destination's wherever the chunk is rewritten.
        const std::string file_rate = c.left_element == nullptr ? std::to_string(c.new_rate) : "48000";
        // The whole text is compared, so a partial rewrite shows as well: when one element cannot
        // be read, the others and the file's rate must stay as they were.
        EXPECT_EQ(std::string(text.begin(), text.end()), ixml_text(c.speed_out, c.bext_out, file_rate));
        // The new numbers can have more or fewer digits than the old, so the chunk's size must
        // follow its text.
        EXPECT_EQ(gathered.carry.chunks[1].size, text.size());
        // An iXML that is left alone must not hold up the other chunks: the time reference is
        // rescaled in each case.
        EXPECT_EQ(time_reference_of(gathered.carry.bodies.data() + gathered.carry.chunks[0].body_at),
                  rescale_frames(96001, FrameRatio{c.up, c.down}, most_64));
        const std::uint64_t point = rescale_frames(160, FrameRatio{c.up, c.down}, most_32);
        const std::uint64_t offset = rescale_frames(320, FrameRatio{c.up, c.down}, most_32);
        // The cue lies behind the iXML in the buffer. If its offset were not moved along when the
        // text changes length, body_of would return shifted bytes here.
        EXPECT_EQ(body_of(gathered.carry, 2),
                  cue_body({{static_cast<std::uint32_t>(point), static_cast<std::uint32_t>(offset)}}));
    }
}

TEST(ChunkCarry, IxmlIsReadWithinItsBodyWhateverFollowsIt) {
    // Every cut of a recorder's iXML, followed in the carry's buffer once by
    // the rest of the text (the next chunk's body) and once by zeros: a read
    // past the body would see the elements completed.
    const std::string whole = ixml_text(stamp("0", "1728000000") + stamp_rate("48000"), reference("0", "1728000000"));
    // Cuts just after a closing tag, each with every element before it whole: rewritten.
    std::vector<std::size_t> whole_at;
    for (const std::string last : {"FILE_SAMPLE_RATE>", "_LO>", "TIMESTAMP_SAMPLE_RATE>", "_HIGH>"}) {
        // rfind lands on the closing tag, since each name occurs last there. The cuts after the
        // closing _HI> and _LOW> are not listed: they leave one half of a count without the other,
        // and such a chunk is not rewritten.
        whole_at.push_back(whole.rfind(last) + last.size());
    }
    for (std::size_t length = 0; length < whole.size(); ++length) {
        const Bytes body = text_bytes(whole.substr(0, length));
        const Bytes rest = text_bytes(whole.substr(length));
        std::string results[2];
        // The real continuation would complete an element that the cut broke, while zeros would
        // not, so a read past the end gives two different results.
        for (const Bytes& next : {rest, Bytes(rest.size(), 0)}) {
            Gathered gathered;
            gather(riff(joined(
                       {padded_chunk("iXML", body), padded_chunk("next", next), pcm48_format(), chunk("data", {})})),
                   gathered);
            ASSERT_EQ(gathered.status, RunStatus::ok);
            const IxmlLeft left = rescale_carried_chunks(gathered.carry, FrameRatio{147, 160}, 44100);
            const Bytes text = body_of(gathered.carry, 0);
            if (left.element != nullptr) {
                // A chunk reported as left must be byte for byte the source, with nothing
                // rewritten before the trouble was found.
                EXPECT_EQ(text, body) << length;
            }
            if (std::find(whole_at.begin(), whole_at.end(), length) != whole_at.end()) {
                EXPECT_EQ(left.element, nullptr) << length;
                // Even the earliest of these cuts, just after the file's rate, has something to
                // rewrite: 48000 becomes 44100.
                EXPECT_NE(text, body) << length;
            }
            EXPECT_EQ(body_of(gathered.carry, 1), next) << length;
            // The reported element is joined to the text, so the two runs must agree on the
            // verdict as well as on the bytes. The index depends on which continuation this run
            // had; the rest is text and never equals the zeros.
            results[next == rest ? 0 : 1] =
                std::string(left.element ? left.element : "") + "|" + std::string(text.begin(), text.end());
        }
        EXPECT_EQ(results[0], results[1]) << "cut at " << length;
    }
}

// iXML's word length: made the destination's where it changes, looked at
// only then, so one that cannot be read leaves the chunk as it is only then.
TEST(ChunkCarry, IxmlBitDepthBecomesTheDestinationsWhereTheWordLengthChanges) {
    struct Case {
        const char* label;
        std::string depth;     // the source's AUDIO_BIT_DEPTH element, or none
        std::int32_t new_bits; // 0: the word length stays
        std::string depth_out; // the destination's
        const char* left_why;  // null when rewritten
    };
    // A readable stamp goes into each case, so that a bad bit depth can be seen to hold back the
    // timestamps too.
    const std::string ten = stamp("0", "1728000000");
    // clang-format off
    const Case cases[] = {
        {"24 to 16 bits", element("AUDIO_BIT_DEPTH", "24"), 16, element("AUDIO_BIT_DEPTH", "16"), nullptr},
        {"16 to float64, a digit less", element("AUDIO_BIT_DEPTH", " 8 "), 64, element("AUDIO_BIT_DEPTH", " 64 "),
         nullptr},
        {"the word length kept", element("AUDIO_BIT_DEPTH", "24"), 0, element("AUDIO_BIT_DEPTH", "24"), nullptr},
        {"none stays none", "", 24, "", nullptr},
        {"unreadable, the word length kept", element("AUDIO_BIT_DEPTH", "24bit"), 0,
         element("AUDIO_BIT_DEPTH", "24bit"), nullptr},
        {"unreadable, the word length changed", element("AUDIO_BIT_DEPTH", "24bit"), 16,
         element("AUDIO_BIT_DEPTH", "24bit"), "is not a whole number from 0 to 4294967295"},
        {"twice", element("AUDIO_BIT_DEPTH", "24") + element("AUDIO_BIT_DEPTH", "24"), 16,
         element("AUDIO_BIT_DEPTH", "24") + element("AUDIO_BIT_DEPTH", "24"), "appears more than once"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Gathered gathered;
        gather(riff(joined({padded_chunk("iXML", text_bytes(ixml_text(ten + c.depth, ""))), pcm48_format(),
                            chunk("data", constant_frames(1, 1, 1)), padded_chunk("next", text_bytes("after"))})),
               gathered);
        ASSERT_EQ(gathered.status, RunStatus::ok);
        ASSERT_EQ(gathered.carry.chunks.size(), 2U);
        // The last argument is the new word length; at 0 the bit depth element is not examined, so
        // even 24bit passes.
        const IxmlLeft left = rescale_carried_chunks(gathered.carry, FrameRatio{147, 160}, 44100, c.new_bits);
        EXPECT_EQ(std::string(left.why == nullptr ? "" : left.why), c.left_why ? c.left_why : "");
        const bool rewritten = c.left_why == nullptr;
        EXPECT_EQ(std::string(left.element == nullptr ? "" : left.element), rewritten ? "" : "AUDIO_BIT_DEPTH");
        // Stamp, file rate and bit depth change together or not at all. For 24bit with a new word
        // length the expected text keeps 1728000000 and 48000, although both could be read.
        const std::string expected =
            rewritten ? ixml_text(stamp("0", "1587600000") + c.depth_out, "", "44100") : ixml_text(ten + c.depth, "");
        const Bytes text = body_of(gathered.carry, 0);
        EXPECT_EQ(std::string(text.begin(), text.end()), expected);
        // The neighbour must survive the text growing from 8 to 64 as well as keeping its length
        // from 24 to 16.
        EXPECT_EQ(body_of(gathered.carry, 1), text_bytes("after"));
    }
}

// A LIST of form adtl: a label, ltxt entries spanning `lengths` frames (the
// first with odd text, so padded), a note.
Bytes adtl_body(const std::vector<std::uint32_t>& lengths) {
    Bytes body = text_bytes("adtl");
    // The form type takes 4 bytes and this label 16, so the first ltxt entry starts at byte 20,
    // its size field at 24 and its cue point id at 28. The byte offsets used in the test below
    // rest on this layout.
    append_bytes(body, padded_chunk("labl", joined({{1, 0, 0, 0}, text_bytes("Take")})));
    std::uint32_t id = 1;
    for (const std::uint32_t length : lengths) {
        Bytes entry;
        append_le32(entry, id++);
        append_le32(entry, length);
        append_tag(entry, "rgn ");
        for (int i = 0; i < 4; ++i) {
            append_le16(entry, 0);
        }
        // The id has already been raised, so 2 means the first entry. Its body of 20 + 3 bytes is
        // odd and gets a pad, and a second entry is found only if that pad is stepped over.
        append_bytes(entry, text_bytes(id == 2 ? "odd" : "even"));
        append_bytes(body, padded_chunk("ltxt", entry));
    }
    append_bytes(body, padded_chunk("note", joined({{1, 0, 0, 0}, text_bytes("x")})));
    return body;
}

TEST(ChunkCarry, RescalesTheSampleLengthsOfLabelledText) {
    struct Case {
        const char* label;
        Bytes source, expected;
    };
    // The first ltxt entry's length field at bytes 32 to 35.
    Bytes cut = adtl_body({48000});
    // Bytes 32 and 33 are left, half of the field. Writing four bytes here would run into whatever
    // follows the body.
    cut.resize(34); // the field runs past the body's end
    Bytes ends = adtl_body({48000});
    // All four bytes of the field are present, though the entry's stated size reaches beyond the
    // body. The length is still rescaled, because the field itself is whole.
    ends.resize(36); // the field ends the body
    Bytes ends_scaled = adtl_body({44100});
    ends_scaled.resize(36);
    Bytes id_only = adtl_body({48000});
    // The entry's size drops from 23 to 4, which ends it just before byte 32. What stands there no
    // longer belongs to the entry and must stay, even though it still reads as 48000.
    id_only[24] = 4; // an entry of its cue point id alone: the next bytes are not its length
    Bytes info = adtl_body({48000});
    // The entries keep their layout and just the form type differs, which shows that the form
    // decides and not the ltxt tag.
    std::memcpy(info.data(), "INFO", 4);
    Bytes claims_more = adtl_body({48000, 96000});
    // Byte 10 is the third byte of the label's size, which makes it 0xFF0008. The walk cannot tell
    // where the next entry starts, so both lengths behind the label stay unscaled.
    claims_more[10] = 0xFF; // the label's size runs past the body: nothing after it is read
    // clang-format off
    const Case cases[] = {
        {"two entries and a pad", adtl_body({48000, 4294967295U}), adtl_body({44100, 3946001202U})},
        {"an entry cut by the body", cut, cut},
        {"an entry that ends the body", ends, ends_scaled},
        {"an entry too short for its length", id_only, id_only},
        {"not adtl", info, info},
        {"a size past the body", claims_more, claims_more},
        {"empty", Bytes{}, Bytes{}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Gathered gathered;
        gather(riff(joined({pcm48_format(), chunk("data", constant_frames(1, 1, 1)), padded_chunk("LIST", c.source)})),
               gathered);
        ASSERT_EQ(gathered.status, RunStatus::ok);
        // An empty LIST is still kept as a chunk, with a size of 0.
        ASSERT_EQ(gathered.carry.chunks.size(), 1U);
        rescale_carried_chunks(gathered.carry, FrameRatio{147, 160}, 44100);
        // The whole body is compared, so the label, the ids, the texts, the pads and the note have
        // to come through unchanged along with the new lengths.
        EXPECT_EQ(body_of(gathered.carry, 0), c.expected);
    }
}

} // namespace
