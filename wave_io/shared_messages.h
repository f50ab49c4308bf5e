// The console lines of the WAVE container, each defined once: those of the
// reader and its format checks, and of the writer. Each is a printf format.
#pragma once

#include <cinttypes>

// The reader.
constexpr const char* msg_not_riff = "tag %08X is not RIFF.\n";
constexpr const char* msg_fmt_not_found = "fmt chunk not found.\n";
constexpr const char* msg_data_not_found = "data chunk not found.\n";
constexpr const char* msg_data_out_of_range = "data chunk size out of range.\n";
constexpr const char* msg_ds64_invalid = "ds64 chunk not valid.\n";

// The format line, after its first label (each program has its own), and the
// format checks' lines.
constexpr const char* msg_format_channels = "%d ch, ";
constexpr const char* msg_format_rate = "%d S/sec, ";
constexpr const char* msg_format_byte_rate = "%d byte/sec, ";
constexpr const char* msg_format_block_align = "%d byte/sample, ";
constexpr const char* msg_format_bits = "%d bps\n";
constexpr const char* msg_not_pcm = "not PCM format coding.\n";
constexpr const char* msg_not_stereo = "not STEREO file.\n";
constexpr const char* msg_not_16bit = "not 16bit STEREO file.\n";
constexpr const char* msg_unknown_format = "unknown sample data format.\n";

// The writer.
constexpr const char* msg_cant_write_destination = "can't write output file %s.\n";
constexpr const char* msg_writing = "Writing file %s size = %d\n";
constexpr const char* msg_writing_64 = "Writing file %s size = %" PRId64 "\n";
constexpr const char* msg_writing_unknown = "Writing file %s size = not known until the source ends\n";
