// The material of the example programs' check: a music-like 16-bit stereo
// mix written both as a canonical WAVE file and as the same samples raw, and
// the samples of a WAVE file's data chunk copied out on their own. Raw
// samples are in host byte order, as the example programs read and write them.
//
//   example_material make <out.wav> <out.raw> <rate> <frames>
//   example_material samples <in.wav> <out.raw>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

void put_le(Bytes& bytes, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
        bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
    }
}

std::uint32_t get_le32(const Bytes& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8U |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16U | static_cast<std::uint32_t>(bytes[at + 3]) << 24U;
}

bool write_bytes(const char* path, const unsigned char* data, std::size_t size) {
    std::FILE* out = std::fopen(path, "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "example_material: can't create %s\n", path);
        return false;
    }
    const bool written = std::fwrite(data, 1, size, out) == size;
    if (std::fclose(out) != 0 || !written) {
        std::fprintf(stderr, "example_material: can't write %s\n", path);
        return false;
    }
    return true;
}

bool write_raw(const char* path, const std::vector<std::int16_t>& samples) {
    std::vector<unsigned char> bytes(samples.size() * 2);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return write_bytes(path, bytes.data(), bytes.size());
}

// Chords of decaying partials on both channels, a sweep rising from 20 Hz to
// 0.45 of the rate on the left and a little deterministic noise on the right:
// every band carries energy, and the loudest passages reach about 0.9 of full
// scale, so that a gain of 1.5 clips some samples.
std::vector<std::int16_t> music_like(std::int32_t rate, std::int32_t frames) {
    const double pi = std::acos(-1.0);
    const std::array<double, 4> roots{110.0, 146.83, 164.81, 220.0};
    std::vector<std::int16_t> samples;
    samples.reserve(static_cast<std::size_t>(frames) * 2);
    std::uint32_t noise = 12345;
    for (std::int32_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double beat = std::fmod(t * 8.0, 1.0); // a note every eighth of a second
        const double root = roots[static_cast<std::size_t>(t * 8.0) % roots.size()];
        double chord = 0.0;
        for (int partial = 1; partial <= 6; ++partial) {
            chord += std::sin(2.0 * pi * root * partial * t) / partial;
        }
        chord *= std::exp(-4.0 * beat);
        const double top = 0.45 * rate;
        const double sweep = std::sin(2.0 * pi * (20.0 * t + (top - 20.0) * t * t / (2.0 * frames / rate)));
        noise = noise * 1664525U + 1013904223U;
        const double hiss = (static_cast<double>(noise >> 8U) / 16777216.0 - 0.5) * 0.1;
        const double left = 0.45 * chord + 0.25 * sweep;
        const double right = 0.5 * chord * std::cos(2.0 * pi * 0.7 * t) + hiss;
        for (const double v : {left, right}) {
            const double scaled = std::fmax(-32768.0, std::fmin(32767.0, std::round(32767.0 * v)));
            samples.push_back(static_cast<std::int16_t>(scaled));
        }
    }
    return samples;
}

int make(const char* wav_path, const char* raw_path, std::int32_t rate, std::int32_t frames) {
    const std::vector<std::int16_t> samples = music_like(rate, frames);
    const auto data_size = static_cast<std::uint32_t>(samples.size() * 2);
    Bytes wave{'R', 'I', 'F', 'F'};
    put_le(wave, 36 + data_size, 4);
    wave.insert(wave.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put_le(wave, 16, 4);
    put_le(wave, 1, 2); // PCM
    put_le(wave, 2, 2); // stereo
    put_le(wave, static_cast<std::uint32_t>(rate), 4);
    put_le(wave, static_cast<std::uint32_t>(rate) * 4, 4);
    put_le(wave, 4, 2);
    put_le(wave, 16, 2);
    wave.insert(wave.end(), {'d', 'a', 't', 'a'});
    put_le(wave, data_size, 4);
    for (const std::int16_t v : samples) {
        put_le(wave, static_cast<std::uint16_t>(v), 2);
    }
    return write_bytes(wav_path, wave.data(), wave.size()) && write_raw(raw_path, samples) ? 0 : 1;
}

// Walks the chunks after "RIFF....WAVE" to "data" and writes its bytes.
int samples(const char* wav_path, const char* raw_path) {
    std::ifstream in(wav_path, std::ios::binary);
    const Bytes wave((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (wave.size() < 12 || std::memcmp(wave.data(), "RIFF", 4) != 0 || std::memcmp(wave.data() + 8, "WAVE", 4) != 0) {
        std::fprintf(stderr, "example_material: %s is not a WAVE file\n", wav_path);
        return 1;
    }
    for (std::size_t at = 12; at + 8 <= wave.size();) {
        const std::size_t size = get_le32(wave, at + 4);
        if (std::memcmp(wave.data() + at, "data", 4) == 0) {
            if (size > wave.size() - at - 8) {
                std::fprintf(stderr, "example_material: %s ends inside its data chunk\n", wav_path);
                return 1;
            }
            std::vector<std::int16_t> samples(size / 2);
            for (std::size_t i = 0; i < samples.size(); ++i) {
                const std::size_t byte = at + 8 + 2 * i;
                samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(wave[byte] | wave[byte + 1] << 8U));
            }
            return write_raw(raw_path, samples) ? 0 : 1;
        }
        at += 8 + size + (size & 1U);
    }
    std::fprintf(stderr, "example_material: %s has no data chunk\n", wav_path);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "make") == 0) {
        const long rate = std::strtol(argv[4], nullptr, 10);
        const long frames = std::strtol(argv[5], nullptr, 10);
        if (rate >= 8000 && rate <= 192000 && frames > 0 && frames <= 1000000) {
            return make(argv[2], argv[3], static_cast<std::int32_t>(rate), static_cast<std::int32_t>(frames));
        }
    } else if (argc == 4 && std::strcmp(argv[1], "samples") == 0) {
        return samples(argv[2], argv[3]);
    }
    std::fprintf(stderr, "usage: example_material make <out.wav> <out.raw> <rate 8000..192000> <frames 1..1000000>\n"
                         "       example_material samples <in.wav> <out.raw>\n");
    return 2;
}
