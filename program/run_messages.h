// The console lines of the run's files and the spool, and those both
// programs print, each defined once. Each is a printf format.
#pragma once

#include <cinttypes>

// The run's files and the destination.
constexpr const char* msg_cant_open_source = "can't create input file %s.\n";
constexpr const char* msg_cant_open_destination = "can't create output file %s.\n";
constexpr const char* msg_same_file = "destination file %s is the source file.\n";

// The spool, the copy of a source that cannot be repositioned.
constexpr const char* msg_cant_create_spool = "can't create temporary file in %s.\n";
constexpr const char* msg_cant_write_spool = "can't write temporary file in %s.\n";

// Lines both programs print.
/// A destination that would reach 2^63 bytes, past what a file's 64-bit
/// sizes and positions hold, or a source that goes on past its own 2^63 bytes.
constexpr const char* msg_destination_too_large = "output file would reach 2^63 bytes, which is not supported.\n";
constexpr const char* msg_illegal = "illegal parameter '%s'\n";
constexpr const char* msg_no_memory = "can't allocate memory for %d threads.\n";
constexpr const char* msg_overflow = " Overflow!";

/// The reasons of that line for a source of unknown length that has more
/// after the most a run may read, each with that most in frames: the limit
/// that stopped the run is the source file's, or the destination's.
constexpr const char* reason_source_reaches_limit =
    "the source goes on past %" PRId64 " frames, where it reaches 2^63 bytes; files of 2^63 bytes or more are not "
    "supported";
constexpr const char* reason_destination_reaches_limit =
    "the source goes on past %" PRId64 " frames, where the destination would reach 2^63 bytes; files of 2^63 "
    "bytes or more are not supported";
