#include "reasons.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Name that starts each reason line on standard error.
const char* reason_program_name = "wave_io";
// The run's source as the user named it, for the reasons about its contents;
// a copy, since the caller's string need not outlive the run.
char run_source_name[4096] = "source";

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): subject, then the printf format with its arguments
void report_reason_list(const char* subject, const char* format, std::va_list arguments) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s: ", reason_program_name, subject);
    std::vfprintf(stderr, format, arguments);
    std::fputc('\n', stderr);
}

} // namespace

int exit_status(RunStatus status) {
    switch (status) {
    case RunStatus::ok:
        return 0;
    case RunStatus::failed:
        return 1;
    case RunStatus::refused:
        return -1;
    }
    return 1;
}

void set_program_name(const char* name) {
    reason_program_name = name;
}

const char* program_name() {
    return reason_program_name;
}

void set_source_name(const char* name) {
    std::snprintf(run_source_name, sizeof run_source_name, "%s", name);
}

void report_reason(const char* subject, const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    report_reason_list(subject, format, arguments);
    va_end(arguments);
}

void report_source_reason(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    report_reason_list(run_source_name, format, arguments);
    va_end(arguments);
}

void report_system_failure(const char* message, const char* file_name, int error_number) {
    std::printf(message, file_name);
    // The reason follows its line when both streams go to one place.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s: %s\n", reason_program_name, file_name, std::strerror(error_number));
}
