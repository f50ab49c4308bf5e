// Prints the quality table of both programs' filters and writes plot data with
// a gnuplot script:
//   response [output folder, default "response"]
// Then `gnuplot <folder>/response.gp` renders the PNG pictures into the folder.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "response.h"

namespace {

constexpr std::int32_t deemphasis_rates[3] = {32000, 44100, 48000};
constexpr double deviation_points_hz[5] = {1000.0, 5000.0, 10000.0, 16000.0, 20000.0};

std::FILE* open_or_die(const std::filesystem::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        std::fprintf(stderr, "response: can't write %s\n", path.c_str());
        std::exit(1);
    }
    return file;
}

double to_db(double gain) {
    return 20.0 * std::log10(gain);
}

} // namespace

int main(int argc, char** argv) {
    const std::filesystem::path folder = argc > 1 ? argv[1] : "response";
    std::filesystem::create_directories(folder);

    std::printf("ratemill: converter filter, gain relative to the passband\n\n");
    std::printf("| pair (Hz) | p | taps | cutoff Hz | ripple dB, 0 Hz to | -3 dB at Hz | attenuation dB from |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (int code = 0; code < rate_pair_count; ++code) {
        const std::int32_t input_rate = rate_pairs[code].input_rate;
        const std::int32_t output_rate = rate_pairs[code].output_rate;
        for (std::int32_t precision = 0; precision <= 3; ++precision) {
            const RunPlan plan = default_plan(input_rate, output_rate, precision);
            const double plot_limit = 1.5 * std::max(input_rate, output_rate) / 2.0;
            const ConverterResponse r = measure_converter(plan, plot_limit);
            std::printf("| %d → %d | %d | %d | %.0f | ±%.5f to %.0f | %.0f | %.1f from %.0f |\n", input_rate,
                        output_rate, precision, r.taps, r.cutoff_hz, r.ripple_db, r.passband_edge_hz,
                        r.minus3db_hz, r.attenuation_db, r.stopband_edge_hz);
            std::FILE* data = open_or_die(folder / ("ratemill_" + std::to_string(code) + "_p" +
                                                     std::to_string(precision) + ".dat"));
            for (std::size_t i = 0; i < r.curve_hz.size(); ++i) {
                if (r.curve_hz[i] > 0.0) {
                    std::fprintf(data, "%.1f %.4f\n", r.curve_hz[i], r.curve_db[i]);
                }
            }
            std::fclose(data);
        }
    }

    std::printf("\ntiltback: de-emphasis against the analog 50/15 us curve (deviation in dB)\n\n");
    std::printf("| rate (Hz) | at 3183.1 Hz |");
    for (const double f : deviation_points_hz) {
        std::printf(" %.0f kHz |", f / 1000.0);
    }
    std::printf("\n|---|---|---|---|---|---|---|\n");
    std::printf("| analog curve | %.2f dB |", to_db(analog_deemphasis_gain(3183.1)));
    for (const double f : deviation_points_hz) {
        std::printf(" %.2f dB |", to_db(analog_deemphasis_gain(f)));
    }
    std::printf("\n");
    for (const std::int32_t rate : deemphasis_rates) {
        const DeemphasisCoefficients c = deemphasis_coefficients(rate);
        std::printf("| %d | %.4f (%.2f dB) |", rate, digital_deemphasis_gain(c, rate, 3183.1),
                    to_db(digital_deemphasis_gain(c, rate, 3183.1)));
        for (const double f : deviation_points_hz) {
            if (f > rate / 2.0) {
                std::printf(" above Nyquist |");
            } else {
                std::printf(" %+.3f |", to_db(digital_deemphasis_gain(c, rate, f)) - to_db(analog_deemphasis_gain(f)));
            }
        }
        std::printf("\n");
        std::FILE* data = open_or_die(folder / ("tiltback_" + std::to_string(rate) + ".dat"));
        for (double f = 20.0; f <= rate / 2.0; f *= 1.01) {
            std::fprintf(data, "%.2f %.5f %.5f\n", f, to_db(digital_deemphasis_gain(c, rate, f)),
                         to_db(analog_deemphasis_gain(f)));
        }
        std::fclose(data);
    }

    std::FILE* script = open_or_die(folder / "response.gp");
    std::fprintf(script, "# Renders the filter pictures: gnuplot response.gp (run in this folder)\n"
                         "set terminal pngcairo size 900,520 font ',10'\nset grid\n"
                         "set xlabel 'frequency (Hz)'\nset ylabel 'gain (dB)'\nset key bottom left\n");
    const char* titles[6] = {"32000 to 44100 Hz", "48000 to 44100 Hz", "44100 to 32000 Hz",
                             "48000 to 32000 Hz", "32000 to 48000 Hz", "44100 to 48000 Hz"};
    for (int code = 0; code < 6; ++code) {
        std::fprintf(script,
                     "set output 'ratemill_%d.png'\nset title 'ratemill %s: filter response by precision'\n"
                     "set yrange [-160:10]\n"
                     "plot for [p=0:3] sprintf('ratemill_%d_p%%d.dat', p) using 1:2 with lines title sprintf('p%%d', p)\n",
                     code, titles[code], code);
    }
    std::fprintf(script, "set output 'tiltback.png'\nset title 'tiltback: de-emphasis against the analog 50/15 us curve'\n"
                         "set logscale x\nset xrange [20:25000]\nset yrange [-12:1]\nset key top right\n"
                         "plot 'tiltback_48000.dat' using 1:3 with lines lw 3 title 'analog curve', \\\n"
                         "     'tiltback_32000.dat' using 1:2 with lines title '32000 Hz', \\\n"
                         "     'tiltback_44100.dat' using 1:2 with lines title '44100 Hz', \\\n"
                         "     'tiltback_48000.dat' using 1:2 with lines title '48000 Hz'\n");
    std::fclose(script);
    return 0;
}
