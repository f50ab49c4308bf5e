// Measures any converter on files, and ratemill through its library, at the
// same tones (peer_quality.h says how):
//   peer_quality tones IN_RATE OUT_RATE DIR         writes DIR/tone_<i>.wav, prints how many
//   peer_quality measure IN_RATE OUT_RATE DIR [WORD_BITS]
//                                                   reads DIR/out_<i>.wav, prints the figures
//   peer_quality ratemill IN_RATE OUT_RATE P [BITS] the library at precision P, double or 24-bit output
//   peer_quality tone FILE RATE HZ DBFS SECONDS     one tone, float64
//   peer_quality level FILE HZ                      the fitted level of HZ in FILE, dB re full scale
// The figures line: "passband_db=<largest |dB|> stopband_db=<smallest
// attenuation> silent=<tones that left only zeros> of <stopband tones>
// floor_db=<the attenuation a silent tone has at least>".
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "peer_quality.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: peer_quality tones IN_RATE OUT_RATE DIR\n"
                         "       peer_quality measure IN_RATE OUT_RATE DIR [WORD_BITS]\n"
                         "       peer_quality ratemill IN_RATE OUT_RATE PRECISION [BITS]\n"
                         "       peer_quality tone FILE RATE HZ DBFS SECONDS\n"
                         "       peer_quality level FILE HZ\n");
    return 2;
}

int fail(const std::string& why) {
    std::fprintf(stderr, "peer_quality: %s\n", why.c_str());
    return 1;
}

bool whole(const char* text, std::int32_t low, std::int32_t high, std::int32_t& value) {
    char* end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || parsed < low || parsed > high) {
        return false;
    }
    value = static_cast<std::int32_t>(parsed);
    return true;
}

bool real(const char* text, double& value) {
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && std::isfinite(value);
}

// The floor of a silent tone is that of the word the converter keeps its
// output in: WORD_BITS when given (sox keeps 32-bit integers inside, and
// writes float32 with 25 bits); else an integer file's own bits, float32's
// 25 and float64's 54 (sign and mantissa).
void print_figures(const Figures& figures, std::int32_t word_bits) {
    std::printf("passband_db=%.2e stopband_db=%.1f silent=%d of %d floor_db=%.1f\n", figures.passband_db,
                figures.stopband_db, figures.silent_tones, figures.stopband_tones, silent_floor_db(word_bits));
}

std::string tone_path(const std::string& dir, const char* stem, std::size_t index) {
    return dir + "/" + stem + "_" + std::to_string(index) + ".wav";
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return usage();
    }
    const std::string command = argv[1];
    std::string why;
    std::int32_t input_rate = 0;
    std::int32_t output_rate = 0;
    const bool pair_command = command == "tones" || command == "measure" || command == "ratemill";
    if (pair_command &&
        (argc < 5 || !whole(argv[2], 8000, 384000, input_rate) || !whole(argv[3], 8000, 384000, output_rate))) {
        return usage();
    }
    if (command == "tones" && argc == 5) {
        const auto tones = pair_tones(input_rate, output_rate);
        for (std::size_t i = 0; i < tones.size(); ++i) {
            const auto samples = make_tone(tones[i].hz, input_rate, tone_amplitude,
                                           tone_seconds * static_cast<std::int64_t>(input_rate));
            if (!write_float64_wave(tone_path(argv[4], "tone", i), input_rate, samples, why)) {
                return fail(why);
            }
        }
        std::printf("%zu\n", tones.size());
        return 0;
    }
    if (command == "measure" && (argc == 5 || argc == 6)) {
        Figures figures;
        std::int32_t word_bits = 0;
        std::int32_t given_bits = 0;
        if (argc == 6 && !whole(argv[5], 8, 64, given_bits)) {
            return usage();
        }
        const auto tones = pair_tones(input_rate, output_rate);
        for (std::size_t i = 0; i < tones.size(); ++i) {
            const std::string path = tone_path(argv[4], "out", i);
            WaveSamples wave;
            if (!read_wave(path, wave, why)) {
                return fail(why);
            }
            if (wave.rate != output_rate) {
                return fail(path + " is at " + std::to_string(wave.rate) + " Hz, not " + std::to_string(output_rate));
            }
            if (!add_tone_output(figures, tones[i], input_rate, output_rate, wave.first_channel, why)) {
                return fail(path + ": " + why);
            }
            word_bits = given_bits != 0 ? given_bits : !wave.is_float ? wave.bits : wave.bits == 32 ? 25 : 54;
        }
        print_figures(figures, word_bits);
        return 0;
    }
    if (command == "ratemill" && (argc == 5 || argc == 6)) {
        std::int32_t precision = 0;
        std::int32_t bits = 0;
        if (!whole(argv[4], 0, 4, precision) || (argc == 6 && (!whole(argv[5], 16, 24, bits) || bits % 8 != 0))) {
            return usage();
        }
        Figures figures;
        if (!measure_ratemill(input_rate, output_rate, precision, bits, figures, why)) {
            return fail(why);
        }
        print_figures(figures, bits == 0 ? 54 : bits);
        return 0;
    }
    if (command == "tone" && argc == 7) {
        std::int32_t rate = 0;
        std::int32_t seconds = 0;
        double hz = 0.0;
        double dbfs = 0.0;
        if (!whole(argv[3], 8000, 384000, rate) || !real(argv[4], hz) || !real(argv[5], dbfs) ||
            !whole(argv[6], 1, 60, seconds)) {
            return usage();
        }
        const auto samples =
            make_tone(hz, rate, std::pow(10.0, dbfs / 20.0), seconds * static_cast<std::int64_t>(rate));
        return write_float64_wave(argv[2], rate, samples, why) ? 0 : fail(why);
    }
    if (command == "level" && argc == 4) {
        double hz = 0.0;
        WaveSamples wave;
        if (!real(argv[3], hz)) {
            return usage();
        }
        if (!read_wave(argv[2], wave, why)) {
            return fail(why);
        }
        const auto frames = static_cast<std::int64_t>(wave.first_channel.size());
        if (frames < 3) {
            return fail(std::string(argv[2]) + " holds fewer than 3 frames");
        }
        // The middle third, clear of the converter's start and end.
        const ToneFit fit = fit_tone(wave.first_channel.data(), 1, hz, wave.rate, frames / 3, 2 * frames / 3);
        std::printf("level_dbfs=%.4f residual_dbfs=%.1f\n", to_db(fit.amplitude), to_db(fit.residual * std::sqrt(2.0)));
        return 0;
    }
    return usage();
}
