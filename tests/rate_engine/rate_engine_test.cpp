// The converter's C interface against the ratemill program and against
// itself: any chunking, thread count, vector path and sample format gives the
// program's destination samples; the end of input, reset, the progress calls,
// the peaks and every refusal.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "converter.h"
#include "ratemill/ratemill.h"
#include "test_support.h"

namespace {

using Samples = std::vector<std::int16_t>;

// Full-range noise with a quieter right channel; `loud` doubles it, so sums clip.
Samples noise(std::int64_t frames, std::uint32_t seed) {
    // A frame is one left and one right sample side by side, so the vector holds twice as many
    // values as frames; the helpers below divide its size by two to get the frames back.
    Samples out(2 * static_cast<std::size_t>(frames));
    std::uint32_t state = seed;
    for (std::int16_t& sample : out) {
        // The unsigned product wraps at 2^32, which is well defined, so a seed gives the same
        // noise on any machine and in any run. A failure can be repeated from the seed alone.
        state = state * 1664525u + 1013904223u;
        // The upper 16 bits are used because the low bits of such a generator repeat after short
        // periods. Subtracting 32768 moves 0..65535 onto the int16 range: 0 becomes -32768 and
        // 65535 becomes 32767.
        sample = static_cast<std::int16_t>(static_cast<int>(state >> 16) - 32768);
    }
    return out;
}

// A conversion's two rates in Hz, in the order the interface takes them. It is an aggregate, so
// tests can write Pair{48000, 44100} in place.
struct Pair {
    std::int32_t input_rate;
    std::int32_t output_rate;
};

// The six ordered pairs of distinct rates among 32000, 44100 and 48000 Hz. program_output can ask
// for no destination rate besides these three, so a pair added here must stay among them.
constexpr Pair pairs[] = {{32000, 44100}, {48000, 44100}, {44100, 32000},
                          {48000, 32000}, {32000, 48000}, {44100, 48000}};

// The parts of a trace line, written one after the other.
template <class... Parts> std::string words(const Parts&... parts) {
    // The fold writes the parts from left to right into one stream, so numbers and text can be
    // mixed without converting each of them first.
    std::ostringstream line;
    (line << ... << parts);
    return line.str();
}

std::string label(const Pair& pair) {
    return words(pair.input_rate, "->", pair.output_rate);
}

// The program's destination samples for `source` at the pair, precision and gain.
Samples program_output(const Pair& pair, const Samples& source, std::int32_t precision,
                       const std::vector<std::string>& more = {}, std::string* console = nullptr) {
    TempDir dir;
    // Two bytes per int16 value. The copy keeps the host's byte order, which agrees with the
    // little-endian samples of a WAVE file only on a little-endian machine.
    Bytes bytes(source.size() * 2);
    std::memcpy(bytes.data(), source.data(), bytes.size());
    write_file(dir / "in.wav", canonical_wave(pair.input_rate, bytes));
    std::vector<std::string> arguments{"in.wav", "out.wav", words("p", precision)};
    // 44100 Hz is asked for by giving no rate argument. Whatever is neither 44100 nor 32000
    // becomes s48, so a fourth output rate would need a case of its own here.
    if (pair.output_rate != 44100) {
        arguments.push_back(pair.output_rate == 32000 ? "s32" : "s48");
    }
    arguments.insert(arguments.end(), more.begin(), more.end());
    const RunResult run = run_program(RATEMILL_PATH, arguments, dir.path);
    // An EXPECT, because a fatal assertion returns without a value and cannot stand in a function
    // that returns samples. The run's texts go into the message so that a failed start can be
    // understood.
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    if (console != nullptr) {
        *console = run.output;
    }
    // 44 bytes is the length of a canonical WAVE header, so the comparison starts at the first
    // sample and leaves the header out.
    return samples_from(read_file(dir / "out.wav"), 44);
}

// How a stream is cut: the frames offered and the output room of each call.
struct Chunking {
    const char* name;
    std::int64_t in_frames;  // 0: random sizes from 1 to 5000
    std::int64_t out_frames; // 0: random sizes from 1 to 5000
    bool in_place = false;   // the input put in ratemill_input_buffer's place, at most the frames it says
};

// Converts `source` through `converter` in the chunks `chunking` says, checking
// on the way that the frames handed back plus the delay are the output of the
// frames taken; then ends the input.
template <class In, class Out>
std::vector<Out> stream(ratemill_converter* converter, const std::vector<In>& source, const Chunking& chunking,
                        const Pair& pair) {
    // The fixed seed makes the random chunk sizes the same in each call of stream, so a failing
    // cut can be reproduced. Input and output sizes are drawn from this one generator in turn.
    std::mt19937 random(7);
    std::uniform_int_distribution<std::int64_t> size(1, 5000);
    // A positive size passes through unchanged and 0 draws a new one, so a random chunking gets
    // fresh sizes on each turn of the loop.
    const auto next = [&](std::int64_t fixed) { return fixed > 0 ? fixed : size(random); };
    const auto frames = static_cast<std::int64_t>(source.size() / 2);
    std::vector<Out> out;
    std::int64_t taken = 0;
    std::vector<Out> buffer;
    for (bool ended = false; !ended;) {
        // The offer never passes the frames left, which lets a chunking name a size far beyond the
        // source, such as 1 << 30, to mean the whole rest.
        const std::int64_t offer = taken < frames ? std::min(next(chunking.in_frames), frames - taken) : 0;
        const std::int64_t room = next(chunking.out_frames);
        buffer.resize(2 * static_cast<std::size_t>(room));
        // Both counts start at -1, which no successful call reports. A call that leaves one
        // unwritten is then caught by the check at the loop's end instead of passing as zero.
        std::int64_t used = -1;
        std::int64_t made = -1;
        // A null input is how the interface is told that the stream has ended. It is passed once
        // the source is used up and on each later turn to fetch what is still owed; an empty
        // source passes it on the very first turn.
        const In* in = taken < frames ? source.data() + 2 * taken : nullptr;
        std::int64_t offered = offer;
        if (chunking.in_place && in != nullptr) {
            void* place = nullptr;
            std::int64_t fits = -1;
            EXPECT_EQ(ratemill_input_buffer(converter, &place, &fits), RATEMILL_OK);
            EXPECT_TRUE(place != nullptr && fits >= 0);
            // The converter says how many frames its own place can hold now, and writing more
            // would run past it. The frames cut off here stay in the source and are offered again,
            // because taken grows only by what was used.
            offered = std::min(offer, fits);
            // The samples must be in the converter's place before the call below, which is then
            // given that same place as its input pointer.
            std::memcpy(place, in, static_cast<std::size_t>(offered) * 2 * sizeof(In));
            in = static_cast<const In*>(place);
        }
        EXPECT_EQ(ratemill_process(converter, in, offered, &used, buffer.data(), room, &made), RATEMILL_OK);
        // With input waiting and room for output, a call has to move at least one frame one way or
        // the other. Otherwise a caller looping like this one would never finish.
        EXPECT_TRUE(used > 0 || made > 0 || in == nullptr) << "a call with input and room did nothing";
        // The offer was already cut to the size the converter named, so nothing may be left over
        // in its place.
        EXPECT_TRUE(!chunking.in_place || used == offered || in == nullptr) << "frames in place not taken whole";
        // Frames that were not used are not lost: the next turn takes its pointer from this count
        // and offers them again.
        taken += used;
        out.insert(out.end(), buffer.begin(), buffer.begin() + 2 * made);
        // The balance is checked after each call, not just at the end. At 48000 -> 44100 Hz, 160
        // frames taken make 147; if 100 of them have been handed out, the delay must read 47.
        EXPECT_EQ(static_cast<std::int64_t>(out.size() / 2) + ratemill_delay(converter),
                  ratemill_output_frames(pair.input_rate, pair.output_rate, taken));
        // A null call that still makes output is not the last one. The stream is over only when
        // such a call comes back empty, so a nonempty output needs at least one more call after
        // its last frame.
        ended = in == nullptr && made == 0;
        // Without this stop, a converter that kept making frames after the end would keep the loop
        // and the output vector growing.
        if (static_cast<std::int64_t>(out.size() / 2) >
            ratemill_output_frames(pair.input_rate, pair.output_rate, frames)) {
            ADD_FAILURE() << "more output than the input makes";
            break;
        }
        // The EXPECTs above have recorded the failure but do not leave the loop. Breaking here
        // keeps a stuck converter from hanging the whole test run.
        if (used < 0 || made < 0 || (used == 0 && made == 0 && in != nullptr)) {
            break;
        }
    }
    EXPECT_EQ(ratemill_delay(converter), 0);
    // Both values start as something the ended converter must not leave behind: a pointer that is
    // not null and a count of -1. Finding null and 0 afterwards shows that the refused call
    // cleared them.
    void* place = &buffer;
    std::int64_t fits = -1;
    EXPECT_EQ(ratemill_input_buffer(converter, &place, &fits), RATEMILL_ERROR_ENDED);
    EXPECT_TRUE(place == nullptr && fits == 0);
    return out;
}

// Starts from the library's defaults so that a test names just what it varies. Thread count 0
// stands for every core; fields not set here, such as the gain and the sample formats, stay at
// their defaults until a test changes them.
ratemill_options options_with(std::int32_t precision, std::int32_t threads) {
    ratemill_options options = ratemill_default_options();
    options.precision = precision;
    options.threads = threads;
    return options;
}

// Owns one converter handle for the length of a scope, so it is deleted even when an ASSERT leaves
// the test early. Copying is ruled out because two owners would delete the same handle.
struct Converter {
    ratemill_converter* handle = nullptr;
    // Goes through the internal create_converter so that the test fixes the vector path itself,
    // whichever path the machine would otherwise be given. EXPECT is used because a fatal
    // assertion does not compile in a constructor.
    Converter(const Pair& pair, const ratemill_options& options, const FastKernels& path) {
        EXPECT_EQ(create_converter(pair.input_rate, pair.output_rate, &options, path, &handle), RATEMILL_OK);
    }
    // Goes through the public ratemill_create, for tests in which the choice of vector path is
    // left to the library.
    Converter(const Pair& pair, const ratemill_options& options) {
        EXPECT_EQ(ratemill_create(pair.input_rate, pair.output_rate, &options, &handle), RATEMILL_OK);
    }
    ~Converter() { ratemill_delete(handle); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
};

Samples oneshot(const Pair& pair, const ratemill_options& options, const Samples& source) {
    const auto frames = static_cast<std::int64_t>(source.size() / 2);
    // The output gets exactly the number of frames the query announces, so each use of this helper
    // also shows that the announced length is enough room and is filled completely.
    const std::int64_t expected = ratemill_output_frames(pair.input_rate, pair.output_rate, frames);
    Samples out(2 * static_cast<std::size_t>(expected));
    std::int64_t made = -1;
    EXPECT_EQ(ratemill_oneshot(pair.input_rate, pair.output_rate, &options, source.data(), frames, out.data(), expected,
                               &made),
              RATEMILL_OK);
    EXPECT_EQ(made, expected);
    return out;
}

// Where the first difference is, for a readable failure.
template <class T> std::string first_difference(const std::vector<T>& a, const std::vector<T>& b) {
    // Lengths are compared first, since the loop below indexes both vectors by the size of the
    // first.
    if (a.size() != b.size()) {
        return words("lengths ", a.size(), " and ", b.size());
    }
    for (std::size_t n = 0; n < a.size(); ++n) {
        // Compares bits rather than values, so 0.0 and -0.0 count as different here while the
        // callers' == takes them as equal. The callers evaluate this text only when their own
        // comparison has failed.
        if (std::memcmp(&a[n], &b[n], sizeof(T)) != 0) {
            // The number counts samples, not frames: sample 7 is the right channel of frame 3.
            return words("sample ", n);
        }
    }
    return "none";
}

// Every pair and precision: the one-shot call gives the program's samples, and
// so does every vector path with a random chunking on 1, 2, 3 or every core.
// 70001 frames cross a 65536-frame block and end off any period.
TEST(RateEngine, EveryPairPrecisionAndPathGivesTheProgramsSamples) {
    const Samples source = noise(70001, 11);
    const ConversionPathList paths = supported_conversion_paths();
    constexpr std::int32_t thread_counts[] = {1, 2, 3, 0};
    // Counts the combinations of pair and precision across both loops, from 0 to 23. It shifts the
    // choice of thread count below, so it must not start again at each pair.
    std::int32_t row = 0;
    for (const Pair& pair : pairs) {
        for (std::int32_t precision = 0; precision <= 3; ++precision, ++row) {
            SCOPED_TRACE(words(label(pair), " p", precision));
            const Samples expected = program_output(pair, source, precision);
            const Samples whole = oneshot(pair, options_with(precision, 1), source);
            // The two vectors are compared inside EXPECT_TRUE so that a failure names the first
            // differing sample; EXPECT_EQ would print the beginnings of both vectors, which rarely
            // shows where they part.
            EXPECT_TRUE(whole == expected) << first_difference(whole, expected);
            for (std::int32_t n = 0; n < paths.count; ++n) {
                // Rotating the counts spares the full product of paths and threads. Path 0 runs on
                // 1, 2, 3 and every core in rows 0 to 3, path 1 on 2, 3, every core and 1, so over
                // the 24 rows each path meets each count six times.
                const std::int32_t threads = thread_counts[(row + n) % 4];
                SCOPED_TRACE(words(paths.paths[n]->name, " j", threads));
                // The converter is made anew for each path, since the path is fixed when the
                // converter is created.
                const Converter converter(pair, options_with(precision, threads), *paths.paths[n]);
                const Samples streamed =
                    stream<std::int16_t, std::int16_t>(converter.handle, source, Chunking{"random", 0, 0}, pair);
                EXPECT_TRUE(streamed == expected) << first_difference(streamed, expected);
            }
        }
    }
}

// clang-format off
constexpr Chunking chunkings[] = {
    {"1 in, 1 out",       1,    1},
    {"7 in, 5 out",       7,    5},
    {"64 in, 64 out",     64,   64},
    {"4096 in, 333 out",  4096, 333},
    {"random",            0,    0},
    {"whole, 1 out",      1 << 30, 1},
    {"in place, random",  0,    0,    true},
    {"in place, 64 out",  1 << 30, 64, true},
};
// clang-format on

// Every chunking on every thread count and path equals the one-shot output.
TEST(RateEngine, AnyChunkingAndThreadCountEqualsTheOneShot) {
    const Pair pair{48000, 44100};
    // Longer than the one-thread ring (131072 frames), so that its slots are reused.
    const Samples source = noise(150000, 5);
    // The reference is made once, on one thread. The test above ties the one-shot call to the
    // program, so matching it here is as good as running the program again and much quicker.
    const Samples whole = oneshot(pair, options_with(0, 1), source);
    const ConversionPathList paths = supported_conversion_paths();
    for (std::int32_t n = 0; n < paths.count; ++n) {
        for (const std::int32_t threads : {1, 2, 3, 0}) {
            const Converter converter(pair, options_with(0, threads), *paths.paths[n]);
            for (const Chunking& chunking : chunkings) {
                SCOPED_TRACE(words(paths.paths[n]->name, " j", threads, " ", chunking.name));
                // The previous stream ended its input, after which the converter refuses more
                // until it is reset. Using one converter for the whole table also checks that no
                // chunking leaves anything behind for the next.
                ASSERT_EQ(ratemill_reset(converter.handle), RATEMILL_OK);
                const Samples streamed = stream<std::int16_t, std::int16_t>(converter.handle, source, chunking, pair);
                EXPECT_TRUE(streamed == whole) << first_difference(streamed, whole);
            }
        }
    }
}

// With threads, blocks are made in batches of several per thread once a whole
// batch's input has come: a source of many batches (a short filter keeps it
// quick) on 2 and 3 threads, against the one-shot output on one.
TEST(RateEngine, ManyBatchesOnThreadsEqualTheOneShot) {
    const Pair pair{48000, 32000};
    ratemill_options options = options_with(0, 1);
    // An explicit half-order replaces the one the precision would choose. It is set before the
    // reference is made, because both sides must use the same filter for their samples to agree.
    options.half_order = 95;
    const Samples source = noise(900001, 13);
    const Samples whole = oneshot(pair, options, source);
    const ConversionPathList paths = supported_conversion_paths();
    for (std::int32_t n = 0; n < paths.count; ++n) {
        for (const std::int32_t threads : {2, 3}) {
            // Changed only after the one-thread reference has been made; the rest of the options
            // stay the same, so a difference can come only from the threads, the path or the
            // chunking.
            options.threads = threads;
            const Converter converter(pair, options, *paths.paths[n]);
            // In table order these are 4096 in with 333 out, random, whole with 1 out, and in
            // place with 64 out. They are picked by position, so inserting a row in the table
            // changes what runs here.
            for (const Chunking& chunking : {chunkings[3], chunkings[4], chunkings[5], chunkings[7]}) {
                SCOPED_TRACE(words(paths.paths[n]->name, " j", threads, " ", chunking.name));
                ASSERT_EQ(ratemill_reset(converter.handle), RATEMILL_OK);
                const Samples streamed = stream<std::int16_t, std::int16_t>(converter.handle, source, chunking, pair);
                EXPECT_TRUE(streamed == whole) << first_difference(streamed, whole);
            }
        }
    }
}

// The end of input hands back exactly ceil(S * L / M) frames, for lengths
// around the pair's periods, blocks and nothing at all.
TEST(RateEngine, EndOfInputGivesCeilOfSTimesLOverM) {
    // The expected lengths are written out rather than computed, so the query is not checked
    // against its own formula. For 161 frames at 48000 -> 44100 Hz, 161 * 147 / 160 = 147.9, which
    // makes 148; for 65537 frames at 32000 -> 44100 Hz, 65537 * 441 / 320 = 90318.2, which makes
    // 90319.
    struct Row {
        Pair pair;
        std::int64_t source_frames;
        std::int64_t output_frames;
    };
    // clang-format off
    const Row rows[] = {
        {{48000, 44100}, 0, 0},       {{48000, 44100}, 1, 1},         {{48000, 44100}, 160, 147},
        {{48000, 44100}, 161, 148},   {{44100, 32000}, 441, 320},     {{44100, 32000}, 442, 321},
        {{32000, 44100}, 1, 2},       {{32000, 44100}, 65537, 90319}, {{48000, 32000}, 2, 2},
        {{48000, 32000}, 4, 3},       {{32000, 48000}, 3, 5},         {{44100, 48000}, 65536, 71332},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(words(label(row.pair), " S=", row.source_frames));
        // The query is checked before the stream because stream itself uses it for its balance. A
        // wrong query and a wrong converter that agreed with each other would otherwise pass.
        EXPECT_EQ(ratemill_output_frames(row.pair.input_rate, row.pair.output_rate, row.source_frames),
                  row.output_frames);
        const Samples source = noise(row.source_frames, 3);
        const Converter converter(row.pair, options_with(0, 2));
        const Samples out =
            stream<std::int16_t, std::int16_t>(converter.handle, source, Chunking{"", 999, 1000}, row.pair);
        // A row with no source frames gets here too: its first call already passes a null input,
        // and the result must be empty.
        EXPECT_EQ(static_cast<std::int64_t>(out.size() / 2), row.output_frames);
    }
    // Equal rates reduce to L = M = 1, so the length comes back unchanged. The next three show the
    // one answer, -1, for a rate below 8000, for a negative length and for a result that does not
    // fit: INT64_MAX * 3 / 2 is past 64 bits.
    EXPECT_EQ(ratemill_output_frames(48000, 48000, 10), 10);
    EXPECT_EQ(ratemill_output_frames(7999, 48000, 10), -1);
    EXPECT_EQ(ratemill_output_frames(48000, 44100, -1), -1);
    EXPECT_EQ(ratemill_output_frames(32000, 48000, INT64_MAX), -1);
    // S = 2^62 - 1 needs S * L beyond 64 bits.
    EXPECT_EQ(ratemill_output_frames(48000, 44100, INT64_MAX / 2), 4236986529430162636);
}

// After a reset the converter forgets the stream before: a second source gives
// what a fresh converter gives, peaks and counts included.
TEST(RateEngine, ResetStartsANewStream) {
    const Pair pair{44100, 48000};
    const Samples first = noise(150000, 1); // refills every slot of the ring
    const Samples second = noise(20000, 2);
    ratemill_options options = options_with(1, 3);
    // Doubling full-range noise pushes output past the 16-bit limits, so the peaks and the count
    // of clipped samples have something to carry over if a reset forgets to clear them.
    options.gain = 2.0;
    const Converter fresh(pair, options);
    const Samples expected = stream<std::int16_t, std::int16_t>(fresh.handle, second, chunkings[4], pair);
    const Converter reused(pair, options);
    // The output is dropped on purpose. This stream is here just to leave the ring, the peaks and
    // the counts full of another source's values.
    stream<std::int16_t, std::int16_t>(reused.handle, first, chunkings[4], pair);
    ASSERT_EQ(ratemill_reset(reused.handle), RATEMILL_OK);
    // Checked before any new input is given, so the zeros come from the reset itself and not from
    // the start of the next stream.
    EXPECT_EQ(ratemill_delay(reused.handle), 0);
    EXPECT_EQ(ratemill_clipped_samples(reused.handle), 0);
    // The fresh converter was fed in random chunks and this one in chunks of 4096 and 333. The
    // results still have to agree, as the samples do not depend on how a stream is cut.
    const Samples again = stream<std::int16_t, std::int16_t>(reused.handle, second, chunkings[3], pair);
    EXPECT_TRUE(again == expected) << first_difference(again, expected);
    for (std::int32_t channel = 0; channel < 2; ++channel) {
        // Exact equality is meant: the same samples give the same peak to the last bit, with no
        // tolerance for a different order of work.
        EXPECT_EQ(ratemill_peak(reused.handle, channel), ratemill_peak(fresh.handle, channel));
    }
    EXPECT_EQ(ratemill_clipped_samples(reused.handle), ratemill_clipped_samples(fresh.handle));

    // A reset while a batch is still on the threads: the input taken with no
    // room for output starts one, and the reset waits for it before the new stream.
    const Converter midway(pair, options);
    const Samples batch = noise(500000, 3); // more than a batch of three threads reads
    std::int64_t used = 0;
    std::int64_t made = 0;
    // A null output is accepted because the room is 0. Input is then taken as far as it fits while
    // nothing can be handed back, which leaves the converter owing output.
    ASSERT_EQ(ratemill_process(midway.handle, batch.data(), static_cast<std::int64_t>(batch.size() / 2), &used, nullptr,
                               0, &made),
              RATEMILL_OK);
    // Shows that output is really owed at the moment of the reset. Without that the test would not
    // reach the case it is written for.
    EXPECT_GT(ratemill_delay(midway.handle), 0);
    ASSERT_EQ(ratemill_reset(midway.handle), RATEMILL_OK);
    const Samples after = stream<std::int16_t, std::int16_t>(midway.handle, second, chunkings[4], pair);
    EXPECT_TRUE(after == expected) << first_difference(after, expected);
}

// Double samples: int16 values as doubles (v / 32768) in, or the program's
// values before rounding and clipping out, on every path and thread count.
TEST(RateEngine, DoubleSamplesCarryTheProgramsValues) {
    const Pair pair{32000, 44100};
    const Samples source = noise(100000, 9); // longer than the double input's ring on one thread
    std::vector<double> source_doubles(source.size());
    for (std::size_t n = 0; n < source.size(); ++n) {
        // Dividing by 32768, a power of two, is exact in a double. The double input therefore
        // carries the very same values as the int16 input, and the outputs can be compared for
        // equality rather than closeness.
        source_doubles[n] = source[n] / 32768.0;
    }
    ratemill_options options = options_with(0, 1);
    options.gain = 1.5; // so that some values clip
    const Samples expected = oneshot(pair, options, source);
    const ConversionPathList paths = supported_conversion_paths();
    for (std::int32_t n = 0; n < paths.count; ++n) {
        for (const std::int32_t threads : {1, 3}) {
            SCOPED_TRACE(words(paths.paths[n]->name, " j", threads));
            // The formats are set again for each converter because the same options object serves
            // both directions and still holds the previous turn's values.
            options.threads = threads;
            options.input_format = RATEMILL_DOUBLE;
            options.output_format = RATEMILL_INT16;
            const Converter from_doubles(pair, options, *paths.paths[n]);
            const Samples a = stream<double, std::int16_t>(from_doubles.handle, source_doubles, chunkings[4], pair);
            EXPECT_TRUE(a == expected) << first_difference(a, expected);
            // Besides allowing a second stream, the reset clears the clipped count, so the count
            // compared further down covers the in-place stream alone.
            ASSERT_EQ(ratemill_reset(from_doubles.handle), RATEMILL_OK);
            const Samples in_place =
                stream<double, std::int16_t>(from_doubles.handle, source_doubles, chunkings[6], pair);
            EXPECT_TRUE(in_place == expected) << first_difference(in_place, expected);

            options.input_format = RATEMILL_INT16;
            options.output_format = RATEMILL_DOUBLE;
            const Converter to_doubles(pair, options, *paths.paths[n]);
            const std::vector<double> b = stream<std::int16_t, double>(to_doubles.handle, source, chunkings[4], pair);
            // Only the input format changes; the output format is still double from the converter
            // before. The one-shot call below uses the same options and so runs from doubles to
            // doubles as well.
            options.input_format = RATEMILL_DOUBLE;
            const Converter both(pair, options, *paths.paths[n]);
            const std::vector<double> c = stream<double, double>(both.handle, source_doubles, chunkings[2], pair);
            // Int16 and double input must give the same doubles, even though the two streams are
            // cut differently.
            EXPECT_TRUE(b == c) << first_difference(b, c);
            std::vector<double> whole(c.size());
            std::int64_t made = 0;
            ASSERT_EQ(ratemill_oneshot(pair.input_rate, pair.output_rate, &options, source_doubles.data(),
                                       static_cast<std::int64_t>(source_doubles.size() / 2), whole.data(),
                                       static_cast<std::int64_t>(whole.size() / 2), &made),
                      RATEMILL_OK);
            EXPECT_TRUE(whole == c) << first_difference(whole, c);
            // Fatal, because the loop below indexes the expected samples by the size of this
            // vector.
            ASSERT_EQ(b.size(), expected.size());
            std::int64_t clipped = 0;
            for (std::size_t s = 0; s < b.size(); ++s) {
                // Repeats by hand what the int16 output does: back to 16-bit units, limit, then
                // round. A value of 40000.3 is limited to 32767 and counted as clipped; 32767.4 is
                // counted too, although rounding alone would have brought it to 32767.
                const double v = b[s] * 32768.0;
                const double limited = v > 32767.0 ? 32767.0 : (v < -32768.0 ? -32768.0 : v);
                clipped += limited != v ? 1 : 0;
                // Rounding is floor(v + 0.5), so halves go up for both signs: 2.5 becomes 3 and
                // -2.5 becomes -2. Rounding halves away from zero would give -3 for the second.
                // The assertion is fatal so that one wrong step does not print thousands of
                // failures.
                ASSERT_EQ(std::floor(limited + 0.5), expected[s]) << "sample " << s;
            }
            EXPECT_GT(clipped, 0);
            EXPECT_EQ(ratemill_clipped_samples(from_doubles.handle), clipped);
            // Double output is handed over unlimited, so nothing counts as clipped. The peaks
            // still agree with the int16 converter's, because they are taken before clipping.
            EXPECT_EQ(ratemill_clipped_samples(to_doubles.handle), 0);
            EXPECT_EQ(ratemill_peak(from_doubles.handle, 0), ratemill_peak(to_doubles.handle, 0));
        }
    }
}

// Collects the progress texts in the order of the calls. It is handed to the callback through the
// user pointer, so it has to outlive the stream.
struct ProgressLog {
    std::string text;
};

// The program's progress text for one call.
void log_progress(void* user, std::int64_t done, std::int64_t total) {
    char line[64];
    // The number is padded to three places: 65536 of 200000 is 32.768 and prints as " 33". The
    // total must be known and positive, so this callback suits only a stream whose length has been
    // announced.
    std::snprintf(line, sizeof line, "processing %3.0f %%.\r",
                  static_cast<double>(done) * 100.0 / static_cast<double>(total));
    static_cast<ProgressLog*>(user)->text += line;
}

// A program built on the interface can print the program's progress texts and
// peak line: the calls come at its block loads, the peaks are its peaks. With
// o96 at 48000 -> 32000 Hz, 65488 frames make a last frame that reads up to
// frame 65535, one before a block the program never loads.
TEST(RateEngine, ProgressAndPeaksGiveTheProgramsLines) {
    // The last two rows lie on either side of a block edge. With L = 2, M = 3 and N = 96, 65488
    // frames make 43659, and the last reads up to (43658 * 3 + 96) / 2 = 65535; one frame more
    // makes 43660, and the last reads up to frame 65536, in the next block. A half-order of 0
    // leaves the choice to the precision.
    struct Row {
        Pair pair;
        std::int32_t half_order;
        std::int64_t source_frames;
        std::int32_t threads;
    };
    // clang-format off
    const Row rows[] = {
        {{48000, 32000}, 0,  200000, 1}, {{48000, 32000}, 0, 200000, 2},
        {{32000, 44100}, 0,  200000, 1}, {{32000, 44100}, 0, 200000, 3},
        {{48000, 32000}, 96, 65488,  1}, {{48000, 32000}, 96, 65489, 2},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(words(label(row.pair), " o", row.half_order, " S=", row.source_frames, " j", row.threads));
        const Samples source = noise(row.source_frames, 4);
        std::string console;
        // The program gets the same gain, half-order and precision as the converter below, and its
        // console text is kept for the comparison.
        const Samples expected = program_output(row.pair, source, 1, {"g1.5", words("o", row.half_order)}, &console);
        ratemill_options options = options_with(1, row.threads);
        options.gain = 1.5;
        options.half_order = row.half_order;
        const Converter converter(row.pair, options);
        ProgressLog log;
        // The length is announced in input frames before any input is given, so that the first
        // call already has a total to compute its percentage from.
        ASSERT_EQ(ratemill_set_progress(converter.handle, log_progress, &log, row.source_frames), RATEMILL_OK);
        const Samples out = stream<std::int16_t, std::int16_t>(converter.handle, source, chunkings[4], row.pair);
        EXPECT_TRUE(out == expected);
        char peak_line[128];
        const double left = ratemill_peak(converter.handle, 0);
        const double right = ratemill_peak(converter.handle, 1);
        // Builds the program's closing line from the peaks. They are in 16-bit units and taken
        // before clipping, so a value above 32767 in either channel is what adds the overflow
        // mark. The file name is the one program_output passes.
        std::snprintf(peak_line, sizeof peak_line, "file[out.wav] max:(%.0f,%.0f)%s\n", left, right,
                      left > 32767 || right > 32767 ? " Overflow!" : "");
        // Whatever the program prints before its first progress text is left out of the
        // comparison.
        const std::size_t progress_at = console.find("processing");
        // Fatal, because substr throws when it is given npos as its start.
        ASSERT_NE(progress_at, std::string::npos);
        // Compares up to the end of the console text, so a missing or extra progress call fails as
        // surely as a wrong peak.
        EXPECT_EQ(console.substr(progress_at), log.text + peak_line);
        EXPECT_GT(ratemill_clipped_samples(converter.handle), 0);
    }
}

// The arguments of each progress call, kept in two parallel vectors: entry n of both comes from
// call n.
struct ProgressCalls {
    std::vector<std::int64_t> done;
    std::vector<std::int64_t> total;
};

void record_progress(void* user, std::int64_t done, std::int64_t total) {
    static_cast<ProgressCalls*>(user)->done.push_back(done);
    static_cast<ProgressCalls*>(user)->total.push_back(total);
}

// A peak query before the end takes in every period started so far, those
// the threads have not been given yet included: after each call the peak is
// the largest |sample| of the output's first next_period * P frames, and at
// the end that of the whole output, for every thread count.
TEST(RateEngine, PeaksMidStreamTakeInEveryStartedPeriod) {
    const Pair pair{48000, 44100};
    const Samples source = noise(1500000, 21); // dozens of periods: more than three threads hold at once
    const auto frames = static_cast<std::int64_t>(source.size() / 2);
    ratemill_options options = options_with(0, 1);
    // Double output keeps the values beyond the 16-bit limits, which the peaks include. Peaks
    // worked out from clipped int16 samples would stop at the limits.
    options.output_format = RATEMILL_DOUBLE;
    const std::int64_t total = ratemill_output_frames(pair.input_rate, pair.output_rate, frames);
    std::vector<double> whole(2 * static_cast<std::size_t>(total));
    std::int64_t made = 0;
    ASSERT_EQ(ratemill_oneshot(pair.input_rate, pair.output_rate, &options, source.data(), frames, whole.data(), total,
                               &made),
              RATEMILL_OK);
    // Works the expected peak out afresh from the one-shot output. The count is held to the total
    // because the last period started may reach past the end of the output, where there are no
    // samples to read.
    const auto peak_of_first = [&](std::int64_t count, std::int32_t channel) {
        double peak = 0.0;
        for (std::int64_t f = 0; f < std::min(count, total); ++f) {
            peak =
                std::max(peak, std::fabs(whole[2 * static_cast<std::size_t>(f) + static_cast<std::size_t>(channel)]));
        }
        // The doubles are scaled to about 1.0, while ratemill_peak answers in 16-bit units.
        return peak * 32768.0;
    };
    for (const std::int32_t threads : {1, 2, 3}) {
        options.threads = threads;
        const Converter converter(pair, options, widest_path(supported_conversion_paths()));
        std::vector<double> out(2 * 50000);
        std::int64_t taken = 0;
        for (std::int32_t call = 0; taken < frames; ++call) {
            SCOPED_TRACE(words("j", threads, " call ", call));
            std::int64_t used = 0;
            // The room is deliberately smaller than what the input can make: 100000 frames give
            // 91875 at this pair, against 50000 taken away. Output falls behind, and started
            // periods pile up while the peak is asked for.
            ASSERT_EQ(ratemill_process(converter.handle, source.data() + 2 * taken,
                                       std::min<std::int64_t>(100000, frames - taken), &used, out.data(), 50000, &made),
                      RATEMILL_OK);
            taken += used;
            // Read from the converter's own fields, since the interface does not tell how many
            // periods have been started. This is more than the frames handed out so far, and the
            // peak has to cover all of it.
            const std::int64_t started = converter.handle->next_period * converter.handle->period_frames;
            for (std::int32_t channel = 0; channel < 2; ++channel) {
                EXPECT_EQ(ratemill_peak(converter.handle, channel), peak_of_first(started, channel));
            }
        }
        // Null input ends the stream, and the calls go on until one makes nothing. The peak asked
        // for afterwards has to be that of the complete output.
        do {
            ASSERT_EQ(ratemill_process(converter.handle, nullptr, 0, &made, out.data(), 50000, &made), RATEMILL_OK);
        } while (made > 0);
        for (std::int32_t channel = 0; channel < 2; ++channel) {
            EXPECT_EQ(ratemill_peak(converter.handle, channel), peak_of_first(total, channel)) << "j" << threads;
        }
    }
}

// Without a length announced, the total is -1 until the input ends and the
// output's length from then on; the calls come at the same frames.
TEST(RateEngine, ProgressTotalIsKnownOnlyOnceTheInputEnds) {
    const Pair pair{44100, 32000};
    const Samples source = noise(262145, 14); // one frame into block 4
    const std::int64_t frames = static_cast<std::int64_t>(source.size() / 2);
    ProgressCalls announced;
    ProgressCalls unannounced;
    // Both runs share this body and differ only in the length they announce: comparing the
    // pointers picks the real length for the first and -1, meaning unknown, for the second.
    for (ProgressCalls* calls : {&announced, &unannounced}) {
        const Converter converter(pair, options_with(0, 1));
        ASSERT_EQ(ratemill_set_progress(converter.handle, record_progress, calls, calls == &announced ? frames : -1),
                  RATEMILL_OK);
        stream<std::int16_t, std::int16_t>(converter.handle, source, chunkings[3], pair);
    }
    // The total is counted in output frames although the length is announced in input frames:
    // 262145 * 320 / 441 = 190218.6, so 190219.
    const std::int64_t total = ratemill_output_frames(pair.input_rate, pair.output_rate, frames);
    // One call for each of the blocks 0 to 4. It is fatal because the comparisons that follow are
    // written for exactly five entries.
    ASSERT_EQ(announced.done.size(), 5u);
    EXPECT_EQ(unannounced.done, announced.done);
    EXPECT_EQ(announced.total, std::vector<std::int64_t>(5, total));
    // Block 4 is reached only by frames that also read the silence after the end.
    EXPECT_EQ(unannounced.total, (std::vector<std::int64_t>{-1, -1, -1, -1, total}));
}

// Output frames come as soon as the input their block reads has come: one
// frame at a time, the first block of P frames appears with input frame
// high(P - 1) = floor(((P - 1) * M + N) / L), the second with high(2P - 1);
// no frame reads more than the lookahead past its own instant.
TEST(RateEngine, ABlockComesWithTheLastInputItReads) {
    // L, M and N are written out rather than asked of the converter, so the formulas below rest on
    // the filter that is expected and not on the one that was made.
    struct Row {
        Pair pair;
        std::int32_t precision;
        std::int64_t L, M, N;
    };
    const Row rows[] = {
        {{48000, 44100}, 1, 147, 160, 12287}, {{44100, 32000}, 3, 320, 441, 65535}, {{48000, 32000}, 0, 2, 3, 95}};
    const ConversionPathList paths = supported_conversion_paths();
    for (const Row& row : rows) {
        // The same settings twice, with int16 and then with double input. The moment at which a
        // block appears must not depend on the input format.
        for (const ratemill_options& options : {options_with(row.precision, 1), [&] {
                                                    ratemill_options o = options_with(row.precision, 1);
                                                    o.input_format = RATEMILL_DOUBLE;
                                                    return o;
                                                }()}) {
            SCOPED_TRACE(
                words(label(row.pair), " p", row.precision, options.input_format == RATEMILL_DOUBLE ? " double" : ""));
            const Converter converter(row.pair, options, widest_path(paths));
            // N / L rounded up: 12287 / 147 gives 84, 65535 / 320 gives 205 and 95 / 2 gives 48
            // input frames.
            EXPECT_EQ(ratemill_lookahead(converter.handle), (row.N + row.L - 1) / row.L);
            const Samples source = noise(200000, 12);
            // The values are not scaled by 32768 here, as the test looks at when output appears
            // and not at what it holds.
            std::vector<double> doubles(source.begin(), source.end());
            // Room enough for a whole block in one call. With less, a block would come in pieces
            // and the second entry of the list would not be the second block.
            std::vector<double> out(2 * 100000);
            std::int64_t taken = 0;
            std::int64_t produced = 0;
            std::vector<std::int64_t> appeared; // input taken when each block appeared
            std::int64_t block = 0;
            while (appeared.size() < 2 && taken < 200000) {
                std::int64_t used = 0;
                std::int64_t made = 0;
                // The two pointers have different types, so both are cast to the untyped pointer
                // that the call takes.
                const void* in = options.input_format == RATEMILL_DOUBLE
                                     ? static_cast<const void*>(doubles.data() + 2 * taken)
                                     : static_cast<const void*>(source.data() + 2 * taken);
                // Offering one frame at a time makes the count exact: output that appears in this
                // call was waiting for precisely this frame.
                ASSERT_EQ(ratemill_process(converter.handle, in, 1, &used, out.data(), 100000, &made), RATEMILL_OK);
                taken += used;
                if (made > 0) {
                    // The first output made fixes the block's size; later blocks leave it as it
                    // is.
                    block = block == 0 ? made : block;
                    appeared.push_back(taken);
                    produced += made;
                }
            }
            ASSERT_EQ(appeared.size(), 2u);
            // The number of input frames needed before the given count of output frames can be
            // made. The division finds the index of the last frame read, and 1 turns that index
            // into a count. With L = 2, M = 3 and N = 95, two output frames need (3 + 95) / 2 + 1
            // = 50.
            const auto reads_to = [&](std::int64_t frames) { return ((frames - 1) * row.M + row.N) / row.L + 1; };
            EXPECT_EQ(appeared[0], reads_to(block));
            EXPECT_EQ(appeared[1], reads_to(produced));
            // The distance from an output frame's own instant to the last frame it reads. With L =
            // 2, M = 3 and N = 95, output frame 1 lies at input frame 1 and reads up to 49, a
            // distance of 48, which is just the lookahead.
            EXPECT_LE(reads_to(block) - 1 - (block - 1) * row.M / row.L, ratemill_lookahead(converter.handle));
        }
    }
}

// Every refusal has its status, leaves no converter behind and has its own text.
// What the query settles before a converter is made, by the rate table, the
// rule and explicit options, and the same of the converter made from them.
TEST(RateEngine, SettingsGiveTheFilterTheConverterUses) {
    struct Row {
        const char* name;
        std::int32_t input_rate, output_rate, precision, half_order;
        double cutoff_hz;
        // Expected.
        std::int32_t code, L, M, N;
        // Fv is the input rate times L: 48000 * 147 = 7056000. The lookahead after it is N / L
        // rounded up, so 24575 / 160 = 153.6 gives 154.
        double fc, Fv, beta;
        std::int64_t lookahead;
    };
    // clang-format off
    const Row rows[] = {
        {"table p1",          48000, 44100, 1, 0, 0,       1,   147,  160,   12287, 21200, 7056000,  10, 84},
        {"table pair at p4",  44100, 48000, 4, 0, 0,       5,   160,  147,   24575, 21058, 7056000,  20, 154},
        {"rule pair",         96000, 44100, 1, 0, 0,       -1,  147,  320,   24575, 21200, 14112000, 10, 168},
        {"explicit N and fc", 48000, 32000, 0, 7, 12345,   3,   2,    3,     7,     12345, 96000,    10, 4},
        {"same rate",         44100, 44100, 2, 0, 0,       -1,  1,    1,     0,     22050, 44100,    10, 0},
        {"longest rule",      8191,  8192,  3, 0, 0,       -1,  8192, 8191,  1572863, 4012, 67100672, 10, 192},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ratemill_options options = ratemill_default_options();
        // A half-order or cutoff of 0 in a row asks for the value to be chosen, while other values
        // have to come back unchanged, as 7 and 12345 do.
        options.precision = row.precision;
        options.half_order = row.half_order;
        options.cutoff_hz = row.cutoff_hz;
        ratemill_settings settled{};
        ASSERT_EQ(ratemill_settle(row.input_rate, row.output_rate, &options, &settled), RATEMILL_OK);
        EXPECT_EQ(settled.input_rate, row.input_rate);
        EXPECT_EQ(settled.output_rate, row.output_rate);
        EXPECT_EQ(settled.precision, row.precision);
        EXPECT_EQ(settled.rate_pair_code, row.code);
        EXPECT_EQ(settled.up_factor, row.L);
        EXPECT_EQ(settled.down_factor, row.M);
        EXPECT_EQ(settled.half_order, row.N);
        EXPECT_EQ(settled.cutoff_hz, row.fc);
        EXPECT_EQ(settled.virtual_rate_hz, row.Fv);
        EXPECT_EQ(settled.kaiser_beta, row.beta);
        EXPECT_EQ(settled.lookahead, row.lookahead);
        EXPECT_EQ(settled.padding, 0);
        for (const std::int64_t field : settled.reserved) {
            EXPECT_EQ(field, 0);
        }
        if (row.N > 100000) {
            continue; // a filter this long takes seconds to design
        }
        // Made through the public call, so the settings read back are those a user of the
        // interface would get.
        const Converter converter(Pair{row.input_rate, row.output_rate}, options);
        ratemill_settings made{};
        // One field is spoilt beforehand. The comparison below can then pass only if the call
        // writes the whole record, the reserved fields included.
        made.reserved[0] = 1;
        ASSERT_EQ(ratemill_settings_of(converter.handle, &made), RATEMILL_OK);
        // Compares the records byte by byte, so a field added later is covered without a line of
        // its own.
        EXPECT_EQ(std::memcmp(&made, &settled, sizeof made), 0);
        EXPECT_EQ(made.lookahead, ratemill_lookahead(converter.handle));
    }
}

TEST(RateEngine, RefusalsReturnTheirStatus) {
    // Each row changes one thing from the defaults, so the status can come from no other field.
    // The limits are tried from both sides: precision 4 and 5, threads 256 and 257, source bits 64
    // and 65. The changes are lambdas without captures, which is what lets them be stored as plain
    // function pointers.
    struct Row {
        const char* name;
        void (*change)(ratemill_options&);
        std::int32_t input_rate;
        std::int32_t output_rate;
        int status;
    };
    // clang-format off
    const Row rows[] = {
        {"defaults",            [](ratemill_options&) {},                      48000, 44100, RATEMILL_OK},
        {"same rate",           [](ratemill_options&) {},                      44100, 44100, RATEMILL_OK},
        {"rate below 8000",     [](ratemill_options&) {},                      7999, 44100, RATEMILL_ERROR_RATES},
        {"rate above 384000",   [](ratemill_options&) {},                      96000, 384001, RATEMILL_ERROR_RATES},
        {"M 8193",              [](ratemill_options&) {},                      8193, 8192, RATEMILL_ERROR_RATES},
        {"precision -1",        [](ratemill_options& o) { o.precision = -1; },  48000, 44100, RATEMILL_ERROR_PRECISION},
        {"precision 4",         [](ratemill_options& o) { o.precision = 4; },   48000, 44100, RATEMILL_OK},
        {"precision 5",         [](ratemill_options& o) { o.precision = 5; },   48000, 44100, RATEMILL_ERROR_PRECISION},
        {"cutoff -1",           [](ratemill_options& o) { o.cutoff_hz = -1; },  48000, 44100, RATEMILL_ERROR_CUTOFF},
        {"cutoff 192000.5",     [](ratemill_options& o) { o.cutoff_hz = 192000.5; }, 48000, 44100, RATEMILL_ERROR_CUTOFF},
        {"cutoff NaN",          [](ratemill_options& o) { o.cutoff_hz = NAN; }, 48000, 44100, RATEMILL_ERROR_CUTOFF},
        {"cutoff 192000",       [](ratemill_options& o) { o.cutoff_hz = 192000; }, 384000, 384000, RATEMILL_OK},
        {"half-order -1",       [](ratemill_options& o) { o.half_order = -1; }, 48000, 44100, RATEMILL_ERROR_HALF_ORDER},
        {"half-order 65536",    [](ratemill_options& o) { o.half_order = 65536; }, 48000, 44100, RATEMILL_ERROR_HALF_ORDER},
        {"half-order 1",        [](ratemill_options& o) { o.half_order = 1; },  44100, 32000, RATEMILL_OK},
        {"half-order 65535",    [](ratemill_options& o) { o.half_order = 65535; }, 48000, 32000, RATEMILL_OK},
        {"gain infinite",       [](ratemill_options& o) { o.gain = INFINITY; }, 48000, 44100, RATEMILL_ERROR_GAIN},
        {"gain NaN",            [](ratemill_options& o) { o.gain = NAN; },      48000, 44100, RATEMILL_ERROR_GAIN},
        {"threads -1",          [](ratemill_options& o) { o.threads = -1; },    48000, 44100, RATEMILL_ERROR_THREADS},
        {"threads 257",         [](ratemill_options& o) { o.threads = 257; },   48000, 44100, RATEMILL_ERROR_THREADS},
        {"threads 256",         [](ratemill_options& o) { o.threads = 256; },   48000, 32000, RATEMILL_OK},
        {"int32 input",         [](ratemill_options& o) { o.input_format = RATEMILL_INT32; }, 48000, 44100, RATEMILL_OK},
        {"float32 output",      [](ratemill_options& o) { o.output_format = RATEMILL_FLOAT32; }, 48000, 44100, RATEMILL_OK},
        {"format 99",           [](ratemill_options& o) { o.input_format = 99; }, 48000, 44100, RATEMILL_ERROR_FORMAT},
        {"format -1 output",    [](ratemill_options& o) { o.output_format = -1; }, 48000, 44100, RATEMILL_ERROR_FORMAT},
        {"int32 of 24 bits",    [](ratemill_options& o) { o.output_format = RATEMILL_INT32; o.output_bits = 24; }, 48000, 44100, RATEMILL_OK},
        {"int32 of 8 bits",     [](ratemill_options& o) { o.output_format = RATEMILL_INT32; o.output_bits = 8; }, 48000, 44100, RATEMILL_OK},
        {"int32 of 7 bits",     [](ratemill_options& o) { o.output_format = RATEMILL_INT32; o.output_bits = 7; }, 48000, 44100, RATEMILL_ERROR_FORMAT},
        {"int32 of 33 bits",    [](ratemill_options& o) { o.output_format = RATEMILL_INT32; o.output_bits = 33; }, 48000, 44100, RATEMILL_ERROR_FORMAT},
        {"int16 of 24 bits",    [](ratemill_options& o) { o.output_bits = 24; }, 48000, 44100, RATEMILL_ERROR_FORMAT},
        {"int24 input",         [](ratemill_options& o) { o.input_format = RATEMILL_INT24; }, 48000, 44100, RATEMILL_OK},
        {"format 5",            [](ratemill_options& o) { o.output_format = RATEMILL_INT24 + 1; }, 48000, 44100, RATEMILL_ERROR_FORMAT},
        {"int24 of 24 bits",    [](ratemill_options& o) { o.output_format = RATEMILL_INT24; o.output_bits = 24; }, 48000, 44100, RATEMILL_OK},
        {"int24 of 8 bits",     [](ratemill_options& o) { o.output_format = RATEMILL_INT24; o.output_bits = 8; }, 48000, 44100, RATEMILL_OK},
        {"int24 of 7 bits",     [](ratemill_options& o) { o.output_format = RATEMILL_INT24; o.output_bits = 7; }, 48000, 44100, RATEMILL_ERROR_FORMAT},
        {"int24 of 25 bits",    [](ratemill_options& o) { o.output_format = RATEMILL_INT24; o.output_bits = 25; }, 48000, 44100, RATEMILL_ERROR_FORMAT},
        {"one channel",         [](ratemill_options& o) { o.channels = 1; },    48000, 44100, RATEMILL_OK},
        {"eight channels",      [](ratemill_options& o) { o.channels = 8; },    48000, 44100, RATEMILL_OK},
        {"no channel",          [](ratemill_options& o) { o.channels = 0; },    48000, 44100, RATEMILL_ERROR_CHANNELS},
        {"nine channels",       [](ratemill_options& o) { o.channels = 9; },    48000, 44100, RATEMILL_ERROR_CHANNELS},
        {"dither auto",         [](ratemill_options& o) { o.dither = RATEMILL_DITHER_AUTO; }, 48000, 44100, RATEMILL_OK},
        {"dither 3",            [](ratemill_options& o) { o.dither = 3; },      48000, 44100, RATEMILL_ERROR_DITHER},
        {"dither -1",           [](ratemill_options& o) { o.dither = -1; },     48000, 44100, RATEMILL_ERROR_DITHER},
        {"source bits 64",      [](ratemill_options& o) { o.source_bits = 64; }, 48000, 44100, RATEMILL_OK},
        {"source bits 65",      [](ratemill_options& o) { o.source_bits = 65; }, 48000, 44100, RATEMILL_ERROR_DITHER},
        {"source bits -1",      [](ratemill_options& o) { o.source_bits = -1; }, 48000, 44100, RATEMILL_ERROR_DITHER},
        {"reserved field",      [](ratemill_options& o) { o.reserved[2] = 1; }, 48000, 44100, RATEMILL_ERROR_RESERVED},
        {"reserved32",          [](ratemill_options& o) { o.reserved32 = 1; },  48000, 44100, RATEMILL_ERROR_RESERVED},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ratemill_options options = ratemill_default_options();
        row.change(options);
        // Starts as an address that is not null and is never read through here. A refusal that
        // left it alone would show up in the check for null below.
        ratemill_converter* converter = reinterpret_cast<ratemill_converter*>(&options);
        EXPECT_EQ(ratemill_create(row.input_rate, row.output_rate, &options, &converter), row.status);
        EXPECT_EQ(converter == nullptr, row.status != RATEMILL_OK);
        // Frees the converter of an accepted row; after a refusal the handle is null, and deleting
        // it has to do nothing.
        ratemill_delete(converter);
        // The query refuses what the converter refuses, leaving a cleared record.
        ratemill_settings settings{};
        // An up factor is at least 1 when the rates are accepted and 0 in a cleared record, so -7
        // can remain only if the query wrote nothing.
        settings.up_factor = -7;
        EXPECT_EQ(ratemill_settle(row.input_rate, row.output_rate, &options, &settings), row.status);
        EXPECT_EQ(settings.up_factor == 0, row.status != RATEMILL_OK);
    }
    EXPECT_EQ(ratemill_create(48000, 44100, nullptr, nullptr), RATEMILL_ERROR_NULL);
    EXPECT_EQ(ratemill_settle(48000, 44100, nullptr, nullptr), RATEMILL_ERROR_NULL);
    ratemill_settings unused{};
    EXPECT_EQ(ratemill_settings_of(nullptr, &unused), RATEMILL_ERROR_NULL);

    const Converter converter(Pair{48000, 44100}, ratemill_default_options());
    // Eight values are four stereo frames, which is also the largest room offered with this buffer
    // below.
    std::int16_t buffer[8] = {};
    std::int64_t used = 0;
    std::int64_t made = 0;
    // The refused calls come first on purpose: none of them may take its frame. The accepted call
    // after them brings two frames and the end must give ceil(2 * 147 / 160) = 2, whereas one
    // frame taken by a refused call would make it 3.
    EXPECT_EQ(ratemill_process(nullptr, buffer, 1, &used, buffer, 1, &made), RATEMILL_ERROR_NULL);
    EXPECT_EQ(ratemill_process(converter.handle, buffer, 1, nullptr, buffer, 1, &made), RATEMILL_ERROR_NULL);
    EXPECT_EQ(ratemill_process(converter.handle, buffer, 1, &used, buffer, 1, nullptr), RATEMILL_ERROR_NULL);
    EXPECT_EQ(ratemill_process(converter.handle, buffer, 1, &used, nullptr, 1, &made), RATEMILL_ERROR_NULL);
    EXPECT_EQ(ratemill_process(converter.handle, buffer, -1, &used, buffer, 1, &made), RATEMILL_ERROR_LENGTH);
    EXPECT_EQ(ratemill_process(converter.handle, buffer, 1, &used, buffer, -1, &made), RATEMILL_ERROR_LENGTH);
    // A null output was refused just above with room for one frame and is accepted here with room
    // for none: the pointer matters only when something could be written through it.
    EXPECT_EQ(ratemill_process(converter.handle, buffer, 2, &used, nullptr, 0, &made), RATEMILL_OK);
    EXPECT_EQ(used, 2);
    EXPECT_EQ(ratemill_process(converter.handle, nullptr, 0, &used, buffer, 4, &made), RATEMILL_OK);
    EXPECT_EQ(made, 2);
    // The null input of the call before ended the stream, so further input is refused until a
    // reset.
    EXPECT_EQ(ratemill_process(converter.handle, buffer, 1, &used, buffer, 1, &made), RATEMILL_ERROR_ENDED);
    // The channels of this converter are 0 and 1. The answer for another one is -1.0, which no
    // real peak can be, as peaks are absolute values.
    EXPECT_EQ(ratemill_peak(converter.handle, 2), -1.0);
    EXPECT_EQ(ratemill_set_progress(nullptr, nullptr, nullptr, 0), RATEMILL_ERROR_NULL);
    EXPECT_EQ(ratemill_reset(nullptr), RATEMILL_ERROR_NULL);

    // The one-shot call writes nothing into a buffer one frame too short.
    const Samples source = noise(161, 8);
    // Filled with 77 so that a single sample written by the refused call would be seen in the
    // comparison below.
    Samples out(2 * 147, 77);
    made = -1;
    // 161 frames make 148, one more than the room of 147. The null options do not cause a refusal
    // of their own, as the status returned is the one for the space.
    EXPECT_EQ(ratemill_oneshot(48000, 44100, nullptr, source.data(), 161, out.data(), 147, &made),
              RATEMILL_ERROR_OUTPUT_SPACE);
    // The count was set to -1 before the call, so 0 shows that the refusal wrote it.
    EXPECT_EQ(made, 0);
    EXPECT_EQ(out, Samples(2 * 147, 77));
    EXPECT_EQ(ratemill_oneshot(48000, 44100, nullptr, nullptr, 5, out.data(), 147, &made), RATEMILL_ERROR_NULL);
    // 44101 and 48000 have no common factor, so the ratio cannot be reduced and both factors stay
    // far above the 8193 refused in the table.
    EXPECT_EQ(ratemill_oneshot(48000, 44101, nullptr, source.data(), 161, out.data(), 147, &made),
              RATEMILL_ERROR_RATES);

    std::vector<std::string> texts;
    // Runs from the first status to the last and relies on their values having no gaps. A status
    // added after the last one named here needs this bound moved, or its text goes unchecked.
    for (int status = RATEMILL_OK; status <= RATEMILL_ERROR_THREAD_START; ++status) {
        texts.emplace_back(ratemill_strerror(status));
    }
    for (std::size_t a = 0; a < texts.size(); ++a) {
        // Each pair of texts is compared once, so two statuses sharing a text are found wherever
        // they stand in the list.
        for (std::size_t b = a + 1; b < texts.size(); ++b) {
            EXPECT_NE(texts[a], texts[b]);
        }
    }
    // A number outside the list gets a fixed text instead of a null pointer, so a caller can print
    // the answer without looking at it first.
    EXPECT_STREQ(ratemill_strerror(-1), "unknown status");
}

// The example program converts a raw stream from standard input byte for byte
// as the program converts the same samples in a WAVE file.
TEST(RateEngine, ExampleProgramGivesTheProgramsSamples) {
    const Samples source = noise(50001, 6);
    for (const Pair& pair : {Pair{44100, 48000}, Pair{48000, 32000}}) {
        SCOPED_TRACE(label(pair));
        // Precision 2 here must match the third argument given to the example program below.
        const Samples expected = program_output(pair, source, 2);
        TempDir dir;
        RunOptions options;
        // The example program reads bare samples with no header, which is why the rates and the
        // precision have to go on its command line.
        options.standard_input = Bytes(source.size() * 2);
        std::memcpy(options.standard_input->data(), source.data(), source.size() * 2);
        const RunResult run =
            run_program(RATEMILL_RAW_PATH, {std::to_string(pair.input_rate), std::to_string(pair.output_rate), "2"},
                        dir.path, options);
        EXPECT_EQ(run.status, 0) << run.errors;
        // Fatal, because the byte comparison below takes its length from the program's output and
        // would read past the expected samples if that were longer.
        ASSERT_EQ(run.output.size(), expected.size() * 2);
        EXPECT_EQ(std::memcmp(run.output.data(), expected.data(), run.output.size()), 0);
    }
}

// The interface's page shows the example program as it is built.
TEST(RateEngine, DocumentationHoldsTheExampleProgram) {
    const Bytes example = read_file(RATEMILL_RAW_SOURCE);
    const Bytes page = read_file(RATEMILL_API_PAGE);
    // The page must hold the source character for character between the fence lines, so an edit to
    // the example needs the same edit in the page. The closing fence follows the text directly,
    // which means the source has to end with a newline for the two to match.
    const std::string block = "```c\n" + std::string(example.begin(), example.end()) + "```\n";
    EXPECT_NE(std::string(page.begin(), page.end()).find(block), std::string::npos);
}

} // namespace
