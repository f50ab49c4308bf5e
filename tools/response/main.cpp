// Prints the quality tables of both programs' filters and writes plot data with
// a gnuplot script:
//   response [output folder, default "response"]
// Then `gnuplot <folder>/response.gp` renders the PNG pictures into the folder.
//
// A rate pair and its reverse share one filter (same virtual rate, cutoff and
// length; the gain is normalised by L), so each table and picture covers both
// directions.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <string>

#include "response.h"

namespace {

// One pair's table, data files and picture. The frequency range only sets the x axis of the
// transition panel: the data files run up to 1.5 times high_rate's Nyquist frequency, so to_hz has
// to stay below that (36000 Hz for a high rate of 48000).
struct PairView {
    std::int32_t low_rate;  // Hz
    std::int32_t high_rate; // Hz
    double from_hz;         // transition picture's frequency range
    double to_hz;
};

// Each transition range spans both Nyquist frequencies and the cutoffs below them.
constexpr PairView pair_views[3] = {
    {44100, 48000, 15000.0, 25000.0},
    {32000, 44100, 12000.0, 23000.0},
    {32000, 48000, 12000.0, 25000.0},
};
// write_tiltback_plot spells out the same three rates in its gnuplot loops, which open one data
// file per rate, so a change here has to be repeated there.
constexpr std::int32_t deemphasis_rates[3] = {32000, 44100, 48000};
// Columns of the de-emphasis table. The separator row in main has seven fields, the rate, pole_hz
// and these five, and has to grow or shrink with them.
constexpr double deviation_points_hz[5] = {1000.0, 5000.0, 10000.0, 16000.0, 20000.0};
// The corner of the 50 µs time constant, 1 / (2 pi * 50e-6) = 3183.1 Hz. There the analog gain is
// sqrt((1 + 0.3 * 0.3) / 2) = 0.738, or -2.64 dB.
constexpr double pole_hz = 3183.1;
// Rates of the last table only; no data file or picture depends on them, so rates can be added
// freely as long as exact_filter_design takes them.
constexpr std::int32_t exact_rates[6] = {32000, 44100, 48000, 88200, 96000, 192000};
const double pi = std::acos(-1.0);

// Opens for writing and replaces a file of the same name. The result is never null, as a failure
// ends the program with status 1; the caller closes it.
std::FILE* open_or_die(const std::filesystem::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        std::fprintf(stderr, "response: can't write %s\n", path.c_str());
        std::exit(1);
    }
    return file;
}

// Needs a gain above zero: unlike to_db in response.cpp it has no floor, and a zero would print as
// minus infinity.
double to_db(double gain) {
    return 20.0 * std::log10(gain);
}

// The part of the file names that main and write_pair_plot have to agree on, such as 44100_48000;
// the lower rate comes first.
std::string pair_name(const PairView& v) {
    return std::to_string(v.low_rate) + "_" + std::to_string(v.high_rate);
}

// Both panels of one pair: the transition region on a dB scale with both
// Nyquist frequencies marked, and the passband at ±0.001 dB.
void write_pair_plot(std::FILE* script, const PairView& v) {
    // Used twice, for the picture's name and for the .dat files it reads, which main writes under
    // the same stem.
    const std::string name = pair_name(v);
    // Dividing by 2000 halves the rate and turns Hz into kHz in one step: 44100 gives 22.05.
    const double low_nyquist_khz = v.low_rate / 2000.0;
    const double high_nyquist_khz = v.high_rate / 2000.0;
    // The arguments follow the order of the conversions in the long string, so a new conversion
    // needs its argument at the same place. A doubled %% reaches gnuplot as a single one, for its
    // own sprintf and axis formats. The loops over p = 0:3 open the files of main's precision
    // loop. The data is in Hz and is divided by 1000 for the kHz axis. Arrows and labels are unset
    // before the second panel, which would otherwise draw them too.
    std::fprintf(script,
                 "set output 'ratemill_%s.png'\n"
                 "set multiplot layout 2,1 title 'ratemill %d ↔ %d Hz: the filter at precision 0 to 3' "
                 "font ',12'\n"
                 "unset logscale x\nset key bottom left box opaque\n"
                 "set title 'transition region (gain relative to the passband)'\n"
                 "set xlabel 'frequency (kHz)'\nset ylabel 'gain (dB)'\n"
                 "set xrange [%.3f:%.3f]\nset yrange [-140:5]\nset ytics 20\nset format y '%%g'\n"
                 "set arrow 1 from %.3f, graph 0 to %.3f, graph 1 nohead dt 2 lw 1.5 lc rgb 'black'\n"
                 "set arrow 2 from %.3f, graph 0 to %.3f, graph 1 nohead dt 2 lw 1.5 lc rgb 'black'\n"
                 "set label 1 \"Nyquist frequency\\n%.2f kHz (%d Hz)\" at %.3f, graph 0.78 left offset 0.8,0 "
                 "boxed front\n"
                 "set label 2 \"Nyquist frequency\\n%.2f kHz (%d Hz)\" at %.3f, graph 0.58 right offset -0.8,0 "
                 "boxed front\n"
                 "plot for [p=0:3] sprintf('ratemill_%s_p%%d.dat', p) using ($1/1000):2 with lines lw 1.5 "
                 "title sprintf('p%%d', p)\n"
                 "unset arrow\nunset label\n"
                 "set title 'passband detail'\nset key bottom left box opaque\n"
                 "set xrange [0:%.3f]\nset yrange [-0.001:0.001]\nset ytics 0.00025\nset format y '%%.5f'\n"
                 "plot for [p=0:3] sprintf('ratemill_%s_p%%d_pass.dat', p) using ($1/1000):2 with lines lw 1.5 "
                 "title sprintf('p%%d', p)\n"
                 "unset multiplot\nset ytics autofreq\nset format y '%%g'\n",
                 name.c_str(), v.low_rate, v.high_rate, v.from_hz / 1000.0, v.to_hz / 1000.0, low_nyquist_khz,
                 low_nyquist_khz, high_nyquist_khz, high_nyquist_khz, low_nyquist_khz, v.low_rate, low_nyquist_khz,
                 high_nyquist_khz, v.high_rate, high_nyquist_khz, name.c_str(), high_nyquist_khz, name.c_str());
}

// Four panels: the default filter's and the exact curve's deviation from the
// analog curve, magnitude and phase, at each rate.
void write_tiltback_plot(std::FILE* script) {
    // Columns are picked by number from the lines main writes to tiltback_<rate>.dat: 4 and 5 are
    // the default filter's deviation in dB and degrees, 6 and 7 the exact curve's, 8 the in-band
    // flag. Where the flag is 0, 1/0 gives gnuplot an undefined value and the point is left out,
    // so the narrow y ranges show only the band the exact curve is designed for. The three
    // arguments place the tick at pole_hz and both ends of the vertical line there.
    std::fprintf(
        script,
        "set output 'tiltback.png'\n"
        "set multiplot layout 2,2 title 'tiltback: deviation from the analog 50/15 µs curve at 32000, 44100 and "
        "48000 Hz' font ',12'\n"
        "set logscale x\nset xrange [20:25000]\nset xlabel 'frequency (Hz)'\n"
        "set xtics ('20 Hz' 20, '100 Hz' 100, '1 kHz' 1000, '3.18 kHz' %.1f, '10 kHz' 10000, '20 kHz' 20000)\n"
        "set arrow 1 from %.1f, graph 0 to %.1f, graph 1 nohead dt 3 lc rgb 'gray40'\n"
        "set key bottom left box opaque\n"
        "set title 'default filter: magnitude'\nset ylabel 'digital − analog (dB)'\nset yrange [-1.7:0.2]\n"
        "plot for [r in '32000 44100 48000'] 'tiltback_'.r.'.dat' using 1:4 with lines lw 1.5 "
        "lc (r eq '32000' ? 1 : r eq '44100' ? 2 : 3) title r.' Hz'\n"
        "set title 'default filter: phase'\nset ylabel 'digital − analog (degrees)'\nset yrange [-2:17]\nset key top "
        "left box opaque\n"
        "plot for [r in '32000 44100 48000'] 'tiltback_'.r.'.dat' using 1:5 with lines lw 1.5 "
        "lc (r eq '32000' ? 1 : r eq '44100' ? 2 : 3) title r.' Hz'\n"
        "set key bottom left box opaque\n"
        "set title '--exact, to the band edge: magnitude'\nset ylabel 'digital − analog (dB)'\n"
        "set yrange [-0.001:0.001]\nset format y '%%.4f'\n"
        "plot for [r in '32000 44100 48000'] 'tiltback_'.r.'.dat' using 1:($8 > 0 ? $6 : 1/0) with lines lw 1.5 "
        "lc (r eq '32000' ? 1 : r eq '44100' ? 2 : 3) title r.' Hz'\n"
        "set title '--exact, to the band edge: phase'\nset ylabel 'digital − analog (degrees)'\n"
        "set yrange [-0.01:0.01]\nset format y '%%.3f'\n"
        "plot for [r in '32000 44100 48000'] 'tiltback_'.r.'.dat' using 1:($8 > 0 ? $7 : 1/0) with lines lw 1.5 "
        "lc (r eq '32000' ? 1 : r eq '44100' ? 2 : 3) title r.' Hz'\n"
        "unset multiplot\nunset arrow\nset xtics autofreq\nset format y '%%g'\n",
        pole_hz, pole_hz, pole_hz);
}

} // namespace

// Tables go to standard output, data files and the script into the folder. The script is only text
// that refers to the data files by relative names, which is why gnuplot has to run inside the
// folder.
int main(int argc, char** argv) {
    const std::filesystem::path folder = argc > 1 ? argv[1] : "response";
    // Has to come before the first open_or_die, since fopen creates no folders. A folder that
    // already exists is accepted.
    std::filesystem::create_directories(folder);

    std::printf("ratemill: converter filter, gain relative to the passband\n");
    for (const PairView& v : pair_views) {
        std::printf("\n%d ↔ %d Hz\n\n", v.low_rate, v.high_rate);
        std::printf("| p | taps | cutoff Hz | ripple dB, 0 Hz to | -3 dB at Hz | attenuation dB from |\n");
        std::printf("|---|---|---|---|---|---|\n");
        // The upper bound 3 is repeated as p=0:3 in write_pair_plot; raising it here alone adds
        // table rows and files but no curves.
        for (std::int32_t precision = 0; precision <= 3; ++precision) {
            const RunPlan plan = default_plan(v.high_rate, v.low_rate, precision);
            // The curve ends at 1.5 times the higher Nyquist frequency: 36000 Hz for 48000, split
            // by measure_converter into 4000 points of 9 Hz.
            const ConverterResponse r = measure_converter(plan, 1.5 * v.high_rate / 2.0);
            std::printf("| %d | %d | %.0f | ±%.5f to %.0f | %.0f | %.1f from %.0f |\n", precision, r.taps, r.cutoff_hz,
                        r.ripple_db, r.passband_edge_hz, r.minus3db_hz, r.attenuation_db, r.stopband_edge_hz);
            const std::string stem = "ratemill_" + pair_name(v) + "_p" + std::to_string(precision);
            std::FILE* data = open_or_die(folder / (stem + ".dat"));
            for (std::size_t i = 0; i < r.curve_hz.size(); ++i) {
                // A point that no FFT bin fell into keeps frequency 0 and is skipped. No real
                // point is lost, because a filled one carries the middle of its interval, which is
                // above 0 even for the first.
                if (r.curve_hz[i] > 0.0) {
                    std::fprintf(data, "%.1f %.4f\n", r.curve_hz[i], r.curve_db[i]);
                }
            }
            std::fclose(data);
            // The handle is reused, so the first file has to be closed before this line.
            data = open_or_die(folder / (stem + "_pass.dat"));
            // The passband file keeps every FFT bin up to the cutoff instead of the peak per plot
            // point, and eight decimals, since its panel spans only ±0.001 dB.
            for (std::size_t i = 0; i < r.passband_hz.size(); ++i) {
                std::fprintf(data, "%.1f %.8f\n", r.passband_hz[i], r.passband_db[i]);
            }
            std::fclose(data);
        }
    }

    std::printf("\ntiltback: de-emphasis against the analog 50/15 µs curve (deviation in dB)\n\n");
    std::printf("| rate (Hz) | at %.1f Hz |", pole_hz);
    for (const double f : deviation_points_hz) {
        std::printf(" %.0f kHz |", f / 1000.0);
    }
    std::printf("\n|---|---|---|---|---|---|---|\n");
    std::printf("| analog curve | %.2f dB |", to_db(analog_deemphasis_gain(pole_hz)));
    for (const double f : deviation_points_hz) {
        std::printf(" %.2f dB |", to_db(analog_deemphasis_gain(f)));
    }
    std::printf("\n");
    for (const std::int32_t rate : deemphasis_rates) {
        const DeemphasisCoefficients c = deemphasis_coefficients(rate);
        std::printf("| %d | %.4f (%.2f dB) |", rate, digital_deemphasis_gain(c, rate, pole_hz),
                    to_db(digital_deemphasis_gain(c, rate, pole_hz)));
        for (const double f : deviation_points_hz) {
            // The comparison is strict, so the Nyquist frequency itself is still printed: at 32000
            // Hz the 16 kHz column has a value and only the 20 kHz one is marked.
            if (f > rate / 2.0) {
                std::printf(" above Nyquist |");
            } else {
                // A difference of two dB values, digital minus analog: a positive number means the
                // digital filter cuts less than the analog curve.
                std::printf(" %+.3f |", to_db(digital_deemphasis_gain(c, rate, f)) - to_db(analog_deemphasis_gain(f)));
            }
        }
        std::printf("\n");
        // Static, so the object stays off the stack and one instance serves all the passes. It
        // holds one rate's filter at a time, so the design call has to come before any use in the
        // pass.
        static ExactFilter exact;
        exact_filter_design(rate, exact);
        // Frequency, the default filter's gain and the analog one in dB, the
        // default filter's deviation (dB, degrees), the exact curve's, and
        // whether the frequency lies within the exact curve's band.
        std::FILE* data = open_or_die(folder / ("tiltback_" + std::to_string(rate) + ".dat"));
        // Each step multiplies by 1.01, which spaces the points evenly on the picture's
        // logarithmic axis, about 231 to a decade. The last point falls at or just below the
        // Nyquist frequency.
        for (double f = 20.0; f <= rate / 2.0; f *= 1.01) {
            const std::complex<double> analog = analog_deemphasis_response(f);
            // Dividing the complex responses gives both deviations at once: the quotient's
            // magnitude is the ratio of the gains, its angle the difference of the phases. A
            // perfect match is 1, which prints as 0 dB and 0 degrees.
            const std::complex<double> plain = digital_deemphasis_response(c, rate, f) / analog;
            const std::complex<double> fir = exact_deemphasis_response(exact, f) / analog;
            std::fprintf(data, "%.2f %.5f %.5f %.6f %.5f %.7f %.6f %d\n", f, to_db(digital_deemphasis_gain(c, rate, f)),
                         to_db(analog_deemphasis_gain(f)), to_db(std::abs(plain)), std::arg(plain) * 180.0 / pi,
                         to_db(std::abs(fir)), std::arg(fir) * 180.0 / pi, f <= exact.band_edge_hz ? 1 : 0);
        }
        std::fclose(data);
    }

    std::printf("\ntiltback --exact: the FIR from its taps against the analog curve, 0 Hz to the band edge\n\n");
    std::printf("| rate (Hz) | taps (ahead, behind) | band edge Hz | worst magnitude dB | worst phase ° |\n");
    std::printf("|---|---|---|---|---|\n");
    for (const std::int32_t rate : exact_rates) {
        static ExactFilter exact;
        exact_filter_design(rate, exact);
        double worst_db = 0.0;
        double worst_degrees = 0.0;
        // 4001 evenly spaced frequencies, with 0 Hz and the band edge both included.
        for (int k = 0; k <= 4000; ++k) {
            const double f = exact.band_edge_hz * k / 4000.0;
            const std::complex<double> r = exact_deemphasis_response(exact, f) / analog_deemphasis_response(f);
            // The absolute value makes a boost and a cut count alike, so the table shows the
            // larger error of either sign. The magnitude and phase maxima may come from different
            // frequencies.
            worst_db = std::max(worst_db, std::fabs(to_db(std::abs(r))));
            worst_degrees = std::max(worst_degrees, std::fabs(std::arg(r) * 180.0 / pi));
        }
        std::printf("| %d | %d (%d, %d) | %.0f | %.5f | %.4f |\n", rate, exact.taps, exact.ahead, exact.behind,
                    exact.band_edge_hz, worst_db, worst_degrees);
    }

    std::FILE* script = open_or_die(folder / "response.gp");
    // These settings stay in force for all the pictures, so they have to come before the first
    // plot.
    std::fprintf(script, "# Renders the filter pictures: gnuplot response.gp (run in this folder)\n"
                         "set encoding utf8\n"
                         "set terminal pngcairo size 1000,820 font ',10'\nset grid\n"
                         "set style textbox opaque noborder margins 2,2\nset key width 1\n");
    for (const PairView& v : pair_views) {
        write_pair_plot(script, v);
    }
    // The pair pictures are finished by now, so the new size applies to the de-emphasis picture
    // alone. It has to precede write_tiltback_plot, which opens that output.
    std::fprintf(script, "set terminal pngcairo size 1300,520 font ',10'\n");
    write_tiltback_plot(script);
    std::fclose(script);
    return 0;
}
