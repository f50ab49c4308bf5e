// Writes the seed corpora from the test fixtures:
//   make_seed_corpus <fuzz/corpus folder>
// Reader seeds are WAVE files; program seeds are "options\0" then the file.
// Seeds meant to run on threads get zero bytes after the file until the
// target's hash picks them for its threaded comparison.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "test_support.h"

namespace {

std::vector<std::pair<std::string, Bytes>> fixture_files() {
    std::vector<std::pair<std::string, Bytes>> files;
    const Bytes few = frames({{1000, -1000}, {2000, -2000}, {-32768, 32767}, {5, 6}});
    files.emplace_back("canonical48k", canonical_wave(48000, few));
    files.emplace_back("canonical44k", canonical_wave(44100, few));
    files.emplace_back("canonical32k", canonical_wave(32000, few));
    Bytes layered = chunk("LIST", Bytes{'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 2, 0, 'x', 0});
    append_bytes(layered, chunk("fmt ", pcm_format(44100)));
    append_bytes(layered, chunk("data", few));
    append_bytes(layered, chunk("note", Bytes{'e', 'n', 'd'}, 3));
    layered.push_back(0);
    files.emplace_back("layered44k", riff(layered));
    Bytes long_fmt_body = pcm_format(48000);
    append_le16(long_fmt_body, 0);
    Bytes long_fmt = chunk("fmt ", long_fmt_body);
    append_bytes(long_fmt, chunk("data", few, 0));
    files.emplace_back("fmt18-data0", riff(long_fmt));
    files.emplace_back("mono", riff(chunk("fmt ", format_body(1, 1, 44100, 88200, 2, 16))));
    files.emplace_back("extensible", riff(chunk("fmt ", format_body(-2, 2, 44100, 176400, 4, 16))));
    // The 40-byte extensible form with the PCM subformat, whole and cut inside the extension.
    Bytes extensible_body = format_body(-2, 2, 48000, 192000, 4, 16);
    append_le16(extensible_body, 22);
    append_le16(extensible_body, 16);
    append_le32(extensible_body, 3);
    append_bytes(extensible_body,
                 Bytes{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
    Bytes extensible_pcm = chunk("fmt ", extensible_body);
    append_bytes(extensible_pcm, chunk("data", few));
    files.emplace_back("extensible-pcm", riff(extensible_pcm));
    const Bytes whole_extensible = riff(extensible_pcm);
    files.emplace_back("extensible-cut", Bytes(whole_extensible.begin(), whole_extensible.begin() + 50));
    const Bytes whole = canonical_wave(48000, few);
    files.emplace_back("cut30", Bytes(whole.begin(), whole.begin() + 30));
    // The data chunk claims 40000 frames and holds four: the rest reads as
    // silence, and a conversion spans more than one super-period.
    Bytes long_claim = chunk("fmt ", pcm_format(48000));
    append_bytes(long_claim, chunk("data", few, 40000 * 4));
    files.emplace_back("long-claim", riff(long_claim));
    files.emplace_back("empty", Bytes{});
    return files;
}

// Whether a fixture reaches the conversion, where threads matter.
bool reaches_samples(const std::string& name) {
    return name != "mono" && name != "extensible" && name != "extensible-cut" && name != "cut30" && name != "empty";
}

Bytes seed_bytes(const std::filesystem::path& folder, const std::string& options, const Bytes& file) {
    Bytes seed(options.begin(), options.end());
    if (!options.empty() || folder.filename() != "wave_reader_fuzz") {
        seed.push_back(0);
    }
    append_bytes(seed, file);
    return seed;
}

void write_seed(const std::filesystem::path& folder, const std::string& name, const std::string& options,
                const Bytes& file) {
    write_file(folder / name, seed_bytes(folder, options, file));
}

// A seed that the target's hash picks for the threaded comparison.
void write_threaded_seed(const std::filesystem::path& folder, const std::string& name, const std::string& options,
                         const Bytes& file, std::uint32_t share) {
    Bytes seed = seed_bytes(folder, options, file);
    while (input_hash(seed.data(), seed.size()) % share != 0) {
        seed.push_back(0);
    }
    write_file(folder / name, seed);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    const std::filesystem::path root = argv[1];
    for (const char* target : {"wave_reader_fuzz", "ratemill_fuzz", "tiltback_fuzz"}) {
        std::filesystem::create_directories(root / target);
    }
    for (const auto& [name, file] : fixture_files()) {
        write_seed(root / "wave_reader_fuzz", name, "", file);
        write_seed(root / "ratemill_fuzz", name, "q", file);
        write_seed(root / "ratemill_fuzz", name + "-s32p3", "s32 p3 g2", file);
        write_seed(root / "ratemill_fuzz", name + "-o1", "s48 o1 f100", file);
        write_seed(root / "tiltback_fuzz", name, "", file);
        write_seed(root / "tiltback_fuzz", name + "-auto", "A20000", file);
        write_seed(root / "tiltback_fuzz", name + "-gain", "2.5", file);
        write_seed(root / "tiltback_fuzz", name + "-exact", "--exact", file);
        if (reaches_samples(name)) {
            // j3 against j1, and j1 against the thread count the hash picks.
            const std::string pair = name.find("44k") != std::string::npos ? "s48 " : "";
            write_threaded_seed(root / "ratemill_fuzz", name + "-j3", pair + "j3 o2 q", file, ratemill_threaded_share);
            write_threaded_seed(root / "ratemill_fuzz", name + "-threaded", pair + "o3", file, ratemill_threaded_share);
            write_threaded_seed(root / "tiltback_fuzz", name + "-jobs3", "--exact --jobs=3 A", file,
                                tiltback_threaded_share);
            write_threaded_seed(root / "tiltback_fuzz", name + "-threaded", "--exact 0.5", file,
                                tiltback_threaded_share);
        }
    }
    // Four samples that +tile repeats over 100000 frames: super-periods of
    // real samples for every worker, and batches the threads split.
    Bytes long_source = chunk("fmt ", pcm_format(48000));
    append_bytes(long_source,
                 chunk("data", frames({{1000, -1000}, {2000, -2000}, {-32768, 32767}, {5, 6}}), 100000 * 4));
    const Bytes tiled = riff(long_source);
    write_threaded_seed(root / "ratemill_fuzz", "tiled-j4", "+tile j4 o2", tiled, ratemill_threaded_share);
    write_threaded_seed(root / "ratemill_fuzz", "tiled-s32", "+tile s32 o1 q", tiled, ratemill_threaded_share);
    write_threaded_seed(root / "tiltback_fuzz", "tiled-jobs3", "+tile --exact --jobs=3", tiled,
                        tiltback_threaded_share);
    write_threaded_seed(root / "tiltback_fuzz", "tiled-auto", "+tile --exact A", tiled, tiltback_threaded_share);
    return 0;
}
