// The lane passes against the plain recurrence: every vector path, over a
// table of signals, rates and block layouts and over seeded random cases, with
// every filtered double compared bit for bit.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coefficients.h"
#include "filter_paths.h"
#include "lane_filter.h"
#include "reference_passes.h"
#include "tilt_kernels.h"
#include "tiltback/tiltback.h"

namespace {

using Signal = std::vector<StereoFrame>;

// The per-frame reference's values: the first frame seeds x[n-1] and y[n-1].
std::vector<double> plain_filtered(const DeemphasisCoefficients& c, const Signal& x) {
    // Two doubles per frame, left then right, the same layout lane_values returns, so the two runs
    // can be compared index by index.
    std::vector<double> y(2 * x.size());
    // The seeding below reads x[0], which an empty signal does not have.
    if (x.empty()) {
        return y;
    }
    // Frame 0 is filtered as well, with itself as the previous input and the previous output, so
    // the loop starts at 0 and not at 1.
    StereoFrame previous = x[0];
    double left = x[0].left;
    double right = x[0].right;
    for (std::size_t n = 0; n < x.size(); ++n) {
        // The variable left holds y[n-1] when passed in and y[n] afterwards. The previous frame
        // may be replaced only after both channels have used it.
        left = deemphasis_step(c, x[n].left, previous.left, left);
        right = deemphasis_step(c, x[n].right, previous.right, right);
        previous = x[n];
        y[2 * n] = left;
        y[2 * n + 1] = right;
    }
    return y;
}

// Rounds in the current rounding mode, by default with ties to even, and limits before the cast:
// 40000.0 becomes 32767. Without the limits the conversion to 16 bits would be undefined for large
// values.
std::int16_t saturated(double v) {
    const double r = std::nearbyint(v);
    return static_cast<std::int16_t>(r > 32767.0 ? 32767.0 : (r < -32768.0 ? -32768.0 : r));
}

// The order is shared with the name table in kind_name, which is indexed by the enumerator's
// value. A new kind needs its name at the same position and an entry in all_kinds.
enum class Kind {
    noise,
    music,
    dither,
    sine_64,
    sine_100,
    sweep,
    silence,
    loud_then_silent,
    noise_then_low_dc,
    noise_then_high_dc,
    noise_then_plus_one,
    noise_then_minus_one,
    music_silence_quiet,
    impulses,
    square_nyquist,
    square_100,
    square_2000,
    square_second,
    left_silent,
};

// The table tests walk this list and the random test draws an index into it, so a kind left out
// here is not run by them.
const Kind all_kinds[] = {Kind::noise,
                          Kind::music,
                          Kind::dither,
                          Kind::sine_64,
                          Kind::sine_100,
                          Kind::sweep,
                          Kind::silence,
                          Kind::loud_then_silent,
                          Kind::noise_then_low_dc,
                          Kind::noise_then_high_dc,
                          Kind::noise_then_plus_one,
                          Kind::noise_then_minus_one,
                          Kind::music_silence_quiet,
                          Kind::impulses,
                          Kind::square_nyquist,
                          Kind::square_100,
                          Kind::square_2000,
                          Kind::square_second,
                          Kind::left_silent};

const char* kind_name(Kind kind) {
    const char* names[] = {"noise",
                           "music",
                           "dither",
                           "sine period 64",
                           "sine period 100",
                           "sweep",
                           "silence",
                           "loud then silent",
                           "noise then -32768",
                           "noise then 32767",
                           "noise then 1",
                           "noise then -1",
                           "music, long silence, quiet music",
                           "sparse impulses",
                           "square at Nyquist",
                           "square period 100",
                           "square period 2000",
                           "square period 1 s",
                           "left channel silent, right impulses"};
    // The enumerator's value is the index, so noise, the first, takes entry 0. A kind without an
    // entry would read past the array.
    return names[static_cast<int>(kind)];
}

// A music-like mix: three partials and a little noise.
StereoFrame music_frame(std::int32_t n, std::int32_t rate, double scale, std::mt19937& random) {
    const double t = static_cast<double>(n) / rate;
    const double pi = std::acos(-1.0);
    // The distribution is rebuilt for each frame, but the generator is the caller's, so the noise
    // runs on from frame to frame.
    std::uniform_real_distribution<double> hiss(-300.0, 300.0);
    // The third partial follows the rate and comes to 0.21 cycles per frame at any rate, 9261 Hz
    // at 44100. The amplitudes add up to at most 15300 on the left and 13300 on the right, so a
    // scale of 1.0 does not reach the 16-bit limits.
    const double l = 9000.0 * std::sin(2 * pi * 220.0 * t) + 4000.0 * std::sin(2 * pi * 1318.5 * t) +
                     2000.0 * std::sin(2 * pi * 0.21 * rate * t) + hiss(random);
    const double r =
        8000.0 * std::sin(2 * pi * 330.0 * t + 1.0) + 5000.0 * std::sin(2 * pi * 2489.0 * t) + hiss(random);
    return StereoFrame{saturated(scale * l), saturated(scale * r)};
}

// The same kind, rate, count and seed give the same signal again, which lets run_writing_pass and
// the value tests compare separate runs over equal input.
Signal make_signal(Kind kind, std::int32_t rate, std::int32_t count, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> full(-32768, 32767);
    const double pi = std::acos(-1.0);
    Signal x(static_cast<std::size_t>(count));
    for (std::int32_t n = 0; n < count; ++n) {
        StereoFrame& f = x[static_cast<std::size_t>(n)];
        // Two numbers are drawn for each frame, even for kinds that ignore them. Moving the draw
        // into the cases would change the random sequence that music and dither see. The braces
        // fix the order: left is drawn before right.
        const StereoFrame noise{static_cast<std::int16_t>(full(random)), static_cast<std::int16_t>(full(random))};
        // Integer division: with 5 frames the first 2 are noise, and with a single frame there is
        // no noise at all.
        const bool first_half = n < count / 2;
        switch (kind) {
        case Kind::noise:
            f = noise;
            break;
        case Kind::music:
            f = music_frame(n, rate, 1.0, random);
            break;
        case Kind::dither: {
            // Only -1, 0 and 1, the smallest steps a 16-bit sample can take, drawn separately for
            // each channel.
            std::uniform_int_distribution<int> lsb(-1, 1);
            f = StereoFrame{static_cast<std::int16_t>(lsb(random)), static_cast<std::int16_t>(lsb(random))};
            break;
        }
        case Kind::sine_64:
        case Kind::sine_100: {
            const double period = kind == Kind::sine_64 ? 64.0 : 100.0;
            const double v = 30000.0 * std::sin(2 * pi * n / period);
            // The right channel is inverted and half as large, so swapped channels would not go
            // unnoticed.
            f = StereoFrame{saturated(v), saturated(-v / 2)};
            break;
        }
        case Kind::sweep: {
            const double t = static_cast<double>(n) / rate;
            // The frequency is 20 times e to the power k t, and the phase below is its integral.
            // After one second it reaches 0.45 of the rate: 19845 Hz at 44100, where k is about
            // 6.9. Longer signals carry on past half the rate and fold back.
            const double k = std::log(0.45 * rate / 20.0);
            const double phase = 2 * pi * 20.0 / k * (std::exp(t * k) - 1.0);
            f = StereoFrame{saturated(20000.0 * std::sin(phase)), saturated(20000.0 * std::cos(phase))};
            break;
        }
        case Kind::silence:
            f = StereoFrame{0, 0};
            break;
        case Kind::loud_then_silent:
            // After the noise both input terms of the recurrence soon are zero, and only the
            // feedback of the last output is left to run on.
            f = n < count / 3 ? noise : StereoFrame{0, 0};
            break;
        case Kind::noise_then_low_dc:
            f = first_half ? noise : StereoFrame{-32768, -32768};
            break;
        case Kind::noise_then_high_dc:
            f = first_half ? noise : StereoFrame{32767, 32767};
            break;
        case Kind::noise_then_plus_one:
            f = first_half ? noise : StereoFrame{1, 1};
            break;
        case Kind::noise_then_minus_one:
            f = first_half ? noise : StereoFrame{-1, -1};
            break;
        case Kind::music_silence_quiet:
            // Quarters by integer division: 20000 frames give music up to 4999, silence up to
            // 14999 and quiet music after that. Below 4 frames a quarter is 0, so the whole signal
            // is the quiet part.
            if (n < count / 4) {
                f = music_frame(n, rate, 1.0, random);
            } else if (n < 3 * (count / 4)) {
                f = StereoFrame{0, 0};
            } else {
                // The frame number is not reset, so the partials resume at the phase they would
                // have had without the silence.
                f = music_frame(n, rate, 0.01, random);
            }
            break;
        case Kind::impulses:
            // Impulses fall on frames 1000, 3999, 6998 and so on. The spacing is odd, so their
            // position shifts within blocks of an even length. Signals of up to 1000 frames
            // contain none and are silent.
            f = n % 2999 == 1000 ? StereoFrame{32767, -32768} : StereoFrame{0, 0};
            break;
        case Kind::square_nyquist:
        case Kind::square_100:
        case Kind::square_2000:
        case Kind::square_second: {
            // The last choice takes the rate itself as the period, one second. At 192000 Hz its
            // first half is 96000 frames, so a 40000-frame signal stays at one level throughout.
            // An odd rate such as 6367 gives 3183 high frames and 3184 low ones.
            const std::int32_t period = kind == Kind::square_nyquist ? 2
                                        : kind == Kind::square_100   ? 100
                                        : kind == Kind::square_2000  ? 2000
                                                                     : rate;
            const bool high = n % period < period / 2;
            // The channels are always at opposite ends of the 16-bit range, so each half period
            // drives them apart.
            f = high ? StereoFrame{32767, -32768} : StereoFrame{-32768, 32767};
            break;
        }
        case Kind::left_silent:
            // The left channel is exactly zero throughout, while the right one is hit at frames
            // 4000, 8999 and onward. Up to 4000 frames both channels are silent.
            f = StereoFrame{0, static_cast<std::int16_t>(n % 4999 == 4000 ? -20000 : 0)};
            break;
        }
    }
    return x;
}

// A named list of block sizes for lane_filtered_values. Results must not depend on the list, and
// the name only tells a failing layout apart in the message.
struct Layout {
    const char* name;
    std::vector<std::int32_t> blocks;
};

const std::vector<Layout> layouts = {
    {"program reads", {lane_read_frames}},
    {"odd blocks", {4099, 1, 2, 3, 8191, pass_block_frames, 777}},
    {"reads around the piece size", {pass_block_frames + 1, 2 * pass_block_frames - 1, 3 * pass_block_frames + 7}},
    {"short blocks", {1, 2, 7, 8, 9, 600, 2000}},
};

// The first frame at which the two runs differ bitwise, or -1.
std::int64_t first_difference(const std::vector<double>& a, const std::vector<double>& b) {
    // Goes by the length of a, so b has to be at least as long. Both callers pass two values per
    // frame for the same signal.
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Comparing bytes is stricter than ==: 0.0 and -0.0 count as different, and two NaNs with
        // the same bits count as equal.
        if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0) {
            // Two doubles make a frame, so index 7, the right channel, reports frame 3.
            return static_cast<std::int64_t>(i / 2);
        }
    }
    return -1;
}

// Runs one path over the whole signal and returns its values in the layout of plain_filtered. The
// frame count is passed as 32 bits, which limits how long a test signal may be.
std::vector<double> lane_values(const TiltKernels& kernels, const DeemphasisCoefficients& c, const Signal& x,
                                const std::vector<std::int32_t>& blocks) {
    std::vector<double> y(2 * x.size());
    lane_filtered_values(kernels, c, x.data(), static_cast<std::int32_t>(x.size()), blocks.data(),
                         static_cast<std::int32_t>(blocks.size()), y.data());
    return y;
}

// Shared by three tests: one instance of the value test per entry, the loop of the byte test and
// the table half of the random rates.
const std::int32_t table_rates[] = {6367, 7000, 8000, 11025, 22050, 32000, 44100, 48000, 96000, 192000};

// The signal table at one rate: long signals, and at three rates also
// lengths around the chunk count and the shortest sources, on every block
// layout and path. One test per rate, so that ctest runs the rates side by side.
class TiltbackLaneValues : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(TiltbackLaneValues, EveryPathGivesThePlainValuesOnTheSignalTable) {
    const std::int32_t rate = GetParam();
    struct Length {
        std::int32_t count;
        std::uint32_t seed;
    };
    // The seed moves with the rate, 44107 at 44100 Hz, so the noise is not the same sequence at
    // each rate.
    std::vector<Length> lengths = {{40000, static_cast<std::uint32_t>(rate) + 7u}};
    // These rates must also stand in table_rates, otherwise the short lengths would not be run.
    if (rate == 6367 || rate == 44100 || rate == 192000) {
        for (const std::int32_t count : {1, 2, tilt_chunks - 1, tilt_chunks, tilt_chunks + 1, 3, 4, 5}) {
            lengths.push_back({count, 3u});
        }
    }
    const TiltKernelList paths = supported_tilt_kernels();
    const DeemphasisCoefficients c = deemphasis_coefficients(rate);
    for (const Kind kind : all_kinds) {
        for (const Length& length : lengths) {
            const Signal x = make_signal(kind, rate, length.count, length.seed);
            // Computed once per signal, outside the loops over layouts and paths, because the
            // plain recurrence knows neither.
            const std::vector<double> plain = plain_filtered(c, x);
            for (const Layout& layout : layouts) {
                for (std::int32_t p = 0; p < paths.count; ++p) {
                    // Expecting -1 makes a failure print the first differing frame, and the text
                    // after it names the rate, signal, length, layout and path.
                    EXPECT_EQ(first_difference(lane_values(*paths.paths[p], c, x, layout.blocks), plain), -1)
                        << rate << " Hz, " << kind_name(kind) << ", " << length.count << " frames, " << layout.name
                        << ", " << paths.paths[p]->name;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, TiltbackLaneValues, ::testing::ValuesIn(table_rates),
                         [](const ::testing::TestParamInfo<std::int32_t>& rate) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and needs each to be unique, hence 44100_Hz with no blank.
                             return std::to_string(rate.param) + "_Hz";
                         });

// The whole writing pass (and the measuring pass under automatic gain) on the
// signal table at every rate: destination bytes and peaks of every lane path
// equal the per-frame reference's.
struct PassResult {
    std::vector<unsigned char> bytes;
    OutputPeaks written;
    MeasuredPeaks measured;
};

// The filter on `kernels` through the interface, the signal measured and then
// filtered in one call each; the per-frame reference over a file for null.
PassResult run_writing_pass(const Signal& x, std::int32_t rate, double gain, const TiltKernels* kernels) {
    // Zeroed, so that the early return below hands back defined peaks when no filter could be
    // made.
    PassResult result{};
    result.bytes.resize(x.size() * stereo_frame_bytes);
    const auto count = static_cast<std::int64_t>(x.size());
    if (kernels != nullptr) {
        tiltback_filter* filter = nullptr;
        EXPECT_EQ(create_filter_on(rate, nullptr, *kernels, &filter), TILTBACK_OK);
        // EXPECT_EQ does not leave the function, so this check keeps a null filter out of the
        // calls that follow. The result then holds zero bytes and the comparison with the
        // reference reports the rest.
        if (filter == nullptr) {
            return result;
        }
        // Measuring takes the signal in one call and then a closing call with no frames. The gain
        // is set between the two passes, so process already scales with it.
        EXPECT_EQ(tiltback_measure(filter, x.data(), count), TILTBACK_OK);
        EXPECT_EQ(tiltback_measure(filter, nullptr, 0), TILTBACK_OK);
        set_any_gain(filter, gain);
        std::int64_t used = 0;
        std::int64_t produced = 0;
        std::int64_t rest = 0;
        EXPECT_EQ(tiltback_process(filter, x.data(), count, &used, result.bytes.data(), count, &produced), TILTBACK_OK);
        // The second call brings no input and collects the frames the first one held back. It
        // writes behind the produced frames and may use only the room left: with 19000 of 20000
        // produced, 1000 frames. The total is checked later through the report's frame count.
        EXPECT_EQ(tiltback_process(filter, nullptr, 0, nullptr,
                                   result.bytes.data() + static_cast<std::size_t>(produced) * stereo_frame_bytes,
                                   count - produced, &rest),
                  TILTBACK_OK);
        tiltback_report report{};
        // The report has to be taken before the filter is deleted.
        tiltback_get_report(filter, &report);
        tiltback_delete(filter);
        result.measured = MeasuredPeaks{report.measured_peak[0], report.measured_peak[1]};
        result.written =
            OutputPeaks{report.output_peak[0], report.output_peak[1], static_cast<std::int32_t>(report.frames_out)};
        return result;
    }
    const DeemphasisCoefficients c = deemphasis_coefficients(rate);
    std::FILE* source = std::tmpfile();
    // The frames go out as raw memory with no header, so stereo_frame_bytes has to equal the size
    // of StereoFrame.
    std::fwrite(x.data(), stereo_frame_bytes, x.size(), source);
    const auto data_bytes = static_cast<std::int32_t>(x.size() * stereo_frame_bytes);
    std::FILE* stream = std::tmpfile();
    // The stream was just written, and C requires a reposition before reading from it. The
    // reference must also begin at the first frame.
    std::rewind(source);
    const OutputFile destination{stream, "out.wav"};
    result.measured = measure_per_frame(source, data_bytes, c);
    // Measuring has moved the position through the data, so the writing pass needs its own return
    // to the start.
    std::rewind(source);
    EXPECT_TRUE(write_per_frame(source, data_bytes, c, gain, destination, result.written));
    // Switches the destination from writing to reading and goes back to its first byte, so the
    // output can be compared in memory.
    std::rewind(stream);
    // A shorter result than the input would fail here, before the bytes are compared.
    EXPECT_EQ(std::fread(result.bytes.data(), 1, result.bytes.size(), stream), result.bytes.size());
    std::fclose(stream);
    std::fclose(source);
    return result;
}

TEST(TiltbackLanes, EveryPathWritesThePlainBytesOnTheSignalTable) {
    const TiltKernelList paths = supported_tilt_kernels();
    const double inf = std::numeric_limits<double>::infinity();
    for (const std::int32_t rate : table_rates) {
        // A gain of 3.0 takes a filtered value of 32767 to 98301, beyond 16 bits, so the limits of
        // the output are exercised as well as the plain rounding.
        std::vector<double> gains = {1.0, 3.0};
        // The extreme gains run at one rate only. Minus infinity times a silent sample is NaN, so
        // the silent kinds meet that case as well.
        if (rate == 44100) {
            gains.insert(gains.end(), {1e300, std::nan(""), -inf, 0.0});
        }
        for (const Kind kind : all_kinds) {
            const Signal x = make_signal(kind, rate, 20000, static_cast<std::uint32_t>(rate));
            for (const double gain : gains) {
                // The per-frame result depends on the gain but not on the path, so one run serves
                // each path below.
                const PassResult plain = run_writing_pass(x, rate, gain, nullptr);
                for (std::int32_t p = 0; p < paths.count; ++p) {
                    const PassResult lanes = run_writing_pass(x, rate, gain, paths.paths[p]);
                    const std::string row = std::to_string(rate) + " Hz, " + kind_name(kind) + ", gain " +
                                            std::to_string(gain) + ", " + paths.paths[p]->name;
                    // A plain truth test, so that a failure prints the row and not two long byte
                    // vectors.
                    EXPECT_TRUE(lanes.bytes == plain.bytes) << row;
                    EXPECT_EQ(lanes.written.left, plain.written.left) << row;
                    EXPECT_EQ(lanes.written.right, plain.written.right) << row;
                    EXPECT_EQ(lanes.written.frames, plain.written.frames) << row;
                    // Bytes are compared, so the measured peaks must agree to the last bit,
                    // whereas the written peaks above are compared by value.
                    EXPECT_EQ(std::memcmp(&lanes.measured, &plain.measured, sizeof plain.measured), 0) << row;
                }
            }
        }
    }
}

// Seeded: random rates (the table's and any supported one), signals, lengths,
// block layouts and paths.
TEST(TiltbackLanes, RandomCasesGiveThePlainValues) {
    // The fixed seed repeats the same cases on each run. The standard leaves the distributions'
    // algorithms to the library, so another standard library may draw different ones.
    std::mt19937 random(20261220);
    const TiltKernelList paths = supported_tilt_kernels();
    std::uniform_int_distribution<int> pick_kind(0, static_cast<int>(std::size(all_kinds)) - 1);
    std::uniform_int_distribution<int> pick_path(0, paths.count - 1);
    std::uniform_int_distribution<std::int32_t> any_rate(lowest_sample_rate, 192000);
    std::uniform_int_distribution<int> pick_table_rate(0, static_cast<int>(std::size(table_rates)) - 1);
    std::uniform_real_distribution<double> log_unit(0.0, 1.0);
    // Raises high to a random power between 0 and 1, so short lengths come up as often as long
    // ones on a logarithmic scale: for 60000, about half the draws lie below 245. The result is at
    // least 1, so neither an empty signal nor a block of zero frames arises.
    const auto log_uniform = [&](double high) {
        return static_cast<std::int32_t>(std::floor(std::pow(high, log_unit(random))));
    };
    for (int i = 0; i < 3000; ++i) {
        const std::int32_t rate = random() % 2 == 0 ? table_rates[pick_table_rate(random)] : any_rate(random);
        const Kind kind = all_kinds[pick_kind(random)];
        const std::int32_t count = log_uniform(60000.0);
        std::vector<std::int32_t> blocks;
        // One to four block sizes, so blocks[0] in the message below always exists.
        const int sizes = 1 + static_cast<int>(random() % 4);
        for (int b = 0; b < sizes; ++b) {
            blocks.push_back(log_uniform(static_cast<double>(lane_read_frames)));
        }
        const TiltKernels& kernels = *paths.paths[pick_path(random)];
        const DeemphasisCoefficients c = deemphasis_coefficients(rate);
        // The case number seeds the samples, separately from the generator that picks rate, length
        // and path.
        const Signal x = make_signal(kind, rate, count, static_cast<std::uint32_t>(i));
        const std::int64_t at = first_difference(lane_values(kernels, c, x, blocks), plain_filtered(c, x));
        // ASSERT ends the test at the first bad case, where the table tests go on through their
        // rows.
        ASSERT_EQ(at, -1) << "case " << i << ": " << rate << " Hz, " << kind_name(kind) << ", " << count
                          << " frames, first block " << blocks[0] << ", " << kernels.name;
    }
}

// The recurrence on double input (24-bit, 32-bit and float sources): in
// lanes or one step at a time, cut anywhere, every value the plain step's bit
// for bit, over blocks around the length from which the lanes run, chunks
// whose guesses meet the true run at once (silence) or late (a full-scale
// square), and values far from 16-bit ones.
TEST(TiltbackLanes, DoubleInputGivesThePlainValues) {
    // The split of one signal into two calls. A first of 1000 out of 4001 leaves 3001 for the
    // second call. Where first is 0 or equals total, one of the calls gets no frames and must
    // leave the carried state alone.
    struct Cut {
        std::int32_t first; // frames of the first call; the rest in a second one
        std::int32_t total;
    };
    // clang-format off
    const Cut cuts[] = {{1, 1}, {7, 7}, {0, 500}, {0, 8 * 63}, {0, 8 * 64 + 3}, {1000, 4001}, {65536, 131072},
                        {3, 131072 + 5}, {131072, 131072}};
    // clang-format on
    std::mt19937 random(17);
    std::uniform_real_distribution<double> wide(-65536.0, 65536.0);
    for (const std::int32_t rate : {6367, 44100, 192000}) {
        const DeemphasisCoefficients c = deemphasis_coefficients(rate);
        for (const Cut& cut : cuts) {
            for (const int signal : {0, 1, 2}) {
                std::vector<double> x(2 * static_cast<std::size_t>(cut.total));
                for (std::size_t i = 0; i < x.size(); ++i) {
                    // Both channels of a frame share one frame number, so the silent stretches and
                    // the square change on frame boundaries.
                    const std::size_t n = i / 2;
                    // Signal 0 is noise up to twice the 16-bit range. Signal 1 alternates 3000
                    // silent frames with 3000 of noise within 256. Signal 2 flips at each frame
                    // between nearly full scale and -32768, with a fraction no 16-bit sample could
                    // carry.
                    x[i] = signal == 0   ? wide(random)
                           : signal == 1 ? ((n / 3000) % 2 == 0 ? 0.0 : wide(random) / 256)
                                         : (n % 2 == 0 ? 32767.99 : -32768.0);
                }
                std::vector<double> expected(x.size());
                double xp[2] = {x[0], x[1]};
                double yp[2] = {x[0], x[1]};
                for (std::size_t n = 0; n < x.size() / 2; ++n) {
                    for (std::size_t ch = 0; ch < 2; ++ch) {
                        const double p = c.a1 * xp[ch];
                        const double u = c.a0 * x[2 * n + ch];
                        // The grouping matters: floating-point addition is not associative, and
                        // adding the feedback term first could change the last bit and fail the
                        // byte comparison. The old output is read before it is replaced, and xp
                        // moves on only afterwards.
                        yp[ch] = (p + u) + (c.b1 * yp[ch]);
                        xp[ch] = x[2 * n + ch];
                        expected[2 * n + ch] = yp[ch];
                    }
                }
                const TiltKernelList paths = supported_tilt_kernels();
                for (std::int32_t k = 0; k < paths.count; ++k) {
                    const TiltKernels& kernels = *paths.paths[k];
                    // Filled with NaN, so a value the kernel fails to write cannot pass for a
                    // correct one.
                    std::vector<double> y(x.size(), std::nan(""));
                    // Seeded from the first frame like the reference. Both calls share these two
                    // arrays, which carry the last input and output across the cut.
                    double x_state[2] = {x[0], x[1]};
                    double y_state[2] = {x[0], x[1]};
                    recurrence_of_doubles(kernels, c, x.data(), y.data(), cut.first, x_state, y_state);
                    recurrence_of_doubles(kernels, c, x.data() + 2 * cut.first, y.data() + 2 * cut.first,
                                          cut.total - cut.first, x_state, y_state);
                    EXPECT_EQ(std::memcmp(y.data(), expected.data(), sizeof(double) * y.size()), 0)
                        << kernels.name << ", " << rate << " Hz, " << cut.first << " of " << cut.total
                        << " frames, signal " << signal;
                    // The state left behind must be the last filtered frame, because a further
                    // call would continue from it.
                    EXPECT_EQ(std::memcmp(y_state, expected.data() + expected.size() - 2, sizeof y_state), 0);
                }
            }
        }
    }
}

// The scale into doubles on every path against the plain loop: the same
// products and extremes bit for bit, for lengths around the vectors' widths
// and gains that flip the sign, shrink, or are not finite.
TEST(TiltbackLanes, ScaleIntoDoublesIsThePlainLoop) {
    std::mt19937 random(23);
    std::uniform_real_distribution<double> wide(-70000.0, 70000.0);
    const double infinity = std::numeric_limits<double>::infinity();
    const TiltKernelList paths = supported_tilt_kernels();
    // Zero frames checks that the extremes come back just as the plain loop leaves them. The odd
    // counts leave a remainder for vectors that hold several frames.
    for (const std::int32_t frames : {0, 1, 3, 8, 17, 1000}) {
        std::vector<double> y(2 * static_cast<std::size_t>(frames));
        for (double& v : y) {
            v = wide(random);
        }
        for (const double gain : {1.0, 0.7, -3.0, 1e300, infinity, std::nan("")}) {
            // The extremes are passed in and updated. Starting from values other than zero exposes
            // a kernel that begins afresh where the plain loop carries on.
            const Extremes start{{0.5, 0.25}, {0.5, -7.0}};
            std::vector<double> expected(y.size(), 1.0);
            Extremes plain = start;
            // The plain loop sets the expected products and extremes once per gain, before the
            // paths are tried.
            scale_to_doubles(y.data(), frames, gain, expected.data(), plain);
            for (std::int32_t k = 0; k < paths.count; ++k) {
                const TiltKernels& kernels = *paths.paths[k];
                std::vector<double> out(y.size(), 1.0);
                // Each path gets its own copy of the start, so extremes found by one cannot hide a
                // miss in the next.
                Extremes e = start;
                kernels.scale_doubles(y.data(), frames, gain, out.data(), e);
                // Bit for bit (NaN and signed zeros included); no frames compare nothing.
                EXPECT_TRUE(out.empty() || std::memcmp(out.data(), expected.data(), sizeof(double) * out.size()) == 0)
                    << kernels.name << ", " << frames << " frames, gain " << gain;
                // Also by bytes, so a kernel that treats NaN products differently from the plain
                // loop when updating the extremes is caught.
                EXPECT_EQ(std::memcmp(&e, &plain, sizeof e), 0)
                    << kernels.name << ", " << frames << " frames, gain " << gain;
            }
        }
    }
}

} // namespace
