// The reason lines on standard error that follow a failure's line:
// "<program>: <subject>: <reason>". Standard output is flushed first, so in
// one stream the reason follows its line.
#pragma once

#include "run_status.h"

/// The fixed program name that starts each reason line on standard error.
void set_program_name(const char* name);

/// The program name reason lines start with.
const char* program_name();

/// The run's source as the user named it, for report_source_reason.
void set_source_name(const char* name);

/// Prints `message` (a format with one %s) with `file_name` on standard output,
/// then "<program>: <file_name>: <strerror(error_number)>" on standard error.
void report_system_failure(const char* message, const char* file_name, int error_number);

/// Prints "<program>: <subject>: <reason>" on standard error, the reason from
/// the printf `format`.
[[gnu::format(printf, 2, 3)]] void report_reason(const char* subject, const char* format, ...);

/// report_reason about the run's source, named as the run was given it
/// ("source" before that).
[[gnu::format(printf, 1, 2)]] void report_source_reason(const char* format, ...);
