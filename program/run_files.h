// The files of a run: the source opened for reading, the destination written
// to a new file beside it and renamed onto it only when the run completes, so
// a failed or interrupted run leaves an existing destination as it was.
//
// Files for each part: run_files.cpp (open, commit, discard, standard output
// as the destination), destination_path.cpp (where the new file goes, and
// whether the user may replace the destination), new_file.cpp (the new file,
// the signals that remove it, a destination pipe that closes).
#pragma once

#include <cstdio>

#include "program.h"
#include "wave_writer.h"

/// Both files of a run. A destination that is absent or a regular file is
/// written to `temporary_path`, a new file beside its target (the final target
/// of a symbolic link), and renamed onto `target_path` by commit_run_files.
/// Any other destination (a device, a FIFO) is written directly.
struct RunFiles {
    std::FILE* source;
    OutputFile destination;  // the stream written; its name as the user gave it
    bool replaces_target;    // written to temporary_path, renamed on commit
    bool to_standard_output; // the destination is standard output; the console went to standard error
    char target_path[4096];
    char temporary_path[4096];
};

/// Opens the source ("rb"), refuses a destination that names the source file,
/// then creates the destination's new file (or opens a non-regular destination
/// "wb"). While a new file exists, SIGINT, SIGTERM, SIGHUP and SIGPIPE remove it
/// before the process ends by that signal. On failure prints its one line and
/// its reason, closes what it opened and gives `failed`.
RunStatus open_run_files(const char* source_name, const char* destination_name, RunFiles& files);

/// Ends a completed run: closes the destination (checked), renames its new
/// file onto the target, closes the source. `failed` after printing
/// "can't write output file %s.\n"; the new file is then removed.
RunStatus commit_run_files(RunFiles& files);

/// Ends a failed run: closes both files and removes the destination's new
/// file, so an existing destination keeps its bytes and an absent one stays absent.
void discard_run_files(RunFiles& files);

/// The end of every run that opened its files: commit_run_files after a run
/// whose `status` is ok, else discard_run_files; the run's final status.
RunStatus end_run_files(RunFiles& files, RunStatus status);

/// Before the first console line: when `destination_name` is "-" or the file
/// that standard output has open, standard output becomes the destination and
/// the console lines go to standard error from here on.
void claim_standard_output(const char* destination_name);

/// True when `destination_name` names the file that `source` has open (same
/// device and inode, through any path or link).
bool is_same_file(std::FILE* source, const char* destination_name);

/// "-" as a file name: standard input as the source, standard output as the destination.
bool is_standard_stream_name(const char* name);

/// When SIGPIPE is at its default action: ignores it, so that a console that
/// goes away does not end the run, and lets end_run_on_broken_pipe end it.
void ignore_console_broken_pipe();

/// When SIGXFSZ is at its default action: ignores it, so that a write past the
/// file size limit fails with EFBIG and the run discards its new file like any
/// other failed write, instead of ending with the new file left behind.
void ignore_file_size_signal();

/// After a write failed with EPIPE: when the program ignored SIGPIPE itself,
/// removes the destination's new file and ends the process by SIGPIPE, as the
/// signal would have; otherwise returns and the write fails as any other.
void end_run_on_broken_pipe();
