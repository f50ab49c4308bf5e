/*
 * Takes a source's non-sample chunks to the destination and keeps the header's sizes in step with
 * them. Trailing chunks are gathered first; when the header is written they are rescaled, then
 * counted, and only then is its form chosen, since their bytes may push the file past the plain
 * RIFF limit. finish_destination_header can later patch the sizes in place, once the real frame
 * count is there.
 */
#include "carried_chunks.h"

#include <cerrno>
#include <cstdio>

#include "messages.h"
#include "reasons.h"

RunStatus gather_source_chunks(std::FILE* source, const WaveInput& input, ChunkCarry& carry) {
    // A pipe cannot be put back, and without a known length the end of the data is not settled:
    // nothing is gathered and the run goes on.
    if (!input.source_regular || !input.length_known) {
        return RunStatus::ok;
    }
    // RIFF pads odd data to an even length: 5 data bytes from offset 44 end at 49, and the next
    // chunk starts at 50.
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

namespace {

// Size of the carried chunks on both sides of the data. A null carry counts as 0, so the size sums
// need no branch of their own.
std::int64_t chunk_bytes(const ChunkCarry* carry) {
    return carry == nullptr
               ? 0
               : carried_bytes(*carry, ChunkPlace::before_data) + carried_bytes(*carry, ChunkPlace::after_data);
}

// Writes `count` bytes at `offset` of the destination.
bool write_at(const OutputFile& destination, std::int64_t offset, const unsigned char* bytes, std::size_t count) {
    return fseeko(destination.stream, offset, SEEK_SET) == 0 &&
           std::fwrite(bytes, 1, count, destination.stream) == count;
}

} // namespace

RunStatus write_destination_header(const OutputFile& destination, const SampleFormat& format, const ProgramPlan& plan,
                                   std::int32_t source_bits, ChunkCarry* carry, const DestinationForm& form,
                                   WaveHeader& header) {
    // Rescaled first: an iXML chunk's size follows its rewritten digits.
    if (carry != nullptr) {
        const FrameRatio ratio{static_cast<std::uint64_t>(plan.up_factor),
                               static_cast<std::uint64_t>(plan.down_factor)};
        // 0 stands for no change: 24 valid bits from a 16-bit source give 24, equal lengths give
        // 0.
        const std::int32_t new_bits = format.valid_bits != source_bits ? format.valid_bits : 0;
        const IxmlLeft left = rescale_carried_chunks(*carry, ratio, plan.output_rate, new_bits);
        if (left.element != nullptr) {
            report_source_reason("iXML carried over as it is, its frame counts not rescaled: its %s %s", left.element,
                                 left.why);
        }
    }
    const std::int64_t chunks = chunk_bytes(carry);
    const bool known = plan.length_known;
    // Built first to measure with: its size plus the samples and chunks tells whether the plain
    // form is enough. An unknown length is entered as 0 frames.
    const WaveHeader plain =
        make_large_wave_header(format, plan.output_rate, known ? plan.output_frames : 0, LargeSizes::plain, known);
    const bool large = known && wave_file_bytes(plain, plan.output_frames) + chunks > plain_riff_max_file_bytes;
    const bool reserve = large || (!known && form.stream_reserve);
    // A request for RF64 wins over the reserve, and the plain header is used as built when neither
    // applies.
    header = form.rf64 || reserve ? make_large_wave_header(format, plan.output_rate, known ? plan.output_frames : 0,
                                                           form.rf64 ? LargeSizes::rf64 : LargeSizes::reserve, known)
                                  : plain;
    if (known && !set_header_sizes(header, plan.output_frames, chunks)) {
        report_write_failure(destination.name, EFBIG); // never: a large header has ds64's room
        return RunStatus::failed;
    }
    const bool written = carry == nullptr
                             ? write_large_format_header(destination, header, plan.output_frames, known)
                             : write_header_with_chunks(destination, header, plan.output_frames, known, *carry);
    return written ? RunStatus::ok : RunStatus::failed;
}

// The header is taken by value, so the caller's copy keeps its old sizes. Chunks after the data
// are counted here but not written.
RunStatus finish_destination_header(const OutputFile& destination, WaveHeader header, std::int64_t frames,
                                    const ChunkCarry* carry) {
    if (!set_header_sizes(header, frames, chunk_bytes(carry))) {
        report_write_failure(destination.name, EFBIG);
        return RunStatus::failed;
    }
    // The header up to the "data" chunk, then (after the chunks kept before the data) its header.
    const auto data_chunk_at = static_cast<std::size_t>(header.data_size_at) - 4;
    // The kept chunks split the header in two. With 44 header bytes, the size field at 40 and 100
    // bytes of chunks, bytes 0 to 35 go to offset 0 and the last 8 to offset 136.
    const std::int64_t before = carry == nullptr ? 0 : carried_bytes(*carry, ChunkPlace::before_data);
    // Cleared so that the reason printed below cannot come from an earlier, unrelated call.
    errno = 0;
    // The flush comes first to bring out a failed write of buffered samples before the header is
    // touched. The chain stops at the first step that fails.
    const bool done = std::fflush(destination.stream) == 0 && write_at(destination, 0, header.bytes, data_chunk_at) &&
                      write_at(destination, static_cast<std::int64_t>(data_chunk_at) + before,
                               header.bytes + data_chunk_at, static_cast<std::size_t>(header.size) - data_chunk_at) &&
                      fseeko(destination.stream, 0, SEEK_END) == 0;
    if (!done) {
        report_write_failure(destination.name, errno);
        return RunStatus::failed;
    }
    return RunStatus::ok;
}
