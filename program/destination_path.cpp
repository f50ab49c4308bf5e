// Where the destination's new file goes, and whether the user may replace the destination.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "new_file.h"

namespace {

// Copies `text` into `out` (of `size` bytes); false when it does not fit.
bool copy_path(char* out, std::size_t size, const char* text) {
    const std::size_t length = std::strlen(text);
    if (length + 1 > size) {
        return false;
    }
    std::memcpy(out, text, length + 1);
    return true;
}

// "<folder of target>/.<base name of target>.XXXXXX" into `out`; false when too long.
bool temporary_template(char* out, std::size_t size, const char* target) {
    const char* slash = std::strrchr(target, '/');
    const std::size_t folder_length = slash != nullptr ? static_cast<std::size_t>(slash - target) + 1 : 0;
    const char* base = target + folder_length;
    const int written = std::snprintf(out, size, "%.*s.%s.XXXXXX", static_cast<int>(folder_length), target, base);
    return written > 0 && static_cast<std::size_t>(written) < size;
}

// The final name that a chain of symbolic links ending at an absent name
// points to, into `out`; false for a loop, an unreadable link or a name too long.
bool dangling_link_target(const char* name, char* out, std::size_t size) {
    char current[PATH_MAX];
    if (!copy_path(current, sizeof current, name)) {
        return false;
    }
    constexpr int most_links = 40;
    for (int depth = 0; depth < most_links; ++depth) {
        struct stat info {};
        if (lstat(current, &info) != 0) {
            return errno == ENOENT && copy_path(out, size, current);
        }
        if (!S_ISLNK(info.st_mode)) {
            return false; // the chain ends at something that exists
        }
        char link[PATH_MAX];
        const ssize_t length = readlink(current, link, sizeof link - 1);
        if (length < 0) {
            return false;
        }
        link[length] = '\0';
        char next[PATH_MAX];
        const char* slash = std::strrchr(current, '/');
        if (link[0] == '/' || slash == nullptr) {
            if (!copy_path(next, sizeof next, link)) {
                return false;
            }
        } else {
            // A relative link is read from the folder that holds it.
            const int written =
                std::snprintf(next, sizeof next, "%.*s/%s", static_cast<int>(slash - current), current, link);
            if (written < 0 || static_cast<std::size_t>(written) >= sizeof next) {
                return false;
            }
        }
        std::memcpy(current, next, sizeof current);
    }
    return false;
}

} // namespace

bool settle_replacement(const char* destination_name, RunFiles& files) {
    files.replaces_target = false;
    const std::size_t length = std::strlen(destination_name);
    if (length == 0 || destination_name[length - 1] == '/') {
        return false;
    }
    struct stat link_info {};
    if (lstat(destination_name, &link_info) != 0) {
        if (errno != ENOENT) {
            return false;
        }
        // Absent: the new file goes beside the name as given.
        if (!copy_path(files.target_path, sizeof files.target_path, destination_name)) {
            return false;
        }
    } else {
        struct stat info {};
        if (stat(destination_name, &info) != 0) {
            if (errno != ENOENT || !S_ISLNK(link_info.st_mode) ||
                !dangling_link_target(destination_name, files.target_path, sizeof files.target_path)) {
                return false; // a loop, or a name that cannot be looked at
            }
        } else if (!S_ISREG(info.st_mode)) {
            return false; // a device, a FIFO, a folder
        } else {
            char resolved[PATH_MAX];
            if (realpath(destination_name, resolved) == nullptr ||
                !copy_path(files.target_path, sizeof files.target_path, resolved)) {
                return false;
            }
        }
    }
    if (!temporary_template(files.temporary_path, sizeof files.temporary_path, files.target_path)) {
        return false;
    }
    files.replaces_target = true;
    return true;
}

int write_protection(const char* name) {
    struct stat info {};
    if (stat(name, &info) != 0 || !S_ISREG(info.st_mode)) {
        return 0;
    }
    if (faccessat(AT_FDCWD, name, W_OK, AT_EACCESS) == 0) {
        return 0;
    }
    return errno == EACCES || errno == EPERM ? errno : 0;
}
