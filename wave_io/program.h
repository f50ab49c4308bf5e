// The program's plumbing, shared by ratemill and tiltback: the run's status
// and the exit status it maps to, the help request, the reason lines on
// standard error, the standard streams, and the program's fixed texts.
//
// Conventions: every failure prints exactly one line to standard output and
// is handed back as a RunStatus; the program's entry turns it into the exit
// status. A failed system call, and every refusal, is followed by its reason
// on standard error, "<program>: <subject>: <reason>".
#pragma once

#include <cstddef>

/// How a step of a run ended. Every value but `ok` means the step printed its
/// one line and the run ends now.
enum class RunStatus {
    ok,      // the step completed; as the run's status: a completed run
    failed,  // a file could not be opened, read, written, or is not one the program takes
    refused, // the usage text, or a request the program does not do (a pair of rates, a 2 GiB destination)
};

/// The exit status of a run that ends with `status`: 0, 1 or 255 (-1).
int exit_status(RunStatus status);

/// What a lone argument asks for: "--help" or "-h" the usage text, "--version"
/// the banner alone (both exactly, case-sensitive); anything else: a run.
enum class HelpRequest { none, usage, version };
HelpRequest help_request(int argc, const char* const* argv);

/// A program's fixed texts, printed as they are.
struct ProgramText {
    const char* name;               // starts each reason line; also the name in "see <name> --help"
    const char* banner;             // printf format with one %s for the version
    const char* version;            // version text
    const char* notice;             // the line after the banner (then an empty line)
    const char* const* usage_lines; // each printed with a line end after it
    std::size_t usage_line_count;
    const char* help_text; // the --help text
    /// Whether the program's option parser takes `argument` as an option, so
    /// that a file name which is one (a forgotten destination) is refused.
    bool (*is_option)(const char* argument);
};

/// How the start of a run ended: `go` with both file names present, else the
/// run is over with `status` (help, version, or the usage text and its reason).
struct ProgramStart {
    bool go;
    RunStatus status;
};

/// The start every run takes: names the program for the reason lines, lets
/// standard output become the destination (claim_standard_output), prints the
/// banner, then answers a help request or a run with fewer than two file names.
/// A file name that no file has and that looks like an option (the source
/// starts with '-' or is an option, the destination is an option) ends the
/// run with the usage line and its reason, status `failed`, before anything
/// is opened.
ProgramStart start_program(const ProgramText& text, int argc, const char* const* argv);

/// The fixed program name that starts each reason line on standard error.
void set_program_name(const char* name);

/// The run's source as the user named it, for report_source_reason.
void set_source_name(const char* name);

/// At the start of a program, before any output: standard output is
/// line-buffered (a log keeps every finished line when the run is stopped),
/// and a console that goes away (`| head`) does not end the run, while a
/// destination pipe that closes still ends it by SIGPIPE (run_files.h).
void prepare_standard_streams();

/// After the usage text of a run with fewer than two file names, its reason on
/// standard error: no names, an unknown option, or no destination name.
void report_missing_arguments(int argc, const char* const* argv);

/// Prints `message` (a format with one %s) with `file_name` on standard output,
/// then "<program>: <file_name>: <strerror(error_number)>" on standard error.
void report_system_failure(const char* message, const char* file_name, int error_number);

/// Prints "<program>: <subject>: <reason>" on standard error, the reason from
/// the printf `format`; standard output is flushed first, so in one stream the
/// reason follows the failure's line.
[[gnu::format(printf, 2, 3)]] void report_reason(const char* subject, const char* format, ...);

/// report_reason about the run's source, named as open_run_files was given it
/// ("source" before that).
[[gnu::format(printf, 1, 2)]] void report_source_reason(const char* format, ...);

/// An option's letter in upper case (option letters take either case); other
/// characters as they are.
char option_letter(char c);
