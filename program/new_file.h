// The destination's new file (private to wave_io): where it goes, its making,
// renaming and removal, the signal handlers that remove it, and the blocking
// of those signals while a name is made or removed (the spool's too).
#pragma once

#include <csignal>

#include "run_files.h"

/// Settles where the destination's bytes go. True with `files.replaces_target`
/// set (and target_path, temporary_path filled) when a new file is to be made
/// beside the target; false, and the name is to be opened directly, for
/// anything that is not absent or a regular file, or whose target cannot be
/// resolved. A symbolic link to an absent name is an absent destination at that name.
bool settle_replacement(const char* destination_name, RunFiles& files);

/// The errno (EACCES, EPERM) that writing an existing regular file `name` would
/// fail with for the effective user, or 0. Root passes, as with open().
int write_protection(const char* name);

/// Makes the new file and its stream, with the signal cleanup armed. Null on
/// failure, errno that of the failing call.
std::FILE* create_replacement(RunFiles& files);

/// Renames the new file onto the target and disarms the cleanup; false (the
/// new file still there) with `error_number` set when the rename fails.
bool commit_replacement(RunFiles& files, int& error_number);

/// Removes the new file, if any, and disarms the cleanup.
void remove_replacement(RunFiles& files);

/// Holds back SIGINT, SIGTERM, SIGHUP and SIGPIPE, the signals that end a run,
/// while a file's name is being made or removed; `previous` receives the mask
/// that restore_signal_mask puts back.
void block_cleanup_signals(sigset_t& previous);
void restore_signal_mask(const sigset_t& previous);
