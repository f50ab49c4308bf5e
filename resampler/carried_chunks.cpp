#include "carried_chunks.h"

#include <cstring>
#include <limits>

#include "messages.h"
#include "reasons.h"

namespace {

// The bytes the carried chunks add to the file, and those of them before the data; 0 without a carry.
std::int64_t destination_chunk_bytes(const ChunkCarry* carry) {
    return carry == nullptr
               ? 0
               : carried_bytes(*carry, ChunkPlace::before_data) + carried_bytes(*carry, ChunkPlace::after_data);
}

std::int64_t chunk_bytes_before_data(const ChunkCarry* carry) {
    return carry == nullptr ? 0 : carried_bytes(*carry, ChunkPlace::before_data);
}

} // namespace

RunStatus gather_source_chunks(std::FILE* source, const WaveInput& input, ChunkCarry& carry) {
    if (!input.source_regular || !input.length_known) {
        return RunStatus::ok;
    }
    const std::int64_t data_end = input.data_start_64 + input.data_bytes_64 + (input.data_bytes_64 & 1);
    const std::int64_t riff_end = input.riff_size_64 + riff_counted_from;
    if (gather_trailing_chunks(source, TrailingSpan{data_end, riff_end, input.data_start_64}, carry)) {
        return RunStatus::ok;
    }
    std::printf(msg_source_unrewound);
    report_source_reason("the source could not be put back at its first sample after its trailing chunks were read");
    return RunStatus::failed;
}

void report_left_out_chunks(const char* source_name, const ChunkCarry& carry, bool carrying) {
    char names[256];
    if (carried_tag_list(carry, !carrying, names, sizeof names) == 0) {
        return;
    }
    if (carrying) {
        report_reason(source_name, "left out %s (beyond the 16 MiB of chunks that the option m carries over)", names);
    } else {
        report_reason(source_name, "left out %s (the option m carries them over)", names);
    }
}

RunStatus write_destination_header(const OutputFile& destination, const WaveInput& input, const SampleFormat& format,
                                   const ProgramPlan& plan, ChunkCarry* carry) {
    const bool kept_stereo16 = std::memcmp(&format, &input.sample, sizeof format) == 0 &&
                               format.coding == SampleCoding::integer && format.channels == 2 &&
                               format.container_bits == 16 && format.valid_bits == 16;
    if (carry == nullptr && kept_stereo16) {
        return write_wave_header(destination, input.format, plan.output_rate, plan.output_frames, plan.length_known)
                   ? RunStatus::ok
                   : RunStatus::failed;
    }
    const WaveHeader header = make_wave_header(format, plan.output_rate, plan.output_frames, plan.length_known);
    if (carry == nullptr) {
        return write_format_header(destination, header, plan.output_frames, plan.length_known) ? RunStatus::ok
                                                                                               : RunStatus::failed;
    }
    // Rescaled first: an iXML chunk's size follows its rewritten digits.
    const FrameRatio ratio{static_cast<std::uint64_t>(plan.up_factor), static_cast<std::uint64_t>(plan.down_factor)};
    const IxmlLeft left = rescale_carried_chunks(*carry, ratio, plan.output_rate);
    if (left.element != nullptr) {
        report_source_reason("iXML carried over as it is, its frame counts not rescaled: its %s %s", left.element,
                             left.why);
    }
    const std::int64_t file_bytes = wave_file_bytes(header, plan.output_frames) + destination_chunk_bytes(carry);
    if (plan.length_known && file_bytes > std::numeric_limits<std::int32_t>::max()) {
        std::printf("%s", msg_destination_too_large);
        report_source_reason("the destination with its carried chunks would have %lld bytes, 2 GiB or more",
                             static_cast<long long>(file_bytes));
        return RunStatus::refused;
    }
    return write_header_with_chunks(destination, header, plan.output_frames, plan.length_known, *carry)
               ? RunStatus::ok
               : RunStatus::failed;
}

WaveHeader destination_header_form(const SampleFormat& format, const ProgramPlan& plan, const ChunkCarry* carry) {
    WaveHeader header = make_wave_header(format, plan.output_rate, plan.output_frames, plan.length_known);
    header.size += static_cast<std::int32_t>(destination_chunk_bytes(carry));
    header.data_size_at += static_cast<std::int32_t>(chunk_bytes_before_data(carry));
    return header;
}
