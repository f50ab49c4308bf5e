// The measurement of converters on files: exact tone files, the levels and
// figures it reads from outputs of known content, real peers at a known
// level, ratemill's figures through it, and the script's table on one pair.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "peer_quality.h"

namespace {

namespace fs = std::filesystem;

bool have(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

struct Scratch {
    fs::path dir;
    Scratch() {
        dir = fs::temp_directory_path() / ("peer_quality_test." + std::to_string(::getpid()) + "." +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    std::string operator/(const char* name) const { return (dir / name).string(); }
};

std::vector<double> first_channel(const std::vector<double>& stereo) {
    std::vector<double> left(stereo.size() / 2);
    for (std::size_t i = 0; i < left.size(); ++i) {
        left[i] = stereo[2 * i];
    }
    return left;
}

double fitted_dbfs(const WaveSamples& wave, double hz) {
    const Window window = measured_window(wave.rate);
    return to_db(fit_tone(wave.first_channel.data(), 1, hz, wave.rate, window.first, window.last).amplitude);
}

double dbfs_amplitude(double dbfs) {
    return std::pow(10.0, dbfs / 20.0);
}

TEST(PeerQuality, ToneFilesHoldTheToneExactlyAndItsLevelIsMeasured) {
    struct Case {
        std::int32_t rate;
        double hz;
        double dbfs;
    };
    const Case cases[] = {{48000, 1000.0, -120.0}, {96000, 43000.0, -0.5}, {8000, 3990.0, -200.0}};
    const Scratch scratch;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.hz << " Hz at " << c.dbfs << " dBFS");
        const auto samples = make_tone(c.hz, c.rate, dbfs_amplitude(c.dbfs), 3 * static_cast<std::int64_t>(c.rate));
        std::string why;
        ASSERT_TRUE(write_float64_wave(scratch / "tone.wav", c.rate, samples, why)) << why;
        WaveSamples wave;
        ASSERT_TRUE(read_wave(scratch / "tone.wav", wave, why)) << why;
        EXPECT_EQ(wave.rate, c.rate);
        EXPECT_EQ(wave.channels, 2);
        EXPECT_EQ(wave.bits, 64);
        EXPECT_TRUE(wave.is_float);
        EXPECT_EQ(wave.first_channel, first_channel(samples)); // bit for bit
        EXPECT_NEAR(fitted_dbfs(wave, c.hz), c.dbfs, 1e-6);
    }
}

// Outputs of known content give the figures they were made with: the window,
// the scale against the tone, which part counts in each direction.
TEST(PeerQuality, FiguresOfOutputsWithKnownContent) {
    struct Case {
        const char* what;
        std::int32_t input_rate;
        std::int32_t output_rate;
        Tone tone;
        double tone_gain_db; // the tone in the output, re its input level; <= -600: absent
        double other_hz;     // a second component at the output rate
        double other_db;     // its level re the tone's input level; <= -600: absent
        double passband_db;  // expected, when the tone is a passband tone
        double stopband_db;  // expected, when a stopband tone leaves something
        int silent;
    };
    // clang-format off
    const Case cases[] = {
        {"passband tone 0.001 dB down",          96000, 44100, {20000.0, true},  -0.001, 0.0,    -1000.0, 0.001, 1000.0, 0},
        {"passband tone 0.5 dB up",              44100, 48000, {20000.0, true},  0.5,    0.0,    -1000.0, 0.5,   1000.0, 0},
        {"downsampling: the alias counts",       48000, 8000,  {7600.0, false},  -1000.0, 400.0, -150.0,  0.0,   150.0,  0},
        {"downsampling: all that is left",       48000, 8000,  {4002.0, false},  -1000.0, 3998.0, -120.0, 0.0,   120.0,  0},
        {"upsampling: the tone does not count",  44100, 48000, {2205.0, false},  0.0,    41895.0, -160.0, 0.0,   160.0,  0},
        {"upsampling: its image counts",         44100, 48000, {11025.0, false}, -0.2,   33075.0, -185.0, 0.0,   185.0,  0},
        {"a stopband tone that leaves zeros",    96000, 44100, {30000.0, false}, -1000.0, 0.0,    -1000.0, 0.0,  1000.0, 1},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::int64_t frames = tone_seconds * static_cast<std::int64_t>(c.output_rate);
        std::vector<double> output(static_cast<std::size_t>(frames), 0.0);
        for (std::int64_t k = 0; k < frames; ++k) {
            const double t = static_cast<double>(k) / c.output_rate;
            double y = 0.0;
            if (c.tone_gain_db > -600.0) {
                y += tone_amplitude * dbfs_amplitude(c.tone_gain_db) * std::sin(2.0 * M_PI * c.tone.hz * t + 0.7);
            }
            if (c.other_db > -600.0) {
                y += tone_amplitude * dbfs_amplitude(c.other_db) * std::sin(2.0 * M_PI * c.other_hz * t + 0.1);
            }
            output[static_cast<std::size_t>(k)] = y;
        }
        Figures figures;
        std::string why;
        ASSERT_TRUE(add_tone_output(figures, c.tone, c.input_rate, c.output_rate, output, why)) << why;
        EXPECT_NEAR(figures.passband_db, c.passband_db, 1e-6);
        EXPECT_NEAR(figures.stopband_db, c.stopband_db, 0.01);
        EXPECT_EQ(figures.silent_tones, c.silent);
        EXPECT_EQ(figures.stopband_tones, c.tone.passband ? 0 : 1);
    }
    // The floor of a silent tone: an alias just below it rounds to zeros in
    // the word, one just above it does not.
    for (const std::int32_t bits : {24, 32}) {
        SCOPED_TRACE(testing::Message() << bits << "-bit word");
        const double step = std::ldexp(1.0, 1 - bits);
        for (const double margin_db : {0.05, -0.05}) {
            const double alias = tone_amplitude * dbfs_amplitude(-(silent_floor_db(bits) + margin_db));
            bool all_zero = true;
            for (int k = 0; k < 1000; ++k) {
                all_zero = all_zero && std::nearbyint(alias * std::sin(0.01 * k + 0.3) / step) == 0.0;
            }
            EXPECT_EQ(all_zero, margin_db > 0.0) << "margin " << margin_db << " dB";
        }
    }
    // An output that ends before the window is refused, not measured short.
    Figures figures;
    std::string why;
    const std::vector<double> short_output(2 * 44100 - 1, 0.1);
    EXPECT_FALSE(add_tone_output(figures, Tone{1000.0, true}, 96000, 44100, short_output, why));
    EXPECT_NE(why.find("shorter"), std::string::npos) << why;
}

// The reader takes each word a peer writes: sox writes the float64 tone as
// 16, 24 and 32-bit PCM and 32-bit float (extensible where it chooses), the
// level stays.
TEST(PeerQuality, ReadsTheWordsSoxWrites) {
    if (!have("sox")) {
        GTEST_SKIP() << "sox is not installed";
    }
    const Scratch scratch;
    const double dbfs = -20.0;
    std::string why;
    ASSERT_TRUE(
        write_float64_wave(scratch / "tone.wav", 48000, make_tone(997.0, 48000, dbfs_amplitude(dbfs), 3 * 48000), why))
        << why;
    struct Word {
        const char* options;
        std::int32_t bits;
        bool is_float;
    };
    const Word words[] = {{"-b 16", 16, false},
                          {"-b 24", 24, false},
                          {"-b 32 -e signed-integer", 32, false},
                          {"-b 32 -e floating-point", 32, true}};
    for (const Word& word : words) {
        SCOPED_TRACE(word.options);
        const std::string command = "sox -D " + scratch / "tone.wav" + " " + word.options + " " + scratch / "out.wav";
        ASSERT_EQ(std::system(command.c_str()), 0);
        WaveSamples wave;
        ASSERT_TRUE(read_wave(scratch / "out.wav", wave, why)) << why;
        EXPECT_EQ(wave.bits, word.bits);
        EXPECT_EQ(wave.is_float, word.is_float);
        EXPECT_NEAR(fitted_dbfs(wave, 997.0), dbfs, 0.001);
    }
}

// A tone at -120 dBFS in the passband comes out of each peer at -120 dBFS:
// the tone file, the peer's command and the reading agree. (sox's float32
// holds 25-bit integer values, which move this tone by 0.02 dB.)
TEST(PeerQuality, PeersGiveAQuietPassbandToneItsLevel) {
    if (!have("sox") || !have("ffmpeg")) {
        GTEST_SKIP() << "sox or ffmpeg is not installed";
    }
    const Scratch scratch;
    std::string why;
    ASSERT_TRUE(write_float64_wave(scratch / "tone.wav", 96000, make_tone(1000.0, 96000, 1e-6, 3 * 96000), why)) << why;
    const std::string in = scratch / "tone.wav";
    const std::string out = scratch / "out.wav";
    const std::string commands[] = {
        "sox " + in + " -b 64 -e floating-point " + out + " rate -v 44100",
        "ffmpeg -nostdin -loglevel error -y -i " + in +
            " -af aresample=resampler=soxr:precision=28 -ar 44100 -c:a pcm_f64le " + out,
        "ffmpeg -nostdin -loglevel error -y -i " + in +
            " -af aresample=resampler=soxr:precision=28 -ar 44100 -c:a pcm_f32le " + out,
    };
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        ASSERT_EQ(std::system(command.c_str()), 0);
        WaveSamples wave;
        ASSERT_TRUE(read_wave(out, wave, why)) << why;
        EXPECT_EQ(wave.rate, 44100);
        EXPECT_NEAR(fitted_dbfs(wave, 1000.0), -120.0, 0.01);
    }
}

TEST(PeerQuality, RatemillsFiguresThroughTheMeasurement) {
    // 24 bits with dither: the word's noise, about 135 dB below the tone, hides p4's stopband.
    struct Case {
        std::int32_t input_rate;
        std::int32_t output_rate;
        std::int32_t precision;
        std::int32_t bits;
        double passband_at_most;
        double stopband_from;
        double stopband_to;
        int stopband_tones;
    };
    // clang-format off
    const Case cases[] = {
        {48000, 8000,  4, 0,  0.001,  180.0, 1000.0, 6},
        {48000, 8000,  3, 0,  0.0001, 100.0, 110.0,  6},
        {48000, 8000,  4, 24, 0.001,  130.0, 140.0,  6},
        {8000,  48000, 4, 0,  0.001,  180.0, 1000.0, 5}, // images of tones below F
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.input_rate << "->" << c.output_rate << " p" << c.precision << ", bits "
                                        << c.bits);
        Figures figures;
        std::string why;
        ASSERT_TRUE(measure_ratemill(c.input_rate, c.output_rate, c.precision, c.bits, figures, why)) << why;
        EXPECT_LE(figures.passband_db, c.passband_at_most);
        EXPECT_GE(figures.stopband_db, c.stopband_from);
        EXPECT_LE(figures.stopband_db, c.stopband_to);
        EXPECT_EQ(figures.silent_tones, 0);
        EXPECT_EQ(figures.stopband_tones, c.stopband_tones);
    }
}

// The cell of a row whose first columns are `converter` and `destination`.
std::string cell(const std::string& table, const std::string& converter, const std::string& destination) {
    std::istringstream lines(table);
    const std::string start = "| " + converter + " | " + destination + " |";
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(start, 0) == 0) {
            return line.substr(start.size());
        }
    }
    return "";
}

// The stopband figure of a cell "±P / S |" (S may be "> F (output all zeros)").
double stopband_of(const std::string& text) {
    const auto slash = text.find(" / ");
    if (slash == std::string::npos) {
        return -1.0;
    }
    std::string rest = text.substr(slash + 3);
    if (rest.rfind("> ", 0) == 0) {
        rest = rest.substr(2);
    }
    return std::atof(rest.c_str());
}

TEST(PeerQuality, ScriptsTableOnOnePair) {
#ifdef PEER_QUALITY_CROSS_BUILD
    GTEST_SKIP() << "the script runs the build's tool directly, which a cross build cannot";
#endif
    if (!have("sox") || !have("ffmpeg")) {
        GTEST_SKIP() << "sox or ffmpeg is not installed";
    }
    const Scratch scratch;
    const std::string command = std::string(PEER_QUALITY_SCRIPT) + " --no-build --build " + BUILD_DIR +
                                " --pair 48000:8000 --scratch " + scratch.dir.string() + " 2>" + scratch / "log" +
                                " >" + scratch / "table";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream file(scratch / "table");
    const std::string table{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    SCOPED_TRACE(table);
    EXPECT_EQ(table.find("failed"), std::string::npos);
    struct Row {
        const char* converter;
        const char* destination;
        double stopband_from;
        double stopband_to;
    };
    const Row rows[] = {
        {"ratemill p4", "double", 180.0, 200.0},
        {"ratemill p3", "double", 100.0, 110.0},
        {"sox rate -v", "float64", 150.0, 200.0},
        {"ffmpeg soxr precision 28", "float64", 150.0, 200.0},
        {"ratemill p4", "24-bit, TPDF dither", 130.0, 140.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.converter + std::string(", ") + row.destination);
        const std::string text = cell(table, row.converter, row.destination);
        ASSERT_FALSE(text.empty());
        EXPECT_GE(stopband_of(text), row.stopband_from);
        EXPECT_LE(stopband_of(text), row.stopband_to);
    }
}

} // namespace
