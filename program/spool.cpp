// The spool: the unnamed file in $TMPDIR and the copy of a source into it.
#include "spool.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "new_file.h"
#include "run_messages.h"

namespace {

constexpr const char* why_create = "the folder for the copy of a source that cannot be repositioned; "
                                   "set TMPDIR to a writable folder";
constexpr const char* why_write = "the folder for the copy of a source that cannot be repositioned; "
                                  "set TMPDIR to a folder with room for the whole source";

constexpr const char* default_folder = "/tmp";
constexpr mode_t owner_only = 0600; // read and write for the user alone

// The source passes to the copy through this buffer.
constexpr std::size_t piece_bytes = 65536;
unsigned char piece[piece_bytes];

// The spool's folder: $TMPDIR as given, or /tmp when it is unset or empty.
const char* spool_folder() {
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && folder[0] != '\0' ? folder : default_folder;
}

void report_spool_failure(const char* line, const char* folder, const char* why, int error_number) {
    std::printf(line, folder);
    report_reason(folder, "%s (%s)", std::strerror(error_number), why);
}

// Writes all `count` bytes at the descriptor's offset; false, errno set, when
// a write fails.
bool write_all(int descriptor, const unsigned char* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t put = write(descriptor, bytes, count);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            if (put == 0) {
                errno = ENOSPC; // a regular file that takes nothing has no room
            }
            return false;
        }
        bytes += put;
        count -= static_cast<std::size_t>(put);
    }
    return true;
}

} // namespace

int make_unnamed_file(const char* folder) {
    char path[4096];
    if (std::snprintf(path, sizeof path, "%s/.spool.XXXXXX", folder) >= static_cast<int>(sizeof path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    sigset_t previous;
    block_cleanup_signals(previous);
    int descriptor = mkstemp(path);
    int error_number = errno;
    if (descriptor >= 0 && unlink(path) != 0) {
        error_number = errno;
        close(descriptor);
        descriptor = -1;
    }
    restore_signal_mask(previous);
    errno = error_number;
    return descriptor;
}

bool source_repositionable(std::FILE* source) {
    return lseek(fileno(source), 0, SEEK_CUR) >= 0;
}

RunStatus open_spool(SourceSpool& spool) {
    spool.folder = spool_folder();
    spool.copy = nullptr;
    spool.descriptor = -1;
#ifdef O_TMPFILE
    spool.descriptor = open(spool.folder, O_TMPFILE | O_RDWR | O_CLOEXEC, owner_only);
#endif
    if (spool.descriptor < 0) {
        // No O_TMPFILE here, or not on this filesystem: the named way, which
        // also gives the reason when the folder itself is the trouble.
        spool.descriptor = make_unnamed_file(spool.folder);
    }
    if (spool.descriptor < 0) {
        report_spool_failure(msg_cant_create_spool, spool.folder, why_create, errno);
        return RunStatus::failed;
    }
    return RunStatus::ok;
}

RunStatus fill_spool(SourceSpool& spool, std::FILE* source, StreamStretch stretch) {
    std::int64_t count = stretch.bytes;
    bool written = lseek(spool.descriptor, static_cast<off_t>(stretch.start), SEEK_SET) >= 0;
    while (written && count > 0) {
        const std::size_t wanted =
            count < static_cast<std::int64_t>(piece_bytes) ? static_cast<std::size_t>(count) : piece_bytes;
        const std::size_t got = std::fread(piece, 1, wanted, source);
        written = write_all(spool.descriptor, piece, got);
        count -= static_cast<std::int64_t>(got);
        if (got < wanted) {
            break; // the source ended
        }
    }
    if (written) {
        spool.copy = fdopen(spool.descriptor, "rb");
        written = spool.copy != nullptr && std::fseek(spool.copy, static_cast<long>(stretch.start), SEEK_SET) == 0;
    }
    if (!written) {
        report_spool_failure(msg_cant_write_spool, spool.folder, why_write, errno);
        return RunStatus::failed;
    }
    return RunStatus::ok;
}

void close_spool(SourceSpool& spool) {
    if (spool.copy != nullptr) {
        std::fclose(spool.copy);
    } else if (spool.descriptor >= 0) {
        close(spool.descriptor);
    }
    spool.copy = nullptr;
    spool.descriptor = -1;
}
