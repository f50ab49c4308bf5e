/*
 * Generates test tones for a pair of sample rates and turns a converter's output for them into
 * passband and stopband figures. pair_tones picks the frequencies, make_tone renders them, and
 * add_tone_output fits each output and folds it into one Figures, keeping the worst case. Outside
 * converters go through write_float64_wave and read_wave, while measure_ratemill calls the library
 * in memory; both ways end in add_tone_output, so their figures compare directly. Tones and
 * outputs have to be paired by index, because an output doesn't say which tone it came from.
 */
#include "peer_quality.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "ratemill/ratemill.h"
#include "tpdf_dither.h"
#include "wave_io.h"
#include "wave_writer.h"

namespace {

const double pi = std::acos(-1.0);

// Built byte by byte, so neither the host's byte order nor the alignment of p matters.
std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint16_t le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// One sample of `bytes` bytes at p, full scale 1.0.
double sample_at(const unsigned char* p, std::int32_t bits, bool is_float) {
    if (is_float) {
        if (bits == 32) {
            return static_cast<double>(std::bit_cast<float>(le32(p)));
        }
        const std::uint64_t word = static_cast<std::uint64_t>(le32(p)) | static_cast<std::uint64_t>(le32(p + 4)) << 32;
        return std::bit_cast<double>(word);
    }
    std::uint32_t word = 0;
    const std::int32_t bytes = bits / 8;
    for (std::int32_t i = 0; i < bytes; ++i) {
        // The bytes go to the top of the 32-bit word, so the sign lands in bit 31 and one divisor
        // serves all widths. The 16-bit value 0x4000 becomes 0x40000000, which is 0.5.
        word |= static_cast<std::uint32_t>(p[i]) << (8 * (4 - bytes + i));
    }
    return static_cast<double>(static_cast<std::int32_t>(word)) / 2147483648.0;
}

} // namespace

// Passband tones are shares of the lower Nyquist frequency. From 48000 to 44100 Hz that is 22050,
// so they run from 1102.5 to 20065.5 Hz. Stopband tones depend on the direction: above the new
// Nyquist when going down, otherwise tones whose images fall above it.
std::vector<Tone> pair_tones(std::int32_t input_rate, std::int32_t output_rate) {
    const double nyquist = std::min(input_rate, output_rate) / 2.0;
    std::vector<Tone> tones;
    for (const double share : {0.05, 0.3, 0.6, 0.8, 0.9, 0.91}) {
        tones.push_back(Tone{share * nyquist, true});
    }
    const bool down = output_rate < input_rate;
    for (const double beyond : {1.0005, 1.01, 1.1, 1.5, 1.9}) {
        const double image = beyond * nyquist;
        if (down) {
            // The input can't carry a tone at or above its own Nyquist: from 48000 to 44100 Hz,
            // 1.01 gives 22270.5 Hz and is kept, 1.1 gives 24255 Hz and is dropped.
            if (image < input_rate / 2.0) {
                tones.push_back(Tone{image, false});
            }
        } else if (const double hz = input_rate - image; hz > 0.0 && hz < nyquist) {
            // A tone at input_rate - image puts its first image at `image`.
            tones.push_back(Tone{hz, false});
        }
    }
    // The shares above stop at 1.9 times the output's Nyquist, so steep reductions get one more
    // tone near the top of the input band: 96000 to 44100 Hz adds 46560 Hz.
    if (down && 0.97 * input_rate / 2.0 >= 2.0 * nyquist) {
        tones.push_back(Tone{0.97 * input_rate / 2.0, false});
    }
    return tones;
}

// Returns interleaved stereo with the same sine in both channels, so `frames` yields twice as many
// values.
std::vector<double> make_tone(double hz, std::int32_t rate, double amplitude, std::int64_t frames) {
    std::vector<double> samples(2 * static_cast<std::size_t>(frames));
    for (std::int64_t k = 0; k < frames; ++k) {
        const double s = amplitude * std::sin(2.0 * pi * hz * static_cast<double>(k) / rate + 0.3);
        samples[2 * static_cast<std::size_t>(k)] = s;
        samples[2 * static_cast<std::size_t>(k) + 1] = s;
    }
    return samples;
}

bool write_float64_wave(const std::string& path, std::int32_t rate, const std::vector<double>& samples,
                        std::string& why) {
    const SampleFormat format{0, float_format_tag, 2, 64, 64, SampleCoding::ieee_float, 16};
    const auto frames = static_cast<std::int64_t>(samples.size() / 2);
    // The limit keeps the frame count inside int32_t for the cast below, and the data, at 16 bytes
    // a frame, inside a 32-bit chunk size.
    if (frames > 100'000'000) {
        why = "a tone longer than 100000000 frames";
        return false;
    }
    const WaveHeader header = make_wave_header(format, rate, static_cast<std::int32_t>(frames));
    std::vector<unsigned char> bytes(header.bytes, header.bytes + header.size);
    for (const double x : samples) {
        const auto word = std::bit_cast<std::uint64_t>(x);
        for (int i = 0; i < 8; ++i) {
            bytes.push_back(static_cast<unsigned char>(word >> (8 * i)));
        }
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing before the test matters: the last buffered bytes are written here, and a full disk
    // may only show now.
    file.close();
    if (!file) {
        why = "can't write " + path;
        return false;
    }
    return true;
}

// Only the first channel is kept. On failure `why` is set and `wave` may already hold part of the
// format.
bool read_wave(const std::string& path, WaveSamples& wave, std::string& why) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        why = "can't open " + path;
        return false;
    }
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        why = path + " is not a RIFF WAVE file";
        return false;
    }
    bool have_format = false;
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const std::uint32_t size = le32(bytes.data() + at + 4);
        const std::size_t body = at + 8;
        const std::size_t room = bytes.size() - body;
        if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0) {
            if (size < 16 || size > room) {
                why = path + ": a short fmt chunk";
                return false;
            }
            const unsigned char* f = bytes.data() + body;
            std::uint16_t tag = le16(f);
            // An extensible header keeps its real format code at offset 24, so at least 26 bytes
            // are needed to read it.
            if (tag == extensible_tag && size >= 26) {
                tag = le16(f + 24); // the sub-format's first two bytes
            }
            wave.channels = le16(f + 2);
            wave.rate = static_cast<std::int32_t>(le32(f + 4));
            wave.bits = le16(f + 14);
            wave.is_float = tag == float_format_tag;
            // Besides limiting the formats sample_at must handle, this check and the channel count
            // ensure that frame_bytes below isn't zero.
            const bool known = (tag == pcm_format_tag && (wave.bits == 16 || wave.bits == 24 || wave.bits == 32)) ||
                               (tag == float_format_tag && (wave.bits == 32 || wave.bits == 64));
            if (!known || wave.channels < 1) {
                why = path + ": not 16, 24 or 32-bit PCM nor 32 or 64-bit float (tag " + std::to_string(tag) + ", " +
                      std::to_string(wave.bits) + " bits)";
                return false;
            }
            have_format = true;
        } else if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
            if (!have_format) {
                why = path + ": data before fmt";
                return false;
            }
            // A data size larger than the rest of the file is cut to what is there, and an
            // incomplete last frame is dropped. Other chunks that overrun end the search instead.
            const std::size_t length = std::min<std::size_t>(size, room);
            const std::size_t frame_bytes =
                static_cast<std::size_t>(wave.channels) * static_cast<std::size_t>(wave.bits / 8);
            const std::size_t frames = length / frame_bytes;
            wave.first_channel.resize(frames);
            for (std::size_t i = 0; i < frames; ++i) {
                wave.first_channel[i] = sample_at(bytes.data() + body + i * frame_bytes, wave.bits, wave.is_float);
            }
            return true;
        }
        if (size > room) {
            break;
        }
        // Odd chunks carry a pad byte: a size of 27 moves on by 28.
        at = body + size + (size & 1U);
    }
    why = path + ": no data chunk";
    return false;
}

// The second second of the output, clear of the converter's start: at 48000 Hz, frames 48000 up to
// but not including 96000.
Window measured_window(std::int32_t output_rate) {
    return Window{output_rate, 2 * static_cast<std::int64_t>(output_rate)};
}

// Each call widens the worst case in `figures`, so tones may come in any order, but one Figures
// must serve one rate pair. An output that is too short leaves it untouched.
bool add_tone_output(Figures& figures, const Tone& tone, std::int32_t input_rate, std::int32_t output_rate,
                     const std::vector<double>& output, std::string& why) {
    const Window window = measured_window(output_rate);
    if (static_cast<std::int64_t>(output.size()) < window.last) {
        why = "an output of " + std::to_string(output.size()) + " frames, shorter than the " +
              std::to_string(window.last) + " the measurement reads";
        return false;
    }
    const ToneFit fit = fit_tone(output.data(), 1, tone.hz, output_rate, window.first, window.last);
    if (tone.passband) {
        // The deviation counts in both directions: an amplitude 1 % too high gives about 0.086 dB.
        figures.passband_db = std::max(figures.passband_db, std::fabs(to_db(fit.amplitude / tone_amplitude)));
        return true;
    }
    // Downsampling: the tone itself is gone, everything left counts; upsampling:
    // the tone stays, what is beside it counts.
    ++figures.stopband_tones;
    // Pure zeros have no finite attenuation, so they are counted apart, and silent_floor_db says
    // what they prove.
    if (fit.rms == 0.0) {
        ++figures.silent_tones;
        return true;
    }
    const double left = output_rate < input_rate ? fit.rms : fit.residual;
    // A sine's RMS is its amplitude over the square root of 2, so RMS is compared with RMS. A
    // millionth left over reads as 120 dB, and the smallest value is kept.
    figures.stopband_db = std::min(figures.stopband_db, -to_db(left / (tone_amplitude / std::sqrt(2.0))));
    return true;
}

std::vector<double> dither_to_bits(const std::vector<double>& samples, std::int32_t channels, std::int32_t bits) {
    const double scale = std::ldexp(1.0, bits - 1);
    std::vector<double> out(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Dither is drawn by frame and channel, not by a running state, so the same position gets
        // the same request each time: with two channels, index 5 is frame 2, channel 1.
        const auto frame = static_cast<std::int64_t>(i / static_cast<std::size_t>(channels));
        const int channel = static_cast<int>(i % static_cast<std::size_t>(channels));
        const double word = std::nearbyint(samples[i] * scale + tpdf_dither(default_dither_seed, frame, channel));
        // Two's complement has one step less above zero: at 24 bits the words run from -8388608 to
        // 8388607.
        out[i] = std::clamp(word, -scale, scale - 1.0) / scale;
    }
    return out;
}

bool measure_ratemill(std::int32_t input_rate, std::int32_t output_rate, std::int32_t precision, std::int32_t bits,
                      Figures& figures, std::string& why) {
    ratemill_options options = ratemill_default_options();
    options.precision = precision;
    // add_tone_output compares with tone_amplitude, so any other gain would count as a passband
    // error.
    options.gain = 1.0;
    options.input_format = RATEMILL_DOUBLE;
    options.output_format = RATEMILL_DOUBLE;
    const std::int64_t frames = tone_seconds * static_cast<std::int64_t>(input_rate);
    const std::int64_t out_frames = ratemill_output_frames(input_rate, output_rate, frames);
    if (out_frames < 0) {
        why = std::to_string(input_rate) + " -> " + std::to_string(output_rate) + " Hz refused";
        return false;
    }
    // One buffer serves all tones, with two interleaved values per frame.
    std::vector<double> out(2 * static_cast<std::size_t>(out_frames));
    for (const Tone& tone : pair_tones(input_rate, output_rate)) {
        const std::vector<double> in = make_tone(tone.hz, input_rate, tone_amplitude, frames);
        std::int64_t made = 0;
        const int status =
            ratemill_oneshot(input_rate, output_rate, &options, in.data(), frames, out.data(), out_frames, &made);
        if (status != RATEMILL_OK) {
            why = ratemill_strerror(status);
            return false;
        }
        const std::vector<double> kept = bits == 0 ? out : dither_to_bits(out, 2, bits);
        // Sized by the frames this call made, not by the buffer, so leftovers of an earlier tone
        // can't be measured. If too few were made, add_tone_output reports it.
        std::vector<double> first(static_cast<std::size_t>(made));
        for (std::size_t i = 0; i < first.size(); ++i) {
            first[i] = kept[2 * i];
        }
        if (!add_tone_output(figures, tone, input_rate, output_rate, first, why)) {
            return false;
        }
    }
    return true;
}

// 2^-bits is half a step of a word with full scale 1.0, the most that rounding to zero can hide.
// Each further bit adds about 6 dB.
double silent_floor_db(std::int32_t bits) {
    return -to_db(std::ldexp(1.0, -bits) / tone_amplitude);
}

// Zero maps to a finite -600 instead of minus infinity, so the result can still be compared and
// printed.
double to_db(double ratio) {
    return ratio > 0.0 ? 20.0 * std::log10(ratio) : -600.0;
}
