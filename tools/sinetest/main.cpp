// The alias and passband probe of a 48000 -> 44100 Hz conversion:
//   sinetest source <probe.wav>          writes the probe source (16-bit stereo, 48000 Hz)
//   sinetest measure [-v] <output.wav>   measures a converter's output of it
// `measure` prints one line of name=value figures (and with -v one line per
// alias step); it reads any 16-bit PCM WAVE layout (extra chunks, extensible
// format) and measures the left channel. Exit status 0, or 1 with a message on
// standard error.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sinetest.h"

namespace {

// Assembles the value from single bytes, so the result depends neither on the host's byte order
// nor on the alignment of p. The bytes 44 AC give 0xAC44, which is 44100.
std::uint32_t le16(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8;
}

std::uint32_t le32(const unsigned char* p) {
    return le16(p) | le16(p + 2) << 16;
}

void put_le16(std::vector<unsigned char>& out, std::uint32_t value) {
    out.push_back(static_cast<unsigned char>(value & 0xFF));
    out.push_back(static_cast<unsigned char>(value >> 8 & 0xFF));
}

void put_le32(std::vector<unsigned char>& out, std::uint32_t value) {
    put_le16(out, value & 0xFFFF);
    put_le16(out, value >> 16);
}

int fail(const std::string& message) {
    std::fprintf(stderr, "sinetest: %s\n", message.c_str());
    return 1;
}

// Builds the whole file in memory before opening it, so the sizes in the header are known up front
// and nothing is patched later. The default layout gives 21 segments of 72000 frames, 1512000
// samples in all.
int write_source(const char* name) {
    const ProbeLayout layout = default_probe_layout();
    const std::vector<std::int16_t> samples = make_probe(layout);
    // Each mono sample becomes one stereo frame of 4 bytes: 1512000 samples make 6048000 data
    // bytes.
    const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 4);
    const auto rate = static_cast<std::uint32_t>(layout.source_rate);
    std::vector<unsigned char> bytes;
    bytes.insert(bytes.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size counts everything after itself: 4 bytes of WAVE, 24 of the fmt chunk and 8 of
    // the data header make the 36.
    put_le32(bytes, 36 + data_bytes);
    bytes.insert(bytes.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put_le32(bytes, 16);
    put_le16(bytes, 1); // PCM
    put_le16(bytes, 2); // channels
    put_le32(bytes, rate);
    put_le32(bytes, rate * 4);
    put_le16(bytes, 4);
    put_le16(bytes, 16);
    bytes.insert(bytes.end(), {'d', 'a', 't', 'a'});
    put_le32(bytes, data_bytes);
    for (const std::int16_t s : samples) {
        // Going through the unsigned 16-bit type keeps the two's complement pattern, so -2 is
        // stored as FE FF.
        const auto u = static_cast<std::uint16_t>(s);
        put_le16(bytes, u); // left
        put_le16(bytes, u); // right
    }
    std::FILE* file = std::fopen(name, "wb");
    if (file == nullptr) {
        return fail(std::string("can't create ") + name);
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // The close stands first in the test so that it runs even after a short write, and because
    // buffered bytes may fail to reach the disk only then.
    if (std::fclose(file) != 0 || !written) {
        return fail(std::string("can't write ") + name);
    }
    return 0;
}

// Reads the whole file; only the bytes the reads delivered are kept.
bool read_all(const char* name, std::vector<unsigned char>& bytes) {
    std::FILE* file = std::fopen(name, "rb");
    if (file == nullptr) {
        return false;
    }
    unsigned char block[65536];
    std::size_t got = 0;
    // A read of 0 means end of file or an error alike; ferror below tells them apart.
    while ((got = std::fread(block, 1, sizeof block, file)) > 0) {
        bytes.insert(bytes.end(), block, block + got);
    }
    const bool ok = std::ferror(file) == 0;
    std::fclose(file);
    return ok;
}

// Left channel of a 16-bit PCM WAVE file and its rate; an error text otherwise.
std::string read_left_channel(const char* name, std::vector<double>& left, std::int32_t& rate) {
    std::vector<unsigned char> bytes;
    if (!read_all(name, bytes)) {
        return std::string("can't read ") + name;
    }
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        return std::string(name) + " is not a RIFF/WAVE file";
    }
    std::uint32_t channels = 0;
    std::uint32_t bits = 0;
    std::size_t position = 12;
    while (position + 8 <= bytes.size()) {
        const unsigned char* header = bytes.data() + position;
        const std::size_t size = le32(header + 4);
        const std::size_t body = position + 8;
        // A chunk may claim more bytes than the file holds, so reads are limited to what is there;
        // a data chunk cut short still yields its whole frames.
        const std::size_t available = std::min(size, bytes.size() - body);
        if (std::memcmp(header, "fmt ", 4) == 0 && available >= 16) {
            const std::uint32_t tag = le16(bytes.data() + body);
            channels = le16(bytes.data() + body + 2);
            rate = static_cast<std::int32_t>(le32(bytes.data() + body + 4));
            bits = le16(bytes.data() + body + 14);
            // 0xFFFE marks the extensible layout, whose first 16 body bytes hold the same fields,
            // so both tags are read alike.
            if (tag != 1 && tag != 0xFFFE) {
                return std::string(name) + ": not PCM";
            }
        } else if (std::memcmp(header, "data", 4) == 0) {
            // channels is still 0 when no usable fmt chunk came before. Leaving here also keeps
            // frame_bytes from being 0, with which the loop below would stand still.
            if (channels == 0 || bits != 16) {
                return std::string(name) + ": not 16-bit PCM, or data before the format";
            }
            const std::size_t frame_bytes = 2 * channels;
            // Steps by whole frames and takes the first sample of each; a partial frame at the end
            // is dropped. The casts restore the sign: FE FF reads as 65534 and becomes -2.
            for (std::size_t at = body; at + frame_bytes <= body + available; at += frame_bytes) {
                left.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(le16(bytes.data() + at))));
            }
            return "";
        }
        // Chunk bodies are padded to an even length that size doesn't count: after a 5-byte body
        // the next header starts 6 bytes on.
        position = body + size + (size & 1);
    }
    return std::string(name) + ": no data chunk";
}

int measure(const char* name, bool verbose) {
    std::vector<double> left;
    std::int32_t rate = 0;
    const std::string error = read_left_channel(name, left, rate);
    if (!error.empty()) {
        return fail(error);
    }
    const ProbeLayout layout = default_probe_layout();
    ProbeResult r;
    if (rate <= 0 || !measure_probe(layout, left, rate, r)) {
        return fail(std::string(name) + ": too short for the probe at " + std::to_string(rate) + " Hz");
    }
    if (verbose) {
        for (std::size_t k = 0; k < r.residual_dbfs.size(); ++k) {
            std::printf("step %.0f Hz: loudest %.1f dBFS at %.0f Hz\n", layout.alias_hz[k], r.residual_dbfs[k],
                        r.residual_hz[k]);
        }
    }
    // The residual is a level below full scale, so its negative is the rejection: a worst residual
    // of -110.0 dBFS prints as 110.0. The passband frequency becomes part of the name,
    // passband_20000_hz_db by default.
    std::printf("alias_rejection_db=%.1f worst_step_hz=%.0f passband_%.0f_hz_db=%.5f\n", -r.worst_residual_dbfs,
                r.worst_input_hz, layout.passband_hz, r.passband_db);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "source") == 0) {
        return write_source(argv[2]);
    }
    if (argc == 3 && std::strcmp(argv[1], "measure") == 0) {
        return measure(argv[2], false);
    }
    if (argc == 4 && std::strcmp(argv[1], "measure") == 0 && std::strcmp(argv[2], "-v") == 0) {
        return measure(argv[3], true);
    }
    std::fprintf(stderr, "usage: sinetest source <probe.wav>\n       sinetest measure [-v] <output.wav>\n");
    return 1;
}
