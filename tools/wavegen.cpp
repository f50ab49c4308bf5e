// Writes a deterministic 16-bit stereo test signal as a canonical WAVE file:
// a logarithmic sweep on the left channel and a steady tone on the right. With
// "gaps", each second of that signal is followed by 5 s of digital silence, as
// between the tracks of a disc.
//
//   wavegen <out.wav> <rate> <seconds> [gaps]
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "wave_writer.h"

int main(int argc, char** argv) {
    const bool gaps = argc == 5 && std::strcmp(argv[4], "gaps") == 0;
    if (argc != 4 && !gaps) {
        std::fprintf(stderr, "usage: wavegen <out.wav> <rate> <seconds> [gaps]\n");
        return 2;
    }
    const long rate = std::strtol(argv[2], nullptr, 10);
    const double seconds = std::strtod(argv[3], nullptr);
    if (rate < 8000 || rate > 192000 || !(seconds > 0.0) || seconds * static_cast<double>(rate) > 500000000.0) {
        std::fprintf(stderr, "wavegen: rate 8000..192000 Hz and a positive length below 2 GiB, please\n");
        return 2;
    }
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "wavegen: can't create %s\n", argv[1]);
        return 1;
    }
    const auto frames = static_cast<std::int32_t>(seconds * static_cast<double>(rate));
    const OutputFile file{out, argv[1]};
    const WaveFormat format{1, 2, static_cast<std::int32_t>(rate), static_cast<std::int32_t>(4 * rate), 4, 16};
    if (!write_wave_header(file, format, format.sample_rate, frames)) {
        return 1;
    }

    // Sweep from 20 Hz up to 0.45 of the rate, restarting every 4 seconds;
    // tone at 997 Hz. Both at half of full scale.
    const double pi = std::acos(-1.0);
    const double f_low = 20.0;
    const double f_high = 0.45 * static_cast<double>(rate);
    const double sweep_seconds = 4.0;
    const double k = std::log(f_high / f_low);
    std::vector<unsigned char> block;
    block.reserve(4 * 4096);
    for (std::int32_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(rate);
        const double ts = std::fmod(t, sweep_seconds);
        const double phase = 2.0 * pi * f_low * sweep_seconds / k * (std::exp(ts / sweep_seconds * k) - 1.0);
        auto left = static_cast<std::int16_t>(std::lround(16384.0 * std::sin(phase)));
        auto right = static_cast<std::int16_t>(std::lround(16384.0 * std::sin(2.0 * pi * 997.0 * t)));
        if (gaps && i % (6 * rate) >= rate) {
            left = 0;
            right = 0;
        }
        unsigned char bytes[4];
        write_le16(bytes, static_cast<std::uint16_t>(left));
        write_le16(bytes + 2, static_cast<std::uint16_t>(right));
        block.insert(block.end(), bytes, bytes + 4);
        if (block.size() == block.capacity() || i + 1 == frames) {
            if (!write_output(file, block.data(), block.size())) {
                return 1;
            }
            block.clear();
        }
    }
    return close_output(file) ? 0 : 1;
}
