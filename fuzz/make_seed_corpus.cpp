// Writes the seed corpora from the test fixtures:
//   make_seed_corpus <fuzz/corpus folder>
// Reader seeds are WAVE files; program seeds are "options\0" then the file.
// Seeds meant to run on threads get zero bytes after the file until the
// target's hash picks them for its threaded comparison. Engine seeds are the
// option bytes, the call sizes and the samples (rate_engine_fuzz.cpp and
// tilt_engine_fuzz.cpp give the layout).
#include <cmath>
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
void append_le64(Bytes& bytes, std::uint64_t value) {
    append_le32(bytes, static_cast<std::uint32_t>(value));
    append_le32(bytes, static_cast<std::uint32_t>(value >> 32));
}

// Sources only the reader of any size takes: RF64 and BW64 with ds64 (its
// table sizing a chunk before "fmt "), 24-bit 5.1 in RF64, an RF64 stream with
// ds64's sizes 0, a recording cut off before its sizes, and a data size of 3 GiB.
std::vector<std::pair<std::string, Bytes>> large_form_files() {
    std::vector<std::pair<std::string, Bytes>> files;
    const Bytes few = frames({{1000, -1000}, {2000, -2000}, {-32768, 32767}, {5, 6}});
    const auto large = [](const char* form, std::uint64_t riff_size, std::uint64_t data_size, std::uint64_t samples,
                          const Bytes& chunks, bool table) {
        Bytes ds64;
        append_le64(ds64, riff_size);
        append_le64(ds64, data_size);
        append_le64(ds64, samples);
        append_le32(ds64, table ? 1 : 0);
        if (table) {
            append_tag(ds64, "bext");
            append_le64(ds64, 5);
        }
        Bytes file;
        append_tag(file, form);
        append_le32(file, 0xFFFFFFFF);
        append_tag(file, "WAVE");
        append_bytes(file, chunk("ds64", ds64));
        append_bytes(file, chunks);
        return file;
    };
    Bytes plain = chunk("fmt ", pcm_format(48000));
    append_bytes(plain, chunk("data", few, 0xFFFFFFFF));
    Bytes tabled = chunk("bext", Bytes{1, 2, 3, 4, 5, 0}, 0xFFFFFFFF);
    append_bytes(tabled, plain);
    files.emplace_back("rf64", large("RF64", 100, 16, 4, plain, false));
    files.emplace_back("bw64-table", large("BW64", 0, 16, 4, tabled, true));
    files.emplace_back("rf64-stream", large("RF64", 0, 0, 0, plain, false));
    Bytes s24_body = format_body(-2, 6, 48000, 48000 * 18, 18, 24);
    append_le16(s24_body, 22);
    append_le16(s24_body, 24);
    append_le32(s24_body, 0x3F);
    append_bytes(s24_body,
                 Bytes{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
    Bytes s24 = chunk("fmt ", s24_body);
    append_bytes(s24, chunk("data", Bytes(18 * 5, 0x5A), 0xFFFFFFFF));
    files.emplace_back("rf64-s24-51", large("RF64", 0, 90, 5, s24, false));
    Bytes cut = chunk("fmt ", pcm_format(44100));
    append_bytes(cut, chunk("data", few, 0));
    files.emplace_back("cut-off", riff(cut, 0));
    Bytes big = chunk("fmt ", pcm_format(44100));
    append_bytes(big, chunk("data", few, 0xC0000000));
    files.emplace_back("data3g", riff(big, 0xC0000024));
    return files;
}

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

// `count` frames of a tone with a full-scale square burst, which clips after gain.
Bytes tone_frames(int count) {
    std::vector<std::pair<int, int>> samples;
    for (int n = 0; n < count; ++n) {
        const bool burst = n % 512 >= 480;
        const int left = burst ? (n % 2 == 0 ? 32767 : -32768) : static_cast<int>(12000.0 * std::sin(n * 0.05));
        const int right = burst ? -left - 1 : static_cast<int>(9000.0 * std::sin(n * 0.31 + 1.0));
        samples.emplace_back(left, right);
    }
    return frames(samples);
}

// An engine seed: the option bytes, the call sizes as (offered, room) pairs, the samples.
Bytes engine_seed(const Bytes& options, const std::vector<std::pair<int, int>>& calls, const Bytes& samples) {
    Bytes seed = options;
    seed.push_back(static_cast<unsigned char>(calls.size() - 1));
    for (const auto& [offered, room] : calls) {
        seed.push_back(static_cast<unsigned char>(offered));
        seed.push_back(static_cast<unsigned char>(room));
    }
    append_bytes(seed, samples);
    return seed;
}

// Pads an engine seed with silence until the target's hash picks it for threads.
Bytes threaded(Bytes seed, std::uint32_t share) {
    while (input_hash(seed.data(), seed.size()) % share != 0) {
        seed.push_back(0);
    }
    return seed;
}

// Pads an engine seed with silence until the target's hash makes its stream long.
Bytes long_stream(Bytes seed) {
    while (!runs_long(true, input_hash(seed.data(), seed.size()))) {
        seed.push_back(0);
    }
    return seed;
}

// Engine seed flags (the second byte): formats, the WAVE reader, a second run after a reset.
constexpr unsigned char double_in = 1;
constexpr unsigned char double_out = 2;
constexpr unsigned char wave_flag = 4;
constexpr unsigned char reset_flag = 8;
// The flag that adds three bytes of shape after the option bytes (rate_engine_fuzz: the second
// byte's 64, tilt_engine_fuzz: its 128), and those bytes: the formats (0 int16, 1 double, 2 int32,
// 3 float32) in and out with the int32 output's word length from engine_fuzz_support.h's list,
// the channels with the dither (0 off, 1 on, 2 automatic) and `packed` (rate_engine_fuzz: packed
// 24-bit samples for int32 ones), the seed's entry.
constexpr unsigned char rate_shape_flag = 64;
constexpr unsigned char tilt_shape_flag = 128;
Bytes shape(int in, int out, int word, int channels, int dither, int seed, bool packed = false) {
    return {static_cast<unsigned char>(in + 4 * out + 16 * word),
            static_cast<unsigned char>(channels - 1 + 8 * dither + (packed ? 24 : 0)),
            static_cast<unsigned char>(seed)};
}

void write_engine_seeds(const std::filesystem::path& root) {
    const std::filesystem::path rate = root / "rate_engine_fuzz";
    const std::filesystem::path tilt = root / "tilt_engine_fuzz";
    std::filesystem::create_directories(rate);
    std::filesystem::create_directories(tilt);
    const Bytes tone = tone_frames(1200);
    const std::vector<std::pair<int, int>> odd = {{1, 1}, {7, 0}, {0, 13}, {100, 3}, {255, 200}};
    const std::vector<std::pair<int, int>> whole = {{255, 255}};
    // The first byte is the pair (0..5) plus 6 times the filter (0..8, rate_engine_fuzz.cpp's list).
    for (unsigned char pair = 0; pair < 6; ++pair) {
        write_file(rate / ("pair" + std::to_string(pair) + "-odd"),
                   engine_seed({static_cast<unsigned char>(pair + 6 * 5), 0}, odd, tone));
        write_file(
            rate / ("pair" + std::to_string(pair) + "-double-reset"),
            engine_seed({static_cast<unsigned char>(pair + 6 * 3), double_in | double_out | reset_flag}, odd, tone));
    }
    write_file(rate / "table-filter-double", engine_seed({3 + 6 * 0, double_in}, whole, tone));
    write_file(rate / "raw-doubles", engine_seed({4 + 6 * 4, double_in | double_out | 16}, odd, tone));
    write_file(rate / "wave48k", engine_seed({1 + 6 * 6, wave_flag}, odd, canonical_wave(48000, tone)));
    write_file(rate / "wave32k-double-out",
               engine_seed({4 + 6 * 5, wave_flag | double_out}, odd, canonical_wave(32000, tone)));
    write_file(rate / "long-ring", long_stream(engine_seed({2 + 6 * 3, 32}, odd, tone)));
    write_file(rate / "long-ring-double", long_stream(engine_seed({1 + 6 * 4, double_in | 32}, odd, tone)));
    write_file(rate / "threaded",
               threaded(engine_seed({5 + 6 * 5, reset_flag}, odd, tone), rate_engine_threaded_share));
    write_file(rate / "threaded-double",
               threaded(engine_seed({0 + 6 * 4, double_in}, odd, tone), rate_engine_threaded_share));
    // Every format and channel count: 24-bit mono to dithered int16, float32 5.1 to 24-bit int32,
    // raw doubles of 7.1 to float32, int16 of three channels to automatically dithered 20-bit
    // int32, and on threads int32 stereo to dithered 16-bit int32 and float32 mono to double.
    write_file(rate / "shape-int32-mono-dither",
               engine_seed(joined({{1 + 6 * 5, rate_shape_flag}, shape(2, 0, 0, 1, 1, 2)}), odd, tone));
    write_file(rate / "shape-float32-6ch-int32-24",
               engine_seed(joined({{3 + 6 * 4, rate_shape_flag | reset_flag}, shape(3, 2, 4, 6, 0, 0)}), odd, tone));
    write_file(rate / "shape-int24-stereo-int24-20",
               engine_seed(joined({{1 + 6 * 4, rate_shape_flag}, shape(2, 2, 3, 2, 0, 0, true)}), odd, tone));
    write_file(rate / "shape-raw-double-8ch-float32",
               engine_seed(joined({{0 + 6 * 1, rate_shape_flag | 16}, shape(1, 3, 0, 8, 0, 0)}), odd, tone));
    write_file(rate / "shape-int16-3ch-int32-auto",
               engine_seed(joined({{4 + 6 * 5, rate_shape_flag}, shape(0, 2, 3, 3, 2, 3)}), odd, tone));
    write_file(rate / "shape-threaded-int32-dither",
               threaded(engine_seed(joined({{5 + 6 * 5, rate_shape_flag}, shape(2, 2, 2, 2, 1, 1)}), odd, tone),
                        rate_engine_threaded_share));
    write_file(
        rate / "shape-long-float32-mono",
        long_stream(engine_seed(joined({{2 + 6 * 3, rate_shape_flag | 32}, shape(3, 1, 0, 1, 0, 0)}), odd, tone)));

    // The first byte is the rate (0..6) plus 7 times (exact + 2 times the block size, 0..5);
    // the third the gain: odd for automatic gain, the table entry in the upper bits.
    const auto tilt_choice = [](int rate_index, int exact, int block) {
        return static_cast<unsigned char>(rate_index + 7 * (exact + 2 * block));
    };
    const Bytes long_tone = tone_frames(4200);
    write_file(tilt / "recurrence-odd", engine_seed({tilt_choice(3, 0, 2), 0, 0}, odd, tone));
    write_file(tilt / "recurrence-auto-blocks1", engine_seed({tilt_choice(1, 0, 1), reset_flag, 1}, odd, tone));
    write_file(tilt / "recurrence-gain-double", engine_seed({tilt_choice(4, 0, 3), double_in, 6}, odd, tone));
    write_file(tilt / "exact-auto", engine_seed({tilt_choice(3, 1, 3), 0, 3}, odd, tone));
    write_file(tilt / "exact-coarse-double",
               engine_seed({tilt_choice(5, 1, 4), double_in | double_out | 16, 2}, odd, tone));
    write_file(tilt / "exact-nan", engine_seed({tilt_choice(2, 1, 2), double_in | 32, 1}, odd, tone));
    write_file(tilt / "wave44k", engine_seed({tilt_choice(0, 0, 0), wave_flag, 0}, odd, canonical_wave(44100, tone)));
    write_file(tilt / "wave48k-exact",
               engine_seed({tilt_choice(0, 1, 3), wave_flag | double_out, 5}, odd, canonical_wave(48000, tone)));
    write_file(tilt / "long-blocks", long_stream(engine_seed({tilt_choice(3, 0, 0), 64, 1}, odd, tone)));
    write_file(tilt / "long-blocks-double",
               long_stream(engine_seed({tilt_choice(0, 0, 0), double_in | double_out | 64, 2}, odd, tone)));
    write_file(tilt / "threaded-exact", threaded(engine_seed({tilt_choice(3, 1, 5), reset_flag, 1}, odd, long_tone),
                                                 tilt_engine_threaded_share));
    write_file(
        tilt / "threaded-exact-double",
        threaded(engine_seed({tilt_choice(6, 1, 0), double_in, 0}, whole, long_tone), tilt_engine_threaded_share));
    // Every format and channel count, as for the converter.
    write_file(tilt / "shape-int32-mono-dither",
               engine_seed(joined({{tilt_choice(3, 0, 2), tilt_shape_flag, 0}, shape(2, 0, 0, 1, 1, 2)}), odd, tone));
    write_file(tilt / "shape-float32-6ch-int32-24-auto",
               engine_seed(joined({{tilt_choice(4, 1, 3), tilt_shape_flag | reset_flag, 1}, shape(3, 2, 4, 6, 0, 0)}),
                           odd, tone));
    write_file(
        tilt / "shape-coarse-double-8ch-float32",
        engine_seed(joined({{tilt_choice(0, 0, 3), tilt_shape_flag | 16, 2}, shape(1, 3, 0, 8, 0, 0)}), odd, tone));
    write_file(tilt / "shape-int16-3ch-int32-auto-dither",
               engine_seed(joined({{tilt_choice(5, 0, 1), tilt_shape_flag, 6}, shape(0, 2, 3, 3, 2, 3)}), odd, tone));
    write_file(tilt / "shape-threaded-exact-int32",
               threaded(engine_seed(joined({{tilt_choice(3, 1, 5), tilt_shape_flag, 1}, shape(2, 2, 2, 4, 1, 1)}), odd,
                                    long_tone),
                        tilt_engine_threaded_share));
}

// A field recorder's layout for the option m: bext, an iXML with its
// timestamp and its copy of bext's time reference, a LIST/adtl label before
// the samples, cue after them. With `ixml_low` not a number, the iXML is
// carried as it is.
Bytes recorder_file(const std::string& ixml_low) {
    const std::string ixml = "<BWFXML><SPEED><TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>0"
                             "</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI><TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>" +
                             ixml_low +
                             "</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO><TIMESTAMP_SAMPLE_RATE>48000"
                             "</TIMESTAMP_SAMPLE_RATE></SPEED><BEXT><BWF_TIME_REFERENCE_LOW>96001"
                             "</BWF_TIME_REFERENCE_LOW><BWF_TIME_REFERENCE_HIGH>0</BWF_TIME_REFERENCE_HIGH>"
                             "</BEXT></BWFXML>";
    Bytes ixml_body(ixml.begin(), ixml.end());
    Bytes adtl = {'a', 'd', 't', 'l', 'l', 't', 'x', 't', 20, 0, 0, 0, 1, 0, 0, 0};
    append_le32(adtl, 48000);
    append_tag(adtl, "rgn ");
    append_bytes(adtl, Bytes(8, 0));
    Bytes cue;
    append_le32(cue, 1);
    append_le32(cue, 1);
    append_le32(cue, 3);
    append_tag(cue, "data");
    append_le32(cue, 0);
    append_le32(cue, 0);
    append_le32(cue, 3);
    Bytes ixml_chunk = chunk("iXML", ixml_body);
    if (ixml_body.size() % 2 != 0) {
        ixml_chunk.push_back(0);
    }
    const Bytes few = frames({{1000, -1000}, {2000, -2000}, {-32768, 32767}, {5, 6}});
    return riff(joined({chunk("bext", bext_body(96001)), chunk("fmt ", pcm_format(48000)), ixml_chunk,
                        chunk("LIST", adtl), chunk("data", few), chunk("cue ", cue)}));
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
    for (const auto& [name, file] : large_form_files()) {
        write_seed(root / "wave_reader_fuzz", name, "", file);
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
    for (const auto& [name, low] : {std::pair<std::string, std::string>{"recorder-ixml", "1728000000"},
                                    std::pair<std::string, std::string>{"recorder-ixml-unreadable", "17e8"}}) {
        write_seed(root / "wave_reader_fuzz", name, "", recorder_file(low));
        write_seed(root / "ratemill_fuzz", name + "-m", "m q", recorder_file(low));
        write_seed(root / "ratemill_fuzz", name + "-m-s44", "s44 m", recorder_file(low));
    }
    write_engine_seeds(root);
    return 0;
}
