// The program's plumbing, shared by ratemill and tiltback: the help request,
// the start of a run, the standard streams, and the program's fixed texts.
// The run's status and the reason lines are reasons.h's.
//
// Conventions: every failure prints exactly one line to standard output and
// is handed back as a RunStatus; the program's entry turns it into the exit
// status. A failed system call, and every refusal, is followed by its reason
// on standard error, "<program>: <subject>: <reason>".
#pragma once

#include <cstddef>

#include "reasons.h"
#include "run_status.h"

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

/// At the start of a program, before any output: standard output is
/// line-buffered (a log keeps every finished line when the run is stopped),
/// and a console that goes away (`| head`) does not end the run, while a
/// destination pipe that closes still ends it by SIGPIPE (run_files.h).
void prepare_standard_streams();

/// After the usage text of a run with fewer than two file names, its reason on
/// standard error: no names, an unknown option, or no destination name.
void report_missing_arguments(int argc, const char* const* argv);

/// An option's letter in upper case (option letters take either case); other
/// characters as they are.
char option_letter(char c);
