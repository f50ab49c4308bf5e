// Measures de-emphasis tools on their actual output against the analog
// 50/15 us curve H(f) = (1 + j 2 pi f 15 us) / (1 + j 2 pi f 50 us):
//   curveprobe <tiltback program> [work folder, default "curveprobe-work"]
//
// Curve: per rate, one file of 16-bit sines from 30 Hz to the band edge
// (20 kHz, or 0.4375 x the rate where lower), one segment per frequency,
// dithered. In
// the middle of each segment the output's complex gain is fitted against the
// input's (least squares on cos and sin, no delay allowed) and divided by
// H(f); the table shows the worst magnitude (dB) and phase (degrees) error.
//
// Round trip: a noise master band-limited to the edge, pre-emphasised ideally
// (1 / H(f) in the frequency domain) and rounded to 16 bits, then de-emphasised
// by the tool; the residual against the master, in dB below it. "16-bit
// rounding alone" applies H(f) ideally instead of a tool and rounds again.
//
// Peers (sox deemph, ffmpeg aemphasis type cd) are skipped when absent; a rate
// a tool refuses shows as such.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "fft.h"

namespace {

namespace fs = std::filesystem;

const double pi = std::acos(-1.0);
// Doubles as the column order of both tables: the header, the curve rows and the round-trip rows
// walk it from first to last, so cells line up with their headings.
constexpr std::int32_t rates[] = {32000, 44100, 48000, 88200, 96000, 192000};
constexpr int frequencies = 60;
// The curve's gain never exceeds 1, so the sines with their dither, and a correct tool's output,
// stay well inside 16 bits and no clipping enters the fit.
constexpr double sine_amplitude = 20000.0;

// Triangular dither of +-1 unit on the sines, so that no tool's output
// rounding correlates with the tone it measures.
std::uint64_t dither_state = 0x2545F4914F6CDD1Du;
// The difference of two uniform values in [0, 1) is triangular between -1 and 1. The state runs on
// from call to call, so each file gets a different stretch of the sequence, yet a rerun repeats
// the same figures.
double dither() {
    auto next = []() {
        // Xorshift maps zero to zero forever, so the seed has to be nonzero.
        dither_state ^= dither_state << 13;
        dither_state ^= dither_state >> 7;
        dither_state ^= dither_state << 17;
        // The top 53 bits divided by 2^53 fill a double's mantissa exactly and give a value from 0
        // up to, but not including, 1.
        return static_cast<double>(dither_state >> 11) / 9007199254740992.0;
    };
    return next() - next();
}

// run_tool puts the quoted paths between the three pieces, so each piece brings its own spaces:
// "sox -D ", " " and " deemph" become sox -D 'in' 'out' deemph. Tools with `present` false are
// named on stderr and get no row.
struct Tool {
    const char* name;
    std::string before_in; // the command: this, the source, ...
    std::string between;   // ... this, the destination, ...
    std::string after_out; // ... and this
    bool present;
};

// The gain is 1 at 0 Hz and falls towards 15/50 = 0.3. At 20 kHz it is about 0.335, or -9.5 dB.
std::complex<double> analog_curve(double hz) {
    const std::complex<double> jw(0.0, 2.0 * pi * hz);
    return (1.0 + jw * 15e-6) / (1.0 + jw * 50e-6);
}

// 32000 Hz gives 14000 and 44100 Hz gives 19293.75. At 48000 Hz the share would be 21000, so the
// 20000 limit takes over from there up.
double band_edge(std::int32_t rate) {
    return std::min(20000.0, 0.4375 * rate);
}

// --- WAVE files: 16-bit stereo, channels as doubles --------------------------

struct Stereo {
    // Values are in 16-bit units, not scaled to 1.0. Both vectors must have the same length,
    // because write_wave takes the frame count from `left` alone.
    std::vector<double> left, right;
};

// Builds the whole image in memory, a 44-byte header and then 4 bytes per frame, with the low byte
// first whatever the host's byte order.
void write_wave(const fs::path& path, std::int32_t rate, const Stereo& s) {
    const auto frames = static_cast<std::uint32_t>(s.left.size());
    std::vector<unsigned char> b;
    auto u32 = [&b](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            b.push_back(static_cast<unsigned char>(v >> (8 * i)));
        }
    };
    auto u16 = [&b](std::uint32_t v) {
        b.push_back(static_cast<unsigned char>(v));
        b.push_back(static_cast<unsigned char>(v >> 8));
    };
    auto tag = [&b](const char* t) { b.insert(b.end(), t, t + 4); };
    tag("RIFF");
    // The RIFF size leaves out its own 8 leading bytes: 36 more header bytes plus the samples.
    u32(36 + 4 * frames);
    tag("WAVE");
    tag("fmt ");
    // A plain 16-byte format: PCM, two channels, the rate, bytes per second, bytes per frame, bits
    // per sample.
    u32(16);
    u16(1);
    u16(2);
    u32(static_cast<std::uint32_t>(rate));
    u32(static_cast<std::uint32_t>(rate) * 4);
    u16(4);
    u16(16);
    tag("data");
    u32(4 * frames);
    for (std::uint32_t n = 0; n < frames; ++n) {
        for (const double v : {s.left[n], s.right[n]}) {
            // Clamping comes before the cast because converting a double outside the 16-bit range
            // to an integer is undefined. The step through int16_t then gives the two's complement
            // bytes.
            const double r = std::clamp(std::nearbyint(v), -32768.0, 32767.0);
            u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(r)));
        }
    }
    // The temporary stream closes at the end of this statement, so the bytes have left the
    // program's buffer before a tool is started on the path.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Finds the data chunk and reads it as 16-bit stereo without consulting the fmt chunk, so every
// tool's command has to produce that layout.
std::optional<Stereo> read_wave(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u32 = [&b](std::size_t at) {
        return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | b[at + 3] << 24);
    };
    // A path that can't be opened reads as zero bytes and ends here too.
    if (b.size() < 12) {
        return std::nullopt;
    }
    // Chunks start after the 12 bytes of RIFF, size and WAVE. The condition keeps a chunk's 8-byte
    // header inside the buffer before it is read.
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const std::uint32_t size = u32(at + 4);
        if (std::equal(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at) + 4,
                       "data")) {
            Stereo s;
            // A data size that runs past the end is cut to the bytes present, and the loop below
            // drops an incomplete last frame.
            const std::size_t end = std::min(b.size(), at + 8 + size);
            for (std::size_t i = at + 8; i + 4 <= end; i += 4) {
                // The cast to int16_t restores the sign: the bytes FF FF form 65535 and become -1.
                s.left.push_back(static_cast<std::int16_t>(b[i] | b[i + 1] << 8));
                s.right.push_back(static_cast<std::int16_t>(b[i + 2] | b[i + 3] << 8));
            }
            return s;
        }
        // Chunks are padded to an even length, so one of 5 bytes moves `at` by 8 + 5 + 1 = 14.
        at += 8 + size + (size % 2);
    }
    return std::nullopt;
}

// Runs the tool on `in`; its output, or none when it fails (refuses the rate).
std::optional<Stereo> run_tool(const Tool& tool, const fs::path& in, const fs::path& out) {
    const std::string command =
        tool.before_in + "'" + in.string() + "'" + tool.between + "'" + out.string() + "'" + tool.after_out;
    // All runs share one output path. Without the removal, a tool that exits with 0 but writes
    // nothing would be measured on the output of the run before it.
    fs::remove(out);
    // The tool's own messages are discarded so that they can't land in the table on stdout. Any
    // nonzero exit counts as a refusal.
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
        return std::nullopt;
    }
    return read_wave(out);
}

// --- the curve ------------------------------------------------------------------

// Complex amplitude A of x[n] ~ Re(A e^(j w n)) over [from, to), by least squares.
std::complex<double> fitted(const std::vector<double>& x, std::size_t from, std::size_t to, double w) {
    // Sums for the normal equations of x[n] = a cos(w n) + b sin(w n). The cross term cs is kept
    // because the window rarely holds a whole number of periods, so cos and sin aren't exactly
    // orthogonal over it.
    double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
    for (std::size_t n = from; n < to; ++n) {
        const double c = std::cos(w * static_cast<double>(n));
        const double s = std::sin(w * static_cast<double>(n));
        cc += c * c;
        ss += s * s;
        cs += c * s;
        xc += x[n] * c;
        xs += x[n] * s;
    }
    // This would vanish at w = 0 or pi, where the sine is zero throughout. The probe frequencies
    // stay between 30 Hz and 0.4375 of the rate, clear of both.
    const double det = cc * ss - cs * cs;
    const double a = (xc * ss - xs * cs) / det;
    const double b = (xs * cc - xc * cs) / det;
    // Re((a - jb)(cos + j sin)) = a cos + b sin, hence the minus sign.
    return {a, -b};
}

// Both are absolute values and tracked separately, so the worst magnitude and the worst phase may
// come from different frequencies or channels.
struct CurveError {
    double db;
    double degrees;
};

// Spaced evenly in pitch: k = 0 gives 30 Hz and the last k gives the edge. With an edge of 20 kHz
// each step is about 11.7 % up.
std::vector<double> probe_frequencies(std::int32_t rate) {
    std::vector<double> f;
    const double edge = band_edge(rate);
    for (int k = 0; k < frequencies; ++k) {
        f.push_back(30.0 * std::pow(edge / 30.0, k / (frequencies - 1.0)));
    }
    return f;
}

// The smallest power of two that lasts at least 0.35 s: 44100 Hz needs 15435 frames and gets
// 16384. Even the middle half of a segment then holds at least five periods of the 30 Hz tone.
std::size_t segment_frames(std::int32_t rate) {
    std::size_t s = 1;
    while (static_cast<double>(s) < 0.35 * rate) {
        s <<= 1;
    }
    return s;
}

// Writes all tones into one file, runs the tool once on it, then fits each segment in input and
// output over the same frames.
std::optional<CurveError> measure_curve(const Tool& tool, std::int32_t rate, const fs::path& work) {
    const std::vector<double> f = probe_frequencies(rate);
    const std::size_t S = segment_frames(rate);
    Stereo in;
    for (std::size_t k = 0; k < f.size(); ++k) {
        const double w = 2.0 * pi * f[k] / rate;
        // n counts from the start of the file, not of the segment, and fitted() uses the same n,
        // so input and output phases share one origin.
        for (std::size_t n = k * S; n < (k + 1) * S; ++n) {
            const double t = static_cast<double>(n);
            // Rounding here makes the samples in memory equal those in the file, so the fit of the
            // input sees exactly what the tool received.
            in.left.push_back(std::nearbyint((sine_amplitude * std::sin(w * t)) + dither()));
            // The right tone leads the left by about 107 degrees, so swapped channels would show
            // up as a large phase error.
            in.right.push_back(std::nearbyint((sine_amplitude * std::cos((w * t) + 0.3)) + dither()));
        }
    }
    const fs::path in_path = work / ("sines_" + std::to_string(rate) + ".wav");
    write_wave(in_path, rate, in);
    const std::optional<Stereo> out = run_tool(tool, in_path, work / "out.wav");
    // A different length counts as a refusal as well. The check also keeps the fits below inside
    // the output.
    if (!out || out->left.size() != in.left.size()) {
        return std::nullopt;
    }
    CurveError e{0.0, 0.0};
    for (std::size_t k = 0; k < f.size(); ++k) {
        const double w = 2.0 * pi * f[k] / rate;
        // A quarter segment is left out at each side, so the tool's response to the jump between
        // tones can die away: with S = 16384 the fit covers frames 4096 to 12287 of the segment.
        const std::size_t from = k * S + S / 4;
        const std::size_t to = k * S + 3 * S / 4;
        for (int ch = 0; ch < 2; ++ch) {
            const std::vector<double>& x = ch == 0 ? in.left : in.right;
            const std::vector<double>& y = ch == 0 ? out->left : out->right;
            // Dividing by the input's fit removes the tone's own amplitude and phase, and dividing
            // by the curve leaves exactly 1 for a perfect tool, thus 0 dB and 0 degrees.
            const std::complex<double> r = fitted(y, from, to, w) / fitted(x, from, to, w) / analog_curve(f[k]);
            e.db = std::max(e.db, std::fabs(20.0 * std::log10(std::abs(r))));
            // Delay isn't compensated: one sample late at 0.4375 of the rate already reads as
            // 157.5 degrees. arg wraps, so 180 is the largest error it can report.
            e.degrees = std::max(e.degrees, std::fabs(std::arg(r) * 180.0 / pi));
        }
    }
    return e;
}

// --- the round trip -------------------------------------------------------------

using Spectrum = std::vector<std::complex<double>>;

// Inverts with the forward transform: conjugate, transform, divide by the size. The final
// conjugation is skipped because only real parts are kept, which suits spectra whose upper half
// mirrors the lower.
std::vector<double> inverse_real(Spectrum s) {
    for (auto& v : s) {
        v = std::conj(v);
    }
    fft_in_place(s);
    std::vector<double> x(s.size());
    for (std::size_t n = 0; n < s.size(); ++n) {
        x[n] = s[n].real() / static_cast<double>(s.size());
    }
    return x;
}

// `x` with each bin multiplied by curve(f) (f of bin k: k rate / N, the upper half mirrored).
template <class Curve>
std::vector<double> filtered_ideally(const std::vector<double>& x, std::int32_t rate, Curve curve) {
    // fft_in_place needs a power of two, so x must have such a length. The filtering is circular,
    // which fits the master, itself one period of a periodic signal.
    Spectrum s(x.begin(), x.end());
    fft_in_place(s);
    const std::size_t N = s.size();
    for (std::size_t k = 0; k <= N / 2; ++k) {
        const std::complex<double> g = curve(static_cast<double>(k) * rate / static_cast<double>(N));
        s[k] *= g;
        // Bins 0 and N/2 are their own mirrors: N/2 would get the gain twice, and for k = 0 the
        // index N - k would lie past the end.
        if (k != 0 && k != N / 2) {
            s[N - k] *= std::conj(g);
        }
    }
    return inverse_real(s);
}

// The master stays unrounded. floor_db is the residual that ideal de-emphasis reaches, the
// yardstick for the tools' figures at that rate.
struct RoundTrip {
    Stereo master;
    Stereo emphasised; // rounded to 16 bits
    double floor_db;
};

std::uint64_t rng_state = 0x9E3779B97F4A7C15u;
double uniform() {
    rng_state ^= rng_state << 13;
    rng_state ^= rng_state >> 7;
    rng_state ^= rng_state << 17;
    // The added half keeps the result above 0, whose logarithm round_trip_source would otherwise
    // take.
    return (static_cast<double>(rng_state >> 11) + 0.5) / 9007199254740992.0;
}

// A power of two for the FFT: 262144 frames, about 5.9 s at 44100 Hz.
constexpr std::size_t master_frames = 1u << 18;
constexpr std::size_t skipped_frames = 4096; // at each end, where the tools start and stop

// Pools both channels into one ratio, where larger means closer to the master. y must be at least
// as long as the master, which the callers ensure.
double residual_db(const Stereo& master, const Stereo& y) {
    double signal = 0, error = 0;
    for (std::size_t n = skipped_frames; n + skipped_frames < master.left.size(); ++n) {
        signal += master.left[n] * master.left[n] + master.right[n] * master.right[n];
        const double l = y.left[n] - master.left[n];
        const double r = y.right[n] - master.right[n];
        error += l * l + r * r;
    }
    return 10.0 * std::log10(signal / error);
}

RoundTrip round_trip_source(std::int32_t rate) {
    const double edge = band_edge(rate);
    RoundTrip t;
    std::vector<double>* channels[2] = {&t.master.left, &t.master.right};
    std::vector<double> emphasised[2];
    double peak = 0.0;
    for (int ch = 0; ch < 2; ++ch) {
        Spectrum s(master_frames);
        // Bin 0 stays empty, so the noise has no constant offset, and so do the bins above the
        // edge.
        for (std::size_t k = 1; k < master_frames / 2; ++k) {
            if (static_cast<double>(k) * rate / master_frames > edge) {
                break;
            }
            // A radius of this form with a uniform angle gives Gaussian real and imaginary parts
            // (Box-Muller). The mirrored conjugate makes the signal real.
            const double radius = std::sqrt(-2.0 * std::log(uniform()));
            s[k] = std::polar(radius, 2.0 * pi * uniform());
            s[master_frames - k] = std::conj(s[k]);
        }
        *channels[ch] = inverse_real(s);
        emphasised[ch] = filtered_ideally(*channels[ch], rate, [](double hz) { return 1.0 / analog_curve(hz); });
        for (const double v : emphasised[ch]) {
            peak = std::max(peak, std::fabs(v));
        }
    }
    // The peak is taken after pre-emphasis, which raises the treble, and over both channels. One
    // common factor for master and emphasised signal keeps the curve between them intact and
    // leaves room below 32767.
    const double scale = 30000.0 / peak;
    for (int ch = 0; ch < 2; ++ch) {
        for (std::size_t n = 0; n < master_frames; ++n) {
            (*channels[ch])[n] *= scale;
            emphasised[ch][n] = std::nearbyint(emphasised[ch][n] * scale);
        }
    }
    t.emphasised = Stereo{emphasised[0], emphasised[1]};
    Stereo ideal;
    ideal.left = filtered_ideally(t.emphasised.left, rate, analog_curve);
    ideal.right = filtered_ideally(t.emphasised.right, rate, analog_curve);
    // A tool's output is rounded to 16 bits a second time, so the ideal result is too.
    for (auto* v : {&ideal.left, &ideal.right}) {
        for (double& x : *v) {
            x = std::nearbyint(x);
        }
    }
    t.floor_db = residual_db(t.master, ideal);
    return t;
}

// `t` must have been made for `rate`. A failed run and an output of another length both give none.
std::optional<double> measure_round_trip(const Tool& tool, std::int32_t rate, const RoundTrip& t,
                                         const fs::path& work) {
    const fs::path in_path = work / ("emphasised_" + std::to_string(rate) + ".wav");
    write_wave(in_path, rate, t.emphasised);
    const std::optional<Stereo> out = run_tool(tool, in_path, work / "out.wav");
    if (!out || out->left.size() != t.master.left.size()) {
        return std::nullopt;
    }
    return residual_db(t.master, *out);
}

bool installed(const char* program) {
    return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

void print_header(const char* first) {
    std::printf("| %s |", first);
    for (const std::int32_t rate : rates) {
        std::printf(" %d Hz |", rate);
    }
    std::printf("\n|---|");
    for (std::size_t i = 0; i < std::size(rates); ++i) {
        std::printf("---|");
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: curveprobe <tiltback program> [work folder]\n");
        return 2;
    }
    // The shell would look up a bare name in PATH, so the argument is turned into a full path
    // first.
    const std::string tiltback = fs::absolute(argv[1]).string();
    const fs::path work = fs::absolute(argc > 2 ? argv[2] : "curveprobe-work");
    fs::create_directories(work);
    // The options keep outputs comparable and readable by read_wave: -D turns off sox's own
    // dither, and pcm_s16le makes ffmpeg write 16-bit samples.
    const std::vector<Tool> tools = {
        {"tiltback --exact", "'" + tiltback + "' ", " ", " 1 --exact", true},
        {"tiltback (default filter)", "'" + tiltback + "' ", " ", " 1", true},
        {"sox deemph", "sox -D ", " ", " deemph", installed("sox")},
        {"ffmpeg aemphasis (type cd)", "ffmpeg -nostdin -hide_banner -loglevel error -y -i ",
         " -af aemphasis=mode=reproduction:type=cd -c:a pcm_s16le ", "", installed("ffmpeg")},
    };
    for (const Tool& tool : tools) {
        if (!tool.present) {
            std::fprintf(stderr, "curveprobe: %s skipped: not installed\n", tool.name);
        }
    }

    std::printf("Worst deviation from the analog curve, 30 Hz to the band edge (magnitude, phase)\n\n");
    print_header("tool");
    for (const Tool& tool : tools) {
        if (!tool.present) {
            continue;
        }
        std::printf("| %s |", tool.name);
        for (const std::int32_t rate : rates) {
            const std::optional<CurveError> e = measure_curve(tool, rate, work);
            if (e) {
                std::printf(" %.4f dB, %.3f° |", e->db, e->degrees);
            } else {
                std::printf(" refuses the rate |");
            }
            std::fflush(stdout);
        }
        std::printf("\n");
    }

    std::printf("\nRound trip: residual below the master (ideal pre-emphasis, 16 bits, then the tool)\n\n");
    print_header("tool");
    std::vector<RoundTrip> trips;
    for (const std::int32_t rate : rates) {
        // Each rate's source is made once and kept, so all tools and the rounding-alone row are
        // judged on the same noise.
        trips.push_back(round_trip_source(rate));
    }
    std::printf("| 16-bit rounding alone |");
    for (const RoundTrip& t : trips) {
        std::printf(" %.1f dB |", t.floor_db);
    }
    std::printf("\n");
    for (const Tool& tool : tools) {
        if (!tool.present) {
            continue;
        }
        std::printf("| %s |", tool.name);
        for (std::size_t r = 0; r < std::size(rates); ++r) {
            const std::optional<double> db = measure_round_trip(tool, rates[r], trips[r], work);
            if (db) {
                std::printf(" %.1f dB |", *db);
            } else {
                std::printf(" refuses the rate |");
            }
            std::fflush(stdout);
        }
        std::printf("\n");
    }
    return 0;
}
