// The WAVE reader on arbitrary bytes, in both modes, as the programs read
// today (16-bit stereo, sources below 2 GiB) and for every supported format
// and size (RF64 and BW64 with ds64, cut-off recordings). In copy-through
// mode the destination must hold exactly a prefix of what the reader
// consumed: the front of the source up to the samples on success. On what
// the reader settles for every format, the sample codecs decode the samples
// the input holds, and integer samples that use their whole container
// encode back to the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "sample_codec.h"
#include "wave_reader.h"

namespace {

bool same_input(const WaveInput& a, const WaveInput& b) {
    return a.riff_size == b.riff_size && std::memcmp(&a.format, &b.format, sizeof a.format) == 0 &&
           a.data_bytes == b.data_bytes && a.data_start == b.data_start && a.frame_count == b.frame_count &&
           a.length_known == b.length_known && a.source_regular == b.source_regular &&
           std::memcmp(&a.sample, &b.sample, sizeof a.sample) == 0 && a.ds64_at == b.ds64_at &&
           a.riff_size_64 == b.riff_size_64 && a.data_bytes_64 == b.data_bytes_64 &&
           a.data_start_64 == b.data_start_64 && a.frame_count_64 == b.frame_count_64 &&
           a.ds64_sample_count == b.ds64_sample_count && a.form == b.form && a.sizes_assumed == b.sizes_assumed;
}

// The 32-bit field of a 64-bit value: the value where it fits, else -1.
bool narrow_matches(std::int32_t narrow, std::int64_t wide) {
    return narrow == (wide <= 0x7FFFFFFF ? wide : -1);
}

/// Reads the input in skip mode and in copy-through mode with `formats` and
/// `sizes`, checks that both agree, and gives the skip mode's record; the
/// source then stands at the first sample.
RunStatus read_both_ways(std::FILE* source, const std::uint8_t* data, AcceptedFormats formats, SourceSizes sizes,
                         WaveInput& skipped) {
    std::rewind(source);
    char* copy = nullptr;
    std::size_t copy_size = 0;
    std::FILE* destination = open_memstream(&copy, &copy_size);
    WaveReader copier{source, WaveReadMode::copy_through, {destination, "copy"}};
    copier.formats = formats;
    copier.sizes = sizes;
    WaveInput copied{};
    const RunStatus copy_status = read_wave_input(copier, "type: %d, ", copied);
    const long consumed = std::ftell(source);
    std::fclose(destination);

    std::rewind(source);
    WaveReader skipper{source, WaveReadMode::skip, {}};
    skipper.formats = formats;
    skipper.sizes = sizes;
    const RunStatus skip_status = read_wave_input(skipper, "Wav format : type:%d, ", skipped);

    // Both modes decide alike, and the reader's own count of consumed bytes is
    // the stream's position.
    if (copy_status != skip_status || copier.consumed != consumed || skipper.consumed != consumed) {
        std::abort();
    }
    if (copy_size > static_cast<std::size_t>(consumed) || (copy_size > 0 && std::memcmp(copy, data, copy_size) != 0)) {
        std::abort(); // the copy is not a prefix of the bytes read
    }
    std::free(copy);
    if (copy_status != RunStatus::ok) {
        return copy_status;
    }
    const WaveInput& in = copied;
    if (!same_input(skipped, copied) || copy_size != static_cast<std::size_t>(consumed) ||
        in.data_start_64 != consumed || in.data_bytes_64 < 0 || in.sample.block_align == 0 ||
        in.frame_count_64 != in.data_bytes_64 / in.sample.block_align) {
        std::abort();
    }
    if (sizes == SourceSizes::below_2gib) {
        if (in.data_bytes < 0 || in.data_start != consumed || in.frame_count != in.data_bytes / in.sample.block_align ||
            in.form != WaveForm::riff || in.sizes_assumed) {
            std::abort();
        }
    } else if (!narrow_matches(in.data_bytes, in.data_bytes_64) || !narrow_matches(in.data_start, in.data_start_64) ||
               !narrow_matches(in.frame_count, in.frame_count_64) || (in.form == WaveForm::riff) != (in.ds64_at == 0) ||
               (in.sizes_assumed && in.length_known) || (size_assumption(in) != nullptr) != in.sizes_assumed) {
        std::abort();
    }
    return RunStatus::ok;
}

/// The sample codecs on the frames the input holds after its front: decoded
/// into every type, and integer samples that fill their container encoded
/// back from double to the same bytes. The buffers last for the whole run.
void run_codecs(std::FILE* source, const WaveInput& input) {
    constexpr std::int64_t most_frames = 4096;
    constexpr std::size_t most_values = most_frames * max_channels;
    static std::vector<unsigned char> bytes(most_values * 8);
    static std::vector<unsigned char> encoded(most_values * 8);
    static std::vector<std::int16_t> as_int16(most_values);
    static std::vector<std::int32_t> as_int32(most_values);
    static std::vector<float> as_float(most_values);
    static std::vector<double> as_double(most_values);
    static std::vector<double> units(most_values);

    const SampleFormat& format = input.sample;
    std::int64_t frames = input.frame_count_64 < most_frames ? input.frame_count_64 : most_frames;
    const std::size_t got = std::fread(bytes.data(), 1, static_cast<std::size_t>(frames * format.block_align), source);
    frames = static_cast<std::int64_t>(got) / format.block_align; // only bytes the read filled
    if (frames == 0) {
        return;
    }
    const auto values = static_cast<std::size_t>(frames * format.channels);
    decode_samples(format, bytes.data(), frames, as_int16.data());
    decode_samples(format, bytes.data(), frames, as_int32.data());
    decode_samples(format, bytes.data(), frames, as_float.data());
    decode_samples(format, bytes.data(), frames, as_double.data());
    for (std::size_t i = 0; i < values; ++i) {
        units[i] = as_double[i] * 32768.0; // full scale 1.0 into 16-bit units, exact
    }
    const std::int64_t clipped = encode_samples(format, units.data(), frames, encoded.data());
    const auto used = static_cast<std::size_t>(frames * format.block_align);
    if (format.coding == SampleCoding::integer && format.valid_bits == format.container_bits &&
        (clipped != 0 || std::memcmp(encoded.data(), bytes.data(), used) != 0)) {
        std::abort(); // an integer sample did not survive decoding and encoding
    }
    if (format.coding == SampleCoding::integer &&
        (encode_samples(format, as_int32.data(), frames, encoded.data()) != 0 ||
         std::memcmp(encoded.data(), bytes.data(), used) != 0)) {
        std::abort(); // nor as int32 words
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silence_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::FILE* source = std::tmpfile();
    if (size > 0) {
        std::fwrite(data, 1, size, source);
    }

    WaveInput today{};
    read_both_ways(source, data, AcceptedFormats::stereo16, SourceSizes::below_2gib, today);

    WaveInput any{};
    if (read_both_ways(source, data, AcceptedFormats::supported, SourceSizes::any, any) == RunStatus::ok) {
        run_codecs(source, any);
    }
    std::fclose(source);
    return 0;
}
