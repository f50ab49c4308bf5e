#include "run_files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "new_file.h"
#include "run_messages.h"

namespace {

// Standard output taken as the destination before the console printed anything.
std::FILE* claimed_standard_output = nullptr;

/// Opens the source for binary reading ("-": standard input); a folder counts
/// as a file that cannot be opened (errno EISDIR). Null on failure (nothing printed).
std::FILE* open_source_file(const char* name) {
    std::FILE* source = is_standard_stream_name(name) ? stdin : std::fopen(name, "rb");
    struct stat info {};
    if (source != nullptr && fstat(fileno(source), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(source);
        errno = EISDIR;
        return nullptr;
    }
    return source;
}

/// True when `name` is "-" or names the file that standard output has open.
bool names_standard_output(const char* name) {
    if (is_standard_stream_name(name)) {
        return true;
    }
    struct stat output_info {};
    struct stat name_info {};
    if (fstat(STDOUT_FILENO, &output_info) != 0 || stat(name, &name_info) != 0) {
        return false;
    }
    return output_info.st_dev == name_info.st_dev && output_info.st_ino == name_info.st_ino;
}

/// True when the stream is a regular file open for writing at its start (not
/// appending), whose size fields can be rewritten once the run knows them.
bool is_repositionable(std::FILE* stream) {
    struct stat info {};
    const int flags = fcntl(fileno(stream), F_GETFL);
    return fstat(fileno(stream), &info) == 0 && S_ISREG(info.st_mode) && flags >= 0 && (flags & O_APPEND) == 0;
}

/// The destination stream on standard output. The console lines move to
/// standard error (descriptor 1 becomes a copy of 2), so the stream carries
/// nothing but the WAVE bytes. Null on failure, errno set.
std::FILE* take_standard_output() {
    std::fflush(stdout);
    const int descriptor = dup(STDOUT_FILENO);
    if (descriptor < 0) {
        return nullptr;
    }
    std::FILE* stream = fdopen(descriptor, "wb");
    if (stream == nullptr || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        const int error_number = errno;
        if (stream != nullptr) {
            std::fclose(stream);
        } else {
            close(descriptor);
        }
        errno = error_number;
        return nullptr;
    }
    return stream;
}

} // namespace

RunStatus open_run_files(const char* source_name, const char* destination_name, RunFiles& files) {
    files.source = nullptr;
    files.destination = OutputFile{nullptr, destination_name, false, end_run_on_broken_pipe};
    files.replaces_target = false;
    files.to_standard_output = false;
    files.target_path[0] = '\0';
    files.temporary_path[0] = '\0';

    files.source = open_source_file(source_name);
    set_source_name(source_name);
    if (files.source == nullptr) {
        report_system_failure(msg_cant_open_source, source_name, errno);
        return RunStatus::failed;
    }
    // Writing the destination must never touch the source before it is read.
    if (is_same_file(files.source, destination_name)) {
        std::printf(msg_same_file, destination_name);
        report_reason(destination_name, "the destination is the source file; give the destination another name");
        std::fclose(files.source);
        files.source = nullptr;
        return RunStatus::failed;
    }
    if (names_standard_output(destination_name)) {
        // Taken before the first console line, or now.
        files.destination.stream =
            claimed_standard_output != nullptr ? claimed_standard_output : take_standard_output();
        claimed_standard_output = nullptr;
        files.to_standard_output = files.destination.stream != nullptr;
    } else if (const int protection = write_protection(destination_name); protection != 0) {
        // Replacing by rename needs only the folder's permission: an existing file
        // that the user may not write is refused as open() would refuse it.
        std::fclose(files.source);
        files.source = nullptr;
        report_system_failure(msg_cant_open_destination, destination_name, protection);
        return RunStatus::failed;
    } else if (settle_replacement(destination_name, files)) {
        files.destination.stream = create_replacement(files);
    } else {
        files.destination.stream = std::fopen(destination_name, "wb");
    }
    if (files.destination.stream == nullptr) {
        const int error_number = errno;
        std::fclose(files.source);
        files.source = nullptr;
        report_system_failure(msg_cant_open_destination, destination_name, error_number);
        return RunStatus::failed;
    }
    files.destination.repositionable = is_repositionable(files.destination.stream);
    return RunStatus::ok;
}

RunStatus commit_run_files(RunFiles& files) {
    const bool closed = close_output(files.destination);
    files.destination.stream = nullptr;
    RunStatus status = closed ? RunStatus::ok : RunStatus::failed;
    int error_number = 0;
    if (closed && files.replaces_target && !commit_replacement(files, error_number)) {
        report_write_failure(files.destination.name, error_number);
        status = RunStatus::failed;
    }
    // What is left: the new file after a failed close or rename, and the source.
    discard_run_files(files);
    return status;
}

void discard_run_files(RunFiles& files) {
    if (files.destination.stream != nullptr) {
        std::fclose(files.destination.stream);
        files.destination.stream = nullptr;
    }
    remove_replacement(files);
    if (files.source != nullptr) {
        std::fclose(files.source);
        files.source = nullptr;
    }
}

bool is_standard_stream_name(const char* name) {
    return std::strcmp(name, "-") == 0;
}

bool is_same_file(std::FILE* source, const char* destination_name) {
    struct stat source_info {};
    struct stat destination_info {};
    const int looked_up = is_standard_stream_name(destination_name) ? fstat(STDOUT_FILENO, &destination_info)
                                                                    : stat(destination_name, &destination_info);
    if (fstat(fileno(source), &source_info) != 0 || looked_up != 0) {
        return false;
    }
    return source_info.st_dev == destination_info.st_dev && source_info.st_ino == destination_info.st_ino;
}

RunStatus end_run_files(RunFiles& files, RunStatus status) {
    if (status != RunStatus::ok) {
        discard_run_files(files);
        return status;
    }
    return commit_run_files(files);
}

void claim_standard_output(const char* destination_name) {
    if (claimed_standard_output == nullptr && names_standard_output(destination_name)) {
        claimed_standard_output = take_standard_output();
    }
}
