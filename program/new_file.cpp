// The destination's new file: made with the target's mode and owner, renamed
// onto the target or removed, and removed by the signal handlers when a
// signal ends the run.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "new_file.h"

namespace {

// SIGPIPE was left at its default action when the program started: the
// program ignores it so that a closed console does not end the run, and a
// destination pipe that closes ends the run by SIGPIPE all the same.
bool broken_pipe_ends_run = false;

//
// While a run writes its destination's new file, its name sits in a fixed
// buffer that a signal handler may read: the handler removes the file and ends
// the process by the same signal. The name is written only while the four
// signals are blocked, and `armed` tells the handler that it is complete.

constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr std::size_t cleanup_signal_count = sizeof cleanup_signals / sizeof cleanup_signals[0];

char pending_path[sizeof RunFiles{}.temporary_path];
volatile std::sig_atomic_t pending_armed = 0;
struct sigaction previous_actions[cleanup_signal_count];
bool handlers_installed = false;

extern "C" void remove_pending_and_die(int signal_number) {
    if (pending_armed != 0) {
        unlink(pending_path);
    }
    // SA_RESETHAND restored the default action and SA_NODEFER left the signal
    // unblocked, so this ends the process by the same signal.
    raise(signal_number);
}

// Installs the handler for each signal that is not ignored (a background job
// keeps its ignored signals ignored); the previous actions come back on release.
void install_cleanup_handlers() {
    for (std::size_t i = 0; i < cleanup_signal_count; ++i) {
        sigaction(cleanup_signals[i], nullptr, &previous_actions[i]);
        if (previous_actions[i].sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action {};
        action.sa_handler = remove_pending_and_die;
        sigemptyset(&action.sa_mask);
        action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
        sigaction(cleanup_signals[i], &action, nullptr);
    }
    handlers_installed = true;
}

void release_cleanup_handlers() {
    if (!handlers_installed) {
        return;
    }
    for (std::size_t i = 0; i < cleanup_signal_count; ++i) {
        sigaction(cleanup_signals[i], &previous_actions[i], nullptr);
    }
    handlers_installed = false;
}

// Removes the new file, then ends the process by SIGPIPE, as the signal would
// have before the program chose to ignore it.
[[noreturn]] void end_by_broken_pipe() {
    if (pending_armed != 0) {
        unlink(pending_path);
    }
    std::signal(SIGPIPE, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGPIPE);
    _exit(128 + SIGPIPE);
}

// Permission bits of the new file: those of an existing target, else 0666 less the umask.
mode_t replacement_mode(const char* target) {
    constexpr mode_t permission_bits = 0777;
    constexpr mode_t new_file_mode = 0666; // read and write for all, as open() creates
    struct stat info {};
    if (stat(target, &info) == 0) {
        return info.st_mode & permission_bits;
    }
    const mode_t mask = umask(0);
    umask(mask);
    return new_file_mode & ~mask;
}

// Gives the new file the owner and group of an existing target where the
// process may: root always; another user keeps the group if they belong to it.
void keep_owner(int descriptor, const char* target) {
    struct stat info {};
    if (stat(target, &info) != 0) {
        return;
    }
    if (fchown(descriptor, info.st_uid, info.st_gid) != 0) {
        // Not root: the group at least, when the user belongs to it; else the file stays the user's.
        const int ignored = fchown(descriptor, static_cast<uid_t>(-1), info.st_gid);
        static_cast<void>(ignored);
    }
}

// Forgets the new file (renamed or removed) and puts the signal actions back.
// Called with the cleanup signals blocked.
void disarm_replacement(RunFiles& files) {
    pending_armed = 0;
    release_cleanup_handlers();
    files.replaces_target = false;
}

} // namespace

void block_cleanup_signals(sigset_t& previous) {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal_number : cleanup_signals) {
        sigaddset(&set, signal_number);
    }
    sigprocmask(SIG_BLOCK, &set, &previous);
}

void restore_signal_mask(const sigset_t& previous) {
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void remove_replacement(RunFiles& files) {
    if (!files.replaces_target) {
        return;
    }
    sigset_t previous;
    block_cleanup_signals(previous);
    unlink(files.temporary_path);
    disarm_replacement(files);
    restore_signal_mask(previous);
}

std::FILE* create_replacement(RunFiles& files) {
    const mode_t mode = replacement_mode(files.target_path);
    sigset_t previous;
    block_cleanup_signals(previous);
    std::memcpy(pending_path, files.temporary_path, sizeof pending_path);
    const int descriptor = mkstemp(pending_path);
    if (descriptor < 0) {
        const int error_number = errno;
        restore_signal_mask(previous);
        errno = error_number;
        return nullptr;
    }
    std::memcpy(files.temporary_path, pending_path, sizeof pending_path);
    pending_armed = 1;
    install_cleanup_handlers();
    restore_signal_mask(previous);

    std::FILE* stream = nullptr;
    int error_number = 0;
    keep_owner(descriptor, files.target_path);
    if (fchmod(descriptor, mode) != 0) {
        error_number = errno;
    } else {
        stream = fdopen(descriptor, "wb");
        error_number = errno;
    }
    if (stream == nullptr) {
        close(descriptor);
        remove_replacement(files);
        errno = error_number;
    }
    return stream;
}

bool commit_replacement(RunFiles& files, int& error_number) {
    sigset_t previous;
    block_cleanup_signals(previous);
    const bool renamed = std::rename(files.temporary_path, files.target_path) == 0;
    error_number = errno;
    if (renamed) {
        disarm_replacement(files);
    }
    restore_signal_mask(previous);
    return renamed;
}

void ignore_console_broken_pipe() {
    struct sigaction previous {};
    if (sigaction(SIGPIPE, nullptr, &previous) == 0 && (previous.sa_flags & SA_SIGINFO) == 0 &&
        previous.sa_handler == SIG_DFL) {
        std::signal(SIGPIPE, SIG_IGN);
        broken_pipe_ends_run = true;
    }
}

void ignore_file_size_signal() {
    struct sigaction previous {};
    if (sigaction(SIGXFSZ, nullptr, &previous) == 0 && (previous.sa_flags & SA_SIGINFO) == 0 &&
        previous.sa_handler == SIG_DFL) {
        std::signal(SIGXFSZ, SIG_IGN);
    }
}

void end_run_on_broken_pipe() {
    if (broken_pipe_ends_run) {
        end_by_broken_pipe();
    }
}
