// The C interface against the built tiltback program: any cut of the input
// into calls, any block size, thread count and vector path gives the
// program's destination samples; automatic gain in two calls, through the
// helper and in the program; reset; the statuses of misuse.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "filter_paths.h"
#include "test_support.h"
#include "tilt_kernels.h"
#include "tiltback/tiltback.h"

namespace {

using Samples = std::vector<std::int16_t>;

// The filters made here on the shared source and the wave files written for the program use this
// same rate, so both sides design the same filter and their samples can be compared for equality.
constexpr std::int32_t rate = 44100;
// 200003 is not a multiple of 7, 64 or 4096: it leaves 6, 3 and 3395 frames over. With those cuts
// the last call on the source is therefore a short one.
constexpr std::int64_t source_frames = 200003;

// Music-like material with the stretches the lane filter treats apart:
// digital silence, a constant, squares at half the rate (one ending a piece
// of the lane filter, so that its filled tail alternates), noise, and last
// the loudest part, full-scale steps that overflow after the filter, so that
// automatic gain depends on the final block. The first frame is not silent:
// it seeds the recurrence.
Samples source_samples() {
    // Each sample is put together from two bytes, low byte first, and the cast to 16 bits restores
    // the sign: bytes 0x18 and 0xFC make 0xFC18, or 64536, which becomes -1000.
    Samples s;
    const Bytes music = music_like(static_cast<std::int32_t>(source_frames));
    for (std::size_t i = 0; i + 1 < music.size(); i += 2) {
        s.push_back(static_cast<std::int16_t>(music[i] | (music[i + 1] << 8)));
    }
    // The fixed seed gives the same noise on each run of a build. No expected samples are stored:
    // the program filters this same material, so the stretches below can be changed without
    // updating reference data.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> noise(-20000, 20000);
    // Overwrites frames `from` up to but not including `to`, so the music must already reach that
    // far, as nothing is appended here. The left value is computed before the right, which settles
    // the order in which the noise stretch draws from the generator.
    const auto set = [&](std::int64_t from, std::int64_t to, auto value) {
        for (std::int64_t n = from; n < to; ++n) {
            s[static_cast<std::size_t>(2 * n)] = static_cast<std::int16_t>(value(n, 0));
            s[static_cast<std::size_t>(2 * n + 1)] = static_cast<std::int16_t>(value(n, 1));
        }
    };
    // The sign flips with each frame and the right channel sits 1000 higher: left goes 15000,
    // -15000 and right 16000, -14000. Unequal channels make a swap of left and right show up as a
    // difference.
    const auto square = [](std::int64_t n, int ch) { return (n % 2 == 0 ? 15000 : -15000) + 1000 * ch; };
    set(0, 3, [](std::int64_t, int ch) { return ch == 0 ? 9000 : -4000; });
    set(40000, 80000, [](std::int64_t, int) { return 0; });
    set(90000, 91000, [](std::int64_t, int ch) { return ch == 0 ? 1200 : -7; });
    set(96000, 3 * 32768, square);
    set(100000, 103000, square);
    set(150000, 160000, [&](std::int64_t, int) { return noise(random); });
    set(source_frames - 700, source_frames - 100,
        [](std::int64_t n, int ch) { return (n / (50 + ch)) % 2 == 0 ? 32767 : -32768; });
    // The full-scale steps cover frames 199303 to 199902, with the left channel changing sign
    // every 50 frames and the right every 51, so the two drift apart. The last 100 frames are
    // music again.
    return s;
}

// Built on the first call and kept until the program ends, so references and pointers into it stay
// valid. The language makes the initialisation of a local static safe for concurrent first calls,
// and the test with several threads reads it from all of them.
const Samples& source() {
    static const Samples s = source_samples();
    return s;
}

// The reverse of the byte pairing in source_samples: interleaved samples become little-endian
// bytes, as the data part of a wave file and the raw pipe of the example program need them.
Bytes sample_bytes(const Samples& s) {
    Bytes bytes;
    for (const std::int16_t v : s) {
        append_le16(bytes, static_cast<std::uint16_t>(v));
    }
    return bytes;
}

// The program's run on the source: its destination samples and standard output.
struct ProgramRun {
    Samples samples;
    std::string output;
};

// Writes the samples as a wave file in a temporary directory, runs the program there and reads the
// result back from byte 44, just after the canonical wave header. The relative file names matter,
// since the program prints them and tests look for "file[in.wav]" and "file[out.wav]". A bad exit
// status is recorded without stopping, because a function that returns a value cannot use the
// ASSERT macros.
ProgramRun run_program_on(const Samples& samples, const std::vector<std::string>& options) {
    const TempDir dir;
    write_file(dir / "in.wav", canonical_wave(rate, sample_bytes(samples)));
    std::vector<std::string> arguments{"in.wav", "out.wav"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    const RunResult result = run_program(TILTBACK_PATH, arguments, dir.path);
    EXPECT_EQ(result.status, 0) << result.output << result.errors;
    return ProgramRun{samples_from(read_file(dir / "out.wav"), 44), result.output};
}

// The program's run on the source, once per set of options.
const ProgramRun& program_run(const std::vector<std::string>& options) {
    // The options are the whole key, so this cache is right for source() alone; other input has to
    // go through run_program_on. References to map elements survive later insertions, which lets a
    // caller hold one run while asking for another. There is no lock: threads must not call this
    // at the same time.
    static std::map<std::vector<std::string>, ProgramRun> runs;
    const auto found = runs.find(options);
    if (found != runs.end()) {
        return found->second;
    }
    return runs[options] = run_program_on(source(), options);
}

// Lets unique_ptr free the handle through the C interface, so a test that leaves early on a failed
// ASSERT still releases its filter. unique_ptr does not call the deleter for a null handle.
struct FilterDelete {
    void operator()(tiltback_filter* f) const { tiltback_delete(f); }
};
using Filter = std::unique_ptr<tiltback_filter, FilterDelete>;

// Goes through create_filter_on rather than tiltback_create so that the caller picks the vector
// path. If creation fails, the failure is recorded and whatever handle was left is returned, which
// may be null.
Filter make_filter(const tiltback_options& options, const TiltKernels& kernels) {
    tiltback_filter* f = nullptr;
    EXPECT_EQ(create_filter_on(rate, &options, kernels, &f), TILTBACK_OK);
    return Filter(f);
}

tiltback_options options_for(tiltback_curve curve, std::int32_t threads) {
    tiltback_options o = tiltback_default_options();
    o.curve = curve;
    o.threads = threads;
    return o;
}

// The sizes of successive calls: `size` frames each, or random ones from 1 to
// 9000 when size is 0.
struct Cuts {
    // A positive size is used for each call as it is, and the seed then has no effect on the
    // sizes.
    std::int64_t size;
    std::uint32_t seed;
    // The generator belongs to the caller and the distribution is made anew for each draw, so a
    // sequence of cuts depends on the seed alone. A fixed size draws nothing from the generator.
    std::int64_t next(std::mt19937& random) const {
        return size > 0 ? size : std::uniform_int_distribution<std::int64_t>(1, 9000)(random);
    }
};

// A value no call may leave in the output past the room it was given.
constexpr double canary = -12345.0;

// True when the frame after the `room` frames from `given` on is untouched.
template <class Output> bool untouched_past(const std::vector<Output>& out, std::int64_t given, std::int64_t room) {
    // Samples are interleaved, so the frame after the room starts at twice its frame number: with
    // 10 frames given and room for 5, samples 30 and 31 are checked. If that frame lies past the
    // buffer there is nothing to look at, and the answer is true.
    const auto at = static_cast<std::size_t>(2 * (given + room));
    return at + 1 >= out.size() ||
           (out[at] == static_cast<Output>(canary) && out[at + 1] == static_cast<Output>(canary));
}

// The whole stream through tiltback_process: input in `in` cuts, output taken
// in `out` cuts, then the end given until nothing is left; no call writes
// past the room it was given. `Sample` is the input type; the output is int16
// unless `Output` says otherwise.
template <class Output = std::int16_t, class Input>
std::vector<Output> stream(tiltback_filter* f, const std::vector<Input>& in, Cuts in_cuts, Cuts out_cuts) {
    // Two samples make a frame, and the counts passed to the C interface are frames, while
    // pointers move by twice that number.
    const auto frames = static_cast<std::int64_t>(in.size() / 2);
    // Room for two frames more than there is, the canary in every slot.
    std::vector<Output> out(in.size() + 4, static_cast<Output>(canary));
    // Input and output sizes come from separate generators, and the added 1 keeps them from
    // running in step when both cuts are given the same seed.
    std::mt19937 in_random(in_cuts.seed);
    std::mt19937 out_random(out_cuts.seed + 1);
    std::int64_t taken = 0;
    std::int64_t given = 0;
    std::int64_t offered = 0;
    while (taken < frames) {
        // A new cut is drawn only once the previous one has been taken whole. When a call stops
        // early for lack of output room, the rest is offered again from the new position, as a
        // caller with a fixed buffer would do.
        if (offered == 0) {
            offered = std::min(in_cuts.next(in_random), frames - taken);
        }
        // Limited to the frames still owed, so that while input remains the output can never
        // exceed the length of the source.
        const std::int64_t room = std::min(out_cuts.next(out_random), frames - given);
        // The counts start at -1, which no valid call can leave behind: a call that returns
        // success without setting them fails the range check below instead of passing with old
        // values.
        std::int64_t used = -1;
        std::int64_t produced = -1;
        const tiltback_status status =
            tiltback_process(f, in.data() + 2 * taken, offered, &used, out.data() + 2 * given, room, &produced);
        if (status != TILTBACK_OK || used < 0 || used > offered || produced < 0 || produced > room ||
            !untouched_past(out, given, room)) {
            ADD_FAILURE() << "status " << status << ", " << used << " of " << offered << " taken, " << produced
                          << " given into " << room << " at frame " << taken;
            break;
        }
        taken += used;
        offered -= used;
        given += produced;
        // Taking nothing and giving nothing would repeat for ever with the same arguments, so it
        // is treated as a failure and ends the loop.
        if (used == 0 && produced == 0) {
            ADD_FAILURE() << "no progress at frame " << taken;
            break;
        }
    }
    // A null input of zero frames tells the filter that the stream is over. The call is repeated
    // until it gives fewer frames than it had room for, which is the sign that nothing is held any
    // more.
    for (;;) {
        // The one frame beyond what is owed lets a surplus frame show, and also makes the last
        // call fall short. With 10 frames left and cuts of 4, the rooms are 4, 4 and 3; the third
        // call gives 2, which is less than 3, and the loop ends.
        const std::int64_t room = std::min(out_cuts.next(out_random), frames - given + 1);
        std::int64_t produced = -1;
        const tiltback_status status =
            tiltback_process(f, nullptr, 0, nullptr, out.data() + 2 * given, room, &produced);
        if (status != TILTBACK_OK || produced < 0 || produced > room || !untouched_past(out, given, room)) {
            ADD_FAILURE() << "status " << status << ", " << produced << " given into " << room << " at the end";
            break;
        }
        given += produced;
        // The second condition stops a filter that gives too much before the next call could run
        // past the spare frames at the end of the buffer.
        if (produced < room || given > frames) {
            break;
        }
    }
    // These checks sit in the helper so that each stream run through it is held to one output
    // frame per input frame and to an empty filter at the end, even where the caller ignores the
    // returned samples.
    EXPECT_EQ(given, frames);
    EXPECT_EQ(tiltback_pending(f), 0);
    // Drops the spare canary frames, so that the result has the length of the input and can be
    // compared directly with a reference.
    out.resize(in.size());
    return out;
}

// Where two sample sequences first differ, for a readable failure.
std::string first_difference(const Samples& a, const Samples& b) {
    if (a.size() != b.size()) {
        return "lengths " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) {
            return "frame " + std::to_string(i / 2) + " channel " + std::to_string(i % 2) + ": " +
                   std::to_string(a[i]) + " against " + std::to_string(b[i]);
        }
    }
    return "none";
}

// The list serves both as program arguments and as the key of the cache in program_run. The
// recurrence takes no option and ignores `threads`, so its runs share one entry, while the exact
// curve has a separate entry for each thread count.
std::vector<std::string> program_options(tiltback_curve curve, std::int32_t threads) {
    if (curve == TILTBACK_EXACT) {
        return {"--exact", "--jobs=" + std::to_string(threads)};
    }
    return {};
}

// --- chunking ----------------------------------------------------------------------

TEST(TiltbackEngine, AnyCutThreadsAndPathGiveTheProgramsSamples) {
    // The program is run once for each row. The filter is then run for each supported vector path
    // and each input cut, and must match in every sample with no tolerance. A change to the
    // arithmetic in one path only, or one that depends on where a call ends, fails here.
    struct Row {
        tiltback_curve curve;
        std::int32_t threads;
    };
    const Row rows[] = {
        {TILTBACK_RECURRENCE, 1}, {TILTBACK_EXACT, 1}, {TILTBACK_EXACT, 2}, {TILTBACK_EXACT, 4}, {TILTBACK_EXACT, 0}};
    // The cuts go from one frame a call, through fixed sizes, to random sizes (size 0 with seed
    // 11) and finally the whole source in a single call.
    const Cuts cuts[] = {{1, 0}, {7, 0}, {64, 0}, {4096, 0}, {0, 11}, {source_frames, 0}};
    const TiltKernelList paths = supported_tilt_kernels();
    for (const Row& row : rows) {
        const Samples& expected = program_run(program_options(row.curve, row.threads)).samples;
        // The length is checked first and ends the test if wrong, since comparing samples against
        // a truncated program run would say little.
        ASSERT_EQ(expected.size(), source().size());
        for (std::int32_t p = 0; p < paths.count; ++p) {
            for (const Cuts& in_cut : cuts) {
                // Output taken in cuts other than the input's, so that a call
                // also stops with filtered frames left over.
                const Cuts out_cut{in_cut.size == 1 ? 5 : 0, in_cut.seed + 3};
                // A new filter for each combination keeps state from one run from hiding or
                // causing a difference in the next.
                const Filter f = make_filter(options_for(row.curve, row.threads), *paths.paths[p]);
                const Samples got = stream(f.get(), source(), in_cut, out_cut);
                EXPECT_EQ(got, expected) << "curve " << row.curve << ", threads " << row.threads << ", path "
                                         << paths.paths[p]->name << ", cut " << in_cut.size << ": "
                                         << first_difference(got, expected);
            }
        }
        // The one-call helper is held to the same samples as the program, which lets later tests
        // use it as their reference on inputs the program is not run on.
        tiltback_options o = options_for(row.curve, row.threads);
        Samples whole(source().size());
        ASSERT_EQ(tiltback_oneshot(rate, &o, source().data(), whole.data(), source_frames), TILTBACK_OK);
        EXPECT_EQ(whole, expected) << "oneshot, curve " << row.curve << ", threads " << row.threads;
    }
}

// Blocks shorter than the exact curve's look-ahead, of one frame and of odd
// sizes, over the first frames of the source: each output still waits for
// the frames it reads.
TEST(TiltbackEngine, SmallBlocksGiveTheSameSamples) {
    const std::size_t frames = 20000;
    // Takes frames 0 to 19999, which end before the silence at 40000: the three seeding frames and
    // then music.
    const Samples in(source().begin(), source().begin() + static_cast<std::ptrdiff_t>(2 * frames));
    for (const tiltback_curve curve : {TILTBACK_RECURRENCE, TILTBACK_EXACT}) {
        tiltback_options o = options_for(curve, 1);
        // The reference is made with the block size left at its default and one thread; the
        // streams below change only the block size, the threads and the cuts.
        Samples whole(in.size());
        ASSERT_EQ(tiltback_oneshot(rate, &o, in.data(), whole.data(), static_cast<std::int64_t>(frames)), TILTBACK_OK);
        for (const std::int32_t block : {1, 3, 44, 45, 46, 1001}) {
            for (const std::int32_t threads : {1, 3}) {
                // The options are built again rather than adjusted, because `o` still holds the
                // block size of the previous round.
                o = options_for(curve, threads);
                o.block_frames = block;
                const Filter f = make_filter(o, best_tilt_kernels());
                EXPECT_EQ(stream(f.get(), in, Cuts{0, 5}, Cuts{0, 9}), whole)
                    << "curve " << curve << ", block " << block << ", threads " << threads;
            }
        }
    }
}

// Sources shorter than the filter: nothing, one frame, fewer frames than the
// exact curve reads ahead.
TEST(TiltbackEngine, ShortSourcesGiveOneFramePerFrame) {
    for (const tiltback_curve curve : {TILTBACK_RECURRENCE, TILTBACK_EXACT}) {
        for (const std::ptrdiff_t frames : {0, 1, 2, 30, 200}) {
            // Starts at frame 199353, inside the full-scale steps, so even one or two frames carry
            // loud samples. Quiet input could hide an output that is missing or misplaced.
            const std::ptrdiff_t from = source_frames - 650;
            const Samples in(source().begin() + 2 * from, source().begin() + 2 * (from + frames));
            const tiltback_options o = options_for(curve, 1);
            Samples whole(in.size());
            ASSERT_EQ(tiltback_oneshot(rate, &o, in.data(), whole.data(), static_cast<std::int64_t>(frames)),
                      TILTBACK_OK);
            // Output a frame at a time, and in one call a frame short of the
            // whole, which the last block must not overrun.
            for (const std::int64_t out_cut : {std::int64_t{1}, std::max<std::int64_t>(frames - 1, 1)}) {
                // For 30 frames the output cuts are 1 and 29, so the second leaves a single frame
                // for a further call. For 0, 1 and 2 frames the lower limit of 1 makes both rounds
                // use cuts of one frame.
                const Filter f = make_filter(o, best_tilt_kernels());
                EXPECT_EQ(stream(f.get(), in, Cuts{1, 0}, Cuts{out_cut, 0}), whole)
                    << "curve " << curve << ", " << frames << ", out " << out_cut;
            }
            // The first frame of the recurrence seeds its history, so a frame
            // alone comes back at gain 1 as it went in.
            if (frames == 1 && curve == TILTBACK_RECURRENCE) {
                EXPECT_EQ(whole, in);
            }
        }
    }
}

// Input read straight into the filter (tiltback_input_buffer), as the program
// reads it: in reads of up to the room it gives, some shorter, with output
// taken in small cuts and in cuts that hold whole blocks (which the filter
// scales straight into), on small and default blocks.
TEST(TiltbackEngine, InputInPlaceGivesTheSameSamples) {
    // A block of 0 leaves the size to the filter. The expected samples come from the one-call
    // helper with the same options, so only the way the input gets into the filter differs.
    struct Row {
        tiltback_curve curve;
        std::int32_t threads;
        std::int32_t block;
    };
    const Row rows[] = {{TILTBACK_RECURRENCE, 1, 0}, {TILTBACK_RECURRENCE, 1, 1001}, {TILTBACK_EXACT, 1, 0},
                        {TILTBACK_EXACT, 3, 0},      {TILTBACK_EXACT, 1, 45},        {TILTBACK_EXACT, 2, 5000}};
    const auto frames = static_cast<std::int64_t>(source().size() / 2);
    for (const Row& row : rows) {
        tiltback_options o = options_for(row.curve, row.threads);
        o.block_frames = row.block;
        Samples whole(source().size());
        ASSERT_EQ(tiltback_oneshot(rate, &o, source().data(), whole.data(), frames), TILTBACK_OK);
        // Room for 777 frames is less than a block of 1001 or 5000, so blocks come out in parts;
        // room for the whole stream lets a block go out in one piece.
        for (const std::int64_t out_cut : {std::int64_t{777}, frames}) {
            const Filter f = make_filter(o, best_tilt_kernels());
            Samples got(source().size() + 2);
            std::mt19937 random(static_cast<std::uint32_t>(out_cut));
            std::int64_t taken = 0;
            std::int64_t given = 0;
            bool ended = false;
            while (!ended) {
                // The place and the room are asked for again before each read, because the calls
                // to tiltback_process in between change where the next frames belong.
                void* place = nullptr;
                std::int64_t room = 0;
                ASSERT_EQ(tiltback_input_buffer(f.get(), &place, &room), TILTBACK_OK);
                // A room of zero would make the read below look like the end of the input and cut
                // the stream short.
                ASSERT_GE(room, 1);
                // Every third read short of the room.
                std::int64_t count = std::min(room, frames - taken);
                // A count of 10 becomes 1 to 9. A count of 1 is left alone, as the remainder below
                // would then be taken by zero, and a count of 0 must stay 0 because it marks the
                // end.
                if (random() % 3 == 0 && count > 1) {
                    count = 1 + static_cast<std::int64_t>(random() % static_cast<std::uint32_t>(count - 1));
                }
                std::copy_n(source().data() + 2 * taken, 2 * count, static_cast<std::int16_t*>(place));
                taken += count;
                // Nothing was left to read, so the calls below pass null and zero frames to end
                // the stream. The buffer was still asked for in this round, which is allowed up to
                // that point.
                ended = count == 0;
                std::int64_t used = 0;
                std::int64_t produced = 0;
                // The same read is offered again until the filter takes it. A call may use up its
                // output room on frames held from before and take nothing, and the next call then
                // continues with `place` unchanged.
                do {
                    // One frame more than is owed, as in stream(): at the end of the input, a call
                    // that fills less than its space shows that nothing is left.
                    const std::int64_t space = std::min(out_cut, frames + 1 - given);
                    ASSERT_EQ(tiltback_process(f.get(), ended ? nullptr : place, count, &used, got.data() + 2 * given,
                                               space, &produced),
                              TILTBACK_OK);
                    given += produced;
                    if (!ended) {
                        ASSERT_TRUE(used == count || used == 0) << "a read that fits the room is taken whole";
                        if (used == count) {
                            break;
                        }
                    } else if (produced < space) {
                        break;
                    }
                } while (true);
            }
            got.resize(source().size());
            EXPECT_EQ(given, frames);
            EXPECT_EQ(got, whole) << "curve " << row.curve << ", threads " << row.threads << ", block " << row.block
                                  << ", out " << out_cut << ": " << first_difference(got, whole);
            // Both variables are given values that a refused call must overwrite. Once the end has
            // been given, the buffer is refused as out of order, with a null place and no room, so
            // a caller that overlooks the status has nowhere to write.
            void* place = &got;
            std::int64_t room = -1;
            EXPECT_EQ(tiltback_input_buffer(f.get(), &place, &room), TILTBACK_ERROR_ORDER);
            EXPECT_EQ(place, nullptr);
            EXPECT_EQ(room, 0);
        }
    }
}

// --- sample formats ------------------------------------------------------------------

std::vector<double> as_doubles(const Samples& s) {
    std::vector<double> d(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Dividing by 32768, a power of two, is exact in a double, so no information is lost on
        // the way in: -32768 becomes -1.0 and 16384 becomes 0.5.
        d[i] = s[i] / 32768.0;
    }
    return d;
}

// Double output rounded and clipped as the 16-bit output is.
Samples rounded(const std::vector<double>& d) {
    Samples s(d.size());
    for (std::size_t i = 0; i < d.size(); ++i) {
        // Halves round upwards: 2.5 becomes 3 and -2.5 becomes -2. Plain std::round would give -3
        // for the latter and differ from the program by one unit.
        const double v = std::floor(d[i] * 32768.0 + 0.5);
        // The limits are applied before the conversion, since converting a double outside the
        // range of the 16-bit type is undefined.
        s[i] = static_cast<std::int16_t>(v > 32767.0 ? 32767.0 : (v < -32768.0 ? -32768.0 : v));
    }
    return s;
}

TEST(TiltbackEngine, DoubleSamplesCarryTheSameArithmetic) {
    const std::vector<double> in = as_doubles(source());
    for (const tiltback_curve curve : {TILTBACK_RECURRENCE, TILTBACK_EXACT}) {
        for (const std::int32_t threads : {1, 4}) {
            // program_options ignores the threads for the recurrence, so a second round would only
            // repeat the first.
            if (curve == TILTBACK_RECURRENCE && threads > 1) {
                continue;
            }
            const Samples& expected = program_run(program_options(curve, threads)).samples;
            tiltback_options o = options_for(curve, threads);
            // Only the input format changes here; the output stays 16-bit and is compared with the
            // program's samples directly.
            o.input_format = TILTBACK_DOUBLE;
            const Filter f = make_filter(o, best_tilt_kernels());
            EXPECT_EQ(stream(f.get(), in, Cuts{0, 1}, Cuts{0, 2}), expected)
                << "double in, curve " << curve << ", threads " << threads;

            // Double output at a gain whose values pass full scale.
            std::vector<std::string> louder = program_options(curve, threads);
            // The gain goes before the options, directly after the two file names that
            // run_program_on adds. 1.25 is exact in binary, so the text given to the program and
            // the number given to the filter are the same value.
            louder.insert(louder.begin(), "1.25");
            const Samples& clipped = program_run(louder).samples;
            o = options_for(curve, threads);
            o.output_format = TILTBACK_DOUBLE;
            o.gain = 1.25;
            const Filter g = make_filter(o, best_tilt_kernels());
            // Only the output type is named and the input type is deduced, so 16-bit samples go in
            // and doubles come out, unclipped.
            const std::vector<double> out = stream<double>(g.get(), source(), Cuts{0, 3}, Cuts{0, 4});
            EXPECT_EQ(rounded(out), clipped) << "double out, curve " << curve << ", threads " << threads;
            // Values beyond full scale stay (the source's steps overshoot),
            // and the peaks are those of the values rounded to 16-bit units.
            double largest = 0.0;
            std::int64_t peaks[2] = {0, 0};
            for (std::size_t i = 0; i < out.size(); ++i) {
                largest = std::max(largest, std::fabs(out[i]));
                const auto v = static_cast<std::int64_t>(std::floor(out[i] * 32768.0 + 0.5));
                // Even positions are the left channel and odd ones the right. Taking both v and -v
                // gives the magnitude, and nothing is clipped: an output of 1.5 counts as 49152
                // here, although the 16-bit file would hold 32767.
                peaks[i % 2] = std::max({peaks[i % 2], v, -v});
            }
            EXPECT_GT(largest, 1.0) << "curve " << curve;
            tiltback_report report{};
            ASSERT_EQ(tiltback_get_report(g.get(), &report), TILTBACK_OK);
            EXPECT_EQ(report.output_peak[0], peaks[0]);
            EXPECT_EQ(report.output_peak[1], peaks[1]);
            EXPECT_EQ(report.overflow, 1);
        }
    }
}

TEST(TiltbackEngine, DoubleInputRefusesWhatIsNotASample) {
    struct Place {
        std::int64_t frame;
        int channel;
    };
    // Either channel, and either side of the pieces of 128 frames the input is checked in.
    for (const Place at : {Place{60, 1}, Place{60, 0}, Place{0, 0}, Place{127, 1}, Place{128, 0}, Place{299, 1}}) {
        for (const double bad : {static_cast<double>(NAN), static_cast<double>(INFINITY), 65536.5}) {
            std::vector<double> in(2 * 300, 0.25);
            // The one bad sample sits in a buffer of otherwise valid 0.25 values. Frame 127 on the
            // right is sample 255, the last of the first piece, and frame 128 on the left is
            // sample 256, the first of the second.
            in[static_cast<std::size_t>(2 * at.frame + at.channel)] = bad;
            const Filter f = make_filter(
                [] {
                    tiltback_options o = tiltback_default_options();
                    o.input_format = TILTBACK_DOUBLE;
                    return o;
                }(),
                best_tilt_kernels());
            std::vector<std::int16_t> out(in.size());
            std::int64_t used = -1;
            std::int64_t produced = -1;
            EXPECT_EQ(tiltback_process(f.get(), in.data(), 300, &used, out.data(), 300, &produced),
                      TILTBACK_ERROR_ARGUMENT)
                << bad << " at " << at.frame << ", " << at.channel;
            // the frames before the bad one are taken
            EXPECT_EQ(used, at.frame) << bad << " at " << at.frame << ", " << at.channel;
        }
    }
}

// --- automatic gain -----------------------------------------------------------------------

// A line of the program's standard output that starts with `start`.
std::string line_with(const std::string& output, const std::string& start) {
    const std::size_t at = output.find(start);
    if (at == std::string::npos) {
        return "";
    }
    const std::size_t end = output.find('\n', at);
    return output.substr(at, end - at);
}

// Three routes must agree in every sample: the program with its A argument, the one-call helper,
// and a filter that first measures the source and then filters it. A target of 0 goes with the
// plain "A", and the other rows give the same number to both sides.
TEST(TiltbackEngine, AutomaticGainInTwoCallsAsTheHelperAndTheProgram) {
    struct Row {
        tiltback_curve curve;
        std::int32_t threads;
        const char* argument;
        double target;
    };
    const Row rows[] = {{TILTBACK_RECURRENCE, 1, "A", 0.0},
                        {TILTBACK_RECURRENCE, 1, "A20000", 20000.0},
                        {TILTBACK_EXACT, 1, "A", 0.0},
                        {TILTBACK_EXACT, 3, "A32000", 32000.0}};
    for (const Row& row : rows) {
        std::vector<std::string> arguments = program_options(row.curve, row.threads);
        arguments.insert(arguments.begin(), row.argument);
        const ProgramRun& program = program_run(arguments);
        const tiltback_options o = options_for(row.curve, row.threads);

        Samples helper(source().size());
        double helper_gain = 0.0;
        ASSERT_EQ(
            tiltback_oneshot_auto(rate, &o, row.target, source().data(), helper.data(), source_frames, &helper_gain),
            TILTBACK_OK);
        EXPECT_EQ(helper, program.samples) << row.argument << " " << first_difference(helper, program.samples);

        const Filter f = make_filter(o, best_tilt_kernels());
        std::mt19937 random(static_cast<std::uint32_t>(row.threads));
        for (std::int64_t done = 0; done < source_frames;) {
            // Measuring takes random cuts of 1 to 5000 frames, so the peak must not depend on how
            // the input is divided.
            const std::int64_t n = std::min<std::int64_t>(source_frames - done, random() % 5000 + 1);
            ASSERT_EQ(tiltback_measure(f.get(), source().data() + 2 * done, n), TILTBACK_OK);
            done += n;
        }
        // The null call closes the measurement. It has to come before the gain is set, so that the
        // frames still held by the filter count towards the peak.
        ASSERT_EQ(tiltback_measure(f.get(), nullptr, 0), TILTBACK_OK);
        double gain = 0.0;
        ASSERT_EQ(tiltback_set_auto_gain(f.get(), row.target, &gain), TILTBACK_OK);
        // The gains are compared for exact equality: both routes do the same arithmetic on the
        // same peaks, and a difference in the last bit could change samples.
        EXPECT_EQ(gain, helper_gain) << row.argument;
        // The same filter now receives the source a second time, from its start, and applies the
        // gain found by the measuring pass.
        EXPECT_EQ(stream(f.get(), source(), Cuts{0, 8}, Cuts{0, 9}), program.samples) << row.argument;

        // The report gives what the program prints about both passes.
        tiltback_report report{};
        ASSERT_EQ(tiltback_get_report(f.get(), &report), TILTBACK_OK);
        char measured[160];
        // The format must match the program's line character for character, padding included: a
        // peak of 1234.56 is printed as "1234.6" and one of 7 as "  7.0".
        std::snprintf(measured, sizeof measured, "file[in.wav] max:(%5.1f,%5.1f)gain:%3.1f", report.measured_peak[0],
                      report.measured_peak[1], gain);
        EXPECT_EQ(line_with(program.output, "file[in.wav]"), measured) << row.argument;
        char written[160];
        // The casts are needed because %lld takes long long, while std::int64_t is plain long on
        // some platforms.
        std::snprintf(written, sizeof written, "file[out.wav] max:(%lld,%lld)%s",
                      static_cast<long long>(report.output_peak[0]), static_cast<long long>(report.output_peak[1]),
                      report.overflow != 0 ? " Overflow!" : "");
        EXPECT_EQ(line_with(program.output, "file[out.wav]"), written) << row.argument;
        // The measuring pass has a counter of its own: the source went through the filter twice,
        // yet the frames in and out count only the second pass.
        EXPECT_EQ(report.frames_measured, source_frames);
        EXPECT_EQ(report.frames_in, source_frames);
        EXPECT_EQ(report.frames_out, source_frames);
    }
}

// The fixed-gain run's peak line and overflow, from the report, at gains that
// do and do not overflow.
TEST(TiltbackEngine, ReportGivesTheProgramsPeakLine) {
    for (const char* gain : {"1", "0.25", "-1.5"}) {
        for (const tiltback_curve curve : {TILTBACK_RECURRENCE, TILTBACK_EXACT}) {
            std::vector<std::string> arguments = program_options(curve, 1);
            arguments.insert(arguments.begin(), gain);
            const ProgramRun& program = program_run(arguments);
            tiltback_options o = options_for(curve, 1);
            // The three gains are exact in binary, so converting the text here gives just the
            // value it spells. The negative one checks that a sign is accepted and that peaks are
            // still magnitudes.
            o.gain = std::strtod(gain, nullptr);
            const Filter f = make_filter(o, best_tilt_kernels());
            EXPECT_EQ(stream(f.get(), source(), Cuts{4096, 0}, Cuts{0, 1}), program.samples) << gain;
            tiltback_report report{};
            ASSERT_EQ(tiltback_get_report(f.get(), &report), TILTBACK_OK);
            char written[160];
            std::snprintf(written, sizeof written, "file[out.wav] max:(%lld,%lld)%s",
                          static_cast<long long>(report.output_peak[0]), static_cast<long long>(report.output_peak[1]),
                          report.overflow != 0 ? " Overflow!" : "");
            EXPECT_EQ(line_with(program.output, "file[out.wav]"), written) << gain << " curve " << curve;
        }
    }
}

// The overflow notice's boundary: a peak of 32767 is none, 32768 (also the
// magnitude of -32768) is one, as the program prints it.
TEST(TiltbackEngine, OverflowStartsAbove32767) {
    // At gain 1 a constant comes back unchanged, because the first frame seeds the history, so
    // each expected peak is the magnitude of the input. -32768 fits in 16 bits, but its magnitude
    // of 32768 does not, and that counts as overflow.
    struct Row {
        int left;
        int right;
        std::int64_t peak_left;
        std::int64_t peak_right;
        int overflow;
    };
    const Row rows[] = {{32767, 100, 32767, 100, 0}, {-32767, 0, 32767, 0, 0}, {-32768, 5, 32768, 5, 1}};
    for (const Row& row : rows) {
        const Samples in(2 * 1000, 0);
        Samples constant = in;
        for (std::size_t i = 0; i < constant.size(); i += 2) {
            constant[i] = static_cast<std::int16_t>(row.left);
            constant[i + 1] = static_cast<std::int16_t>(row.right);
        }
        // Called directly, past the cache: program_run looks only at the options and would return
        // the run on source().
        const ProgramRun program = run_program_on(constant, {});
        const Filter f = make_filter(tiltback_default_options(), best_tilt_kernels());
        EXPECT_EQ(stream(f.get(), constant, Cuts{100, 0}, Cuts{100, 0}), program.samples) << row.left;
        tiltback_report report{};
        ASSERT_EQ(tiltback_get_report(f.get(), &report), TILTBACK_OK);
        EXPECT_EQ(report.output_peak[0], row.peak_left) << row.left;
        EXPECT_EQ(report.output_peak[1], row.peak_right) << row.left;
        EXPECT_EQ(report.overflow, row.overflow) << row.left;
        EXPECT_EQ(program.output.find("Overflow!") != std::string::npos, row.overflow == 1) << row.left;
    }
}

// Output waits for a whole block (and, on the exact curve, for the frames
// ahead of each output), never longer.
TEST(TiltbackEngine, OutputLagsByABlockAndTheLookAhead) {
    // With blocks of 100, the first 99 frames give nothing and stay pending. The next 101 bring
    // the total to 200, two full blocks, so all but the look-ahead comes out and just that many
    // frames remain. The output room of 400 is never the limit.
    for (const tiltback_curve curve : {TILTBACK_RECURRENCE, TILTBACK_EXACT}) {
        tiltback_options o = options_for(curve, 1);
        o.block_frames = 100;
        const Filter f = make_filter(o, best_tilt_kernels());
        const std::int64_t ahead = tiltback_look_ahead(f.get());
        Samples out(2 * 400);
        std::int64_t used = 0;
        std::int64_t produced = 0;
        ASSERT_EQ(tiltback_process(f.get(), source().data(), 99, &used, out.data(), 400, &produced), TILTBACK_OK);
        EXPECT_EQ(used, 99);
        EXPECT_EQ(produced, 0) << "curve " << curve;
        EXPECT_EQ(tiltback_pending(f.get()), 99);
        ASSERT_EQ(tiltback_process(f.get(), source().data() + 2 * 99, 101, &used, out.data(), 400, &produced),
                  TILTBACK_OK);
        EXPECT_EQ(produced, 200 - ahead) << "curve " << curve;
        EXPECT_EQ(tiltback_pending(f.get()), ahead);
    }
}

// On threads, a block is filtered between the calls: it comes out of the
// call that completes the next block, or of the end, one block later.
TEST(TiltbackEngine, ThreadsHandABlockOutOneBlockLater) {
    constexpr std::int64_t block = 4096;
    tiltback_options o = options_for(TILTBACK_EXACT, 2);
    o.block_frames = static_cast<std::int32_t>(block);
    const Filter f = make_filter(o, best_tilt_kernels());
    tiltback_design design{};
    ASSERT_EQ(tiltback_get_design(f.get(), &design), TILTBACK_OK);
    // The design reports the threads in use. The lag of one block checked below depends on there
    // being two, so the test stops here if the count differs.
    ASSERT_EQ(design.threads, 2);
    const std::int64_t ahead = tiltback_look_ahead(f.get());
    Samples out(2 * 4 * block);
    std::int64_t used = 0;
    std::int64_t produced = 0;
    ASSERT_EQ(tiltback_process(f.get(), source().data(), block, &used, out.data(), 4 * block, &produced), TILTBACK_OK);
    EXPECT_EQ(used, block);
    EXPECT_EQ(produced, 0);
    ASSERT_EQ(tiltback_process(f.get(), source().data() + 2 * block, block, &used, out.data(), 4 * block, &produced),
              TILTBACK_OK);
    // The 8192 frames taken so far make two blocks. The first has been handed out, less the frames
    // at its end that needed input from the second; the second block is on the threads. That
    // leaves 4096 frames and the look-ahead pending.
    EXPECT_EQ(produced, block - ahead);
    EXPECT_EQ(tiltback_pending(f.get()), block + ahead);
    ASSERT_EQ(tiltback_process(f.get(), nullptr, 0, nullptr, out.data() + 2 * (block - ahead), 4 * block, &produced),
              TILTBACK_OK);
    EXPECT_EQ(produced, block + ahead);
    EXPECT_EQ(tiltback_pending(f.get()), 0);
    // The same two blocks go through the one-call helper with the same options, which shows that
    // the delay moves samples to later calls without changing them.
    const Samples whole(source().begin(), source().begin() + 2 * 2 * block);
    Samples alone(whole.size());
    ASSERT_EQ(tiltback_oneshot(rate, &o, whole.data(), alone.data(), 2 * block), TILTBACK_OK);
    out.resize(whole.size());
    EXPECT_EQ(out, alone);
}

// A filter deleted while its threads filter a block waits for them: the
// block writes into the filter's buffers (run under the sanitizers).
TEST(TiltbackEngine, DeletingWhileABlockRunsWaitsForIt) {
    constexpr std::int64_t block = 4 * 32768; // the largest on four threads: long enough to be running
    for (const std::int32_t format : {TILTBACK_INT16, TILTBACK_DOUBLE}) {
        tiltback_options o = options_for(TILTBACK_EXACT, 4);
        o.block_frames = static_cast<std::int32_t>(block);
        o.input_format = format;
        o.output_format = format;
        // A plain pointer is used instead of Filter because the moment of deletion is what is
        // tested.
        tiltback_filter* f = nullptr;
        ASSERT_EQ(create_filter_on(rate, &o, best_tilt_kernels(), &f), TILTBACK_OK);
        const std::vector<double> doubles(2 * block, 0.25);
        // Doubles are the larger of the two formats, so this buffer also has room enough for the
        // 16-bit round. It and the input outlive the deletion.
        std::vector<double> out(2 * block);
        std::int64_t used = 0;
        std::int64_t produced = 0;
        const void* in = format == TILTBACK_DOUBLE ? static_cast<const void*>(doubles.data()) : source().data();
        ASSERT_EQ(tiltback_process(f, in, block, &used, out.data(), block, &produced), TILTBACK_OK);
        EXPECT_EQ(produced, 0); // the block runs on the threads
        tiltback_delete(f);
    }
}

// --- reset ------------------------------------------------------------------------------------

TEST(TiltbackEngine, ResetStartsAFreshStream) {
    // The two parts differ in length and content, so anything carried over from the first stream
    // would show in the second.
    const Samples first(source().begin(), source().begin() + 2 * 50000);
    const Samples second(source().begin() + 2 * 100000, source().begin() + 2 * 180000);
    for (const tiltback_curve curve : {TILTBACK_RECURRENCE, TILTBACK_EXACT}) {
        tiltback_options o = options_for(curve, 2);
        o.gain = 0.75;
        o.block_frames = 4096; // on two threads for the exact curve: a block runs while the stream is left
        Samples alone(second.size());
        // The reference uses the gain of 0.75 from the options. The first stream below replaces
        // that gain by an automatic one, so the final comparison also proves that a reset brings
        // back the gain given at creation.
        ASSERT_EQ(tiltback_oneshot(rate, &o, second.data(), alone.data(), 80000), TILTBACK_OK);

        const Filter f = make_filter(o, best_tilt_kernels());
        // A whole stream with its own gain and measurement, then one left
        // halfway with frames held.
        ASSERT_EQ(tiltback_measure(f.get(), first.data(), 50000), TILTBACK_OK);
        ASSERT_EQ(tiltback_measure(f.get(), nullptr, 0), TILTBACK_OK);
        ASSERT_EQ(tiltback_set_auto_gain(f.get(), 0.0, nullptr), TILTBACK_OK);
        // The returned samples are not needed, but the checks inside stream() still apply.
        stream(f.get(), first, Cuts{0, 1}, Cuts{0, 2});
        ASSERT_EQ(tiltback_reset(f.get()), TILTBACK_OK);
        // Offering 10000 frames with room for only 10 leaves the filter with frames it has not
        // given out, and the reset must drop them.
        Samples scrap(2 * 10);
        std::int64_t used = 0;
        std::int64_t produced = 0;
        ASSERT_EQ(tiltback_process(f.get(), first.data(), 10000, &used, scrap.data(), 10, &produced), TILTBACK_OK);
        ASSERT_EQ(tiltback_reset(f.get()), TILTBACK_OK);
        tiltback_report report{};
        // The reset clears the report as well, including the peak of the earlier measuring pass,
        // which came before the first reset.
        ASSERT_EQ(tiltback_get_report(f.get(), &report), TILTBACK_OK);
        EXPECT_EQ(report.frames_in, 0);
        EXPECT_EQ(report.output_peak[0], 0);
        EXPECT_EQ(report.measured_peak[0], 0.0);

        EXPECT_EQ(stream(f.get(), second, Cuts{0, 3}, Cuts{0, 4}), alone) << "curve " << curve;
    }
}

// --- statuses -------------------------------------------------------------------------------

TEST(TiltbackEngine, CreateRefusesWhatItCannotDo) {
    // Each row changes one aspect of the default options through a lambda without captures, which
    // converts to the function pointer. Limits are tested from both sides where they matter, such
    // as 6366 and 6367 Hz, 256 and 257 threads, or 131072 and 131073 frames a block, so moving a
    // limit means changing both rows.
    struct Row {
        const char* name;
        std::int32_t rate;
        void (*change)(tiltback_options&);
        tiltback_status expected;
    };
    // clang-format off
    const Row rows[] = {
        {"lowest rate", 6367, [](tiltback_options&) {}, TILTBACK_OK},
        {"below the lowest rate", 6366, [](tiltback_options&) {}, TILTBACK_ERROR_RATE},
        {"negative rate", -44100, [](tiltback_options&) {}, TILTBACK_ERROR_RATE},
        {"recurrence above the exact curve's rates", 1536001, [](tiltback_options&) {}, TILTBACK_OK},
        {"exact at its highest rate", 1536000, [](tiltback_options& o) { o.curve = TILTBACK_EXACT; }, TILTBACK_OK},
        {"exact above its rates", 1536001, [](tiltback_options& o) { o.curve = TILTBACK_EXACT; }, TILTBACK_ERROR_RATE},
        {"exact below", 6366, [](tiltback_options& o) { o.curve = TILTBACK_EXACT; }, TILTBACK_ERROR_RATE},
        {"unknown curve", 44100, [](tiltback_options& o) { o.curve = 2; }, TILTBACK_ERROR_ARGUMENT},
        {"gain NaN", 44100, [](tiltback_options& o) { o.gain = NAN; }, TILTBACK_ERROR_ARGUMENT},
        {"gain infinite", 44100, [](tiltback_options& o) { o.gain = -INFINITY; }, TILTBACK_ERROR_ARGUMENT},
        {"negative gain", 44100, [](tiltback_options& o) { o.gain = -2.0; }, TILTBACK_OK},
        {"threads 256", 44100, [](tiltback_options& o) { o.threads = 256; }, TILTBACK_OK},
        {"threads 257", 44100, [](tiltback_options& o) { o.threads = 257; }, TILTBACK_ERROR_ARGUMENT},
        {"threads -1", 44100, [](tiltback_options& o) { o.threads = -1; }, TILTBACK_ERROR_ARGUMENT},
        {"int32 input", 44100, [](tiltback_options& o) { o.input_format = TILTBACK_INT32; }, TILTBACK_OK},
        {"float32 output", 44100, [](tiltback_options& o) { o.output_format = TILTBACK_FLOAT32; }, TILTBACK_OK},
        {"unknown format", 44100, [](tiltback_options& o) { o.input_format = 9; }, TILTBACK_ERROR_ARGUMENT},
        {"mono", 44100, [](tiltback_options& o) { o.channels = 1; }, TILTBACK_OK},
        {"eight channels", 44100, [](tiltback_options& o) { o.channels = 8; }, TILTBACK_OK},
        {"eight exact", 44100, [](tiltback_options& o) { o.channels = 8; o.curve = TILTBACK_EXACT; o.threads = 3; }, TILTBACK_OK},
        {"dither automatic", 44100, [](tiltback_options& o) { o.dither = TILTBACK_DITHER_AUTO; }, TILTBACK_OK},
        {"unknown dither", 44100, [](tiltback_options& o) { o.dither = 3; }, TILTBACK_ERROR_ARGUMENT},
        {"source bits 64", 44100, [](tiltback_options& o) { o.source_bits = 64; }, TILTBACK_OK},
        {"source bits 65", 44100, [](tiltback_options& o) { o.source_bits = 65; }, TILTBACK_ERROR_ARGUMENT},
        {"int32 of 24 bits", 44100, [](tiltback_options& o) { o.output_format = TILTBACK_INT32; o.output_bits = 24; }, TILTBACK_OK},
        {"int32 of 32 bits", 44100, [](tiltback_options& o) { o.output_format = TILTBACK_INT32; o.output_bits = 32; }, TILTBACK_OK},
        {"int32 of 8 bits", 44100, [](tiltback_options& o) { o.output_format = TILTBACK_INT32; o.output_bits = 8; }, TILTBACK_OK},
        {"int32 of 7 bits", 44100, [](tiltback_options& o) { o.output_format = TILTBACK_INT32; o.output_bits = 7; }, TILTBACK_ERROR_ARGUMENT},
        {"int32 of 33 bits", 44100, [](tiltback_options& o) { o.output_format = TILTBACK_INT32; o.output_bits = 33; }, TILTBACK_ERROR_ARGUMENT},
        {"int16 of 24 bits", 44100, [](tiltback_options& o) { o.output_bits = 24; }, TILTBACK_ERROR_ARGUMENT},
        {"reserved word set", 44100, [](tiltback_options& o) { o.reserved32 = 1; }, TILTBACK_ERROR_ARGUMENT},
        {"nine channels", 44100, [](tiltback_options& o) { o.channels = 9; }, TILTBACK_ERROR_ARGUMENT},
        {"no channels", 44100, [](tiltback_options& o) { o.channels = 0; }, TILTBACK_ERROR_ARGUMENT},
        {"largest block", 44100, [](tiltback_options& o) { o.block_frames = 131072; }, TILTBACK_OK},
        {"block too large", 44100, [](tiltback_options& o) { o.block_frames = 131073; }, TILTBACK_ERROR_ARGUMENT},
        {"negative block", 44100, [](tiltback_options& o) { o.block_frames = -1; }, TILTBACK_ERROR_ARGUMENT},
        {"reserved set", 44100, [](tiltback_options& o) { o.reserved[4] = 1; }, TILTBACK_ERROR_ARGUMENT},
    };
    // clang-format on
    for (const Row& row : rows) {
        tiltback_options o = tiltback_default_options();
        row.change(o);
        // A refused creation must set the handle to null rather than leave it as it was. Starting
        // from a value that is not null makes the difference visible.
        tiltback_filter* f = reinterpret_cast<tiltback_filter*>(&o); // not null before the call
        EXPECT_EQ(tiltback_create(row.rate, &o, &f), row.expected) << row.name;
        EXPECT_EQ(f == nullptr, row.expected != TILTBACK_OK) << row.name;
        // For the refused rows this passes null, so the loop also requires that deleting null does
        // nothing.
        tiltback_delete(f);
    }
    EXPECT_EQ(tiltback_create(rate, nullptr, nullptr), TILTBACK_ERROR_ARGUMENT);
    tiltback_filter* f = nullptr;
    EXPECT_EQ(tiltback_create(rate, nullptr, &f), TILTBACK_OK); // null options: the defaults
    tiltback_delete(f);
}

// Walks one filter through its states: nothing measured, measuring, measured, filtering, ended.
// Each line depends on the state the lines before it left, so they cannot be reordered. A refused
// call must leave the state alone, as the accepted calls that follow show.
TEST(TiltbackEngine, CallsOutOfOrderAreRefused) {
    const Filter f = make_filter(options_for(TILTBACK_EXACT, 1), best_tilt_kernels());
    tiltback_filter* const h = f.get();
    Samples out(2 * 100);
    std::int64_t used = 0;
    std::int64_t produced = 0;
    const std::int16_t* in = source().data();

    EXPECT_EQ(tiltback_set_auto_gain(h, 0.0, nullptr), TILTBACK_ERROR_ORDER); // nothing measured
    ASSERT_EQ(tiltback_measure(h, in, 100), TILTBACK_OK);
    // While a measurement is open, neither filtering nor setting a gain is accepted; the null call
    // below has to close it first.
    EXPECT_EQ(tiltback_process(h, in, 100, &used, out.data(), 100, &produced), TILTBACK_ERROR_ORDER);
    EXPECT_EQ(tiltback_set_gain(h, 2.0), TILTBACK_ERROR_ORDER);
    ASSERT_EQ(tiltback_measure(h, nullptr, 0), TILTBACK_OK);
    EXPECT_EQ(tiltback_measure(h, in, 100), TILTBACK_ERROR_ORDER); // one measurement per stream
    // The measurement is complete here, so the order is right and only the value is refused. The
    // next line then sets a fixed gain, which is still allowed after measuring.
    EXPECT_EQ(tiltback_set_auto_gain(h, NAN, nullptr), TILTBACK_ERROR_ARGUMENT);
    ASSERT_EQ(tiltback_set_gain(h, 0.5), TILTBACK_OK);
    // The first filtered frames settle the gain and close the way back to measuring, as the next
    // two calls show.
    ASSERT_EQ(tiltback_process(h, in, 100, &used, out.data(), 100, &produced), TILTBACK_OK);
    EXPECT_EQ(tiltback_set_gain(h, 2.0), TILTBACK_ERROR_ORDER);
    EXPECT_EQ(tiltback_measure(h, in, 100), TILTBACK_ERROR_ORDER);
    ASSERT_EQ(tiltback_process(h, nullptr, 0, nullptr, out.data(), 100, &produced), TILTBACK_OK);
    // The 100 frames fill no block, so they all come out at the end. After that more input is
    // refused, but giving the end again is allowed and yields nothing.
    EXPECT_EQ(produced, 100);
    EXPECT_EQ(tiltback_process(h, in, 100, &used, out.data(), 100, &produced), TILTBACK_ERROR_ORDER);
    EXPECT_EQ(tiltback_process(h, nullptr, 0, nullptr, out.data(), 100, &produced), TILTBACK_OK);
    EXPECT_EQ(produced, 0);

    // The stream has ended, so valid input would be refused as out of order here. These calls
    // expect the argument status instead, which means that the arguments are checked before the
    // state.
    EXPECT_EQ(tiltback_process(h, in, -1, &used, out.data(), 100, &produced), TILTBACK_ERROR_ARGUMENT);
    EXPECT_EQ(tiltback_process(h, in, 1, nullptr, out.data(), 100, &produced), TILTBACK_ERROR_ARGUMENT);
    EXPECT_EQ(tiltback_process(h, in, 1, &used, nullptr, 100, &produced), TILTBACK_ERROR_ARGUMENT);
    EXPECT_EQ(tiltback_process(h, in, 1, &used, out.data(), 100, nullptr), TILTBACK_ERROR_ARGUMENT);
    EXPECT_EQ(tiltback_process(nullptr, in, 1, &used, out.data(), 100, &produced), TILTBACK_ERROR_ARGUMENT);
    EXPECT_EQ(tiltback_measure(h, in, -1), TILTBACK_ERROR_ARGUMENT);
    EXPECT_EQ(tiltback_set_gain(nullptr, 1.0), TILTBACK_ERROR_ARGUMENT);
    EXPECT_EQ(tiltback_get_report(h, nullptr), TILTBACK_ERROR_ARGUMENT);
    EXPECT_EQ(tiltback_oneshot(rate, nullptr, nullptr, out.data(), 1), TILTBACK_ERROR_ARGUMENT);
    EXPECT_EQ(tiltback_oneshot(100, nullptr, in, out.data(), 1), TILTBACK_ERROR_RATE);

    // Runs one past the last status, so a number without a meaning must still give a string and
    // never null.
    for (int status = 0; status <= TILTBACK_ERROR_ORDER + 1; ++status) {
        EXPECT_NE(tiltback_strerror(status), nullptr);
    }
    EXPECT_STREQ(tiltback_strerror(-1), "unknown status");
    EXPECT_STRNE(tiltback_strerror(TILTBACK_ERROR_ORDER), "unknown status");
}

// The design query gives what the program prints about its filter.
TEST(TiltbackEngine, DesignGivesTheProgramsFilterLine) {
    // Rebuilds the program's line from the fields of the design with the same format, so the
    // coefficients agree to the six decimals that %f prints. The look-ahead query must match the
    // design on the exact curve and be 0 for the recurrence.
    for (const tiltback_curve curve : {TILTBACK_RECURRENCE, TILTBACK_EXACT}) {
        const ProgramRun& program = program_run(program_options(curve, 1));
        const Filter f = make_filter(options_for(curve, 1), best_tilt_kernels());
        tiltback_design d{};
        ASSERT_EQ(tiltback_get_design(f.get(), &d), TILTBACK_OK);
        char line[200];
        if (curve == TILTBACK_EXACT) {
            std::snprintf(line, sizeof line,
                          "EXACT filter : 50/15 us analog curve to %.0f Hz, %d taps (%d ahead, %d behind)",
                          d.band_edge_hz, d.taps, d.ahead, d.behind);
            EXPECT_EQ(tiltback_look_ahead(f.get()), d.ahead);
            EXPECT_EQ(line_with(program.output, "EXACT filter"), line);
        } else {
            std::snprintf(line, sizeof line, "DEF parameter : a0=%f, a1=%f, b1=%f", d.a0, d.a1, d.b1);
            EXPECT_EQ(tiltback_look_ahead(f.get()), 0);
            EXPECT_EQ(line_with(program.output, "DEF parameter"), line);
        }
        EXPECT_EQ(d.sample_rate, rate);
    }
}

TEST(TiltbackEngine, ProgressCountsTheFilteredFrames) {
    std::vector<std::int64_t> seen;
    tiltback_options o = options_for(TILTBACK_EXACT, 2);
    // A lambda without captures converts to the plain function pointer that the C interface takes,
    // so the vector has to travel through the user pointer. It is declared before the filter and
    // therefore outlives it.
    o.progress = [](void* user, std::int64_t frames) {
        static_cast<std::vector<std::int64_t>*>(user)->push_back(frames);
    };
    o.progress_user = &seen;
    const Filter f = make_filter(o, best_tilt_kernels());
    stream(f.get(), source(), Cuts{1000, 0}, Cuts{0, 1});
    ASSERT_FALSE(seen.empty());
    // The counts are running totals and not block sizes: each is larger than the one before, and
    // the last equals the length of the source.
    for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_GT(seen[i], seen[i - 1]);
    }
    EXPECT_EQ(seen.back(), source_frames);
}

} // namespace

namespace {

// The documentation's example program: raw 16-bit stereo through a pipe at a
// fixed gain gives the program's destination samples, byte for byte.
TEST(TiltbackEngine, ExampleProgramGivesTheProgramsSamples) {
    const TempDir dir;
    // An empty list leaves the gain out on both sides, which stands for 1. Otherwise the same list
    // is the example's argument after the rate and the key for the program's run.
    for (const std::vector<std::string>& gain : std::vector<std::vector<std::string>>{{}, {"0.5"}, {"-1.5"}}) {
        RunOptions input;
        input.standard_input = sample_bytes(source());
        std::vector<std::string> arguments{std::to_string(rate)};
        arguments.insert(arguments.end(), gain.begin(), gain.end());
        const RunResult result = run_program(TILTBACK_RAW_PATH, arguments, dir.path, input);
        ASSERT_EQ(result.status, 0) << result.errors;
        const Bytes expected = sample_bytes(program_run(gain).samples);
        // The size is compared first, so memcmp does not read past a shorter output. The output
        // must be bare samples, as a header would already change its length.
        EXPECT_TRUE(result.output.size() == expected.size() &&
                    std::memcmp(result.output.data(), expected.data(), expected.size()) == 0)
            << "gain " << (gain.empty() ? "1" : gain[0]) << ": " << result.output.size() << " bytes";
    }
    // 6000 Hz lies below the lowest rate of 6367, so the example must exit with 1 and print the
    // library's own text for that status after its name.
    const RunResult refused = run_program(TILTBACK_RAW_PATH, {"6000"}, dir.path);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.errors, std::string("tiltback_raw: ") + tiltback_strerror(TILTBACK_ERROR_RATE) + "\n");
}

} // namespace

namespace {

// The documentation page shows the example program as it is built.
TEST(TiltbackEngine, DocumentationShowsTheExampleAsBuilt) {
    const Bytes page = read_file(TILTBACK_API_DOC);
    const Bytes example = read_file(TILTBACK_RAW_SOURCE);
    ASSERT_FALSE(example.empty());
    const std::string text(page.begin(), page.end());
    // The whole source must stand in one C code block of the page, byte for byte, so an edit to
    // the example has to be copied to the page. The source must also end with a newline for the
    // closing fence to follow on its own line.
    EXPECT_NE(text.find("```c\n" + std::string(example.begin(), example.end()) + "```\n"), std::string::npos);
}

} // namespace

namespace {

// Filters share nothing: streams on threads of their own at once, each of
// both curves and both output formats, give what each gives alone.
TEST(TiltbackEngine, FiltersOnSeveralThreadsAtOnceShareNothing) {
    // Each thread writes only to the `got` of its own entry, and the vector of runs does not
    // change size while the threads work, so no lock is needed.
    struct Run {
        tiltback_curve curve;
        std::int32_t threads;
        Samples got;
    };
    std::vector<Run> runs{
        {TILTBACK_RECURRENCE, 1, {}}, {TILTBACK_EXACT, 1, {}}, {TILTBACK_RECURRENCE, 1, {}}, {TILTBACK_EXACT, 2, {}}};
    // Both references are fetched before a thread starts, because the cache in program_run has no
    // lock.
    const Samples& recurrence = program_run(program_options(TILTBACK_RECURRENCE, 1)).samples;
    const Samples& exact = program_run(program_options(TILTBACK_EXACT, 1)).samples;
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < runs.size(); ++k) {
        // The index is captured by value, since the loop goes on changing it while the threads
        // already run.
        threads.emplace_back([&runs, k] {
            Run& run = runs[k];
            tiltback_filter* f = nullptr;
            const tiltback_options o = options_for(run.curve, run.threads);
            // If creation fails, `got` stays empty and the comparison after the join reports it.
            if (tiltback_create(rate, &o, &f) == TILTBACK_OK) {
                run.got = stream(f, source(), Cuts{0, static_cast<std::uint32_t>(k)}, Cuts{0, 7});
            }
            tiltback_delete(f);
        });
    }
    // The results may be read only after the threads have been joined.
    for (std::thread& t : threads) {
        t.join();
    }
    for (const Run& run : runs) {
        EXPECT_EQ(run.got, run.curve == TILTBACK_EXACT ? exact : recurrence) << "curve " << run.curve;
    }
}

} // namespace
