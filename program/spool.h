// The spool: a copy of a source that cannot be repositioned (a pipe, a FIFO,
// a terminal), so that a run can read its samples twice.
//
// Conventions as in wave_io.h; positions are 64-bit byte offsets from the
// stream's start. The copy lives in an unnamed file (mode 0600) in $TMPDIR,
// or /tmp when TMPDIR is unset or empty: it never has a name in the folder
// (or only while the ending signals are blocked), so whatever ends the
// process, a completed run, a failure, a signal or a full disk, the system
// frees its room and nothing is left behind. Each byte sits at its offset in
// the stream, so the copy is read as the stream would be if it could be
// repositioned. Failures print one line and its reason (program.h).
#pragma once

#include <cstdint>
#include <cstdio>

#include "program.h"

/// True when the source's descriptor can be repositioned (a regular file),
/// false for a pipe, a FIFO, a terminal. Asks the descriptor, so the stream's
/// buffer and position stay as they are.
bool source_repositionable(std::FILE* source);

/// A copy of a source, and the folder it lives in for the failure lines.
struct SourceSpool {
    int descriptor = -1;          // the unnamed file, open for reading and writing
    std::FILE* copy = nullptr;    // after fill_spool: the copy, for reading
    const char* folder = nullptr; // $TMPDIR, or /tmp
};

/// Creates the unnamed file in the folder, with O_TMPFILE where the
/// filesystem has it, else mkstemp and an unlink before the ending signals
/// are delivered. On failure prints "can't create temporary file in %s.\n"
/// and the reason (a folder that is absent, not a folder, not writable).
RunStatus open_spool(SourceSpool& spool);

/// open_spool's way where the filesystem has no O_TMPFILE: a file made by
/// mkstemp in `folder` and unlinked while the ending signals (SIGINT, SIGTERM,
/// SIGHUP, SIGPIPE) are held back. Its descriptor, or -1 with errno set.
int make_unnamed_file(const char* folder);

/// A stretch of the stream: `bytes` bytes from offset `start` on.
struct StreamStretch {
    std::int64_t start;
    std::int64_t bytes;
};

/// Copies the stretch from `source`, which stands at its start, to the same
/// offsets of the copy (the bytes in front of it were read already and stay a
/// hole), stopping early where the source ends. The copy then stands at the
/// stretch's start. On a failed write (a full disk, a file size limit) prints
/// "can't write temporary file in %s.\n" and the reason.
RunStatus fill_spool(SourceSpool& spool, std::FILE* source, StreamStretch stretch);

/// Closes the copy; the system frees its room.
void close_spool(SourceSpool& spool);
